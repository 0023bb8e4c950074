// Node-edge picker: the next edge of one node, strictly after (forward) or
// strictly before (backward) a time, or any edge of the node.
//
// The pick is a chain of stages (see edge_pickers.h): the node's groups, the
// time bound, one group with the bias, one slot of that group, the edge
// position at that slot, the edge. Directed graphs read the outbound side
// forward and the inbound side backward; undirected graphs list every edge
// under both endpoints on the outbound side.
//
// A node's time bound is a binary search over its groups; each probe reads the
// group's timestamp from the index's per-group timestamps (one load), or, for an
// index without them, through the group's first slot and edge.
#ifndef CORVANE_RANDOM_NODE_EDGE_PICKER_H
#define CORVANE_RANDOM_NODE_EDGE_PICKER_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../data/structs.h"
#include "../stores/edge_data/edge_data.h"
#include "../stores/node_edge_index/node_edge_index.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "group_choice.h"
#include "pickers.h"

/// The arrays of the node-edge index side that a pick in one direction reads.
/// Directed graphs read outbound edges forward and inbound edges backward;
/// undirected graphs list every edge under both endpoints on the outbound side.
struct NodeEdgeSide {
    const size_t* group_counts;  // per node: first group number (prefix array)
    size_t group_counts_size;
    const size_t* group_offsets;  // per group: first slot
    size_t group_offsets_size;
    const int64_t* group_timestamps;  // per group: its timestamp; null when the index has none
    const size_t* sorted;             // per slot: edge position
    size_t sorted_size;
    const size_t* node_slots;  // per node: first slot, then the slot count
    size_t node_slots_size;
    const double* weights;  // cumulative exponential weights of this direction
    size_t weights_size;
    double timescale_bound;  // the graph's: the scale of each node's weights
};

template <bool IsDirected, bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE NodeEdgeSide node_edge_side(const NodeEdgeIndexStore* index, double timescale_bound) {
    constexpr bool kInbound = IsDirected && !Forward;
    NodeEdgeSide s;
    s.timescale_bound = timescale_bound;
    if constexpr (kInbound) {
        s.group_counts = index->count_ts_group_per_node_inbound;
        s.group_counts_size = index->count_ts_group_per_node_inbound_size;
        s.group_offsets = index->node_ts_group_inbound_offsets;
        s.group_offsets_size = index->node_ts_group_inbound_offsets_size;
        s.group_timestamps = index->node_ts_group_inbound_timestamps;
        s.sorted = index->node_ts_sorted_inbound_indices;
        s.sorted_size = index->node_ts_sorted_inbound_indices_size;
        s.node_slots = index->node_group_inbound_offsets;
        s.node_slots_size = index->node_group_inbound_offsets_size;
        s.weights = index->inbound_backward_cumulative_weights_exponential;
        s.weights_size = index->inbound_backward_cumulative_weights_exponential_size;
    } else {
        s.group_counts = index->count_ts_group_per_node_outbound;
        s.group_counts_size = index->count_ts_group_per_node_outbound_size;
        s.group_offsets = index->node_ts_group_outbound_offsets;
        s.group_offsets_size = index->node_ts_group_outbound_offsets_size;
        s.group_timestamps = index->node_ts_group_outbound_timestamps;
        s.sorted = index->node_ts_sorted_outbound_indices;
        s.sorted_size = index->node_ts_sorted_outbound_indices_size;
        s.node_slots = index->node_group_outbound_offsets;
        s.node_slots_size = index->node_group_outbound_offsets_size;
        s.weights = Forward ? index->outbound_forward_cumulative_weights_exponential
                            : index->outbound_backward_cumulative_weights_exponential;
        s.weights_size = Forward ? index->outbound_forward_cumulative_weights_exponential_size
                                 : index->outbound_backward_cumulative_weights_exponential_size;
    }
    // The per-group timestamps serve the search only when they cover every group
    // (a store may lack them); otherwise keys are read through slot and edge.
    const size_t ts_size =
        kInbound ? index->node_ts_group_inbound_timestamps_size : index->node_ts_group_outbound_timestamps_size;
    if (s.group_timestamps != nullptr && ts_size != s.group_offsets_size) s.group_timestamps = nullptr;
    return s;
}

/// State of a pick among one node's edges between its stages.
struct NodeEdgePick {
    size_t node = 0;
    size_t first = 0;  // the node's groups [first, last)
    size_t last = 0;
    size_t lo = 0;  // search window while bounding, then the eligible groups [lo, hi)
    size_t hi = 0;
    size_t group = 0;  // the chosen group
    size_t slot = 0;   // the chosen slot
    size_t edge = 0;   // the edge position at that slot
};

/// Stage 1: the node's groups; the window [lo, hi) starts as all of them. Reads the
/// node's group bounds and, with CheckActive, its active flag. A node reached by a
/// walk step is an endpoint of a stored edge and so always active: steps skip the
/// flag. False: a node out of range, inactive or without groups on this side.
template <bool CheckActive>
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_open(const EdgeDataStore* edge_data, const NodeEdgeSide& s, int node_id,
                                                     NodeEdgePick& p) {
    if (node_id < 0) return false;
    const size_t node = static_cast<size_t>(node_id);
    if constexpr (CheckActive) {
        if (node >= edge_data->active_node_ids_size || edge_data->active_node_ids[node] != 1) return false;
    }
    if (node + 1 >= s.group_counts_size || node + 1 >= s.node_slots_size) return false;
    p.node = node;
    p.first = s.group_counts[node];
    p.last = s.group_counts[node + 1];
    if (p.first >= p.last || p.last > s.group_offsets_size) return false;
    p.lo = p.first;
    p.hi = p.last;
    return true;
}

/// Timestamp of group g: the per-group array, or the timestamp of the group's first edge.
HOST_DEVICE CORVANE_STAGE_INLINE int64_t node_group_key(const EdgeDataStore* edge_data, const NodeEdgeSide& s,
                                                        size_t g) {
    if (s.group_timestamps != nullptr) return s.group_timestamps[g];
    return edge_data->timestamps[s.sorted[s.group_offsets[g]]];
}

/// One probe of the time-bound search: halves the window [lo, hi) toward the first
/// group whose key is > timestamp (Forward) or >= timestamp (backward). Keys rise
/// strictly over a node's groups, so any sequence of probes ends at the same group.
template <bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE void node_pick_probe(const EdgeDataStore* edge_data, const NodeEdgeSide& s,
                                                      int64_t timestamp, NodeEdgePick& p) {
    const size_t mid = p.lo + (p.hi - p.lo) / 2;
    const int64_t key = node_group_key(edge_data, s, mid);
    bool before;
    if constexpr (Forward) {
        before = key <= timestamp;
    } else {
        before = key < timestamp;
    }
    if (before) p.lo = mid + 1;
    else p.hi = mid;
}

/// Stage 2 end: once the window is empty (lo == hi, the bound), the eligible groups
/// become [bound, last) forward and [first, bound) backward. False: none.
template <bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_bounded(NodeEdgePick& p) {
    if constexpr (Forward) {
        p.hi = p.last;
    } else {
        p.hi = p.lo;
        p.lo = p.first;
    }
    return p.lo < p.hi;
}

/// Stage 2 in one go: the groups strictly after (Forward) or before `timestamp`. The
/// probe stage runs until the window is empty, so a search spread over many visits of
/// the interleaved walk loop and a search in one go are one code. (The same search
/// through partition_point_index costs the interleaved loop 1-2% more instructions.)
template <bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_bound(const EdgeDataStore* edge_data, const NodeEdgeSide& s,
                                                      int64_t timestamp, NodeEdgePick& p) {
    while (p.lo < p.hi) node_pick_probe<Forward>(edge_data, s, timestamp, p);
    return node_pick_bounded<Forward>(p);
}

/// Group timestamps of one side for the weighted pick, read as the time-bound search
/// reads them.
struct NodeGroupTimes {
    const EdgeDataStore* edge_data;
    const NodeEdgeSide* side;
    HOST_DEVICE int64_t operator()(size_t g) const { return node_group_key(edge_data, *side, g); }
};

/// Stage 3: one group of [lo, hi) with the bias PickerType (weighted picks read the
/// node's range of the direction's weights and the groups' timestamps). False: no
/// candidate.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_group(const EdgeDataStore* edge_data, const NodeEdgeSide& s,
                                                      double group_u, NodeEdgePick& p) {
    size_t g;
    if constexpr (PickerType == ExponentialWeight) {
        // The per-group timestamps when the index has them (one load each, no branch per probe).
        using edge_picker_detail::GroupTimes;
        using edge_picker_detail::pick_group_by_weight;
        g = s.group_timestamps != nullptr
                ? pick_group_by_weight<Forward>(s.weights, s.weights_size, s.group_offsets_size,
                                                GroupTimes{s.group_timestamps}, s.timescale_bound, p.first, p.last,
                                                p.lo, p.hi, group_u)
                : pick_group_by_weight<Forward>(s.weights, s.weights_size, s.group_offsets_size,
                                                NodeGroupTimes{edge_data, &s}, s.timescale_bound, p.first, p.last, p.lo,
                                                p.hi, group_u);
    } else {
        (void)edge_data;
        g = edge_picker_detail::pick_group_by_rank<Forward, PickerType>(p.lo, p.hi, group_u);
    }
    p.group = g;
    return g < p.hi;
}

/// Stage 4: one slot of the chosen group, uniformly. Reads the group's first slot and
/// where the group ends: the next group's first slot. Slots lie node after node and a
/// node's groups cover its slots, so for the node's last group that is the first slot
/// of the next node with edges, the node's end; the last group of the side ends at the
/// end of its node. False: an empty group.
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_slot(const NodeEdgeSide& s, double edge_u, NodeEdgePick& p) {
    const size_t from = s.group_offsets[p.group];
    const size_t to = (p.group + 1 < s.group_offsets_size) ? s.group_offsets[p.group + 1] : s.node_slots[p.node + 1];
    if (!(from < to && to <= s.sorted_size)) return false;
    p.slot = pick_position_in_range(from, to, edge_u);
    return true;
}

/// Stage 5: the edge position at the chosen slot. False: a position past the edges.
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_edge_position(const EdgeDataStore* edge_data, const NodeEdgeSide& s,
                                                              NodeEdgePick& p) {
    p.edge = s.sorted[p.slot];
    return p.edge < edge_data->timestamps_size;
}

/// Stage 6: the edge itself. In a directed graph the node's own end is known (the
/// source of an edge it lists as outbound, the target of an inbound one), so only
/// the far end is read; the time is the group's when the index keeps per-group
/// timestamps. Either way the edge is the stored one.
template <bool IsDirected, bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE Edge node_pick_edge(const EdgeDataStore* edge_data, const NodeEdgeSide& s,
                                                     const NodeEdgePick& p) {
    const int64_t t = s.group_timestamps != nullptr ? s.group_timestamps[p.group] : edge_data->timestamps[p.edge];
    if constexpr (IsDirected) {
        const int node = static_cast<int>(p.node);
        if constexpr (Forward) {
            return Edge{node, edge_data->targets[p.edge], t};
        } else {
            return Edge{edge_data->sources[p.edge], node, t};
        }
    } else {
        return Edge{edge_data->sources[p.edge], edge_data->targets[p.edge], t};
    }
}

namespace edge_picker_detail {

/// The node-edge pick with its stages back to back.
template <bool IsDirected, bool Forward, RandomPickerType PickerType, bool CheckActive>
HOST_DEVICE inline Edge pick_node_edge_staged(const TemporalGraphStore* graph, int node_id, bool time_bounded,
                                              int64_t timestamp, double group_u, double edge_u) {
    const EdgeDataStore* edge_data = graph->edge_data;
    const NodeEdgeSide s = node_edge_side<IsDirected, Forward>(graph->node_edge_index, graph->timescale_bound);
    NodeEdgePick p;
    if (!node_pick_open<CheckActive>(edge_data, s, node_id, p)) return Edge{};
    if (time_bounded && !node_pick_bound<Forward>(edge_data, s, timestamp, p)) return Edge{};
    if (!node_pick_group<Forward, PickerType>(edge_data, s, group_u, p)) return Edge{};
    if (!node_pick_slot(s, edge_u, p)) return Edge{};
    if (!node_pick_edge_position(edge_data, s, p)) return Edge{};
    return node_pick_edge<IsDirected, Forward>(edge_data, s, p);
}

}  // namespace edge_picker_detail

/// The next edge of node_id: a group of the node's side after (Forward) or before
/// `timestamp` (both strict; every group when time_bounded is false), then an edge of it.
/// Directed graphs read outbound edges forward and inbound edges backward; undirected
/// graphs list every edge under both endpoints on the outbound side. Reads the graph's
/// two stores and, for weighted picks, its timescale_bound.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_node_edge(const TemporalGraphStore* graph, int node_id, bool time_bounded,
                                       int64_t timestamp, double group_u, double edge_u) {
    return edge_picker_detail::pick_node_edge_staged<IsDirected, Forward, PickerType, true>(
        graph, node_id, time_bounded, timestamp, group_u, edge_u);
}

/// The step form of pick_node_edge: node_id is the end of an edge the walk has just
/// taken (an active node), and the pick is bounded by `timestamp`.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_next_node_edge(const TemporalGraphStore* graph, int node_id, int64_t timestamp,
                                            double group_u, double edge_u) {
    return edge_picker_detail::pick_node_edge_staged<IsDirected, Forward, PickerType, false>(
        graph, node_id, true, timestamp, group_u, edge_u);
}

#endif  // CORVANE_RANDOM_NODE_EDGE_PICKER_H
