// Device algorithms of the graph store, each written once over a thrust
// execution policy (see edge_data_device.h): the sort and merge of a batch,
// the sliding window, the batch ingestion and the timestamp counts.
// temporal_graph.cu runs them with thrust::device on a GPU graph, the
// host-backend tests with thrust::cpp::par on a host graph.
//
// Order of equal timestamps: the new edges are ordered by a stable sort of
// their positions keyed by timestamp, so equal timestamps inside one batch
// keep their batch order, and the merge puts stored edges before new ones
// with the same timestamp: the order of the CPU form.
//
// A batch is all-or-nothing, as on the CPU: the new state (stored and new
// edges merged, the window applied, groups, flags, index and weights) is
// built in a scratch graph with the same settings, and only when every step
// has succeeded are its arrays swapped into the graph's sub-stores. The
// merge and the window build new edge arrays and swap them in at the end.
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_DEVICE_H
#define CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_DEVICE_H

#include <cstddef>
#include <cstdint>

#include <thrust/binary_search.h>
#include <thrust/copy.h>
#include <thrust/gather.h>
#include <thrust/merge.h>
#include <thrust/reduce.h>
#include <thrust/sequence.h>

#include "../../common/device_algorithms.h"
#include "../../common/macros.h"
#include "../device_arrays.h"
#include "../edge_data/edge_data_device.h"
#include "../node_edge_index/node_edge_index_device.h"
#include "batch_rules.h"
#include "count_steps.h"
#include "store_swap.h"
#include "temporal_graph.h"

namespace temporal_graph::device {

/// The larger of two timestamps.
struct LaterTimestamp {
    HOST_DEVICE int64_t operator()(int64_t a, int64_t b) const { return a < b ? b : a; }
};

/// Signed order of timestamps (thrust's host backend is given every comparison explicitly).
struct TimestampLess {
    HOST_DEVICE bool operator()(int64_t a, int64_t b) const { return a < b; }
};

/// The index rebuild of a batch.
template <typename Policy>
void rebuild_index(Policy&& policy, NodeEdgeIndexStore* index, const EdgeDataStore* edges, bool is_directed) {
    node_edge_index::device::rebuild(policy, index, edges, is_directed);
}

/// The node-level weights of a batch.
template <typename Policy>
void update_index_weights(Policy&& policy, NodeEdgeIndexStore* index, const EdgeDataStore* edges,
                          double timescale_bound) {
    node_edge_index::device::update_temporal_weights(policy, index, edges, timescale_bound);
}

/// Replaces the three edge arrays of `store` by new arrays of n edges.
inline void commit_edges(EdgeDataStore* store, StoreArray<int>& sources, StoreArray<int>& targets,
                         StoreArray<int64_t>& timestamps, size_t n) noexcept {
    size_t ignored = 0;
    sources.commit_to(store->sources, ignored, n);
    targets.commit_to(store->targets, ignored, n);
    timestamps.commit_to(store->timestamps, ignored, n);
    edge_data::set_size(store, n);
}

/// Orders the edges [start_idx, edge count) by timestamp (stably) and merges them behind
/// the sorted edges [0, start_idx).
template <typename Policy>
void sort_and_merge_edges(Policy&& policy, TemporalGraphStore* graph, size_t start_idx) {
    EdgeDataStore* store = graph->edge_data;
    const bool use_gpu = store->use_gpu;
    const size_t total_size = edge_data::size(store);
    temporal_graph::detail::require_merge_start(start_idx, total_size);
    if (start_idx == total_size) return;
    const size_t new_count = total_size - start_idx;
    const int64_t* timestamps = store->timestamps;

    // Index sequences: the stored positions, the new positions, the merged order.
    StoreArray<int> old_positions = new_store_array<int>(start_idx, use_gpu);
    StoreArray<int> new_positions = new_store_array<int>(new_count, use_gpu);
    StoreArray<int> merged = new_store_array<int>(total_size, use_gpu);
    thrust::sequence(policy, old_positions.get(), old_positions.get() + start_idx, 0);
    DEVICE_STEP_CHECK("After thrust sequence old in sort_and_merge_edges_cuda");
    thrust::sequence(policy, new_positions.get(), new_positions.get() + new_count, static_cast<int>(start_idx));
    DEVICE_STEP_CHECK("After thrust sequence new in sort_and_merge_edges_cuda");
    sort_values_by_keys_step(policy, timestamps + start_idx, new_positions.get(), new_count);
    thrust::merge(policy, old_positions.get(), old_positions.get() + start_idx, new_positions.get(),
                  new_positions.get() + new_count, merged.get(), TimestampComparator(timestamps));
    DEVICE_STEP_CHECK("After thrust merge in sort_and_merge_edges_cuda");

    STORE_SCRATCH(int, d_merged_sources, total_size, use_gpu, cudaMalloc(&d_merged_sources, total_size * sizeof(int)));
    STORE_SCRATCH(int, d_merged_targets, total_size, use_gpu, cudaMalloc(&d_merged_targets, total_size * sizeof(int)));
    STORE_SCRATCH(int64_t, d_merged_timestamps, total_size, use_gpu,
                  cudaMalloc(&d_merged_timestamps, total_size * sizeof(int64_t)));
    thrust::gather(policy, merged.get(), merged.get() + total_size, store->sources, d_merged_sources);
    thrust::gather(policy, merged.get(), merged.get() + total_size, store->targets, d_merged_targets);
    thrust::gather(policy, merged.get(), merged.get() + total_size, timestamps, d_merged_timestamps);
    DEVICE_STEP_CHECK("After thrust gather");
    commit_edges(store, d_merged_sources_owner, d_merged_targets_owner, d_merged_timestamps_owner, total_size);
}

/// Drops the edges at or before latest_timestamp - max_time_capacity (window on only).
template <typename Policy>
void delete_old_edges(Policy&& policy, TemporalGraphStore* graph) {
    EdgeDataStore* store = graph->edge_data;
    const size_t n = edge_data::size(store);
    const temporal_graph::detail::TimeWindow window =
        temporal_graph::detail::time_window(graph->latest_timestamp, graph->max_time_capacity);
    if (!window.on || n == 0) return;
    const size_t k = static_cast<size_t>(
        thrust::upper_bound(policy, store->timestamps, store->timestamps + n, window.cutoff, TimestampLess{}) -
        store->timestamps);
    DEVICE_STEP_CHECK("After thrust upper_bound in delete_old_edges_cuda");
    if (k == 0) return;
    if (k == n) {
        // Every edge goes: the blocks stay, the counts become 0.
        edge_data::set_size(store, 0);
        return;
    }
    const size_t kept = n - k;
    const bool use_gpu = store->use_gpu;
    StoreArray<int> sources = new_store_array<int>(kept, use_gpu);
    StoreArray<int> targets = new_store_array<int>(kept, use_gpu);
    StoreArray<int64_t> timestamps = new_store_array<int64_t>(kept, use_gpu);
    thrust::copy(policy, store->sources + k, store->sources + n, sources.get());
    DEVICE_STEP_CHECK("After thrust copy sources in delete_old_edges_cuda");
    thrust::copy(policy, store->targets + k, store->targets + n, targets.get());
    DEVICE_STEP_CHECK("After thrust copy targets in delete_old_edges_cuda");
    thrust::copy(policy, store->timestamps + k, store->timestamps + n, timestamps.get());
    DEVICE_STEP_CHECK("After thrust copy timestamps in delete_old_edges_cuda");
    commit_edges(store, sources, targets, timestamps, kept);
}

/// Ingests a checked batch (node ids non-negative, the graph keeps fewer than 2^31
/// edges) whose arrays are on the graph's side of memory.
template <typename Policy>
void ingest_batch(Policy&& policy, TemporalGraphStore* graph, const int* sources, const int* targets,
                  const int64_t* timestamps, size_t num_new_edges) {
    if (num_new_edges == 0) return;
    const EdgeDataStore* old = graph->edge_data;
    const size_t start_idx = edge_data::size(old);
    const int64_t latest =
        thrust::reduce(policy, timestamps, timestamps + num_new_edges, graph->latest_timestamp, LaterTimestamp{});
    DEVICE_STEP_CHECK("After thrust reduce in add_multiple_edges_cuda");

    // The new state is built apart from the graph and swapped in at the end.
    TemporalGraphStore next(graph->is_directed, graph->use_gpu, graph->max_time_capacity,
                            graph->enable_weight_computation, graph->timescale_bound);
    next.latest_timestamp = latest;
    EdgeDataStore* edges = next.edge_data;
    edge_data::add_edges(edges, old->sources, old->targets, old->timestamps, start_idx);
    edge_data::add_edges(edges, sources, targets, timestamps, num_new_edges);
    sort_and_merge_edges(policy, &next, start_idx);
    delete_old_edges(policy, &next);  // nothing without a window
    edge_data::device::update_timestamp_groups(policy, edges);
    rebuild_index(policy, next.node_edge_index, edges, next.is_directed);
    if (next.enable_weight_computation) {
        edge_data::device::update_temporal_weights(policy, edges, next.timescale_bound);
        update_index_weights(policy, next.node_edge_index, edges, next.timescale_bound);
    }

    // Commit. Without weight computation the graph keeps the weight arrays it had.
    temporal_graph::detail::swap_edge_arrays(*graph->edge_data, *edges, next.enable_weight_computation);
    temporal_graph::detail::swap_index_arrays(*graph->node_edge_index, *next.node_edge_index,
                                              next.enable_weight_computation);
    graph->latest_timestamp = latest;
    // `next` now holds the previous arrays and releases them.
}

// ---- timestamp counts ---------------------------------------------------------------

/// Timestamp groups of the graph earlier than `timestamp`.
template <typename Policy>
size_t count_timestamps_less_than(Policy&& policy, const TemporalGraphStore* graph, int64_t timestamp) {
    const EdgeDataStore* edges = graph->edge_data;
    if (edges->timestamps_size == 0) return 0;
    const int64_t* unique = edges->unique_timestamps;
    const size_t count = static_cast<size_t>(
        thrust::lower_bound(policy, unique, unique + edges->unique_timestamps_size, timestamp, TimestampLess{}) -
        unique);
    DEVICE_STEP_CHECK("After thrust lower_bound in count_timestamps_less_than_cuda");
    return count;
}

/// Timestamp groups of the graph later than `timestamp`.
template <typename Policy>
size_t count_timestamps_greater_than(Policy&& policy, const TemporalGraphStore* graph, int64_t timestamp) {
    const EdgeDataStore* edges = graph->edge_data;
    if (edges->timestamps_size == 0) return 0;
    const int64_t* unique = edges->unique_timestamps;
    const size_t n = edges->unique_timestamps_size;
    const size_t after =
        static_cast<size_t>(thrust::upper_bound(policy, unique, unique + n, timestamp, TimestampLess{}) - unique);
    DEVICE_STEP_CHECK("After thrust upper_bound in count_timestamps_greater_than_cuda");
    return n - after;
}

/// The node's groups earlier than `timestamp` (inbound side when directed).
template <typename Policy>
size_t count_node_timestamps_less_than(Policy&& policy, const TemporalGraphStore* graph, int node_id,
                                       int64_t timestamp) {
    const temporal_graph::detail::NodeGroups groups =
        temporal_graph::detail::node_groups(graph, node_id, graph->is_directed);
    if (groups.start == groups.end) return 0;
    const int64_t* first = groups.group_timestamps + groups.start;
    const size_t count = static_cast<size_t>(
        thrust::lower_bound(policy, first, groups.group_timestamps + groups.end, timestamp, TimestampLess{}) - first);
    DEVICE_STEP_CHECK("After thrust lower_bound in count_node_timestamps_less_than_cuda");
    return count;
}

/// The node's outbound groups later than `timestamp`.
template <typename Policy>
size_t count_node_timestamps_greater_than(Policy&& policy, const TemporalGraphStore* graph, int node_id,
                                          int64_t timestamp) {
    const temporal_graph::detail::NodeGroups groups = temporal_graph::detail::node_groups(graph, node_id, false);
    if (groups.start == groups.end) return 0;
    const int64_t* first = groups.group_timestamps + groups.start;
    const int64_t* last = groups.group_timestamps + groups.end;
    const size_t later =
        static_cast<size_t>(last - thrust::upper_bound(policy, first, last, timestamp, TimestampLess{}));
    DEVICE_STEP_CHECK("After thrust upper_bound in count_node_timestamps_greater_than_cuda");
    return later;
}

}  // namespace temporal_graph::device

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_DEVICE_H
