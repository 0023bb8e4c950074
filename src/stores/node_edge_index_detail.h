// Pieces of the node-edge index rebuild shared by its source files
// (node_edge_index.cpp: record and dispatch; node_edge_index_build.cpp: the
// one-pass CPU rebuild; node_edge_index_steps.cpp: the step-by-step rebuild)
// and by the CPU batch ingestion, which commits a rebuilt index by swapping
// its arrays in.
#ifndef CORVANE_STORES_NODE_EDGE_INDEX_DETAIL_H
#define CORVANE_STORES_NODE_EDGE_INDEX_DETAIL_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "edge_data.h"
#include "node_edge_index.h"

namespace node_edge_index::detail {

/// Throws std::invalid_argument(message) unless condition holds.
inline void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

/// Checks what the CPU rebuild relies on: three edge arrays of one length, every
/// endpoint below the node-id range, timestamps in non-decreasing order.
void check_edges_for_rebuild(const EdgeDataStore* edge_data);

/// The one-pass CPU rebuild into a fresh host record; arrays are owned by the record
/// as soon as they exist, so that a failure releases them with it.
void build_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edge_data, bool is_directed);

/// Relative cumulative weights of one node's groups [first, last) (non-empty) from their
/// timestamps t: forward (may be null) and backward. They depend on those timestamps
/// alone, so a node whose groups did not change keeps its weights bit for bit.
void node_weights(const int64_t* t, size_t first, size_t last, double timescale_bound, double* forward,
                  double* backward);

/// The rebuild as its sequence of steps, each taking the CPU or the GPU form by the
/// record's use_gpu, into a fresh record.
void rebuild_in_steps(NodeEdgeIndexStore* fresh, const EdgeDataStore* edge_data, bool is_directed);

/// One side of a record by address: the pointer and the count of each of its arrays.
struct SideArrays {
    size_t** offsets;        // node_group_*_offsets
    size_t* offsets_size;
    size_t** slots;          // node_ts_sorted_*_indices
    size_t* slots_size;
    size_t** group_prefix;   // count_ts_group_per_node_*
    size_t* group_prefix_size;
    size_t** group_offsets;  // node_ts_group_*_offsets
    size_t* group_offsets_size;
    int64_t** group_times;   // node_ts_group_*_timestamps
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

#endif  // CORVANE_STORES_NODE_EDGE_INDEX_DETAIL_H
