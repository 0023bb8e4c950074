// Steps of the CPU batch ingestion that leave out work the ingestion has
// already done: the node flags are derived from the rebuilt index instead of
// being scattered from the edges, and the merged edges, valid by
// construction, are not checked again before the index is built. Also the
// node count, which sizes every per-node array of a rebuild. And the steps of
// a batch that continues the stored timeline (temporal_graph_append.cpp),
// which extend the derived arrays instead of rebuilding them.
#ifndef CORVANE_STORES_INGEST_STEPS_H
#define CORVANE_STORES_INGEST_STEPS_H

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <cstdint>

#include "../common/macros.h"
#include "edge_data/edge_data.h"
#include "node_edge_index/node_edge_index.h"

namespace edge_data::detail {

/// Number of node ids 0 .. largest_id (0 when largest_id is negative: no edges),
/// formed in 64 bits: the largest int id gives 2^31, which an int cannot hold.
HOST_DEVICE constexpr size_t node_id_count(int largest_id) {
    return largest_id < 0 ? 0 : static_cast<size_t>(largest_id) + 1;
}

/// Refuses a set of edges whose smallest node id is negative: node ids index the flag
/// array and every per-node array of the index. Shared by the host and the device forms.
inline void require_non_negative_node_ids(int smallest_id) {
    if (smallest_id < 0) throw std::invalid_argument("Node ids must be non-negative");
}

/// Refuses an edge store beyond the width of the signed 32-bit group and edge positions.
inline void require_edge_count_fits(size_t edge_count) {
    if (edge_count > static_cast<size_t>(INT_MAX)) {
        throw std::invalid_argument("An edge store holds at most 2147483647 edges");
    }
}

/// Refuses weights over timestamp groups that do not describe the stored edges:
/// num_groups groups need num_groups + 1 offsets, the last one the edge count.
inline void require_groups_describe_edges(size_t num_edges, size_t num_groups, size_t offsets_size,
                                          size_t last_offset, const char* operation) {
    if (num_groups == 0 || offsets_size != num_groups + 1 || last_offset != num_edges) {
        throw std::invalid_argument(std::string(operation) +
                                    ": the timestamp groups do not describe the stored edges");
    }
}

/// Rebuilds the timestamp groups of a host store; the node flags are left alone.
void update_timestamp_groups_only_std(EdgeDataStore* store);

}  // namespace edge_data::detail

namespace temporal_graph::detail {

/// Refuses null batch arrays.
inline void require_batch_arrays(const void* sources, const void* targets, const void* timestamps) {
    if (!sources || !targets || !timestamps) throw std::invalid_argument("Edge arrays must not be null");
}

/// Refuses a batch of batch_edges that would take a graph of stored_edges beyond the
/// width of the signed 32-bit edge positions.
inline void require_batch_fits(size_t stored_edges, size_t batch_edges) {
    if (batch_edges > static_cast<size_t>(INT_MAX) - stored_edges) {
        throw std::invalid_argument("A graph holds at most 2147483647 edges; the batch does not fit");
    }
}

/// Refuses a merge whose unsorted tail would start beyond the edges, or a graph
/// beyond the width of the edge positions.
inline void require_merge_start(size_t start_idx, size_t edge_count) {
    if (start_idx > edge_count) throw std::invalid_argument("sort_and_merge_edges: start_idx exceeds the edge count");
    if (edge_count > static_cast<size_t>(INT_MAX)) throw std::invalid_argument("A graph holds at most 2147483647 edges");
}

}  // namespace temporal_graph::detail

namespace node_edge_index::detail {

/// CPU rebuild from a host edge store whose edges are in time order with every
/// endpoint below active_node_ids_size (not checked); the flag values are not read.
void rebuild_valid_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed);

}  // namespace node_edge_index::detail

struct TemporalGraphStore;

namespace temporal_graph::detail {

/// What the window takes from the stored edges: those at or before cutoff (when
/// windowed), the first `dropped` ones; the other kept_old stay.
struct TimelineCut {
    bool windowed = false;
    int64_t cutoff = 0;
    size_t dropped = 0;
    size_t kept_old = 0;
};

/// True when the graph's groups and index have the sizes of a state derived from its
/// stored edges (at least one), as every batch leaves them; the separate merge and
/// window steps change the edges alone.
bool derived_state_matches(const TemporalGraphStore* graph);

/// Timestamp groups of `edges` (the kept stored edges of `old`, then the batch, none
/// of whose timestamps is earlier) from the groups of `old`.
void append_timestamp_groups_std(EdgeDataStore* edges, const EdgeDataStore* old, const TimelineCut& cut);

/// Node-edge index of `edges` (as above; node flags sized) into the fresh record, from
/// the stored edges `old_edges` and their index `old`; with `weights`, the per-node
/// weights too.
void append_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edges, const EdgeDataStore* old_edges,
                      const NodeEdgeIndexStore* old, const TimelineCut& cut, bool is_directed, bool weights,
                      double timescale_bound);

/// add_multiple_edges_std that rebuilds everything derived for every batch, also for
/// one that continues the timeline: the reference the extended state is checked against.
void add_multiple_edges_rebuild_std(TemporalGraphStore* graph, const int* sources, const int* targets,
                                    const int64_t* timestamps, size_t num_new_edges);

}  // namespace temporal_graph::detail

#endif  // CORVANE_STORES_INGEST_STEPS_H
