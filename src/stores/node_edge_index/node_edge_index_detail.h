// Pieces of the node-edge index rebuild and weights shared by its source files
// (node_edge_index.cpp: record and dispatch; node_edge_index_build.cpp: the
// one-pass CPU rebuild; node_edge_index_steps.cpp: the CPU rebuild steps;
// node_edge_index_weights.cpp: the CPU weights; node_edge_index_device.h: the
// device algorithms) and by the CPU batch ingestion, which rebuilds the index
// from edges that are valid by construction and commits it by swapping its
// arrays in.
#ifndef CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_DETAIL_H
#define CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_DETAIL_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "../../common/memory.h"
#include "../edge_data/edge_data.h"
#include "node_edge_index.h"

namespace node_edge_index::detail {

// What a rebuild refuses, on both sides of memory.
inline constexpr const char* kRebuildNullStore = "node_edge_index::rebuild: null store";
inline constexpr const char* kRebuildMixedMemory =
    "node_edge_index::rebuild: the index and the edge store live in different kinds of memory";
inline constexpr const char* kRebuildSizesDiffer =
    "node_edge_index::rebuild: the edge store's sources, targets and timestamps differ in length";
inline constexpr const char* kRebuildBadNode =
    "node_edge_index::rebuild: an edge endpoint lies outside the node-id range of the edge store";
inline constexpr const char* kRebuildUnordered =
    "node_edge_index::rebuild: the edge timestamps are not in non-decreasing order";

/// Throws std::invalid_argument(message) unless condition holds.
inline void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

/// Checks what the CPU rebuild relies on: three edge arrays of one length, every
/// endpoint below the node-id range, timestamps in non-decreasing order.
void check_edges_for_rebuild(const EdgeDataStore* edge_data);

/// CPU rebuild from a host edge store whose edges are in time order with every
/// endpoint below active_node_ids_size (not checked); the flag values are not read.
void rebuild_valid_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed);

/// The one-pass CPU rebuild into a fresh host record; arrays are owned by the record
/// as soon as they exist, so that a failure releases them with it.
void build_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edge_data, bool is_directed);

/// Relative cumulative weights of one node's groups [first, last) (non-empty) from their
/// timestamps t: forward (may be null) and backward. They depend on those timestamps
/// alone, so a node whose groups did not change keeps its weights bit for bit.
void node_weights(const int64_t* t, size_t first, size_t last, double timescale_bound, double* forward,
                  double* backward);

/// Puts the rebuilt arrays of `fresh` into `store` (the inbound side only for a directed
/// graph; weights stay); `fresh` takes the old ones and releases them when `store` owned them.
void commit_rebuilt(NodeEdgeIndexStore* store, NodeEdgeIndexStore& fresh, bool is_directed) noexcept;

/// Upper bound of the memory a device rebuild holds at its peak beside the old index:
/// the new arrays of both sides and the scratch of its steps (sort buffers included).
uint64_t rebuild_device_bytes(size_t num_edges, size_t num_nodes, bool is_directed);

/// Refuses (MemoryBudgetExceeded) a device rebuild needing more than `free_device_bytes`.
void require_rebuild_room(size_t num_edges, size_t num_nodes, bool is_directed, uint64_t free_device_bytes);

/// require_rebuild_room with the device's free memory now; nothing for a host index.
void require_rebuild_room_on(bool use_gpu, size_t num_edges, size_t num_nodes, bool is_directed);

/// Exchanges two arrays with their counts.
template <typename T>
void swap_array(T*& a, size_t& a_size, T*& b, size_t& b_size) noexcept {
    std::swap(a, b);
    std::swap(a_size, b_size);
}

/// Puts a host array into a store field (count `field_size`), releasing what the
/// field held; returns the array.
template <typename T>
T* take_host_array(T** field, size_t& field_size, HostArray<T>&& array) noexcept {
    free_memory(field, false);
    field_size = array.size();
    *field = array.release();
    return *field;
}

/// One side of an index as the weight computation reads it.
struct WeightSide {
    size_t num_nodes;            // node_group_*_offsets_size - 1
    const size_t* group_prefix;  // count_ts_group_per_node_*, num_nodes + 1 entries
    size_t group_prefix_size;
    const size_t* group_offsets;  // node_ts_group_*_offsets, num_groups entries
    const int64_t* group_times;   // node_ts_group_*_timestamps, num_groups entries
    size_t num_groups;
    size_t num_group_times;
    size_t num_slots;
};

/// The inbound or the outbound side of a rebuilt index (its offsets array is not empty).
WeightSide weight_side(const NodeEdgeIndexStore& store, bool inbound);

/// Throws std::invalid_argument(message) unless the side's arrays fit together and index
/// an edge store whose slot count is expected_slots_a or expected_slots_b, so that every
/// read of the weight computation stays in range. Values are read in the side's memory.
void check_weight_side(const WeightSide& side, bool use_gpu, size_t expected_slots_a, size_t expected_slots_b,
                       const char* message);

/// One side of a record by address: the pointer and the count of each of its arrays.
struct SideArrays {
    size_t** offsets;  // node_group_*_offsets
    size_t* offsets_size;
    size_t** slots;  // node_ts_sorted_*_indices
    size_t* slots_size;
    size_t** group_prefix;  // count_ts_group_per_node_*
    size_t* group_prefix_size;
    size_t** group_offsets;  // node_ts_group_*_offsets
    size_t* group_offsets_size;
    int64_t** group_times;  // node_ts_group_*_timestamps
    size_t* group_times_size;
};

/// The inbound or the outbound side of `store`.
SideArrays side_arrays(NodeEdgeIndexStore& store, bool inbound);

/// Exchanges the arrays of one side (offsets, slots, group prefix, group offsets, group
/// timestamps) between two records.
void swap_side_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b, bool inbound) noexcept;

/// Exchanges the three weight arrays between two records.
void swap_weight_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b) noexcept;

}  // namespace node_edge_index::detail

#endif  // CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_DETAIL_H
