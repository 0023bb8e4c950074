// The node's timestamp groups that the timestamp-count queries search: one
// side of the node-edge index, chosen as a walk step would use it. Shared by
// the host queries (temporal_graph_counts.cpp) and the device ones
// (temporal_graph_device.h); the few single values read here are copied back
// from the device for a GPU graph.
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_COUNT_STEPS_H
#define CORVANE_STORES_TEMPORAL_GRAPH_COUNT_STEPS_H

#include <cstddef>
#include <cstdint>

#include "../device_arrays.h"
#include "temporal_graph.h"

namespace temporal_graph::detail {

/// The node's group range [start, end) on one side, and the timestamp of each group;
/// empty when absent.
struct NodeGroups {
    size_t start = 0;
    size_t end = 0;
    const int64_t* group_timestamps = nullptr;
};

/// The groups of an active node_id on the inbound or the outbound side; empty for an id
/// outside the flags, an inactive id, or an id the index does not know.
inline NodeGroups node_groups(const TemporalGraphStore* graph, int node_id, bool inbound) {
    NodeGroups groups;
    const EdgeDataStore* edges = graph->edge_data;
    if (node_id < 0 || static_cast<size_t>(node_id) >= edges->active_node_ids_size) return groups;
    if (!edge_data::is_node_active(edges, node_id)) return groups;
    const size_t node = static_cast<size_t>(node_id);  // node + 1 may be 2^31

    const NodeEdgeIndexStore* index = graph->node_edge_index;
    const size_t* prefix = inbound ? index->count_ts_group_per_node_inbound : index->count_ts_group_per_node_outbound;
    const size_t prefix_size =
        inbound ? index->count_ts_group_per_node_inbound_size : index->count_ts_group_per_node_outbound_size;
    // The index may know fewer nodes than the flags (for example a side that was never built).
    if (prefix_size < 2 || node >= prefix_size - 1) return groups;
    const size_t group_count =
        inbound ? index->node_ts_group_inbound_timestamps_size : index->node_ts_group_outbound_timestamps_size;
    const size_t start = value_to_host(prefix, node, index->use_gpu);
    const size_t end = value_to_host(prefix, node + 1, index->use_gpu);
    if (end > group_count || start > end) return groups;

    groups.start = start;
    groups.end = end;
    groups.group_timestamps =
        inbound ? index->node_ts_group_inbound_timestamps : index->node_ts_group_outbound_timestamps;
    return groups;
}

}  // namespace temporal_graph::detail

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_COUNT_STEPS_H
