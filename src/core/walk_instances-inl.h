// Body of the CPU walk instances and their dispatchers. Each walk_instances_*.cpp
// includes this file and instantiates one (IsDirected, Forward) group: 36
// generate_walk_std instances (walk bias x start bias) and their dispatcher, and
// the chunk dispatchers of the CPU walk loops (walk_loops.h) with their 36 loop
// instances for each of the two kinds of number block (walk_chunk.h: numbers in
// memory, numbers computed from their positions), so that the 144 combinations
// compile in parallel units.
#ifndef CORVANE_CORE_WALK_INSTANCES_INL_H
#define CORVANE_CORE_WALK_INSTANCES_INL_H

#include "../random/picker_switch.h"
#include "corvane.h"
#include "instance_lists.h"
#include "walk_chunk.h"
#include "walk_generation.h"
#include "walk_loops.h"

namespace corvane {

template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker>
void generate_walk_std(const TemporalGraphStore* graph, int walk_idx, WalkSet* walk_set, int max_walk_len,
                       const int* start_node_ids, const double* rand_nums) {
    walk_one<IsDirected, Forward, EdgePicker, StartPicker>(graph, walk_idx, walk_set, max_walk_len,
                                                           start_node_ids, rand_nums);
}

template <bool IsDirected, bool Forward, typename Blocks>
bool dispatch_walk_chunks(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                          const ChunkSource<Blocks>& source, RandomPickerType walk_bias, RandomPickerType start_bias,
                          WalkLoop loop) {
    bool known = false;
    with_picker_type(walk_bias, [&](auto edge) {
        known = with_picker_type(start_bias, [&](auto start) {
            run_walk_chunks<IsDirected, Forward, decltype(edge)::value, decltype(start)::value>(
                graph, walk_set, max_walk_len, source, loop);
        });
    });
    return known;
}

template <bool IsDirected, bool Forward>
void dispatch_walk_std(const TemporalGraphStore* graph, int walk_idx, WalkSet* walk_set, int max_walk_len,
                       const int* start_node_ids, const double* rand_nums, RandomPickerType walk_bias,
                       RandomPickerType initial_edge_bias) {
    // An unknown bias calls nothing: the walk stays empty.
    with_picker_type(walk_bias, [&](auto edge) {
        with_picker_type(initial_edge_bias, [&](auto start) {
            generate_walk_std<IsDirected, Forward, decltype(edge)::value, decltype(start)::value>(
                graph, walk_idx, walk_set, max_walk_len, start_node_ids, rand_nums);
        });
    });
}

}  // namespace corvane

// Explicit instances of one (IsDirected, Forward) group: the dispatcher and,
// through it, its 36 walk functions.
#define CORVANE_INSTANTIATE_WALK_GROUP(IS_DIRECTED, FORWARD)                                             \
    template void corvane::dispatch_walk_std<IS_DIRECTED, FORWARD>(                                     \
        const TemporalGraphStore*, int, WalkSet*, int, const int*, const double*, RandomPickerType,     \
        RandomPickerType);                                                                              \
    template bool corvane::dispatch_walk_chunks<IS_DIRECTED, FORWARD, corvane::NumberBlocks>(           \
        const TemporalGraphStore*, WalkSet*, int, const corvane::ChunkSource<corvane::NumberBlocks>&,   \
        RandomPickerType, RandomPickerType, corvane::WalkLoop);                                         \
    template bool corvane::dispatch_walk_chunks<IS_DIRECTED, FORWARD, corvane::PositionalBlocks>(       \
        const TemporalGraphStore*, WalkSet*, int, const corvane::ChunkSource<corvane::PositionalBlocks>&, \
        RandomPickerType, RandomPickerType, corvane::WalkLoop);                                         \
    CORVANE_EACH_PICKER_PAIR(CORVANE_INSTANTIATE_WALK, IS_DIRECTED, FORWARD)

#define CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, START)                                      \
    template void corvane::generate_walk_std<IS_DIRECTED, FORWARD, EDGE, START>(                        \
        const TemporalGraphStore*, int, WalkSet*, int, const int*, const double*);

#endif  // CORVANE_CORE_WALK_INSTANCES_INL_H
