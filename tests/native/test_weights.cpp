// Exponential weights of the edge store and of the node-edge index (CPU forms):
// worked examples, per-node restarts, the precision of the forward suffix sums
// late in a long timeline, finiteness over real time spans in raw seconds,
// bounded entries over timelines spanning up to 2^62 units, the sides that get
// arrays, refusal of stale inputs, and agreement with a serial long-double
// reference at several thread counts. The arrays hold relative log running
// sums (stores/exponential_weights.h: each group's prefix sum backward, suffix
// sum forward, in units of its own weight); the worked examples read them back
// as the normalised running sums they stand for.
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

#include "common/backend.h"
#include "index_test_helpers.h"
#include "stores/edge_data/edge_data.h"
#include "stores/exponential_weights.h"
#include "stores/node_edge_index/node_edge_index.h"

using index_test::make_edge_store;
using index_test::ThreadCount;
using index_test::to_vector;

namespace {

using Weights = std::vector<double>;

/// Scale of a set of group times, in long double.
long double reference_scale(const std::vector<int64_t>& times, double bound) {
    const long double span = static_cast<long double>(times.back()) - static_cast<long double>(times.front());
    return (bound > 0 && span > 0) ? bound / span : 1.0L;
}

/// Reference cumulative weights of one set of group times (ascending), as stored: the
/// relative log running sums, formed from the definition in long double: logs of the
/// backward prefix sums and of the forward suffix sums of the weights (log-sum-exp, so
/// sums whose linear values lie far below the smallest double keep their exact logs),
/// minus each group's own log weight.
void reference_weights(const std::vector<int64_t>& times, double bound, Weights& backward, Weights& forward) {
    const size_t n = times.size();
    backward.assign(n, 0.0);
    forward.assign(n, 0.0);
    if (n == 0) return;
    const long double s = reference_scale(times, bound);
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
        backward[g] = static_cast<double>(prefix[g] - b[g]);
        forward[g] = static_cast<double>(suffix[g] - f[g]);
    }
}

/// What the stored relative entries of one set stand for: the logs of its normalised
/// running sums (backward: prefix sums, the last one 0; forward: suffix sums, the first
/// one 0). Entry g adds the log ratio of g's weight to the set's heaviest group, from the
/// exact time difference, and subtracts the whole set's entry.
Weights normalised_logs(const Weights& stored, const std::vector<int64_t>& times, double bound, bool forward) {
    const size_t n = stored.size();
    const long double s = reference_scale(times, bound);
    Weights out(n);
    for (size_t g = 0; g < n; ++g) {
        const long double d = forward ? static_cast<long double>(times[g]) - times.front()
                                      : static_cast<long double>(times.back()) - times[g];
        const long double whole = forward ? stored.front() : stored.back();
        out[g] = static_cast<double>(static_cast<long double>(stored[g]) - d * s - whole);
    }
    return out;
}

/// The entries of group range [first, last) of an array, with the groups' times.
Weights slice(const double* data, size_t first, size_t last) { return Weights(data + first, data + last); }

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

/// Compares normalised log running sums with expected linear cumulative weights:
/// exp(actual) against the expected value, relative tolerance `rel`.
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
    expect_close(
        to_vector(store->backward_cumulative_weights_exponential, store->backward_cumulative_weights_exponential_size),
        b, abs, rel, "edge backward");
    expect_close(
        to_vector(store->forward_cumulative_weights_exponential, store->forward_cumulative_weights_exponential_size), f,
        abs, rel, "edge forward");

    reference_side_weights(edges, num_nodes, is_directed, false, bound, b, f);
    expect_close(to_vector(idx.outbound_backward_cumulative_weights_exponential,
                           idx.outbound_backward_cumulative_weights_exponential_size),
                 b, abs, rel, "outbound backward");
    expect_close(to_vector(idx.outbound_forward_cumulative_weights_exponential,
                           idx.outbound_forward_cumulative_weights_exponential_size),
                 f, abs, rel, "outbound forward");
    if (is_directed) {
        reference_side_weights(edges, num_nodes, true, true, bound, b, f);
        expect_close(to_vector(idx.inbound_backward_cumulative_weights_exponential,
                               idx.inbound_backward_cumulative_weights_exponential_size),
                     b, abs, rel, "inbound backward");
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
    Weights backward;  // approximate expected cumulative sums (linear; stored as their logs)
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
    const Weights backward =
        to_vector(store->backward_cumulative_weights_exponential, store->backward_cumulative_weights_exponential_size);
    const Weights forward =
        to_vector(store->forward_cumulative_weights_exponential, store->forward_cumulative_weights_exponential_size);
    const std::vector<int64_t> times = to_vector(store->unique_timestamps, store->unique_timestamps_size);
    expect_linear_close(normalised_logs(backward, times, c.timescale_bound, false), c.backward, 2e-3, "backward");
    expect_linear_close(normalised_logs(forward, times, c.timescale_bound, true), c.forward, 2e-3, "forward");
    Weights b, f;
    reference_weights(times, c.timescale_bound, b, f);
    expect_close(backward, b, 1e-13, 0.0, "backward vs reference");
    expect_close(forward, f, 1e-13, 0.0, "forward vs reference");
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeStoreWeightExamples,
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
    EXPECT_EQ(
        to_vector(store->forward_cumulative_weights_exponential, store->forward_cumulative_weights_exponential_size),
        before);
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
    const std::vector<int64_t> t = to_vector(idx.node_ts_group_outbound_timestamps, 5);
    const std::vector<int64_t> t0(t.begin(), t.begin() + 3), t1(t.begin() + 3, t.end());
    // Node 0 (groups 0..2): the worked example, s = 0.1. Stored relative to each group's
    // own weight: backward 1, 1 + e^-1, 1 + e^-1 + e^-2 (in logs), forward the mirror image.
    const double sum = 1.0 + std::exp(-1.0) + std::exp(-2.0);
    EXPECT_NEAR(b[0], 0.0, 1e-12);
    EXPECT_NEAR(b[1], std::log1p(std::exp(-1.0)), 1e-12);
    EXPECT_NEAR(b[2], std::log(sum), 1e-12);
    EXPECT_NEAR(f[0], std::log(sum), 1e-12);
    EXPECT_NEAR(f[1], std::log1p(std::exp(-1.0)), 1e-12);
    EXPECT_NEAR(f[2], 0.0, 1e-12);
    // ... which stand for the node's normalised running sums (prefix backward, suffix forward).
    const Weights nb = normalised_logs(slice(b, 0, 3), t0, 2.0, false);
    const Weights nf = normalised_logs(slice(f, 0, 3), t0, 2.0, true);
    EXPECT_NEAR(nb[0], std::log(std::exp(-2.0) / sum), 1e-12);
    EXPECT_NEAR(nb[1], std::log((std::exp(-2.0) + std::exp(-1.0)) / sum), 1e-12);
    EXPECT_NEAR(nb[2], 0.0, 1e-12);
    EXPECT_NEAR(nf[0], 0.0, 1e-12);
    EXPECT_NEAR(nf[1], std::log((std::exp(-2.0) + std::exp(-1.0)) / sum), 1e-12);
    EXPECT_NEAR(nf[2], std::log(std::exp(-2.0) / sum), 1e-12);
    // Node 1 (groups 3..4, s = 2): its sums start afresh, not a continuation of node 0: the
    // first group backward and the last one forward hold their own weight alone; normalised,
    // its own first weight e^-2 / (1 + e^-2).
    EXPECT_EQ(b[3], 0.0);
    EXPECT_NEAR(b[4], std::log1p(std::exp(-2.0)), 1e-12);
    EXPECT_NEAR(f[3], std::log1p(std::exp(-2.0)), 1e-12);
    EXPECT_EQ(f[4], 0.0);
    const double own = std::log(std::exp(-2.0) / (1.0 + std::exp(-2.0)));
    EXPECT_NEAR(normalised_logs(slice(b, 3, 5), t1, 2.0, false)[0], own, 1e-12);
    EXPECT_NEAR(normalised_logs(slice(f, 3, 5), t1, 2.0, true)[1], own, 1e-12);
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

// 100 groups one time unit apart, raw scale: each forward entry stands for the log of a
// normalised suffix sum, and each group's own weight recovered from neighbouring entries
// keeps full relative precision down to the last group (~e^-99), in both stores. Stored,
// the entry of group g is the suffix sum in units of g's weight: 1 + e^-1 + ... + e^-(99-g).
TEST(WeightPrecision, ForwardSuffixSumsResolveLateGroups) {
    std::vector<Edge> edges;
    std::vector<int64_t> times;
    for (int g = 0; g < 100; ++g) {
        edges.emplace_back(0, 1, 1000 + g);
        times.push_back(1000 + g);
    }
    auto store = make_edge_store(edges);
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, store.get(), true);
    edge_data::update_temporal_weights_std(store.get(), -1.0);
    node_edge_index::update_temporal_weights_std(&idx, store.get(), -1.0);

    long double sum = 0;
    for (int g = 0; g < 100; ++g) sum += std::exp(-static_cast<long double>(g));
    const double e = std::exp(1.0);
    for (const double* stored :
         {store->forward_cumulative_weights_exponential, idx.outbound_forward_cumulative_weights_exponential}) {
        for (int g = 0; g < 100; ++g) {
            long double own_units = 0;
            for (int k = 0; k < 100 - g; ++k) own_units += std::exp(-static_cast<long double>(k));
            EXPECT_NEAR(stored[g], static_cast<double>(std::log(own_units)), 1e-13) << "group " << g;
        }
        const Weights F = normalised_logs(slice(stored, 0, 100), times, -1.0, true);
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
    const Weights B =
        normalised_logs(slice(idx.inbound_backward_cumulative_weights_exponential, 0, 100), times, -1.0, false);
    const double first = static_cast<double>(-99.0L - std::log(sum));
    EXPECT_NEAR(B[0], first, 1e-12);
    EXPECT_NEAR(B[99], 0.0, 1e-15);
}

// Timestamps in seconds spread over about twelve days, raw scale (timescale_bound -1) and a
// positive bound: every stored entry finite and within [0, log of its set's group count],
// 0 where a sum holds its own group alone; read back as normalised log running sums, every
// one <= 0, strictly monotone in the stored direction (every group has its own timestamp,
// so every weight differs from its neighbour's), and 0 at the entry that holds a whole
// node's mass.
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
    // The stored entries of one set [first, last) with group times `t`, and what they stand for.
    const auto check_set = [](const double* data, const int64_t* t, size_t first, size_t last, double bound,
                              bool forward, const char* what) {
        const double most = std::log(static_cast<double>(last - first)) + 1e-12;
        for (size_t i = first; i < last; ++i) {
            ASSERT_TRUE(std::isfinite(data[i]) && data[i] >= 0.0 && data[i] <= most)
                << what << " [" << i << "] " << data[i];
        }
        EXPECT_EQ(data[forward ? last - 1 : first], 0.0) << what;
        const Weights n =
            normalised_logs(slice(data, first, last), std::vector<int64_t>(t + first, t + last), bound, forward);
        for (size_t i = 0; i < n.size(); ++i) {
            ASSERT_TRUE(std::isfinite(n[i]) && n[i] <= 1e-12) << what << " [" << first + i << "] " << n[i];
            if (i > 0) ASSERT_TRUE(forward ? n[i] < n[i - 1] : n[i] > n[i - 1]) << what << " [" << first + i << "]";
        }
        EXPECT_NEAR(n[forward ? 0 : n.size() - 1], 0.0, 1e-12) << what;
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
        check_set(store->backward_cumulative_weights_exponential, store->unique_timestamps, 0, groups, bound, false,
                  "edge backward");
        check_set(store->forward_cumulative_weights_exponential, store->unique_timestamps, 0, groups, bound, true,
                  "edge forward");

        for (const bool inbound : {false, true}) {
            const size_t* prefix = inbound ? idx.count_ts_group_per_node_inbound : idx.count_ts_group_per_node_outbound;
            const size_t nodes =
                (inbound ? idx.count_ts_group_per_node_inbound_size : idx.count_ts_group_per_node_outbound_size) - 1;
            const double* backward = inbound ? idx.inbound_backward_cumulative_weights_exponential
                                             : idx.outbound_backward_cumulative_weights_exponential;
            const int64_t* t = inbound ? idx.node_ts_group_inbound_timestamps : idx.node_ts_group_outbound_timestamps;
            for (size_t v = 0; v < nodes; ++v) {
                const size_t first = prefix[v];
                const size_t last = prefix[v + 1];
                if (first == last) continue;
                check_set(backward, t, first, last, bound, false, inbound ? "inbound backward" : "outbound backward");
                if (!inbound) {
                    check_set(idx.outbound_forward_cumulative_weights_exponential, t, first, last, bound, true,
                              "outbound forward");
                }
            }
        }
    }
}

// The two running-sum chains, computed together in one loop, give the bits each chain
// gives alone: any set length (odd, even, 1, 2), a sub-range of a longer array, and scales
// from raw units to a bound that makes neighbouring groups weigh next to nothing.
TEST(WeightPrecision, BothChainsTogetherEqualEachAlone) {
    std::mt19937_64 rng(15u);
    std::vector<int64_t> t(300);
    int64_t now = -1000;
    for (int64_t& x : t) x = now += 1 + static_cast<int64_t>(rng() % 40);
    const auto times = [&t](size_t g) { return t[g]; };
    for (const size_t first : {size_t{0}, size_t{7}}) {
        for (const size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{64}, size_t{201}}) {
            for (const double s : {1.0, 0.013, 50.0}) {
                SCOPED_TRACE("first " + std::to_string(first) + " n " + std::to_string(n) + " s " + std::to_string(s));
                const size_t last = first + n;
                std::vector<double> fwd(t.size(), -7.0), bwd(t.size(), -7.0);
                std::vector<double> fwd_alone(t.size(), -7.0), bwd_alone(t.size(), -7.0);
                exponential_weights::relative_running_sums(times, first, last, s, fwd.data(), bwd.data());
                exponential_weights::relative_running_sums(times, first, last, s, fwd_alone.data(), nullptr);
                exponential_weights::relative_running_sums(times, first, last, s, nullptr, bwd_alone.data());
                // Bit for bit, and nothing outside [first, last) written.
                EXPECT_EQ(fwd, fwd_alone);
                EXPECT_EQ(bwd, bwd_alone);
                EXPECT_EQ(fwd[last - 1], 0.0);
                EXPECT_EQ(bwd[first], 0.0);
            }
        }
    }
}

// Timelines spanning up to 2^62 raw units (and a positive bound over the same span): the
// stored entries stay within [0, log of the group count] and equal the relative sums formed
// from the exact time differences, so nothing of the span leaks into them. Groups: the far
// past, then a cluster of close times, then the far future.
TEST(WeightPrecision, EntriesStayBoundedOverAnyInt64Span) {
    for (const int64_t far : {int64_t{300'000'000'000'000}, int64_t{1} << 53, int64_t{1} << 62}) {
        for (const double bound : {-1.0, 1e18}) {
            SCOPED_TRACE("far " + std::to_string(far) + " bound " + std::to_string(bound));
            const std::vector<int64_t> times = {-far, -2, 0, 1, 2, 5, far};
            std::vector<Edge> edges;
            for (const int64_t t : times) edges.emplace_back(0, 1, t);
            auto store = make_edge_store(edges);
            NodeEdgeIndexStore idx(false);
            node_edge_index::rebuild(&idx, store.get(), true);
            edge_data::update_temporal_weights_std(store.get(), bound);
            node_edge_index::update_temporal_weights_std(&idx, store.get(), bound);
            // Reference: every pair's ratio from the exact int64 difference, in long double.
            const size_t n = times.size();
            const long double span =
                static_cast<long double>(static_cast<uint64_t>(times.back()) - static_cast<uint64_t>(times.front()));
            const long double s = bound > 0 ? bound / span : 1.0L;
            Weights forward(n), backward(n);
            for (size_t g = 0; g < n; ++g) {
                long double f = 0, b = 0;
                for (size_t k = 0; k < n; ++k) {
                    const long double d = static_cast<long double>(static_cast<uint64_t>(times[std::max(g, k)]) -
                                                                   static_cast<uint64_t>(times[std::min(g, k)]));
                    const long double w = std::exp(-d * s);
                    if (k >= g) f += w;
                    if (k <= g) b += w;
                }
                forward[g] = static_cast<double>(std::log(f));
                backward[g] = static_cast<double>(std::log(b));
            }
            for (const double* stored :
                 {store->forward_cumulative_weights_exponential, idx.outbound_forward_cumulative_weights_exponential}) {
                expect_close(slice(stored, 0, n), forward, 1e-14, 1e-15, "forward");
            }
            for (const double* stored :
                 {store->backward_cumulative_weights_exponential, idx.outbound_backward_cumulative_weights_exponential,
                  idx.inbound_backward_cumulative_weights_exponential}) {
                expect_close(slice(stored, 0, n), backward, 1e-14, 1e-15, "backward");
            }
        }
    }
}

// ---- Agreement with the serial reference at several thread counts --------------------------
class WeightsReference : public ::testing::TestWithParam<int> {
protected:
    ThreadCount threads_{GetParam()};
};

/// `count` edges between random nodes below `nodes`, in time order from `start` on, each
/// `min_step` to `max_step` units after the previous one.
std::vector<Edge> random_timeline(unsigned seed, int nodes, int count, int min_step, int max_step, int64_t start) {
    std::cout << "seed " << seed << std::endl;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> node(0, nodes - 1);
    std::uniform_int_distribution<int> step(min_step, max_step);
    std::vector<Edge> edges;
    int64_t t = start;
    for (int k = 0; k < count; ++k) {
        t += step(rng);
        edges.emplace_back(node(rng), node(rng), t);
    }
    return edges;
}

TEST_P(WeightsReference, RandomGraphs) {
    const std::vector<Edge> edges = random_timeline(99173u, 200, 6000, 0, 5, 0);
    for (bool directed : {true, false}) {
        for (double bound : {-1.0, 0.5, 30.0}) {
            SCOPED_TRACE(std::string(directed ? "directed" : "undirected") + " bound " + std::to_string(bound));
            check_against_reference(edges, 205, directed, bound, 1e-11, 1e-13);
        }
    }
}

// More groups than one thread handles alone (the edge store's sums are then formed chunk by
// chunk and carried across the chunks): three nodes share 40000 groups, gaps of 1 to 3
// units; with the raw scale a carried sum fades within a few groups, with the small bound
// every group of the timeline counts in every sum.
TEST_P(WeightsReference, ManyGroupsSplitOverThreads) {
    const std::vector<Edge> edges = random_timeline(5501u, 3, 40000, 1, 3, -1'000'000'000'000);
    for (double bound : {-1.0, 0.5, 300.0}) {
        SCOPED_TRACE("bound " + std::to_string(bound));
        check_against_reference(edges, 3, true, bound, 1e-11, 1e-13);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, WeightsReference, ::testing::Values(1, 3, 8),
                         [](const auto& info) { return "t" + std::to_string(info.param); });

TEST(WeightsDevice, GpuRequestsWithoutCudaAreRefused) {
#if CORVANE_CUDA_ENABLED
    GTEST_SKIP() << "CUDA build: the refusal applies to CPU-only builds";
#else
    EdgeDataStore store(true);
    EXPECT_THROW(dispatch(
                     true, [&] { edge_data::update_temporal_weights_std(&store, -1.0); },
                     CORVANE_GPU_FORM(edge_data::update_temporal_weights_cuda(&store, -1.0))),
                 std::runtime_error);
    EXPECT_THROW(edge_data::update_temporal_weights_std(&store, -1.0), std::invalid_argument);
#endif
}
