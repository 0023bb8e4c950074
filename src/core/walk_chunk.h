// Chunks of consecutive walks, as the CPU walk loops (walk_loops.h) take them,
// the pieces a request's team shares out, and the padding each walk writes
// after its entries.
//
// Walk w of a chunk reads the block chunk.blocks.at(w - chunk.first) of 2L + 1
// numbers (L = max_walk_len) and starts from chunk.start_nodes[w - chunk.first]
// (-1: a start edge over the whole graph). The numbers are either held in
// memory (NumberBlocks: generate_random_walks_std over given numbers) or
// computed from their positions in the request's stream (PositionalBlocks: the
// CPU requests, random/positional_numbers.h).
//
// A loop runs the chunks of one thread one after the other, taking each from a
// ChunkSource when it has launched every walk of the one before, so that the
// interleaved loop keeps its walks in flight across chunks instead of running
// dry at the end of each.
#ifndef CORVANE_CORE_WALK_CHUNK_H
#define CORVANE_CORE_WALK_CHUNK_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "../common/parallel.h"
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

/// The chunks of one thread's walks: next(state, chunk) sets `chunk` to the following
/// one and returns true, or returns false when the thread has none left. The chunk's
/// start nodes stay readable until the next call.
template <typename Blocks>
struct ChunkSource {
    bool (*next)(void* state, WalkChunk<Blocks>& chunk);
    void* state;
    bool operator()(WalkChunk<Blocks>& chunk) const { return next(state, chunk); }
};

/// Pieces 0 .. pieces - 1 of a request shared out among a team of `team` threads.
/// Thread t owns a contiguous share (static_chunk's) and takes its pieces in order,
/// so that a fresh result's pages are first touched by the thread that writes most
/// of them; a thread whose share is used up takes the next pieces of the other
/// shares, so that walks of uneven length (or a thread the system holds back) do
/// not leave the others waiting at the end. Each piece is handed out exactly once.
/// What a walk writes does not depend on who runs it (walk_generation.h).
class PieceQueue {
public:
    PieceQueue(size_t pieces, int team) : team_(team < 1 ? 1 : team), shares_(new Share[static_cast<size_t>(team_)]) {
        const size_t n = static_cast<size_t>(team_);
        for (size_t t = 0; t < n; ++t) {
            size_t begin, end;
            static_chunk(pieces, n, t, begin, end);
            shares_[t].next.store(begin, std::memory_order_relaxed);
            shares_[t].end = end;
        }
    }

    /// The next piece for thread t: its own share first, then the others' in turn.
    /// False: every piece has been handed out.
    bool next(int t, size_t& piece) {
        for (int k = 0; k < team_; ++k) {
            Share& share = shares_[static_cast<size_t>((t + k) % team_)];
            // The load keeps threads from pushing a used-up share's counter on.
            if (share.next.load(std::memory_order_relaxed) >= share.end) continue;
            const size_t p = share.next.fetch_add(1, std::memory_order_relaxed);
            if (p < share.end) {
                piece = p;
                return true;
            }
        }
        return false;
    }

private:
    struct alignas(64) Share {  // one cache line per share: the owners do not contend
        std::atomic<size_t> next{0};
        size_t end = 0;
    };
    int team_;
    std::unique_ptr<Share[]> shares_;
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
