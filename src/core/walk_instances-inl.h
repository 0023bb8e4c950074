// Body of the CPU walk instances. Each walk_instances_*.cpp includes this file
// and instantiates one (IsDirected, Forward) group: the chunk loops of
// walk_loops.h for its 36 (walk bias x start bias) pairs, for each of the two
// kinds of number block (walk_chunk.h: numbers in memory, numbers computed from
// their positions), so that the 288 instances compile in parallel units.
#ifndef CORVANE_CORE_WALK_INSTANCES_INL_H
#define CORVANE_CORE_WALK_INSTANCES_INL_H

#include "corvane.h"
#include "instance_lists.h"
#include "walk_chunk.h"
#include "walk_generation.h"
#include "walk_loop_interleaved.h"
#include "walk_loops.h"

namespace corvane {

/// The walks of the source's chunks one after the other.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker, typename Blocks>
void run_walks_one_at_a_time(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                             const ChunkSource<Blocks>& source) {
    WalkChunk<Blocks> chunk{};
    while (source(chunk)) {
        for (int k = 0; k < chunk.count; ++k) {
            const int w = chunk.first + k;
            walk_one_with<IsDirected, Forward, EdgePicker, StartPicker>(graph, w, walk_set, max_walk_len,
                                                                        chunk.start_nodes[k], chunk.blocks.at(k));
            walk_pad_row(walk_set, w, walk_set->walk_lens[w]);
        }
    }
}

template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker, typename Blocks>
void run_walk_chunks(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                     const ChunkSource<Blocks>& source, WalkLoop loop) {
    if (loop == WalkLoop::OneWalk) {
        run_walks_one_at_a_time<IsDirected, Forward, EdgePicker, StartPicker>(graph, walk_set, max_walk_len, source);
    } else {
        run_walks_interleaved<IsDirected, Forward, EdgePicker, StartPicker>(graph, walk_set, max_walk_len, source);
    }
}

}  // namespace corvane

// Explicit instances of one (IsDirected, Forward) group: the chunk loops of its
// 36 bias pairs over both kinds of number block.
#define CORVANE_INSTANTIATE_WALK_GROUP(IS_DIRECTED, FORWARD) \
    CORVANE_EACH_PICKER_PAIR(CORVANE_INSTANTIATE_WALK, IS_DIRECTED, FORWARD)

#define CORVANE_INSTANTIATE_WALK(IS_DIRECTED, FORWARD, EDGE, START)                                       \
    template void corvane::run_walk_chunks<IS_DIRECTED, FORWARD, EDGE, START, corvane::NumberBlocks>(     \
        const TemporalGraphStore*, WalkSet*, int, const corvane::ChunkSource<corvane::NumberBlocks>&,     \
        corvane::WalkLoop);                                                                               \
    template void corvane::run_walk_chunks<IS_DIRECTED, FORWARD, EDGE, START, corvane::PositionalBlocks>( \
        const TemporalGraphStore*, WalkSet*, int, const corvane::ChunkSource<corvane::PositionalBlocks>&, \
        corvane::WalkLoop);

#endif  // CORVANE_CORE_WALK_INSTANCES_INL_H
