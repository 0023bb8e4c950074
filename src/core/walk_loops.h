// CPU walk loops over the chunks of consecutive walks that one thread takes from
// a ChunkSource (walk_chunk.h).
//
// Both loops run the per-walk pieces of walk_generation.h and the staged pickers
// of random/edge_pickers.h, and each walk also writes the fill values after its
// entries, so that a row is written exactly once (the CPU requests do not fill
// the walk set beforehand).
//
//   one walk at a time (walk_instances-inl.h): walk_one_with for each walk of
//     the chunk in turn; every load of a pick waits for the one before it.
//   interleaved (walk_loop_interleaved.h): many walks in flight, one pick stage
//     per walk and round, so that the cache misses of many walks overlap.
//
// Both loops write the same rows. run_walk_chunks runs one of them for one walk
// instance; its 288 instances (144 walk instances x two kinds of number block)
// are compiled in the walk_instances_*.cpp units, so that a request only takes
// the address of the one it runs (select_chunk_loop).
#ifndef CORVANE_CORE_WALK_LOOPS_H
#define CORVANE_CORE_WALK_LOOPS_H

#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "corvane.h"
#include "walk_chunk.h"
#include "walk_instance_selection.h"
#include "walk_request.h"

namespace corvane {

/// Runs the source's chunks with the instance <IsDirected, Forward, EdgePicker,
/// StartPicker> and the chosen loop (Interleaved or OneWalk).
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker, typename Blocks>
void run_walk_chunks(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                     const ChunkSource<Blocks>& source, WalkLoop loop);

template <typename Blocks>
using ChunkLoop = void (*)(const TemporalGraphStore*, WalkSet*, int, const ChunkSource<Blocks>&, WalkLoop);

/// The run_walk_chunks instance of the request on a graph of the given
/// directedness; null for a bias outside 0..5.
template <typename Blocks>
ChunkLoop<Blocks> select_chunk_loop(bool is_directed, const WalkRequest& request) {
    ChunkLoop<Blocks> loop = nullptr;
    select_walk_instance(is_directed, request, [&](auto directed, auto forward, auto edge, auto start) {
        loop = &run_walk_chunks<decltype(directed)::value, decltype(forward)::value, decltype(edge)::value,
                                decltype(start)::value, Blocks>;
    });
    return loop;
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_LOOPS_H
