// Chunks of consecutive walks, as the CPU walk loops (walk_loops.h) take them,
// and the padding each walk writes after its entries.
//
// Walk w of a chunk reads the block chunk.blocks.at(w - chunk.first) of 2L + 1
// numbers (L = max_walk_len) and starts from chunk.start_nodes[w - chunk.first]
// (-1: a start edge over the whole graph). The numbers are either held in
// memory (NumberBlocks: generate_random_walks_std over given numbers) or
// computed from their positions in the request's stream (PositionalBlocks: the
// CPU requests, random/positional_numbers.h).
#ifndef CORVANE_CORE_WALK_CHUNK_H
#define CORVANE_CORE_WALK_CHUNK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../data/walk_set/walk_set.h"
#include "../random/positional_numbers.h"

namespace corvane {

/// Blocks of 2L + 1 doubles laid end to end: block k starts at numbers + k * block.
struct NumberBlocks {
    const double* numbers;
    size_t block;
    const double* at(size_t k) const { return numbers + k * block; }
};

/// Blocks of 2L + 1 numbers of a positional stream: number j of the block of walk
/// w is number w (2L + 1) + j of the stream (`first_walk`: the walk of block 0).
struct PositionalBlocks {
    uint64_t seed;
    size_t first_walk;
    size_t block;
    PositionalBlock at(size_t k) const { return PositionalBlock{seed, (first_walk + k) * block}; }
};

/// Walks first .. first + count - 1 of a request.
template <typename Blocks>
struct WalkChunk {
    int first;
    int count;
    const int* start_nodes;  // count start nodes, -1: start edge over the whole graph
    Blocks blocks;           // blocks.at(k): the numbers of walk first + k
};

/// Writes the fill values (walk_padding_value, -1) into the slots of row walk_idx from
/// entry `len` to the end of the row, right after the walk: each slot of a request's
/// rows is written once. (Plain stores: a row is written front to back, which the
/// processor's own prefetching serves well; streaming stores measured no faster here,
/// and they hold the line buffers that the walks' prefetches need.)
inline void walk_pad_row(WalkSet* walk_set, int walk_idx, size_t len) {
    const size_t width = walk_set->max_walk_len;
    if (len >= width) return;
    const size_t row = static_cast<size_t>(walk_idx) * width;
    std::fill(walk_set->nodes + row + len, walk_set->nodes + row + width, walk_set->walk_padding_value);
    std::fill(walk_set->timestamps + row + len, walk_set->timestamps + row + width, int64_t{-1});
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_CHUNK_H
