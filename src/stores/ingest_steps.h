// Steps of the CPU batch ingestion that leave out work the ingestion has
// already done: the node flags are derived from the rebuilt index instead of
// being scattered from the edges, and the merged edges, valid by
// construction, are not checked again before the index is built. Also the
// node count, which sizes every per-node array of a rebuild.
#ifndef CORVANE_STORES_INGEST_STEPS_H
#define CORVANE_STORES_INGEST_STEPS_H

#include <cstddef>

#include "../common/macros.h"
#include "edge_data.h"
#include "node_edge_index.h"

namespace edge_data::detail {

/// Number of node ids 0 .. largest_id (0 when largest_id is negative: no edges),
/// formed in 64 bits: the largest int id gives 2^31, which an int cannot hold.
HOST_DEVICE constexpr size_t node_id_count(int largest_id) {
    return largest_id < 0 ? 0 : static_cast<size_t>(largest_id) + 1;
}

/// Rebuilds the timestamp groups of a host store; the node flags are left alone.
void update_timestamp_groups_only_std(EdgeDataStore* store);

}  // namespace edge_data::detail

namespace node_edge_index::detail {

/// CPU rebuild from a host edge store whose edges are in time order with every
/// endpoint below active_node_ids_size (not checked); the flag values are not read.
void rebuild_valid_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed);

}  // namespace node_edge_index::detail

#endif  // CORVANE_STORES_INGEST_STEPS_H
