// Exponential weights of the edge store and of the node-edge index (CPU forms):
// worked examples, per-node restarts, the precision of the forward suffix sums
// late in a long timeline, finiteness over real time spans in raw seconds, the
// sides that get arrays, refusal of stale inputs, and agreement with a serial
// long-double reference at several thread counts. The arrays hold natural logs of the
// normalised running sums (prefix sums backward, suffix sums forward).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "index_test_helpers.h"
#include "common/backend.h"
#include "stores/edge_data.h"
#include "stores/node_edge_index.h"

using index_test::make_edge_store;
using index_test::ThreadCount;
using index_test::to_vector;

namespace {

using Weights = std::vector<double>;

/// Reference cumulative weights of one set of group times (ascending), as stored: natural
/// logs of the backward prefix sums and of the forward suffix sums of the normalised
/// weights. Formed in long double with log-sum-exp, so entries whose linear values lie
/// far below the smallest double still get their exact logs.
void reference_weights(const std::vector<int64_t>& times, double bound, Weights& backward, Weights& forward) {
    const size_t n = times.size();
    backward.assign(n, 0.0);
    forward.assign(n, 0.0);
    if (n == 0) return;
    const long double span = static_cast<long double>(times.back()) - static_cast<long double>(times.front());
    const long double s = (bound > 0 && span > 0) ? bound / span : 1.0L;
    const auto log_add = [](long double a, long double b) {
        if (a < b) std::swap(a, b);
        return b == -INFINITY ? a : a + std::log1p(std::exp(b - a));
    };
    std::vector<long double> f(n), b(n);  // log weights
    for (size_t g = 0; g < n; ++g) {
        f[g] = -(static_cast<long double>(times[g]) - times.front()) * s;
        b[g] = -(static_cast<long double>(times.back()) - times[g]) * s;
    }
    std::vector<long double> prefix(n), suffix(n);
    long double run = -INFINITY;
    for (size_t g = 0; g < n; ++g) prefix[g] = run = log_add(run, b[g]);
    run = -INFINITY;
    for (size_t g = n; g > 0; --g) suffix[g - 1] = run = log_add(run, f[g - 1]);
    for (size_t g = 0; g < n; ++g) {
        backward[g] = static_cast<double>(prefix[g] - prefix[n - 1]);
        forward[g] = static_cast<double>(suffix[g] - suffix[0]);
    }
}

/// Compares stored log weights with expected logs: absolute tolerance `abs` plus `rel` of the
/// expected magnitude, so entries with linear values far below the smallest double (logs in
/// the thousands) are held to the same relative precision of their logs.
void expect_close(const Weights& actual, const Weights& expected, double abs, double rel, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(std::isfinite(actual[i])) << what << " [" << i << "]";
        EXPECT_NEAR(actual[i], expected[i], abs + rel * std::fabs(expected[i])) << what << " [" << i << "]";
    }
}

/// Compares stored log weights with expected linear cumulative weights: exp(stored) against
/// the expected value, relative tolerance `rel`.
void expect_linear_close(const Weights& actual, const Weights& expected, double rel, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(std::isfinite(actual[i])) << what << " [" << i << "]";
        EXPECT_NEAR(std::exp(actual[i]), expected[i], rel * std::fabs(expected[i])) << what << " [" << i << "]";
    }
}

/// Reference node-level arrays (backward, and forward when asked) of one side.
void reference_side_weights(const std::vector<Edge>& edges, size_t num_nodes, bool is_directed, bool inbound,
                            double bound, Weights& backward, Weights& forward) {
    const auto ref = index_test::reference_side(edges, num_nodes, is_directed, inbound);
    backward.clear();
    forward.clear();
    for (size_t v = 0; v < num_nodes; ++v) {
        std::vector<int64_t> times;
        for (size_t g = ref.group_prefix[v]; g < ref.group_prefix[v + 1]; ++g) {
            times.push_back(edges[ref.slots[ref.group_offsets[g]]].timestamp);
        }
        Weights b, f;
        reference_weights(times, bound, b, f);
        backward.insert(backward.end(), b.begin(), b.end());
        forward.insert(forward.end(), f.begin(), f.end());
    }
}

/// Builds the index and both stores' weights, and compares every array with the reference.
void check_against_reference(const std::vector<Edge>& edges, size_t num_nodes, bool is_directed, double bound,
                             double abs, double rel) {
    auto store = make_edge_store(edges, num_nodes);
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, store.get(), is_directed);
    edge_data::update_temporal_weights_std(store.get(), bound);
    node_edge_index::update_temporal_weights_std(&idx, store.get(), bound);

    Weights b, f;
    reference_weights(to_vector(store->unique_timestamps, store->unique_timestamps_size), bound, b, f);
    expect_close(to_vector(store->backward_cumulative_weights_exponential,
                           store->backward_cumulative_weights_exponential_size), b, abs, rel, "edge backward");
    expect_close(to_vector(store->forward_cumulative_weights_exponential,
                           store->forward_cumulative_weights_exponential_size), f, abs, rel, "edge forward");

    reference_side_weights(edges, num_nodes, is_directed, false, bound, b, f);
    expect_close(to_vector(idx.outbound_backward_cumulative_weights_exponential,
                           idx.outbound_backward_cumulative_weights_exponential_size), b, abs, rel, "outbound backward");
    expect_close(to_vector(idx.outbound_forward_cumulative_weights_exponential,
                           idx.outbound_forward_cumulative_weights_exponential_size), f, abs, rel, "outbound forward");
    if (is_directed) {
        reference_side_weights(edges, num_nodes, true, true, bound, b, f);
        expect_close(to_vector(idx.inbound_backward_cumulative_weights_exponential,
                               idx.inbound_backward_cumulative_weights_exponential_size), b, abs, rel, "inbound backward");
    } else {
        EXPECT_EQ(idx.inbound_backward_cumulative_weights_exponential, nullptr);
        EXPECT_EQ(idx.inbound_backward_cumulative_weights_exponential_size, 0u);
    }
}

}  // namespace

// ---- Edge store: worked examples -----------------------------------------------------------
struct EdgeWeightCase {
    std::string name;
    std::vector<int64_t> times;  // one edge per entry, ascending
    double timescale_bound;
    Weights backward;            // approximate expected cumulative sums (linear; stored as their logs)
    Weights forward;
};

std::ostream& operator<<(std::ostream& os, const EdgeWeightCase& c) { return os << c.name; }

class EdgeStoreWeightExamples : public ::testing::TestWithParam<EdgeWeightCase> {};

TEST_P(EdgeStoreWeightExamples, CumulativeArrays) {
    const EdgeWeightCase& c = GetParam();
    std::vector<Edge> edges;
    for (size_t i = 0; i < c.times.size(); ++i) edges.emplace_back(static_cast<int>(i % 3), 3, c.times[i]);
    auto store = make_edge_store(edges);
    edge_data::update_temporal_weights_std(store.get(), c.timescale_bound);
    const Weights backward = to_vector(store->backward_cumulative_weights_exponential,
                                       store->backward_cumulative_weights_exponential_size);
    const Weights forward = to_vector(store->forward_cumulative_weights_exponential,
                                      store->forward_cumulative_weights_exponential_size);
    expect_linear_close(backward, c.backward, 2e-3, "backward");
    expect_linear_close(forward, c.forward, 2e-3, "forward");
    Weights b, f;
    reference_weights(to_vector(store->unique_timestamps, store->unique_timestamps_size), c.timescale_bound, b, f);
    expect_close(backward, b, 1e-13, 0.0, "backward vs reference");
    expect_close(forward, f, 1e-13, 0.0, "forward vs reference");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeStoreWeightExamples,
    ::testing::ValuesIn(std::vector<EdgeWeightCase>{
        {"bound2", {0, 10, 20}, 2.0, {0.090, 0.335, 1.0}, {1.0, 0.335, 0.090}},
        {"raw", {0, 10, 20}, -1.0, {2.06e-9, 4.54e-5, 1.0}, {1.0, 4.54e-5, 2.06e-9}},
        {"zero_bound_is_raw", {0, 10, 20}, 0.0, {2.06e-9, 4.54e-5, 1.0}, {1.0, 4.54e-5, 2.06e-9}},
        {"ties_form_one_group", {0, 0, 10, 20, 20}, 2.0, {0.090, 0.335, 1.0}, {1.0, 0.335, 0.090}},
        {"single_group", {7, 7, 7}, 2.0, {1.0}, {1.0}},
        {"negative_times", {-20, -10, 0}, 2.0, {0.090, 0.335, 1.0}, {1.0, 0.335, 0.090}},
    }),
    [](const auto& info) { return info.param.name; });

TEST(EdgeStoreWeights, NoEdgesReleasesArrays) {
    auto store = make_edge_store({{0, 1, 1}, {1, 2, 2}});
    edge_data::update_temporal_weights_std(store.get(), -1.0);
    ASSERT_EQ(store->forward_cumulative_weights_exponential_size, 2u);
    store->sources_size = store->targets_size = store->timestamps_size = 0;
    edge_data::update_temporal_weights_std(store.get(), -1.0);
    EXPECT_EQ(store->forward_cumulative_weights_exponential, nullptr);
    EXPECT_EQ(store->backward_cumulative_weights_exponential, nullptr);
    EXPECT_EQ(store->forward_cumulative_weights_exponential_size, 0u);
    EXPECT_EQ(store->backward_cumulative_weights_exponential_size, 0u);
}

TEST(EdgeStoreWeights, StaleGroupsAreRefusedAndOldWeightsKept) {
    auto store = make_edge_store({{0, 1, 1}, {1, 2, 2}});
    edge_data::update_temporal_weights_std(store.get(), -1.0);
    const Weights before = to_vector(store->forward_cumulative_weights_exponential, 2);
    int extra_source = 2, extra_target = 0;
    int64_t extra_time = 3;
    edge_data::add_edges(store.get(), &extra_source, &extra_target, &extra_time, 1);  // groups not rebuilt
    EXPECT_THROW(edge_data::update_temporal_weights_std(store.get(), -1.0), std::invalid_argument);
    EXPECT_EQ(to_vector(store->forward_cumulative_weights_exponential,
                        store->forward_cumulative_weights_exponential_size), before);
}

// ---- Node level ----------------------------------------------------------------------------
TEST(NodeWeights, RestartAtEachNode) {
    // Outbound: node 0 has groups at t = 0, 10, 20; node 1 at t = 5, 6. Inbound: node 0 one group.
    const std::vector<Edge> edges = {{0, 1, 0}, {1, 2, 5}, {1, 0, 6}, {0, 2, 10}, {0, 1, 20}};
    auto store = make_edge_store(edges);
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, store.get(), true);
    node_edge_index::update_temporal_weights_std(&idx, store.get(), 2.0);
    ASSERT_EQ(idx.outbound_backward_cumulative_weights_exponential_size, 5u);
    const double* b = idx.outbound_backward_cumulative_weights_exponential;
    const double* f = idx.outbound_forward_cumulative_weights_exponential;
    // Stored as logs of the running sums: log prefix sums (backward), log suffix sums (forward).
    // Node 0 (groups 0..2): the worked example.
    const double sum = 1.0 + std::exp(-1.0) + std::exp(-2.0);
    EXPECT_NEAR(b[0], std::log(std::exp(-2.0) / sum), 1e-12);
    EXPECT_NEAR(b[1], std::log((std::exp(-2.0) + std::exp(-1.0)) / sum), 1e-12);
    EXPECT_NEAR(b[2], 0.0, 1e-12);
    EXPECT_NEAR(f[0], 0.0, 1e-12);
    EXPECT_NEAR(f[1], std::log((std::exp(-2.0) + std::exp(-1.0)) / sum), 1e-12);
    EXPECT_NEAR(f[2], std::log(std::exp(-2.0) / sum), 1e-12);
    // Node 1 (groups 3..4): its own first weight e^-2 / (1 + e^-2), not a continuation of node 0.
    const double own = std::log(std::exp(-2.0) / (1.0 + std::exp(-2.0)));
    EXPECT_NEAR(b[3], own, 1e-12);
    EXPECT_NEAR(b[4], 0.0, 1e-12);
    EXPECT_NEAR(f[3], 0.0, 1e-12);
    EXPECT_NEAR(f[4], own, 1e-12);
    // Inbound node 0 has the single group t = 6: the whole mass, log 1.
    const size_t first = idx.count_ts_group_per_node_inbound[0];
    ASSERT_EQ(idx.count_ts_group_per_node_inbound[1] - first, 1u);
    EXPECT_EQ(idx.inbound_backward_cumulative_weights_exponential[first], 0.0);
}

TEST(NodeWeights, SidesThatGetArrays) {
    const std::vector<Edge> edges = {{0, 1, 1}, {1, 2, 4}, {2, 2, 4}, {0, 2, 9}};
    for (bool directed : {true, false}) {
        SCOPED_TRACE(directed ? "directed" : "undirected");
        auto store = make_edge_store(edges);
        NodeEdgeIndexStore idx(false);
        node_edge_index::rebuild(&idx, store.get(), directed);
        node_edge_index::update_temporal_weights_std(&idx, store.get(), -1.0);
        EXPECT_EQ(idx.outbound_forward_cumulative_weights_exponential_size, idx.node_ts_group_outbound_offsets_size);
        EXPECT_EQ(idx.outbound_backward_cumulative_weights_exponential_size, idx.node_ts_group_outbound_offsets_size);
        EXPECT_EQ(idx.inbound_backward_cumulative_weights_exponential_size,
                  directed ? idx.node_ts_group_inbound_offsets_size : 0u);
        EXPECT_EQ(idx.inbound_backward_cumulative_weights_exponential != nullptr, directed);
    }
}

TEST(NodeWeights, IndexWithoutGroupsOrNeverRebuilt) {
    auto store = make_edge_store({}, 5);  // no edges, five node ids
    NodeEdgeIndexStore never(false);
    node_edge_index::update_temporal_weights_std(&never, store.get(), -1.0);
    EXPECT_EQ(node_edge_index::get_memory_used(&never), 0u);

    auto with_edges = make_edge_store({{0, 1, 1}, {1, 2, 4}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, with_edges.get(), true);
    node_edge_index::update_temporal_weights_std(&idx, with_edges.get(), -1.0);
    ASSERT_GT(idx.outbound_forward_cumulative_weights_exponential_size, 0u);
    node_edge_index::rebuild(&idx, store.get(), true);
    node_edge_index::update_temporal_weights_std(&idx, store.get(), -1.0);
    EXPECT_EQ(idx.outbound_forward_cumulative_weights_exponential, nullptr);
    EXPECT_EQ(idx.outbound_backward_cumulative_weights_exponential_size, 0u);
    EXPECT_EQ(idx.inbound_backward_cumulative_weights_exponential_size, 0u);
}

TEST(NodeWeights, StaleIndexIsRefused) {
    auto small = make_edge_store({{0, 1, 1}});
    auto big = make_edge_store({{0, 1, 1}, {1, 0, 2}, {0, 1, 3}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, big.get(), true);
    EXPECT_THROW(node_edge_index::update_temporal_weights_std(&idx, small.get(), -1.0), std::invalid_argument);
    EXPECT_EQ(idx.outbound_forward_cumulative_weights_exponential, nullptr);

    // Group timestamps that do not line up with the groups (one per group) are refused too.
    for (size_t* size : {&idx.node_ts_group_outbound_timestamps_size, &idx.node_ts_group_inbound_timestamps_size}) {
        ASSERT_GT(*size, 0u);
        --*size;
        EXPECT_THROW(node_edge_index::update_temporal_weights_std(&idx, big.get(), -1.0), std::invalid_argument);
        ++*size;
    }
    EXPECT_EQ(idx.outbound_forward_cumulative_weights_exponential, nullptr);
    node_edge_index::update_temporal_weights_std(&idx, big.get(), -1.0);
    EXPECT_EQ(idx.outbound_forward_cumulative_weights_exponential_size, idx.node_ts_group_outbound_offsets_size);
}

// 100 groups one time unit apart, raw scale: each stored forward entry (the log of a suffix
// sum), and each group's own weight recovered from neighbouring entries, keeps full relative
// precision down to the last group (~e^-99), in both stores.
TEST(WeightPrecision, ForwardSuffixSumsResolveLateGroups) {
    std::vector<Edge> edges;
    for (int g = 0; g < 100; ++g) edges.emplace_back(0, 1, 1000 + g);
    auto store = make_edge_store(edges);
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, store.get(), true);
    edge_data::update_temporal_weights_std(store.get(), -1.0);
    node_edge_index::update_temporal_weights_std(&idx, store.get(), -1.0);

    long double sum = 0;
    for (int g = 0; g < 100; ++g) sum += std::exp(-static_cast<long double>(g));
    const double e = std::exp(1.0);
    for (const double* F : {store->forward_cumulative_weights_exponential,
                            idx.outbound_forward_cumulative_weights_exponential}) {
        for (int g = 0; g < 100; ++g) {
            long double suffix = 0;
            for (int k = g; k < 100; ++k) suffix += std::exp(-static_cast<long double>(k));
            EXPECT_NEAR(F[g], static_cast<double>(std::log(suffix / sum)), 1e-12) << "group " << g;
            // log of the group's own weight: log(exp(F[g]) - exp(F[g + 1])), formed without cancellation
            const double own = g < 99 ? F[g] + std::log1p(-std::exp(F[g + 1] - F[g])) : F[g];
            EXPECT_NEAR(own, static_cast<double>(-g - std::log(sum)), 1e-12) << "group " << g;
        }
        EXPECT_NEAR(F[0], 0.0, 1e-15);
        EXPECT_NEAR(std::exp(F[99] - F[98]), 1.0 / (1.0 + e), 1e-13);
        EXPECT_GT(F[50], -51.0);
        EXPECT_LT(F[50], -49.0);
        EXPECT_GT(F[60], F[61]);
    }
    // Backward prefix sums: the first (smallest) entries keep their precision too.
    const double* B = idx.inbound_backward_cumulative_weights_exponential;
    const double first = static_cast<double>(-99.0L - std::log(sum));
    EXPECT_NEAR(B[0], first, 1e-12);
    EXPECT_NEAR(B[99], 0.0, 1e-15);
}

// Timestamps in seconds spread over about twelve days, raw scale (timescale_bound -1) and a
// positive bound: every stored log weight finite and <= 0, strictly monotone in the stored
// direction (every group has its own timestamp, so every weight differs from its neighbour's),
// and 0 at the entry that holds a whole node's mass.
TEST(WeightPrecision, DaysInSecondsStayFinite) {
    const unsigned seed = 7321u;
    std::cout << "seed " << seed << std::endl;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> when(1'700'000'000, 1'700'000'000 + 1'000'000);
    std::uniform_int_distribution<int> node(0, 39);
    std::vector<int64_t> times(3000);
    for (auto& t : times) t = when(rng);
    std::sort(times.begin(), times.end());
    std::vector<Edge> edges;
    for (int64_t t : times) edges.emplace_back(node(rng), node(rng), t);
    // Finite, at most 0 (up to rounding), strictly rising (or falling) over [first, last).
    const auto check_run = [](const double* data, size_t first, size_t last, bool increasing, const char* what) {
        for (size_t i = first; i < last; ++i) {
            ASSERT_TRUE(std::isfinite(data[i]) && data[i] <= 1e-12) << what << " [" << i << "] " << data[i];
            if (i > first) {
                ASSERT_TRUE(increasing ? data[i] > data[i - 1] : data[i] < data[i - 1]) << what << " [" << i << "]";
            }
        }
    };
    for (double bound : {-1.0, 50.0}) {
        SCOPED_TRACE("timescale_bound " + std::to_string(bound));
        auto store = make_edge_store(edges);
        NodeEdgeIndexStore idx(false);
        node_edge_index::rebuild(&idx, store.get(), true);
        edge_data::update_temporal_weights_std(store.get(), bound);
        node_edge_index::update_temporal_weights_std(&idx, store.get(), bound);
        const size_t groups = store->unique_timestamps_size;
        ASSERT_GT(groups, 0u);
        ASSERT_EQ(store->backward_cumulative_weights_exponential_size, groups);
        ASSERT_EQ(store->forward_cumulative_weights_exponential_size, groups);
        check_run(store->backward_cumulative_weights_exponential, 0, groups, true, "edge backward");
        check_run(store->forward_cumulative_weights_exponential, 0, groups, false, "edge forward");
        EXPECT_NEAR(store->backward_cumulative_weights_exponential[groups - 1], 0.0, 1e-12);
        EXPECT_NEAR(store->forward_cumulative_weights_exponential[0], 0.0, 1e-12);

        for (const bool inbound : {false, true}) {
            const size_t* prefix = inbound ? idx.count_ts_group_per_node_inbound : idx.count_ts_group_per_node_outbound;
            const size_t nodes = (inbound ? idx.count_ts_group_per_node_inbound_size
                                          : idx.count_ts_group_per_node_outbound_size) - 1;
            const double* backward = inbound ? idx.inbound_backward_cumulative_weights_exponential
                                             : idx.outbound_backward_cumulative_weights_exponential;
            for (size_t v = 0; v < nodes; ++v) {
                const size_t first = prefix[v];
                const size_t last = prefix[v + 1];
                if (first == last) continue;
                check_run(backward, first, last, true, inbound ? "inbound backward" : "outbound backward");
                EXPECT_NEAR(backward[last - 1], 0.0, 1e-12);
                if (!inbound) {
                    check_run(idx.outbound_forward_cumulative_weights_exponential, first, last, false, "outbound forward");
                    EXPECT_NEAR(idx.outbound_forward_cumulative_weights_exponential[first], 0.0, 1e-12);
                }
            }
        }
    }
}

// ---- Agreement with the serial reference at several thread counts --------------------------
class WeightsReference : public ::testing::TestWithParam<int> {
protected:
    ThreadCount threads_{GetParam()};
};

TEST_P(WeightsReference, RandomGraphs) {
    const unsigned seed = 99173u;
    std::cout << "seed " << seed << std::endl;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> node(0, 199);
    std::uniform_int_distribution<int> step(0, 5);
    std::vector<Edge> edges;
    int64_t t = 0;
    for (int k = 0; k < 6000; ++k) {
        t += step(rng);
        edges.emplace_back(node(rng), node(rng), t);
    }
    for (bool directed : {true, false}) {
        for (double bound : {-1.0, 0.5, 30.0}) {
            SCOPED_TRACE(std::string(directed ? "directed" : "undirected") + " bound " + std::to_string(bound));
            check_against_reference(edges, 205, directed, bound, 1e-11, 1e-13);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, WeightsReference, ::testing::Values(1, 3, 8),
                         [](const auto& info) { return "t" + std::to_string(info.param); });

TEST(WeightsDevice, GpuRequestsWithoutCudaAreRefused) {
#if CORVANE_CUDA_ENABLED
    GTEST_SKIP() << "CUDA build: the refusal applies to CPU-only builds";
#else
    EdgeDataStore store(true);
    EXPECT_THROW(dispatch(true, [&] { edge_data::update_temporal_weights_std(&store, -1.0); },
                          CORVANE_GPU_FORM(edge_data::update_temporal_weights_cuda(&store, -1.0))),
                 std::runtime_error);
    EXPECT_THROW(edge_data::update_temporal_weights_std(&store, -1.0), std::invalid_argument);
#endif
}
