// One temporal random walk: the per-walk body shared by the CPU walk loops and
// the GPU walk kernel.
//
// A walk reads only its own block of walk_block_size(L) = 2L + 1 uniform numbers
// (L = max_walk_len), the block of walk w starting at number w (2L + 1) of its
// source, by position:
//   r[0], r[1]          group and in-group number of the start pick
//   r[2]                undirected walks without a start node: which end of
//                       the start edge the walk begins at (>= 0.5: the source)
//   r[2i+1], r[2i+2]    group and in-group number of the step from entry i
// First and Last ignore the group number. Since every slot belongs to one pick
// whatever the earlier picks did, a walk is a pure function of the graph, its
// start node and its block, whichever thread or order runs it.
//
// The walk is three pieces that walk_one_with calls in sequence: walk_start (the
// first one or two entries from the start edge), walk_step (one more entry
// from the current node), walk_finish (reverse a backward walk so that the
// row reads forward in time, and store the length). walk_start and walk_step
// are a pick followed by walk_begin or walk_advance, which turn the picked
// edge into entries; the CPU loop that keeps many walks in flight
// (walk_loop_interleaved.h) runs the pick stage by stage and then the same two
// functions.
// Only the start pick is unbounded in time; every step takes an edge strictly
// later (forward) or strictly earlier (backward) than the edge just taken,
// whatever that time is: negative times and -1 included. "No edge" is an Edge
// without endpoints, never a timestamp, so an edge at time -1 is walked like
// any other.
//
// The block of numbers is read through the cursor's `r`: a block type that
// computes each number from its position in the request's stream when it is
// read (the CPU requests and the GPU walk kernel, random/positional_numbers.h),
// or a pointer into a buffer of doubles (the CPU loop over given numbers,
// generate_random_walks_std and generate_walk_std, and the step-wise GPU kernels).
#ifndef CORVANE_CORE_WALK_GENERATION_H
#define CORVANE_CORE_WALK_GENERATION_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../random/node_edge_picker.h"
#include "../random/start_edge_picker.h"
#include "../stores/temporal_graph/temporal_graph.h"

namespace corvane {

/// Numbers in one walk's block: 2L + 1 for L = max_walk_len (the layout above).
HOST_DEVICE inline size_t walk_block_size(int max_walk_len) { return 2 * static_cast<size_t>(max_walk_len) + 1; }

/// Timestamp of the first entry of a forward walk (the smallest int64).
inline constexpr int64_t kForwardStartTimestamp = INT64_MIN;
/// Timestamp of the start node of a backward walk, stored last (the largest int64).
inline constexpr int64_t kBackwardStartTimestamp = INT64_MAX;

/// State of one walk between its pieces; lives in registers on the GPU. `r` is the
/// walk's block of 2L + 1 numbers, read as r[k]: a plain array of doubles, or any
/// block type whose operator[] yields the number at position k (the CPU requests
/// compute each number from its position in the request's stream).
template <typename Numbers>
struct WalkCursorOf {
    int* nodes;           // row of the walk in WalkSet::nodes
    int64_t* timestamps;  // row of the walk in WalkSet::timestamps
    Numbers r;            // the walk's block of 2L + 1 random numbers
    size_t len;           // entries written so far
    int node;             // current node: the last entry written
    int64_t time;         // time of the last entry written
};

/// True for a real edge; the pickers return {-1, -1, -1} when there is none.
HOST_DEVICE inline bool is_edge(const Edge& e) { return e.source >= 0 && e.target >= 0; }

/// Cursor at the start of walk walk_idx with the given block of numbers. The walk
/// set record is only read (a kernel holds it as a const device record); the walk
/// writes through its array pointers.
template <typename Numbers>
HOST_DEVICE inline WalkCursorOf<Numbers> walk_cursor_with(const WalkSet* walk_set, int walk_idx, Numbers block) {
    const size_t row = static_cast<size_t>(walk_idx) * walk_set->max_walk_len;
    return WalkCursorOf<Numbers>{walk_set->nodes + row, walk_set->timestamps + row, block, 0, -1, 0};
}

/// Appends (node, time) to the walk and makes it the current entry.
template <typename Numbers>
HOST_DEVICE inline void walk_append(WalkCursorOf<Numbers>& cur, int node, int64_t time) {
    cur.nodes[cur.len] = node;
    cur.timestamps[cur.len] = time;
    ++cur.len;
    cur.node = node;
    cur.time = time;
}

/// Writes the first node and, when max_walk_len >= 2, the other end of the start
/// edge e (drawn from start_node, or over the whole graph when it is -1). False:
/// e is no edge, the walk stays empty.
template <bool IsDirected, bool Forward, typename Numbers>
HOST_DEVICE inline bool walk_begin(WalkCursorOf<Numbers>& cur, const Edge& e, int start_node, int max_walk_len) {
    if (!is_edge(e)) return false;
    int first;
    if constexpr (IsDirected) {
        first = Forward ? e.source : e.target;
    } else {
        first = (start_node != -1) ? start_node : (cur.r[2] >= 0.5 ? e.source : e.target);
    }
    // The other end; a self-loop leaves the walk where it is.
    const int second = (first == e.source) ? e.target : e.source;

    walk_append(cur, first, Forward ? kForwardStartTimestamp : kBackwardStartTimestamp);
    if (max_walk_len >= 2) walk_append(cur, second, e.timestamp);
    return true;
}

/// Draws the start edge (over the whole graph when start_node is -1, else among
/// the start node's edges; no time bound) and writes the first node and, when
/// max_walk_len >= 2, the other end of the start edge. False: no start edge.
template <bool IsDirected, bool Forward, RandomPickerType StartPicker, typename Numbers>
HOST_DEVICE inline bool walk_start(const TemporalGraphStore* graph, int start_node, int max_walk_len,
                                   WalkCursorOf<Numbers>& cur) {
    const Edge e = (start_node == -1) ? pick_start_edge<Forward, StartPicker>(graph, false, 0, cur.r[0], cur.r[1])
                                      : pick_node_edge<IsDirected, Forward, StartPicker>(graph, start_node, false, 0,
                                                                                         cur.r[0], cur.r[1]);
    return walk_begin<IsDirected, Forward>(cur, e, start_node, max_walk_len);
}

/// Appends the far end of the step edge e, taken from the current node. False: e is
/// no edge, the walk ends.
template <bool IsDirected, bool Forward, typename Numbers>
HOST_DEVICE inline bool walk_advance(WalkCursorOf<Numbers>& cur, const Edge& e) {
    if (!is_edge(e)) return false;
    int next;
    if constexpr (IsDirected) {
        next = Forward ? e.target : e.source;
    } else {
        next = (e.source == cur.node) ? e.target : e.source;
    }
    walk_append(cur, next, e.timestamp);
    return true;
}

/// Positions of the group and in-group numbers of the step from the current entry
/// i = cur.len - 1: 2i + 1 and 2i + 2.
template <typename Numbers>
HOST_DEVICE inline size_t walk_step_slot(const WalkCursorOf<Numbers>& cur) {
    return 2 * (cur.len - 1) + 1;
}

/// One step from the current entry i = cur.len - 1: an edge of the current node
/// strictly later (forward) or earlier (backward) than cur.time, with the slots
/// r[2i+1], r[2i+2]; appends its other end. False: no such edge, the walk ends.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, typename Numbers>
HOST_DEVICE inline bool walk_step(const TemporalGraphStore* graph, WalkCursorOf<Numbers>& cur) {
    const size_t k = walk_step_slot(cur);
    const Edge e =
        pick_next_node_edge<IsDirected, Forward, EdgePicker>(graph, cur.node, cur.time, cur.r[k], cur.r[k + 1]);
    return walk_advance<IsDirected, Forward>(cur, e);
}

/// Ends the walk: a backward walk is reversed so that it reads forward in time
/// (its start node last); the length goes to walk_lens.
template <bool Forward, typename Numbers>
HOST_DEVICE inline void walk_finish(const WalkSet* walk_set, int walk_idx, WalkCursorOf<Numbers>& cur) {
    if constexpr (!Forward) {
        for (size_t k = 0, j = cur.len; k + 1 < j; ++k) {
            --j;
            const int n = cur.nodes[k];
            cur.nodes[k] = cur.nodes[j];
            cur.nodes[j] = n;
            const int64_t t = cur.timestamps[k];
            cur.timestamps[k] = cur.timestamps[j];
            cur.timestamps[j] = t;
        }
    }
    walk_set->walk_lens[walk_idx] = cur.len;
}

/// The walk from start_node with the block of numbers `block` into row walk_idx
/// (length 0 when it starts): at most max_walk_len entries, then the length. A walk
/// without a start edge writes nothing but its length 0. max_walk_len is at least 1
/// (the entry points refuse or skip other lengths: walk_length_valid).
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker, typename Numbers>
HOST_DEVICE inline void walk_one_with(const TemporalGraphStore* graph, int walk_idx, const WalkSet* walk_set,
                                      int max_walk_len, int start_node, Numbers block) {
    WalkCursorOf<Numbers> cur = walk_cursor_with(walk_set, walk_idx, block);
    if (walk_start<IsDirected, Forward, StartPicker>(graph, start_node, max_walk_len, cur)) {
        const size_t limit = static_cast<size_t>(max_walk_len);
        while (cur.len < limit && walk_step<IsDirected, Forward, EdgePicker>(graph, cur)) {
        }
    }
    walk_finish<Forward>(walk_set, walk_idx, cur);
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_GENERATION_H
