// Start-edge picker: one edge of the whole graph, drawn from a timestamp group
// after (forward) or before (backward) a time, or from any group.
//
// The pick is a chain of stages (see edge_pickers.h): the eligible groups, one
// group with the bias, one edge position of that group, the edge. It reads the
// edge store, and the graph's timescale_bound for weighted picks.
#ifndef CORVANE_RANDOM_START_EDGE_PICKER_H
#define CORVANE_RANDOM_START_EDGE_PICKER_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../data/structs.h"
#include "../stores/edge_data/edge_data.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "group_choice.h"
#include "pickers.h"

/// State of a pick over the whole graph between its stages.
struct StartEdgePick {
    size_t lo = 0;  // eligible groups [lo, hi)
    size_t hi = 0;
    size_t group = 0;  // the chosen group
    size_t slot = 0;   // the chosen edge position
};

/// Stage 1: the eligible groups, after (Forward) or before `timestamp` (both strict;
/// every group when time_bounded is false). False: none.
template <bool Forward>
HOST_DEVICE CORVANE_STAGE_INLINE bool start_pick_open(const EdgeDataStore* edge_data, bool time_bounded,
                                                      int64_t timestamp, StartEdgePick& p) {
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

/// Stage 2: one group of [lo, hi) with the bias PickerType (weighted picks read the
/// weights and timestamps of the groups and scale them by timescale_bound). False: no
/// candidate.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE CORVANE_STAGE_INLINE bool start_pick_group(const EdgeDataStore* edge_data, double timescale_bound,
                                                       double group_u, StartEdgePick& p) {
    size_t g;
    if constexpr (PickerType == ExponentialWeight) {
        const size_t num_groups = edge_data->unique_timestamps_size;
        const double* w = Forward ? edge_data->forward_cumulative_weights_exponential
                                  : edge_data->backward_cumulative_weights_exponential;
        const size_t w_size = Forward ? edge_data->forward_cumulative_weights_exponential_size
                                      : edge_data->backward_cumulative_weights_exponential_size;
        const edge_picker_detail::GroupTimes times{edge_data->unique_timestamps};
        g = edge_picker_detail::pick_group_by_weight<Forward>(w, w_size, num_groups, times, timescale_bound, 0,
                                                              num_groups, p.lo, p.hi, group_u);
    } else {
        (void)timescale_bound;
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
/// every group when time_bounded is false), then an edge of that group. Reads the graph's
/// edge store and, for weighted picks, its timescale_bound.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline Edge pick_start_edge(const TemporalGraphStore* graph, bool time_bounded, int64_t timestamp,
                                        double group_u, double edge_u) {
    const EdgeDataStore* edge_data = graph->edge_data;
    StartEdgePick p;
    if (!start_pick_open<Forward>(edge_data, time_bounded, timestamp, p)) return Edge{};
    if (!start_pick_group<Forward, PickerType>(edge_data, graph->timescale_bound, group_u, p)) return Edge{};
    if (!start_pick_slot(edge_data, edge_u, p)) return Edge{};
    return start_pick_edge(edge_data, p);
}

#endif  // CORVANE_RANDOM_START_EDGE_PICKER_H
