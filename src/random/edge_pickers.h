// Edge pickers: a start edge over the whole graph, or the next edge of one
// node strictly after (forward) or strictly before (backward) a time.
//
// Both choose in two stages: first one timestamp group among the eligible
// ones with the bias PickerType (group_u), then one edge of that group
// uniformly (edge_u). pick_start_edge and pick_node_edge are the single
// definition run by host code, the single-thread query kernels and the walk
// (CPU loops and GPU kernel); they only read the stores and return
// {-1, -1, -1} whenever there is no candidate. Each is a chain of stages
// (below) that the interleaving CPU walk loop also runs one at a time.
//
// A node's time bound is a binary search over its groups; each probe reads the
// group's timestamp from the index's per-group timestamps (one load), or, for an
// index without them, through the group's first slot and edge.
//
// Weighted picks read the stores' exponential weight layout: backward arrays
// are running sums from the start of their range (the graph's first group, or
// the node's first group with base 0 there), forward arrays are running sums
// kept from the end of the range (see pickers.h and stores/edge_data.h).
// First and Last read no group number.
//
// The temporal_graph::get_edge_at / get_node_edge_at wrappers are the host
// entry points; a timestamp of -1 there means "no time bound".
#ifndef CORVANE_RANDOM_EDGE_PICKERS_H
#define CORVANE_RANDOM_EDGE_PICKERS_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "../common/error_handlers.h"
#include "../common/macros.h"
#include "../data/structs.h"
#include "../stores/edge_data.h"
#include "../stores/node_edge_index.h"
#include "../stores/temporal_graph.h"
#include "pickers.h"

// The pick stages are small and sit in the innermost loops of the walks; they are
// always inlined so that each loop sees one body.
#if defined(__CUDACC__)
#define CORVANE_STAGE_INLINE __forceinline__
#elif defined(__GNUC__) || defined(__clang__)
#define CORVANE_STAGE_INLINE inline __attribute__((always_inline))
#else
#define CORVANE_STAGE_INLINE inline
#endif

namespace edge_picker_detail {

/// Group index in [a, b) for the range-based biases (relative pick, then shifted); b > a.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline size_t pick_group_by_rank(size_t a, size_t b, double group_u) {
    const int n = static_cast<int>(b - a);
    int k = 0;
    if constexpr (PickerType == Uniform) {
        k = pick_uniform_random_number(0, n, group_u);
    } else if constexpr (PickerType == Linear) {
        k = pick_linear_random_number(0, n, !Forward, group_u);
    } else if constexpr (PickerType == ExponentialIndex) {
        k = pick_exponential_random_number(0, n, !Forward, group_u);
    } else if constexpr (PickerType == First) {
        k = 0;
    } else if constexpr (PickerType == Last) {
        k = n - 1;
    }
    if (k < 0 || k >= n) return b;  // caller treats b as "no candidate"
    return a + static_cast<size_t>(k);
}

/// Group index in [a, b) of a range [range_start, range_end) of weights: suffix sums
/// forward, running sums from range_start backward. Returns b when there is no candidate,
/// also when the array does not have one entry per group (never computed, or left from an
/// earlier edge set).
template <bool Forward>
HOST_DEVICE inline size_t pick_group_by_weight(const double* weights, size_t weights_size, size_t expected_size,
                                               size_t range_start, size_t range_end, size_t a, size_t b,
                                               double group_u) {
    if (weights == nullptr || weights_size != expected_size || range_end > weights_size) return b;
    int g;
    if constexpr (Forward) {
        g = pick_log_weighted_from_end(weights, weights_size, a, b, range_end, group_u);
    } else {
        g = pick_log_weighted_from_start(weights, weights_size, range_start, a, b, group_u);
    }
    if (g < 0 || static_cast<size_t>(g) < a || static_cast<size_t>(g) >= b) return b;
    return static_cast<size_t>(g);
}

}  // namespace edge_picker_detail

// ---- Staged picks -------------------------------------------------------------
// Each pick is a short chain of dependent loads (group bounds, group keys, group
// offsets, slot, edge). The stages below are the links of that chain: each reads
// what the previous one found and records what the next one needs in a small pick
// record. pick_start_edge and pick_node_edge run the stages back to back; the CPU
// walk loop that keeps many walks in flight runs one stage per walk and round and
// prefetches, between two rounds, the memory the next stage of each walk reads.
// Both orders run the same code, so they pick the same edge.

/// State of a pick over the whole graph between its stages.
struct StartEdgePick {
    size_t lo = 0;     // eligible groups [lo, hi)
    size_t hi = 0;
    size_t group = 0;  // the chosen group
    size_t slot = 0;   // the chosen edge position
};

/// Stage 1: the eligible groups, after (Forward) or before `timestamp` (both strict;
/// every group when time_bounded is false). False: none.
template <bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE bool start_pick_open(const EdgeDataStore* edge_data, bool time_bounded, int64_t timestamp,
                                        StartEdgePick& p) {
    const size_t num_groups = edge_data->unique_timestamps_size;
    if (edge_data->timestamps_size == 0 || num_groups == 0) return false;
    p.lo = 0;
    p.hi = num_groups;
    if (time_bounded) {
        if constexpr (Forward) {
            p.lo = edge_data::find_group_after_timestamp(edge_data, timestamp);
        } else {
            p.hi = edge_data::find_group_before_timestamp(edge_data, timestamp) + 1;  // groups < timestamp
        }
    }
    return p.lo < p.hi;
}

/// Stage 2: one group of [lo, hi) with the bias PickerType. False: no candidate.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE CORVANE_STAGE_INLINE bool start_pick_group(const EdgeDataStore* edge_data, double group_u, StartEdgePick& p) {
    size_t g;
    if constexpr (PickerType == ExponentialWeight) {
        const size_t num_groups = edge_data->unique_timestamps_size;
        const double* w = Forward ? edge_data->forward_cumulative_weights_exponential
                                  : edge_data->backward_cumulative_weights_exponential;
        const size_t w_size = Forward ? edge_data->forward_cumulative_weights_exponential_size
                                      : edge_data->backward_cumulative_weights_exponential_size;
        g = edge_picker_detail::pick_group_by_weight<Forward>(w, w_size, num_groups, 0, num_groups, p.lo, p.hi,
                                                              group_u);
    } else {
        g = edge_picker_detail::pick_group_by_rank<Forward, PickerType>(p.lo, p.hi, group_u);
    }
    p.group = g;
    return g < p.hi;
}

/// Stage 3: one edge position of the chosen group, uniformly. Reads the group's
/// offsets. False: the group has no edges.
HOST_DEVICE CORVANE_STAGE_INLINE bool start_pick_slot(const EdgeDataStore* edge_data, double edge_u, StartEdgePick& p) {
    const SizeRange range = edge_data::get_timestamp_group_range(edge_data, p.group);
    if (range.from >= range.to || range.to > edge_data->timestamps_size) return false;
    p.slot = pick_position_in_range(range.from, range.to, edge_u);
    return true;
}

/// Stage 4: the edge at the chosen position.
HOST_DEVICE CORVANE_STAGE_INLINE Edge start_pick_edge(const EdgeDataStore* edge_data, const StartEdgePick& p) {
    return Edge{edge_data->sources[p.slot], edge_data->targets[p.slot], edge_data->timestamps[p.slot]};
}

/// One edge of the whole graph: a group after (Forward) or before `timestamp` (both strict;
/// every group when time_bounded is false), then an edge of that group.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_start_edge(const EdgeDataStore* edge_data, bool time_bounded, int64_t timestamp,
                                        double group_u, double edge_u) {
    StartEdgePick p;
    if (!start_pick_open<Forward>(edge_data, time_bounded, timestamp, p)) return Edge{};
    if (!start_pick_group<Forward, PickerType>(edge_data, group_u, p)) return Edge{};
    if (!start_pick_slot(edge_data, edge_u, p)) return Edge{};
    return start_pick_edge(edge_data, p);
}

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
};

template <bool IsDirected, bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE NodeEdgeSide node_edge_side(const NodeEdgeIndexStore* index) {
    constexpr bool kInbound = IsDirected && !Forward;
    NodeEdgeSide s;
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
    const size_t ts_size = kInbound ? index->node_ts_group_inbound_timestamps_size
                                    : index->node_ts_group_outbound_timestamps_size;
    if (s.group_timestamps != nullptr && ts_size != s.group_offsets_size) s.group_timestamps = nullptr;
    return s;
}

/// State of a pick among one node's edges between its stages.
struct NodeEdgePick {
    size_t node = 0;
    size_t first = 0;  // the node's groups [first, last)
    size_t last = 0;
    size_t lo = 0;     // search window while bounding, then the eligible groups [lo, hi)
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
HOST_DEVICE CORVANE_STAGE_INLINE int64_t node_group_key(const EdgeDataStore* edge_data, const NodeEdgeSide& s, size_t g) {
    if (s.group_timestamps != nullptr) return s.group_timestamps[g];
    return edge_data->timestamps[s.sorted[s.group_offsets[g]]];
}

/// One probe of the time-bound search: halves the window [lo, hi) toward the first
/// group whose key is > timestamp (Forward) or >= timestamp (backward). Keys rise
/// strictly over a node's groups, so any sequence of probes ends at the same group.
template <bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE void node_pick_probe(const EdgeDataStore* edge_data, const NodeEdgeSide& s, int64_t timestamp,
                                        NodeEdgePick& p) {
    const size_t mid = p.lo + (p.hi - p.lo) / 2;
    const int64_t key = node_group_key(edge_data, s, mid);
    bool before;
    if constexpr (Forward) {
        before = key <= timestamp;
    } else {
        before = key < timestamp;
    }
    if (before) p.lo = mid + 1; else p.hi = mid;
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

/// Stage 2 in one go: the groups strictly after (Forward) or before `timestamp`.
template <bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_bound(const EdgeDataStore* edge_data, const NodeEdgeSide& s, int64_t timestamp,
                                        NodeEdgePick& p) {
    while (p.lo < p.hi) node_pick_probe<Forward>(edge_data, s, timestamp, p);
    return node_pick_bounded<Forward>(p);
}

/// Stage 3: one group of [lo, hi) with the bias PickerType (weighted picks read
/// the node's range of the direction's weights). False: no candidate.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE CORVANE_STAGE_INLINE bool node_pick_group(const NodeEdgeSide& s, double group_u, NodeEdgePick& p) {
    size_t g;
    if constexpr (PickerType == ExponentialWeight) {
        g = edge_picker_detail::pick_group_by_weight<Forward>(s.weights, s.weights_size, s.group_offsets_size,
                                                              p.first, p.last, p.lo, p.hi, group_u);
    } else {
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
    const size_t to =
        (p.group + 1 < s.group_offsets_size) ? s.group_offsets[p.group + 1] : s.node_slots[p.node + 1];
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
HOST_DEVICE CORVANE_STAGE_INLINE Edge node_pick_edge(const EdgeDataStore* edge_data, const NodeEdgeSide& s, const NodeEdgePick& p) {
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
HOST_DEVICE inline Edge pick_node_edge_staged(const EdgeDataStore* edge_data, const NodeEdgeIndexStore* index,
                                              int node_id, bool time_bounded, int64_t timestamp, double group_u,
                                              double edge_u) {
    const NodeEdgeSide s = node_edge_side<IsDirected, Forward>(index);
    NodeEdgePick p;
    if (!node_pick_open<CheckActive>(edge_data, s, node_id, p)) return Edge{};
    if (time_bounded && !node_pick_bound<Forward>(edge_data, s, timestamp, p)) return Edge{};
    if (!node_pick_group<Forward, PickerType>(s, group_u, p)) return Edge{};
    if (!node_pick_slot(s, edge_u, p)) return Edge{};
    if (!node_pick_edge_position(edge_data, s, p)) return Edge{};
    return node_pick_edge<IsDirected, Forward>(edge_data, s, p);
}

}  // namespace edge_picker_detail

/// The next edge of node_id: a group of the node's side after (Forward) or before
/// `timestamp` (both strict; every group when time_bounded is false), then an edge of it.
/// Directed graphs read outbound edges forward and inbound edges backward; undirected
/// graphs list every edge under both endpoints on the outbound side.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_node_edge(const EdgeDataStore* edge_data, const NodeEdgeIndexStore* index, int node_id,
                                       bool time_bounded, int64_t timestamp, double group_u, double edge_u) {
    return edge_picker_detail::pick_node_edge_staged<IsDirected, Forward, PickerType, true>(
        edge_data, index, node_id, time_bounded, timestamp, group_u, edge_u);
}

/// The step form of pick_node_edge: node_id is the end of an edge the walk has just
/// taken (an active node), and the pick is bounded by `timestamp`.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_next_node_edge(const EdgeDataStore* edge_data, const NodeEdgeIndexStore* index,
                                            int node_id, int64_t timestamp, double group_u, double edge_u) {
    return edge_picker_detail::pick_node_edge_staged<IsDirected, Forward, PickerType, false>(
        edge_data, index, node_id, true, timestamp, group_u, edge_u);
}

namespace temporal_graph {

namespace detail {

/// Host queries read the arrays directly; a GPU store needs the query kernels.
[[noreturn]] inline void refuse_gpu_query(const char* what) {
#if CORVANE_CUDA_ENABLED
    throw std::runtime_error(std::string(what) + ": the GPU query is not available yet");
#else
    (void)what;
    throw_no_cuda();
#endif
}

}  // namespace detail

/// Start edge over the whole graph; timestamp -1 means no time bound. Host form of the picker.
template <bool Forward, RandomPickerType PickerType>
Edge get_edge_at(const TemporalGraphStore* graph, int64_t timestamp, double group_selector_rand_num,
                 double edge_selector_rand_num) {
    if (graph == nullptr || graph->edge_data == nullptr) {
        throw std::invalid_argument("get_edge_at: the graph has no edge store");
    }
    if (graph->use_gpu || graph->edge_data->use_gpu) detail::refuse_gpu_query("get_edge_at");
    return pick_start_edge<Forward, PickerType>(graph->edge_data, timestamp != -1, timestamp,
                                                group_selector_rand_num, edge_selector_rand_num);
}

/// Next edge of node_id after (Forward) or before `timestamp`; -1 means no time bound.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
Edge get_node_edge_at(TemporalGraphStore* graph, int node_id, int64_t timestamp, double group_selector_rand_num,
                      double edge_selector_rand_num) {
    if (graph == nullptr || graph->edge_data == nullptr || graph->node_edge_index == nullptr) {
        throw std::invalid_argument("get_node_edge_at: the graph has no edge store or node-edge index");
    }
    if (graph->use_gpu || graph->edge_data->use_gpu || graph->node_edge_index->use_gpu) {
        detail::refuse_gpu_query("get_node_edge_at");
    }
    return pick_node_edge<IsDirected, Forward, PickerType>(graph->edge_data, graph->node_edge_index, node_id,
                                                           timestamp != -1, timestamp, group_selector_rand_num,
                                                           edge_selector_rand_num);
}

}  // namespace temporal_graph

#endif  // CORVANE_RANDOM_EDGE_PICKERS_H
