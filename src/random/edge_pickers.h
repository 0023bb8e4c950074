// Edge pickers: a start edge over the whole graph, or the next edge of one
// node strictly after (forward) or strictly before (backward) a time.
//
// Both choose in two stages: first one timestamp group among the eligible
// ones with the bias PickerType (group_u), then one edge of that group
// uniformly (edge_u). pick_start_edge and pick_node_edge are the single
// definition run by host code, the single-thread query kernels and the walk
// (CPU loop and GPU kernel); they only read the stores and return
// {-1, -1, -1} whenever there is no candidate.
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
        g = pick_weighted_random_number_from_end(weights, weights_size, a, b, range_end, group_u);
    } else {
        g = pick_weighted_random_number_in_range(weights, weights_size, range_start, a, b, group_u);
    }
    if (g < 0 || static_cast<size_t>(g) < a || static_cast<size_t>(g) >= b) return b;
    return static_cast<size_t>(g);
}

}  // namespace edge_picker_detail

/// One edge of the whole graph: a group after (Forward) or before `timestamp` (both strict;
/// every group when time_bounded is false), then an edge of that group.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_start_edge(const EdgeDataStore* edge_data, bool time_bounded, int64_t timestamp,
                                        double group_u, double edge_u) {
    const size_t num_groups = edge_data->unique_timestamps_size;
    if (edge_data->timestamps_size == 0 || num_groups == 0) return Edge{};

    size_t a = 0;
    size_t b = num_groups;
    if (time_bounded) {
        if constexpr (Forward) {
            a = edge_data::find_group_after_timestamp(edge_data, timestamp);
        } else {
            b = edge_data::find_group_before_timestamp(edge_data, timestamp) + 1;  // groups < timestamp
        }
        if (a >= b) return Edge{};
    }

    size_t g;
    if constexpr (PickerType == ExponentialWeight) {
        const double* w = Forward ? edge_data->forward_cumulative_weights_exponential
                                  : edge_data->backward_cumulative_weights_exponential;
        const size_t w_size = Forward ? edge_data->forward_cumulative_weights_exponential_size
                                      : edge_data->backward_cumulative_weights_exponential_size;
        g = edge_picker_detail::pick_group_by_weight<Forward>(w, w_size, num_groups, 0, num_groups, a, b, group_u);
    } else {
        g = edge_picker_detail::pick_group_by_rank<Forward, PickerType>(a, b, group_u);
    }
    if (g >= b) return Edge{};

    const SizeRange range = edge_data::get_timestamp_group_range(edge_data, g);
    if (range.from >= range.to || range.to > edge_data->timestamps_size) return Edge{};
    const size_t p = pick_position_in_range(range.from, range.to, edge_u);
    return Edge{edge_data->sources[p], edge_data->targets[p], edge_data->timestamps[p]};
}

/// The next edge of node_id: a group of the node's side after (Forward) or before
/// `timestamp` (both strict; every group when time_bounded is false), then an edge of it.
/// Directed graphs read outbound edges forward and inbound edges backward; undirected
/// graphs list every edge under both endpoints on the outbound side.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_node_edge(const EdgeDataStore* edge_data, const NodeEdgeIndexStore* index, int node_id,
                                       bool time_bounded, int64_t timestamp, double group_u, double edge_u) {
    if (node_id < 0 || static_cast<size_t>(node_id) >= edge_data->active_node_ids_size ||
        edge_data->active_node_ids[node_id] != 1) {
        return Edge{};
    }
    constexpr bool kInbound = IsDirected && !Forward;
    const size_t* group_counts =
        kInbound ? index->count_ts_group_per_node_inbound : index->count_ts_group_per_node_outbound;
    const size_t group_counts_size =
        kInbound ? index->count_ts_group_per_node_inbound_size : index->count_ts_group_per_node_outbound_size;
    const size_t* group_offsets = kInbound ? index->node_ts_group_inbound_offsets : index->node_ts_group_outbound_offsets;
    const size_t group_offsets_size =
        kInbound ? index->node_ts_group_inbound_offsets_size : index->node_ts_group_outbound_offsets_size;
    const size_t* sorted = kInbound ? index->node_ts_sorted_inbound_indices : index->node_ts_sorted_outbound_indices;
    const size_t sorted_size =
        kInbound ? index->node_ts_sorted_inbound_indices_size : index->node_ts_sorted_outbound_indices_size;
    const size_t* node_slots = kInbound ? index->node_group_inbound_offsets : index->node_group_outbound_offsets;
    const size_t node_slots_size =
        kInbound ? index->node_group_inbound_offsets_size : index->node_group_outbound_offsets_size;

    const size_t node = static_cast<size_t>(node_id);
    if (node + 1 >= group_counts_size || node + 1 >= node_slots_size) return Edge{};
    const size_t first = group_counts[node];
    const size_t last = group_counts[node + 1];
    if (first >= last || last > group_offsets_size) return Edge{};

    // Keys rise strictly over the node's groups: the timestamp of each group's first edge.
    const int64_t* timestamps = edge_data->timestamps;
    size_t a = first;
    size_t b = last;
    if (time_bounded) {
        size_t lo = first;
        size_t hi = last;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const int64_t key = timestamps[sorted[group_offsets[mid]]];
            if constexpr (Forward) {
                if (key <= timestamp) lo = mid + 1; else hi = mid;  // first key > timestamp
            } else {
                if (key < timestamp) lo = mid + 1; else hi = mid;   // first key >= timestamp
            }
        }
        if constexpr (Forward) a = lo; else b = lo;
        if (a >= b) return Edge{};
    }

    size_t g;
    if constexpr (PickerType == ExponentialWeight) {
        const double* w;
        size_t w_size;
        if constexpr (Forward) {
            w = index->outbound_forward_cumulative_weights_exponential;
            w_size = index->outbound_forward_cumulative_weights_exponential_size;
        } else if constexpr (IsDirected) {
            w = index->inbound_backward_cumulative_weights_exponential;
            w_size = index->inbound_backward_cumulative_weights_exponential_size;
        } else {
            w = index->outbound_backward_cumulative_weights_exponential;
            w_size = index->outbound_backward_cumulative_weights_exponential_size;
        }
        g = edge_picker_detail::pick_group_by_weight<Forward>(w, w_size, group_offsets_size, first, last, a, b,
                                                              group_u);
    } else {
        g = edge_picker_detail::pick_group_by_rank<Forward, PickerType>(a, b, group_u);
    }
    if (g >= b) return Edge{};

    const size_t from = group_offsets[g];
    const size_t to = (g + 1 < last) ? group_offsets[g + 1] : node_slots[node + 1];
    if (!(from < to && to <= sorted_size)) return Edge{};
    const size_t edge_id = sorted[pick_position_in_range(from, to, edge_u)];
    if (edge_id >= edge_data->timestamps_size) return Edge{};
    return Edge{edge_data->sources[edge_id], edge_data->targets[edge_id], timestamps[edge_id]};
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
