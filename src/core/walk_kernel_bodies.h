// Per-thread bodies of the GPU walk kernels (walk_kernels.cuh), one thread per
// walk. Each kernel is a shell that computes its thread index and calls one of
// these; the host tests call the same bodies in a loop over every index.
//
// The walk kernel's body is the CPU's per-walk function (walk_one_with of
// walk_generation.h). Walk w reads the block of 2L + 1 numbers (L =
// max_walk_len) that starts at number w (2L + 1) of its source:
//   WalkStreamNumbers  the request's positional stream (random/positional_numbers.h),
//                      as the CPU requests read it: for the same seed and start
//                      list a GPU request draws exactly the CPU request's walks;
//   WalkBufferNumbers  a buffer of numbers laid end to end (the step-wise kernels,
//                      and the host tests that compare them with the walk kernel).
//
// The step-wise bodies split the same walk into launches: start (walk_start),
// one intermediate launch per step s = 1 .. L - 2 (walk_step from entry s) and,
// for backward walks, the reversal (walk_finish). In order they write what the
// walk kernel writes. An intermediate launch extends walk t only when it holds
// exactly s + 1 entries: a walk that stopped earlier stays as it is, whatever its
// padding value, and an entry's time means what it means to the walk kernel
// (an edge at time -1 is walked like any other).
#ifndef CORVANE_CORE_WALK_KERNEL_BODIES_H
#define CORVANE_CORE_WALK_KERNEL_BODIES_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../random/positional_numbers.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "walk_generation.h"
#include "walk_request.h"

namespace corvane {

/// Numbers of 2L + 1 per walk (L = max_walk_len): the block of walk w starts at w (2L + 1).
HOST_DEVICE inline size_t walk_block_start(uint32_t walk_idx, int max_walk_len) {
    return static_cast<size_t>(walk_idx) * walk_block_size(max_walk_len);
}

/// The walks' numbers from the positional stream with seed `seed`.
struct WalkStreamNumbers {
    uint64_t seed;
    HOST_DEVICE PositionalBlock block(uint32_t walk_idx, int max_walk_len) const {
        return PositionalBlock{seed, walk_block_start(walk_idx, max_walk_len)};
    }
};

/// The walks' numbers from a buffer of blocks laid end to end.
struct WalkBufferNumbers {
    const double* numbers;
    HOST_DEVICE const double* block(uint32_t walk_idx, int max_walk_len) const {
        return numbers + walk_block_start(walk_idx, max_walk_len);
    }
};

/// Walk kernel, thread t: the whole walk t into row t (pre-filled, length 0).
/// Surplus threads (t not below num_walks) write nothing. L is at least 1: the
/// launch (walk_kernel_launch.cu) launches nothing for other lengths.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker, typename Numbers>
HOST_DEVICE inline void random_walk_thread(const WalkSet* walk_set, const TemporalGraphStore* graph,
                                           const int* start_node_ids, int max_walk_len, uint64_t num_walks,
                                           Numbers numbers, uint32_t t) {
    if (t >= num_walks) return;
    walk_one_with<IsDirected, Forward, EdgePicker, StartPicker>(graph, static_cast<int>(t), walk_set, max_walk_len,
                                                                start_node_ids[t], numbers.block(t, max_walk_len));
}

/// Start launch, thread t: the walk's first entries from its start edge (two when
/// L >= 2), and its length; a walk without a start edge keeps length 0. The
/// backward walk is not reversed here: the reversal launch does that at the end.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline void start_walk_thread(const TemporalGraphStore* graph, const WalkSet* walk_set,
                                          const int* start_node_ids, int max_walk_len, uint64_t num_walks,
                                          const double* rand_nums, uint32_t t) {
    if (t >= num_walks || !walk_length_valid(max_walk_len)) return;
    const int w = static_cast<int>(t);
    WalkCursorOf<const double*> cur =
        walk_cursor_with(walk_set, w, WalkBufferNumbers{rand_nums}.block(t, max_walk_len));
    if (walk_start<IsDirected, Forward, PickerType>(graph, start_node_ids[t], max_walk_len, cur)) {
        walk_finish<true>(walk_set, w, cur);  // stores the length only
    }
}

/// Intermediate launch for step s, thread t: when the walk holds exactly s + 1
/// entries and entry s + 1 fits in the row (1 <= s <= L - 2), one step from entry s
/// with the slots r[2s+1], r[2s+2]; otherwise nothing.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline void extend_walk_thread(const TemporalGraphStore* graph, const WalkSet* walk_set, int step,
                                           int max_walk_len, uint64_t num_walks, const double* rand_nums, uint32_t t) {
    if (t >= num_walks || step < 1 || step >= max_walk_len - 1) return;
    const int w = static_cast<int>(t);
    const size_t len = walk_set->walk_lens[t];
    if (len != static_cast<size_t>(step) + 1) return;
    WalkCursorOf<const double*> cur =
        walk_cursor_with(walk_set, w, WalkBufferNumbers{rand_nums}.block(t, max_walk_len));
    cur.len = len;
    cur.node = cur.nodes[step];
    cur.time = cur.timestamps[step];
    if (walk_step<IsDirected, Forward, PickerType>(graph, cur)) {
        walk_finish<true>(walk_set, w, cur);  // stores the length only
    }
}

/// Reversal launch, thread t: reverses a walk of two or more entries in place,
/// nodes and timestamps together; the length stays.
HOST_DEVICE inline void reverse_walk_thread(const WalkSet* walk_set, uint64_t num_walks, uint32_t t) {
    if (t >= num_walks) return;
    const int w = static_cast<int>(t);
    WalkCursorOf<const double*> cur = walk_cursor_with(walk_set, w, static_cast<const double*>(nullptr));
    cur.len = walk_set->walk_lens[t];
    walk_finish<false>(walk_set, w, cur);
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_KERNEL_BODIES_H
