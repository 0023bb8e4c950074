// Node-edge index: for every node, the positions of its edges in the edge
// store in time order, split into runs of equal timestamp (groups), with
// per-node cumulative exponential weights over those groups.
//
// Sides. A directed graph lists each edge under its source (outbound) and
// under its target (inbound); an undirected graph has only the outbound side
// and lists each edge under both endpoints (a self-loop twice). Only a
// directed graph walked backward in time reads the inbound side.
//
// Weight layout, per node (as the edge store's, restarted at each node's
// first group): relative log running sums, each in units of its own group's
// weight; the backward arrays from the node's first group (0 there), the
// forward array kept from the node's last group (0 there). A pick reads them
// with the node's per-group timestamps, which give the exact time differences
// and the node's scale. node_edge_index_weights.cpp computes them.
//
// The CPU rebuild (node_edge_index_build.cpp) builds the whole index in one
// pass; the separate rebuild steps (node_edge_index_steps.cpp) produce the
// same arrays one step at a time. The GPU rebuild and weights are device
// algorithms (node_edge_index_device.h) that run those steps on the device.
#ifndef CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_H
#define CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "../../common/macros.h"
#include "../../data/structs.h"
#include "../edge_data/edge_data.h"

struct NodeEdgeIndexStore {
    bool use_gpu = false;
    bool owns_data = true;

    // N + 1 entries: first slot of each node, then the slot count of the side.
    size_t* node_group_outbound_offsets = nullptr;
    size_t node_group_outbound_offsets_size = 0;
    size_t* node_group_inbound_offsets = nullptr;
    size_t node_group_inbound_offsets_size = 0;

    // One edge position per slot: slots of node 0, then node 1, ... in time order.
    size_t* node_ts_sorted_outbound_indices = nullptr;
    size_t node_ts_sorted_outbound_indices_size = 0;
    size_t* node_ts_sorted_inbound_indices = nullptr;
    size_t node_ts_sorted_inbound_indices_size = 0;

    // N + 1 entries: first group number of each node (a prefix array), then the group count.
    size_t* count_ts_group_per_node_outbound = nullptr;
    size_t count_ts_group_per_node_outbound_size = 0;
    size_t* count_ts_group_per_node_inbound = nullptr;
    size_t count_ts_group_per_node_inbound_size = 0;

    // One entry per group: the slot at which it starts.
    size_t* node_ts_group_outbound_offsets = nullptr;
    size_t node_ts_group_outbound_offsets_size = 0;
    size_t* node_ts_group_inbound_offsets = nullptr;
    size_t node_ts_group_inbound_offsets_size = 0;

    // One entry per group of their side when computed (layout in the file comment).
    double* outbound_forward_cumulative_weights_exponential = nullptr;
    size_t outbound_forward_cumulative_weights_exponential_size = 0;
    double* outbound_backward_cumulative_weights_exponential = nullptr;
    size_t outbound_backward_cumulative_weights_exponential_size = 0;
    double* inbound_backward_cumulative_weights_exponential = nullptr;
    size_t inbound_backward_cumulative_weights_exponential_size = 0;

    // One entry per group, aligned with node_ts_group_*_offsets: the timestamp of the
    // group's first edge (all edges of a group share it). A binary search over a node's
    // groups reads one entry per probe instead of following group -> slot -> edge.
    int64_t* node_ts_group_outbound_timestamps = nullptr;
    size_t node_ts_group_outbound_timestamps_size = 0;
    int64_t* node_ts_group_inbound_timestamps = nullptr;
    size_t node_ts_group_inbound_timestamps_size = 0;

    explicit NodeEdgeIndexStore(bool use_gpu_) : use_gpu(use_gpu_) {}
    ~NodeEdgeIndexStore();

    NodeEdgeIndexStore(const NodeEdgeIndexStore&) = default;             // byte copies for device records
    NodeEdgeIndexStore& operator=(const NodeEdgeIndexStore&) = default;  // owners clear owns_data on copies
};

namespace node_edge_index {

/// True when the lookup reads the inbound side.
HOST_DEVICE inline bool uses_inbound(bool forward, bool is_directed) { return is_directed && !forward; }

/// Slot range of node_id on the chosen side; {0, 0} when out of range.
HOST_DEVICE inline SizeRange get_edge_range(const NodeEdgeIndexStore* store, int node_id, bool forward,
                                            bool is_directed) {
    const bool inbound = uses_inbound(forward, is_directed);
    const size_t* offsets = inbound ? store->node_group_inbound_offsets : store->node_group_outbound_offsets;
    const size_t s = inbound ? store->node_group_inbound_offsets_size : store->node_group_outbound_offsets_size;
    if (node_id < 0 || s < 2 || static_cast<size_t>(node_id) >= s - 1) return SizeRange{0, 0};
    const size_t node = static_cast<size_t>(node_id);  // node + 1 may be 2^31
    return SizeRange{offsets[node], offsets[node + 1]};
}

/// Slot range of the node's group number group_idx (counted within the node).
HOST_DEVICE inline SizeRange get_timestamp_group_range(const NodeEdgeIndexStore* store, int node_id, size_t group_idx,
                                                       bool forward, bool is_directed) {
    const bool inbound = uses_inbound(forward, is_directed);
    const size_t* c = inbound ? store->count_ts_group_per_node_inbound : store->count_ts_group_per_node_outbound;
    const size_t s =
        inbound ? store->count_ts_group_per_node_inbound_size : store->count_ts_group_per_node_outbound_size;
    const size_t* t = inbound ? store->node_ts_group_inbound_offsets : store->node_ts_group_outbound_offsets;
    const size_t* o = inbound ? store->node_group_inbound_offsets : store->node_group_outbound_offsets;
    if (node_id < 0 || s < 2 || static_cast<size_t>(node_id) >= s - 1) return SizeRange{0, 0};
    const size_t node = static_cast<size_t>(node_id);
    const size_t first = c[node];
    const size_t n = c[node + 1] - first;
    if (group_idx >= n) return SizeRange{0, 0};
    const size_t from = t[first + group_idx];
    const size_t to = (group_idx == n - 1) ? o[node + 1] : t[first + group_idx + 1];
    return SizeRange{from, to};
}

/// The chosen side's group prefix array and its size.
HOST_DEVICE inline std::pair<const size_t*, size_t> get_timestamp_offset_vector(const NodeEdgeIndexStore* store,
                                                                                bool forward, bool is_directed) {
    if (uses_inbound(forward, is_directed)) {
        return {store->count_ts_group_per_node_inbound, store->count_ts_group_per_node_inbound_size};
    }
    return {store->count_ts_group_per_node_outbound, store->count_ts_group_per_node_outbound_size};
}

/// Number of the node's groups on the chosen side.
HOST_DEVICE inline size_t get_timestamp_group_count(const NodeEdgeIndexStore* store, int node_id, bool forward,
                                                    bool is_directed) {
    const bool inbound = uses_inbound(forward, is_directed);
    const size_t* c = inbound ? store->count_ts_group_per_node_inbound : store->count_ts_group_per_node_outbound;
    const size_t s =
        inbound ? store->count_ts_group_per_node_inbound_size : store->count_ts_group_per_node_outbound_size;
    if (node_id < 0 || s < 2 || static_cast<size_t>(node_id) >= s - 1) return 0;
    const size_t node = static_cast<size_t>(node_id);
    return c[node + 1] - c[node];
}

/// Bytes held by the thirteen arrays (8 per element).
size_t get_memory_used(const NodeEdgeIndexStore* store);

/// Releases every array and zeroes every size, whatever owns_data says.
void clear(NodeEdgeIndexStore* store);

/// Device copy of the record (shallow for a GPU store); the caller frees it.
NodeEdgeIndexStore* copy_to_device(const NodeEdgeIndexStore* store);

/// Rebuilds the whole index from the edge store (steps below, dispatched on use_gpu).
void rebuild(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed);

// Rebuild steps: 1 node offsets (zeroed), 2 slot counts and offsets, 3 sorted-index
// arrays, 5 sorted indices with the node of every slot in a key array, 6 groups.
void allocate_node_group_offsets(NodeEdgeIndexStore* store, size_t num_nodes, bool is_directed);
void compute_node_group_offsets_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed);
void allocate_node_ts_sorted_indices(NodeEdgeIndexStore* store, bool is_directed);
void compute_node_ts_sorted_indices_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed,
                                        size_t outbound_size, int* outbound_node_ids, int* inbound_node_ids);
void allocate_and_compute_node_ts_group_counts_and_offsets_std(NodeEdgeIndexStore* store,
                                                               const EdgeDataStore* edge_data, size_t num_nodes,
                                                               bool is_directed, const int* outbound_node_ids,
                                                               const int* inbound_node_ids);

// Per-node exponential weights (layout in the file comment).
void update_temporal_weights_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, double timescale_bound);

#if CORVANE_CUDA_ENABLED
// GPU forms (node_edge_index.cu): the device algorithms of node_edge_index_device.h
// on a GPU index. rebuild_cuda is the whole rebuild of a GPU index.
void rebuild_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed);
void compute_node_group_offsets_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed);
void compute_node_ts_sorted_indices_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed,
                                         size_t outbound_size, int* outbound_node_ids, int* inbound_node_ids);
void allocate_and_compute_node_ts_group_counts_and_offsets_cuda(NodeEdgeIndexStore* store,
                                                                const EdgeDataStore* edge_data, size_t num_nodes,
                                                                bool is_directed, const int* outbound_node_ids,
                                                                const int* inbound_node_ids);
void update_temporal_weights_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, double timescale_bound);
#endif

}  // namespace node_edge_index

#endif  // CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_H
