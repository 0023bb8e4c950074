// Timestamp-count queries on a host graph: how many distinct timestamps lie
// strictly before or strictly after a time, over the whole graph (binary
// search in the edge store's unique timestamps) or over one node's timestamp
// groups (binary search over the node's group range in the node-edge index,
// keyed by the index's per-group timestamps).
//
// The node queries follow the sides a walk step would use: less-than counts
// what a backward step could reach (inbound side of a directed graph),
// greater-than what a forward step could reach (outbound side).
#include "../../common/search.h"
#include "count_steps.h"
#include "temporal_graph.h"

using temporal_graph::detail::node_groups;
using temporal_graph::detail::NodeGroups;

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
