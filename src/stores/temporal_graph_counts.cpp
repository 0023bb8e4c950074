// Timestamp-count queries on a host graph: how many distinct timestamps lie
// strictly before or strictly after a time, over the whole graph (binary
// search in the edge store's unique timestamps) or over one node's timestamp
// groups (binary search over the node's group range in the node-edge index,
// keyed by the index's per-group timestamps).
//
// The node queries follow the sides a walk step would use: less-than counts
// what a backward step could reach (inbound side of a directed graph),
// greater-than what a forward step could reach (outbound side).
#include "../common/search.h"
#include "temporal_graph.h"

namespace {

/// The node's group range [start, end) on one side, and the arrays to key it; empty when absent.
struct NodeGroups {
    size_t start = 0;
    size_t end = 0;
    const int64_t* group_timestamps = nullptr;  // timestamp of each group
};

NodeGroups node_groups(const TemporalGraphStore* graph, int node_id, bool inbound) {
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
    if (prefix[node + 1] > group_count) return groups;

    groups.start = prefix[node];
    groups.end = prefix[node + 1];
    groups.group_timestamps =
        inbound ? index->node_ts_group_inbound_timestamps : index->node_ts_group_outbound_timestamps;
    return groups;
}

}  // namespace

namespace temporal_graph {

size_t count_timestamps_less_than_std(const TemporalGraphStore* graph, int64_t timestamp) {
    const EdgeDataStore* edges = graph->edge_data;
    if (edges->timestamps_size == 0) return 0;
    return lower_bound_index(edges->unique_timestamps, 0, edges->unique_timestamps_size, timestamp);
}

size_t count_timestamps_greater_than_std(const TemporalGraphStore* graph, int64_t timestamp) {
    const EdgeDataStore* edges = graph->edge_data;
    if (edges->timestamps_size == 0) return 0;
    const size_t n = edges->unique_timestamps_size;
    return n - upper_bound_index(edges->unique_timestamps, 0, n, timestamp);
}

size_t count_node_timestamps_less_than_std(const TemporalGraphStore* graph, int node_id, int64_t timestamp) {
    const NodeGroups groups = node_groups(graph, node_id, graph->is_directed);
    // Lower bound: first group whose timestamp is not less than `timestamp`.
    return lower_bound_index(groups.group_timestamps, groups.start, groups.end, timestamp) - groups.start;
}

size_t count_node_timestamps_greater_than_std(const TemporalGraphStore* graph, int node_id, int64_t timestamp) {
    const NodeGroups groups = node_groups(graph, node_id, false);
    // Upper bound: first group whose timestamp is greater than `timestamp`.
    return groups.end - upper_bound_index(groups.group_timestamps, groups.start, groups.end, timestamp);
}

}  // namespace temporal_graph
