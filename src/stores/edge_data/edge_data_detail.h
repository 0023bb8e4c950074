// Pieces of the edge store shared by its CPU and device forms (edge_data.cpp,
// edge_data_weights.cpp, edge_data_device.h) and by the batch ingestion of
// the graph store: the refusals of edges that the stores cannot index, the
// node count that sizes every per-node array, and the rebuild of the
// timestamp groups alone, for an ingestion that derives the node flags from
// the rebuilt index instead of scattering them from the edges.
#ifndef CORVANE_STORES_EDGE_DATA_EDGE_DATA_DETAIL_H
#define CORVANE_STORES_EDGE_DATA_EDGE_DATA_DETAIL_H

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "../../common/macros.h"
#include "edge_data.h"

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
inline void require_groups_describe_edges(size_t num_edges, size_t num_groups, size_t offsets_size, size_t last_offset,
                                          const char* operation) {
    if (num_groups == 0 || offsets_size != num_groups + 1 || last_offset != num_edges) {
        throw std::invalid_argument(std::string(operation) + ": the timestamp groups do not describe the stored edges");
    }
}

/// Rebuilds the timestamp groups of a host store; the node flags are left alone.
void update_timestamp_groups_only_std(EdgeDataStore* store);

}  // namespace edge_data::detail

#endif  // CORVANE_STORES_EDGE_DATA_EDGE_DATA_DETAIL_H
