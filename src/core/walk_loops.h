// CPU walk loops over the chunks of consecutive walks that one thread takes from
// a ChunkSource (walk_chunk.h).
//
// Both loops run the per-walk pieces of walk_generation.h and the staged pickers
// of random/edge_pickers.h, and each walk also writes the fill values after its
// entries, so that a row is written exactly once (the CPU requests do not fill
// the walk set beforehand).
//
//   one walk at a time (below): walk_one_with for each walk of the chunk in
//     turn; every load of a pick waits for the one before it.
//   interleaved (walk_loop_interleaved.h): many walks in flight, one pick stage
//     per walk and round, so that the cache misses of many walks overlap.
//
// Both loops write the same rows.
#ifndef CORVANE_CORE_WALK_LOOPS_H
#define CORVANE_CORE_WALK_LOOPS_H

#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "corvane.h"
#include "walk_chunk.h"
#include "walk_generation.h"
#include "walk_loop_interleaved.h"

namespace corvane {

/// The walks of the source's chunks one after the other.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker,
          typename Blocks>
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

/// Runs the source's chunks with the chosen loop.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker,
          typename Blocks>
void run_walk_chunks(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                     const ChunkSource<Blocks>& source, WalkLoop loop) {
    if (loop == WalkLoop::OneWalk) {
        run_walks_one_at_a_time<IsDirected, Forward, EdgePicker, StartPicker>(graph, walk_set, max_walk_len, source);
    } else {
        run_walks_interleaved<IsDirected, Forward, EdgePicker, StartPicker>(graph, walk_set, max_walk_len, source);
    }
}

/// Runs the source's chunks with the instance <IsDirected, Forward, walk_bias,
/// start_bias>. False (nothing run): a bias outside 0..5.
template <bool IsDirected, bool Forward, typename Blocks>
bool dispatch_walk_chunks(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                          const ChunkSource<Blocks>& source, RandomPickerType walk_bias, RandomPickerType start_bias,
                          WalkLoop loop);

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_LOOPS_H
