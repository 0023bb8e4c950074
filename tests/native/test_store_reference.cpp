// Randomised comparison of the whole CPU store against a plain reference.
//
// The reference keeps the edges as a vector: each batch is appended and the
// whole vector is stably sorted by timestamp (so stored edges stay before new
// ones on equal timestamps, and a batch keeps its own order), then the window
// drops the prefix at or before latest - capacity. Everything derived (groups,
// node flags, the node-edge index of both sides, the exponential weights) is
// recomputed from that vector in the most direct way and compared with the
// store after every batch: integer arrays exactly, weights (natural logs of
// the running sums, each in units of its own group's weight) to a tight
// tolerance. Batches repeat edges,
// share timestamps and reach back in time; each configuration runs under
// OpenMP teams of 1, 2, 3 and 8 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "store_snapshot.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "test_support.h"

using test_support::to_vector;

namespace {

struct RefEdge {
    int source;
    int target;
    int64_t timestamp;
};

/// Groups of one index side, with the per-node weights.
struct RefSide {
    std::vector<size_t> offsets, indices, group_prefix, group_offsets;
    std::vector<int64_t> group_times;
    std::vector<double> forward, backward;
};

double scale_of(int64_t lo, int64_t hi, double timescale_bound) {
    const double span = static_cast<double>(hi - lo);
    return (timescale_bound > 0 && span > 0) ? timescale_bound / span : 1.0;
}

/// Stored weights over `times`: natural logs of the forward suffix sums and backward prefix
/// sums, each in units of its own group's weight, formed in long double with log-sum-exp
/// (exact logs even where the linear sums lie far below the smallest double) less the
/// group's own log weight.
void cumulative_weights(const std::vector<int64_t>& times, double timescale_bound, std::vector<double>& forward,
                        std::vector<double>& backward) {
    const size_t g = times.size();
    if (g == 0) return;
    const int64_t lo = times.front(), hi = times.back();
    const long double s = scale_of(lo, hi, timescale_bound);
    const auto log_add = [](long double a, long double b) {
        if (a < b) std::swap(a, b);
        return b == -INFINITY ? a : a + std::log1p(std::exp(b - a));
    };
    std::vector<long double> fc(g), bc(g);
    long double run = -INFINITY;
    for (size_t i = g; i-- > 0;) fc[i] = run = log_add(run, -static_cast<long double>(times[i] - lo) * s);
    run = -INFINITY;
    for (size_t i = 0; i < g; ++i) bc[i] = run = log_add(run, -static_cast<long double>(hi - times[i]) * s);
    for (size_t i = 0; i < g; ++i) {
        forward.push_back(static_cast<double>(fc[i] + static_cast<long double>(times[i] - lo) * s));
        backward.push_back(static_cast<double>(bc[i] + static_cast<long double>(hi - times[i]) * s));
    }
}

RefSide build_side(const std::vector<std::vector<size_t>>& lists, const std::vector<RefEdge>& edges,
                   double timescale_bound) {
    RefSide side;
    side.offsets.push_back(0);
    side.group_prefix.push_back(0);
    for (const auto& list : lists) {
        std::vector<int64_t> group_times;
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t slot = side.indices.size();
            if (i == 0 || edges[list[i]].timestamp != edges[list[i - 1]].timestamp) {
                side.group_offsets.push_back(slot);
                side.group_times.push_back(edges[list[i]].timestamp);
                group_times.push_back(edges[list[i]].timestamp);
            }
            side.indices.push_back(list[i]);
        }
        cumulative_weights(group_times, timescale_bound, side.forward, side.backward);
        side.offsets.push_back(side.indices.size());
        side.group_prefix.push_back(side.group_offsets.size());
    }
    return side;
}

class ReferenceStore {
public:
    ReferenceStore(bool directed, int64_t capacity, double timescale_bound)
        : directed_(directed),
          capacity_(capacity),
          timescale_bound_(timescale_bound) {}

    void add(const std::vector<RefEdge>& batch) {
        if (batch.empty()) return;
        for (const RefEdge& e : batch) latest_ = std::max(latest_, e.timestamp);
        edges_.insert(edges_.end(), batch.begin(), batch.end());
        std::stable_sort(edges_.begin(), edges_.end(),
                         [](const RefEdge& a, const RefEdge& b) { return a.timestamp < b.timestamp; });
        if (capacity_ > 0) {
            const int64_t cutoff = latest_ - capacity_;
            size_t k = 0;
            while (k < edges_.size() && edges_[k].timestamp <= cutoff) ++k;
            edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }

    /// Timestamp of each group of the index side (outbound or inbound), in group order.
    std::vector<int64_t> expected_group_times(bool inbound) const {
        int largest = -1;
        for (const RefEdge& e : edges_) largest = std::max({largest, e.source, e.target});
        std::vector<std::vector<size_t>> lists(static_cast<size_t>(largest + 1));
        for (size_t k = 0; k < edges_.size(); ++k) {
            if (inbound) {
                lists[edges_[k].target].push_back(k);
            } else {
                lists[edges_[k].source].push_back(k);
                if (!directed_) lists[edges_[k].target].push_back(k);
            }
        }
        return build_side(lists, edges_, timescale_bound_).group_times;
    }

    /// Everything the store should hold; weights only when `weights` is set.
    StoreSnapshot expected(bool weights) const {
        StoreSnapshot s;
        s.latest_timestamp = latest_;
        int largest = -1;
        for (size_t i = 0; i < edges_.size(); ++i) {
            const RefEdge& e = edges_[i];
            s.sources.push_back(e.source);
            s.targets.push_back(e.target);
            s.timestamps.push_back(e.timestamp);
            if (i == 0 || e.timestamp != edges_[i - 1].timestamp) {
                s.timestamp_group_offsets.push_back(i);
                s.unique_timestamps.push_back(e.timestamp);
            }
            largest = std::max({largest, e.source, e.target});
        }
        if (!edges_.empty()) s.timestamp_group_offsets.push_back(edges_.size());
        const size_t nodes = static_cast<size_t>(largest + 1);
        s.active_node_ids.assign(nodes, 0);
        for (const RefEdge& e : edges_) s.active_node_ids[e.source] = s.active_node_ids[e.target] = 1;
        if (weights) cumulative_weights(s.unique_timestamps, timescale_bound_, s.forward_weights, s.backward_weights);

        std::vector<std::vector<size_t>> out(nodes), in(nodes);
        for (size_t k = 0; k < edges_.size(); ++k) {
            out[edges_[k].source].push_back(k);
            (directed_ ? in : out)[edges_[k].target].push_back(k);
        }
        const RefSide outbound = build_side(out, edges_, timescale_bound_);
        s.out_offsets = outbound.offsets;
        s.out_indices = outbound.indices;
        s.out_group_prefix = outbound.group_prefix;
        s.out_group_offsets = outbound.group_offsets;
        if (weights) {
            s.out_forward_weights = outbound.forward;
            s.out_backward_weights = outbound.backward;
        }
        if (directed_) {
            const RefSide inbound = build_side(in, edges_, timescale_bound_);
            s.in_offsets = inbound.offsets;
            s.in_indices = inbound.indices;
            s.in_group_prefix = inbound.group_prefix;
            s.in_group_offsets = inbound.group_offsets;
            if (weights) s.in_backward_weights = inbound.backward;
        }
        return s;
    }

private:
    bool directed_;
    int64_t capacity_;
    double timescale_bound_;
    int64_t latest_ = 0;
    std::vector<RefEdge> edges_;
};

/// Log weights: 1e-9 absolute (a relative 1e-9 on the linear sums), widened by a relative
/// 1e-13 of the log.
void expect_close(const std::vector<double>& actual, const std::vector<double>& expected, const char* name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(std::isfinite(actual[i])) << name << " entry " << i;
        const double tolerance = 1e-9 + 1e-13 * std::abs(expected[i]);
        ASSERT_NEAR(actual[i], expected[i], tolerance) << name << " entry " << i;
    }
}

/// Integer arrays exactly, weights (logs of the running sums) to a tight tolerance.
void expect_matches(StoreSnapshot actual, StoreSnapshot expected) {
    expect_close(actual.forward_weights, expected.forward_weights, "forward_weights");
    expect_close(actual.backward_weights, expected.backward_weights, "backward_weights");
    expect_close(actual.out_forward_weights, expected.out_forward_weights, "out_forward_weights");
    expect_close(actual.out_backward_weights, expected.out_backward_weights, "out_backward_weights");
    expect_close(actual.in_backward_weights, expected.in_backward_weights, "in_backward_weights");
    for (StoreSnapshot* s : {&actual, &expected}) {
        s->forward_weights.clear();
        s->backward_weights.clear();
        s->out_forward_weights.clear();
        s->out_backward_weights.clear();
        s->in_backward_weights.clear();
    }
    expect_same_store(actual, expected);
}

// threads, directed, capacity (0: no window), weights with timescale_bound (0: weights off), seed
using Config = std::tuple<int, bool, int64_t, double, unsigned>;

class StoreReference : public testing::TestWithParam<Config> {};

TEST_P(StoreReference, EveryBatchMatchesTheReference) {
    const auto [threads, directed, capacity, timescale_bound, seed] = GetParam();
    const bool weights = timescale_bound != 0.0;
    std::cout << "seed " << seed << " threads " << threads << " directed " << directed << " capacity " << capacity
              << " timescale_bound " << timescale_bound << "\n";
    const test_support::ThreadCount team(threads);

    TemporalGraphStore graph(directed, false, capacity, weights, timescale_bound);
    ReferenceStore reference(directed, capacity, timescale_bound);
    std::mt19937 rng(seed);
    int64_t clock = 0;
    for (int batch_no = 0; batch_no < 8; ++batch_no) {
        SCOPED_TRACE(testing::Message() << "batch " << batch_no);
        // Sizes from empty to tens of thousands; a small id range gives repeated edges
        // and self-loops, a narrow time range many equal timestamps.
        // Batch 5 is large enough for the parallel paths of the batch loops.
        const size_t n = batch_no == 3 ? 0 : batch_no == 5 ? 20000 : static_cast<size_t>(rng() % 4000);
        const int max_node = 1 + static_cast<int>(rng() % 300);
        clock += static_cast<int64_t>(rng() % 60);
        std::vector<int> sources(n), targets(n);
        std::vector<int64_t> timestamps(n);
        std::vector<RefEdge> batch(n);
        for (size_t i = 0; i < n; ++i) {
            sources[i] = static_cast<int>(rng() % max_node);
            targets[i] = rng() % 10 == 0 ? sources[i] : static_cast<int>(rng() % max_node);
            // Mostly near the clock, sometimes well before it (older than stored edges).
            timestamps[i] = clock - static_cast<int64_t>(rng() % (rng() % 8 == 0 ? 200 : 40));
            batch[i] = RefEdge{sources[i], targets[i], timestamps[i]};
        }
        temporal_graph::add_multiple_edges_std(&graph, sources.data(), targets.data(), timestamps.data(), n);
        reference.add(batch);
        expect_matches(take_snapshot(graph), reference.expected(weights));
        if (HasFatalFailure()) return;
        const NodeEdgeIndexStore& index = *graph.node_edge_index;
        EXPECT_EQ(to_vector(index.node_ts_group_outbound_timestamps, index.node_ts_group_outbound_timestamps_size),
                  reference.expected_group_times(false));
        EXPECT_EQ(to_vector(index.node_ts_group_inbound_timestamps, index.node_ts_group_inbound_timestamps_size),
                  directed ? reference.expected_group_times(true) : std::vector<int64_t>());
    }
}

std::string config_name(const testing::TestParamInfo<Config>& info) {
    const auto [threads, directed, capacity, timescale_bound, seed] = info.param;
    return "t" + std::to_string(threads) + (directed ? "_directed" : "_undirected") +
           (capacity > 0 ? "_window" : "_nowindow") +
           (timescale_bound == 0.0 ? "_noweights"
            : timescale_bound > 0  ? "_scaled"
                                   : "_raw") +
           "_seed" + std::to_string(seed);
}

/// Every combination of team size, directedness, window and weights, each with a seed of its own.
std::vector<Config> all_configs() {
    std::vector<Config> configs;
    unsigned seed = 20240611u;
    for (int threads : {1, 2, 3, 8}) {
        for (bool directed : {false, true}) {
            for (int64_t capacity : {int64_t{0}, int64_t{120}}) {
                for (double timescale_bound : {0.0, -1.0, 4.0}) {
                    configs.emplace_back(threads, directed, capacity, timescale_bound, seed++);
                }
            }
        }
    }
    return configs;
}

INSTANTIATE_TEST_SUITE_P(Cpu, StoreReference, testing::ValuesIn(all_configs()), config_name);

}  // namespace
