// Body of the CPU walk instances and their dispatcher. Each walk_instances_*.cpp
// includes this file and instantiates one (IsDirected, Forward) group: 36
// generate_walk_std instances (walk bias x start bias) and one dispatcher,
// so that the 144 instances compile in parallel units.
#ifndef CORVANE_CORE_WALK_INSTANCES_INL_H
#define CORVANE_CORE_WALK_INSTANCES_INL_H

#include "corvane.h"
#include "walk_generation.h"

namespace corvane {

template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker>
void generate_walk_std(const TemporalGraphStore* graph, int walk_idx, WalkSet* walk_set, int max_walk_len,
                       const int* start_node_ids, const double* rand_nums) {
    walk_one<IsDirected, Forward, EdgePicker, StartPicker>(graph, walk_idx, walk_set, max_walk_len,
                                                           start_node_ids, rand_nums);
}

namespace detail {

template <bool IsDirected, bool Forward, RandomPickerType EdgePicker>
inline void dispatch_start_bias(const TemporalGraphStore* graph, int walk_idx, WalkSet* walk_set,
                                int max_walk_len, const int* start_node_ids, const double* rand_nums,
                                RandomPickerType initial_edge_bias) {
    switch (static_cast<uint32_t>(initial_edge_bias)) {
        case Uniform:
            generate_walk_std<IsDirected, Forward, EdgePicker, Uniform>(graph, walk_idx, walk_set, max_walk_len,
                                                                        start_node_ids, rand_nums);
            break;
        case Linear:
            generate_walk_std<IsDirected, Forward, EdgePicker, Linear>(graph, walk_idx, walk_set, max_walk_len,
                                                                       start_node_ids, rand_nums);
            break;
        case ExponentialIndex:
            generate_walk_std<IsDirected, Forward, EdgePicker, ExponentialIndex>(
                graph, walk_idx, walk_set, max_walk_len, start_node_ids, rand_nums);
            break;
        case ExponentialWeight:
            generate_walk_std<IsDirected, Forward, EdgePicker, ExponentialWeight>(
                graph, walk_idx, walk_set, max_walk_len, start_node_ids, rand_nums);
            break;
        case First:
            generate_walk_std<IsDirected, Forward, EdgePicker, First>(graph, walk_idx, walk_set, max_walk_len,
                                                                      start_node_ids, rand_nums);
            break;
        case Last:
            generate_walk_std<IsDirected, Forward, EdgePicker, Last>(graph, walk_idx, walk_set, max_walk_len,
                                                                     start_node_ids, rand_nums);
            break;
        default:
            break;  // unknown bias: the walk stays empty
    }
}

}  // namespace detail

template <bool IsDirected, bool Forward>
void dispatch_walk_std(const TemporalGraphStore* graph, int walk_idx, WalkSet* walk_set, int max_walk_len,
                       const int* start_node_ids, const double* rand_nums, RandomPickerType walk_bias,
                       RandomPickerType initial_edge_bias) {
    switch (static_cast<uint32_t>(walk_bias)) {
#define CORVANE_WALK_BIAS_CASE(bias)                                                                    \
    case bias:                                                                                          \
        detail::dispatch_start_bias<IsDirected, Forward, bias>(graph, walk_idx, walk_set, max_walk_len, \
                                                               start_node_ids, rand_nums,               \
                                                               initial_edge_bias);                      \
        break;
        CORVANE_WALK_BIAS_CASE(Uniform)
        CORVANE_WALK_BIAS_CASE(Linear)
        CORVANE_WALK_BIAS_CASE(ExponentialIndex)
        CORVANE_WALK_BIAS_CASE(ExponentialWeight)
        CORVANE_WALK_BIAS_CASE(First)
        CORVANE_WALK_BIAS_CASE(Last)
#undef CORVANE_WALK_BIAS_CASE
        default:
            break;  // unknown bias: the walk stays empty
    }
}

}  // namespace corvane

// Explicit instances of one (IsDirected, Forward) group: the dispatcher and,
// through it, its 36 walk functions.
#define CORVANE_INSTANTIATE_WALK_GROUP(IS_DIRECTED, FORWARD)                                             \
    template void corvane::dispatch_walk_std<IS_DIRECTED, FORWARD>(                                     \
        const TemporalGraphStore*, int, WalkSet*, int, const int*, const double*, RandomPickerType,     \
        RandomPickerType);                                                                              \
    CORVANE_INSTANTIATE_WALK_ROW(IS_DIRECTED, FORWARD, Uniform)                                         \
    CORVANE_INSTANTIATE_WALK_ROW(IS_DIRECTED, FORWARD, Linear)                                          \
    CORVANE_INSTANTIATE_WALK_ROW(IS_DIRECTED, FORWARD, ExponentialIndex)                                \
    CORVANE_INSTANTIATE_WALK_ROW(IS_DIRECTED, FORWARD, ExponentialWeight)                               \
    CORVANE_INSTANTIATE_WALK_ROW(IS_DIRECTED, FORWARD, First)                                           \
    CORVANE_INSTANTIATE_WALK_ROW(IS_DIRECTED, FORWARD, Last)

#define CORVANE_INSTANTIATE_WALK_ROW(IS_DIRECTED, FORWARD, EDGE)                                         \
    CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, Uniform)                                       \
    CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, Linear)                                        \
    CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, ExponentialIndex)                              \
    CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, ExponentialWeight)                             \
    CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, First)                                         \
    CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, Last)

#define CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, START)                                      \
    template void corvane::generate_walk_std<IS_DIRECTED, FORWARD, EDGE, START>(                        \
        const TemporalGraphStore*, int, WalkSet*, int, const int*, const double*);

#endif  // CORVANE_CORE_WALK_INSTANCES_INL_H
