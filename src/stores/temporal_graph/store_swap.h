// Commit of a batch built apart from the graph: the arrays of the scratch
// stores are exchanged with those of the graph's sub-stores, whose records
// stay where they are. Shared by the CPU and the device batch ingestion.
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_STORE_SWAP_H
#define CORVANE_STORES_TEMPORAL_GRAPH_STORE_SWAP_H

#include <cstddef>
#include <utility>

#include "../edge_data/edge_data.h"
#include "../node_edge_index/node_edge_index.h"
#include "../node_edge_index/node_edge_index_detail.h"

namespace temporal_graph::detail {

using node_edge_index::detail::swap_array;

/// Exchanges the arrays of two edge stores; the records keep their flags.
inline void swap_edge_arrays(EdgeDataStore& a, EdgeDataStore& b, bool with_weights) noexcept {
    swap_array(a.sources, a.sources_size, b.sources, b.sources_size);
    swap_array(a.targets, a.targets_size, b.targets, b.targets_size);
    swap_array(a.timestamps, a.timestamps_size, b.timestamps, b.timestamps_size);
    swap_array(a.active_node_ids, a.active_node_ids_size, b.active_node_ids, b.active_node_ids_size);
    swap_array(a.timestamp_group_offsets, a.timestamp_group_offsets_size, b.timestamp_group_offsets,
               b.timestamp_group_offsets_size);
    swap_array(a.unique_timestamps, a.unique_timestamps_size, b.unique_timestamps, b.unique_timestamps_size);
    if (with_weights) {
        swap_array(a.forward_cumulative_weights_exponential, a.forward_cumulative_weights_exponential_size,
                   b.forward_cumulative_weights_exponential, b.forward_cumulative_weights_exponential_size);
        swap_array(a.backward_cumulative_weights_exponential, a.backward_cumulative_weights_exponential_size,
                   b.backward_cumulative_weights_exponential, b.backward_cumulative_weights_exponential_size);
    }
}

/// Exchanges the arrays of two node-edge indexes; the records keep their flags.
inline void swap_index_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b, bool with_weights) noexcept {
    node_edge_index::detail::swap_side_arrays(a, b, false);
    node_edge_index::detail::swap_side_arrays(a, b, true);
    if (with_weights) node_edge_index::detail::swap_weight_arrays(a, b);
}

}  // namespace temporal_graph::detail

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_STORE_SWAP_H
