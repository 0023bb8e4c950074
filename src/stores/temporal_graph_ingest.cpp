// Edge batch ingestion on the CPU: append, sort and merge in time order,
// sliding time window, then rebuild everything derived from the edges.
//
// A batch is all-or-nothing. The new state is built in a scratch graph with
// the same settings (old edges plus the batch, merged, windowed, with fresh
// groups, flags, index and weights); only when every step has succeeded are
// its arrays swapped into the graph's sub-stores, whose records stay where
// they are. A failure part-way (an allocation, a library exception) unwinds
// the scratch graph and every scratch buffer and leaves the graph untouched.
//
// Order of equal timestamps: the new edges are sorted stably, so equal
// timestamps inside one batch keep their batch order, and the merge puts
// stored edges before new ones with the same timestamp.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <execution>
#include <stdexcept>
#include <utility>

#include "../common/error_handlers.h"
#include "../common/memory.h"
#include "temporal_graph.h"

namespace {

// Loops over fewer items run on the calling thread: waking a team costs more
// than it saves there.
constexpr size_t kParallelMin = 16384;

constexpr size_t kMaxEdges = static_cast<size_t>(INT_MAX);

#define CORVANE_SWAP_ARRAY(a, b, name) \
    do {                               \
        std::swap((a).name, (b).name); \
        std::swap((a).name##_size, (b).name##_size); \
    } while (0)

/// Exchanges the arrays of two edge stores; the records keep their flags.
void swap_edge_arrays(EdgeDataStore& a, EdgeDataStore& b, bool with_weights) noexcept {
    CORVANE_SWAP_ARRAY(a, b, sources);
    CORVANE_SWAP_ARRAY(a, b, targets);
    CORVANE_SWAP_ARRAY(a, b, timestamps);
    CORVANE_SWAP_ARRAY(a, b, active_node_ids);
    CORVANE_SWAP_ARRAY(a, b, timestamp_group_offsets);
    CORVANE_SWAP_ARRAY(a, b, unique_timestamps);
    if (with_weights) {
        CORVANE_SWAP_ARRAY(a, b, forward_cumulative_weights_exponential);
        CORVANE_SWAP_ARRAY(a, b, backward_cumulative_weights_exponential);
    }
}

/// Exchanges the arrays of two node-edge indexes; the records keep their flags.
void swap_index_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b, bool with_weights) noexcept {
    CORVANE_SWAP_ARRAY(a, b, node_group_outbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_group_inbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_ts_sorted_outbound_indices);
    CORVANE_SWAP_ARRAY(a, b, node_ts_sorted_inbound_indices);
    CORVANE_SWAP_ARRAY(a, b, count_ts_group_per_node_outbound);
    CORVANE_SWAP_ARRAY(a, b, count_ts_group_per_node_inbound);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_outbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_inbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_outbound_timestamps);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_inbound_timestamps);
    if (with_weights) {
        CORVANE_SWAP_ARRAY(a, b, outbound_forward_cumulative_weights_exponential);
        CORVANE_SWAP_ARRAY(a, b, outbound_backward_cumulative_weights_exponential);
        CORVANE_SWAP_ARRAY(a, b, inbound_backward_cumulative_weights_exponential);
    }
}

#undef CORVANE_SWAP_ARRAY

/// Replaces the three edge arrays of a host store by fresh blocks of n edges.
void commit_edge_arrays(EdgeDataStore* store, HostArray<int>& sources, HostArray<int>& targets,
                        HostArray<int64_t>& timestamps, size_t n) noexcept {
    free_memory(&store->sources, false);
    free_memory(&store->targets, false);
    free_memory(&store->timestamps, false);
    store->sources = sources.release();
    store->targets = targets.release();
    store->timestamps = timestamps.release();
    edge_data::set_size(store, n);
}

/// Raises `shared` to at least `value` by compare-and-swap.
void atomic_max(std::atomic<int64_t>& shared, int64_t value) {
    int64_t seen = shared.load(std::memory_order_relaxed);
    while (value > seen && !shared.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

/// Checks the node ids of a batch and returns max(latest, largest batch timestamp).
int64_t scan_batch(const int* sources, const int* targets, const int64_t* timestamps, size_t n,
                   int64_t latest) {
    std::atomic<int64_t> shared_latest{latest};
    bool negative = false;
#pragma omp parallel reduction(|| : negative) if (n >= kParallelMin)
    {
        int64_t local = INT64_MIN;
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < n; ++i) {
            local = std::max(local, timestamps[i]);
            negative = negative || sources[i] < 0 || targets[i] < 0;
        }
        atomic_max(shared_latest, local);
    }
    if (negative) throw std::invalid_argument("Node ids must be non-negative");
    return shared_latest.load();
}

}  // namespace

namespace temporal_graph {

void add_multiple_edges_std(TemporalGraphStore* graph, const int* sources, const int* targets,
                            const int64_t* timestamps, size_t num_new_edges) {
    if (num_new_edges == 0) return;
    if (graph->use_gpu) throw std::invalid_argument("add_multiple_edges_std needs a graph in host memory");
    if (!graph->edge_data || !graph->node_edge_index) {
        throw std::invalid_argument("add_multiple_edges_std needs a graph with its edge store and index");
    }
    if (!sources || !targets || !timestamps) throw std::invalid_argument("Edge arrays must not be null");
    const size_t start_idx = edge_data::size(graph->edge_data);
    if (num_new_edges > kMaxEdges - start_idx) {
        throw std::invalid_argument("A graph holds at most 2147483647 edges; the batch does not fit");
    }
    const int64_t latest = scan_batch(sources, targets, timestamps, num_new_edges, graph->latest_timestamp);

    // The new state is built apart from the graph and swapped in at the end.
    TemporalGraphStore next(graph->is_directed, false, graph->max_time_capacity,
                            graph->enable_weight_computation, graph->timescale_bound);
    next.latest_timestamp = latest;

    const size_t total = start_idx + num_new_edges;
    {
        HostArray<int> all_sources(total);
        HostArray<int> all_targets(total);
        HostArray<int64_t> all_timestamps(total);
        const EdgeDataStore* old = graph->edge_data;
        int* s = all_sources.get();
        int* t = all_targets.get();
        int64_t* ts = all_timestamps.get();
#pragma omp parallel for schedule(static) if (total >= kParallelMin)
        for (size_t i = 0; i < total; ++i) {
            if (i < start_idx) {
                s[i] = old->sources[i];
                t[i] = old->targets[i];
                ts[i] = old->timestamps[i];
            } else {
                s[i] = sources[i - start_idx];
                t[i] = targets[i - start_idx];
                ts[i] = timestamps[i - start_idx];
            }
        }
        commit_edge_arrays(next.edge_data, all_sources, all_targets, all_timestamps, total);
    }

    sort_and_merge_edges_std(&next, start_idx);
    if (next.max_time_capacity > 0) delete_old_edges_std(&next);
    edge_data::populate_active_nodes_std(next.edge_data);
    edge_data::update_timestamp_groups_std(next.edge_data);
    node_edge_index::rebuild(next.node_edge_index, next.edge_data, next.is_directed);
    if (next.enable_weight_computation) {
        edge_data::update_temporal_weights_std(next.edge_data, next.timescale_bound);
        node_edge_index::update_temporal_weights_std(next.node_edge_index, next.edge_data,
                                                     next.timescale_bound);
    }

    // Commit. Without weight computation the graph keeps the weight arrays it had.
    swap_edge_arrays(*graph->edge_data, *next.edge_data, next.enable_weight_computation);
    swap_index_arrays(*graph->node_edge_index, *next.node_edge_index, next.enable_weight_computation);
    graph->latest_timestamp = latest;
    // `next` now holds the previous arrays and releases them.
}

void sort_and_merge_edges_std(TemporalGraphStore* graph, size_t start_idx) {
    EdgeDataStore* store = graph->edge_data;
    const size_t n = edge_data::size(store);
    if (start_idx > n) throw std::invalid_argument("sort_and_merge_edges: start_idx exceeds the edge count");
    if (start_idx == n) return;
    if (n > kMaxEdges) throw std::invalid_argument("A graph holds at most 2147483647 edges");

    const int old_count = static_cast<int>(start_idx);
    const int total = static_cast<int>(n);
    HostArray<int> old_positions(start_idx);
    HostArray<int> new_positions(n - start_idx);
    int* old_seq = old_positions.get();
    int* new_seq = new_positions.get();
#pragma omp parallel for schedule(static) if (start_idx >= kParallelMin)
    for (int i = 0; i < old_count; ++i) old_seq[i] = i;
#pragma omp parallel for schedule(static) if (n - start_idx >= kParallelMin)
    for (int i = old_count; i < total; ++i) new_seq[i - old_count] = i;

    const TimestampComparator by_time(store->timestamps);
    // Stable, so equal timestamps of one batch keep their batch order.
    std::stable_sort(std::execution::par, new_seq, new_seq + (n - start_idx), by_time);
    HostArray<int> merged_positions(n);
    int* merged = merged_positions.get();
    // On equal timestamps the merge takes the first range (the stored edges) first.
    std::merge(std::execution::par, old_seq, old_seq + start_idx, new_seq, new_seq + (n - start_idx), merged,
               by_time);

    HostArray<int> merged_sources(n);
    HostArray<int> merged_targets(n);
    HostArray<int64_t> merged_timestamps(n);
    int* ms = merged_sources.get();
    int* mt = merged_targets.get();
    int64_t* mts = merged_timestamps.get();
    const int* s = store->sources;
    const int* t = store->targets;
    const int64_t* ts = store->timestamps;
#pragma omp parallel for schedule(static) if (n >= kParallelMin)
    for (size_t i = 0; i < n; ++i) {
        const int p = merged[i];
        ms[i] = s[p];
        mt[i] = t[p];
        mts[i] = ts[p];
    }
    commit_edge_arrays(store, merged_sources, merged_targets, merged_timestamps, n);
}

void delete_old_edges_std(TemporalGraphStore* graph) {
    EdgeDataStore* store = graph->edge_data;
    const size_t n = edge_data::size(store);
    if (graph->max_time_capacity < 1 || n == 0) return;

    // latest_timestamp >= 0 and the capacity >= 1, so the difference cannot overflow.
    const int64_t cutoff = graph->latest_timestamp - graph->max_time_capacity;
    const size_t k = static_cast<size_t>(std::upper_bound(store->timestamps, store->timestamps + n, cutoff) -
                                         store->timestamps);
    if (k == 0) return;
    if (k == n) {
        // Every edge goes: the blocks stay, the counts become 0.
        edge_data::set_size(store, 0);
        return;
    }
    const size_t kept = n - k;
    HostArray<int> kept_sources(kept);
    HostArray<int> kept_targets(kept);
    HostArray<int64_t> kept_timestamps(kept);
    int* ks = kept_sources.get();
    int* kt = kept_targets.get();
    int64_t* kts = kept_timestamps.get();
#pragma omp parallel for schedule(static) if (kept >= kParallelMin)
    for (size_t i = 0; i < kept; ++i) {
        ks[i] = store->sources[k + i];
        kt[i] = store->targets[k + i];
        kts[i] = store->timestamps[k + i];
    }
    commit_edge_arrays(store, kept_sources, kept_targets, kept_timestamps, kept);
}

}  // namespace temporal_graph
