// One walk on the CPU over a buffer of numbers, by its instance or by run-time
// biases: thin entry points over the per-walk body of walk_generation.h, which
// the CPU walk loops (walk_loops.h) run for every walk of a request. A walk
// drawn here is the walk those loops draw from the same start node and numbers.
//
// Both are templates defined here, instantiated where they are called (the
// library itself runs its walks through the loops).
#ifndef CORVANE_CORE_WALK_ONE_STD_H
#define CORVANE_CORE_WALK_ONE_STD_H

#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "walk_generation.h"
#include "walk_instance_selection.h"
#include "walk_request.h"

namespace corvane {

/// The whole walk walk_idx from start_node_ids[walk_idx] with the block of numbers
/// rand_nums[walk_idx * (2L + 1), (walk_idx + 1) * (2L + 1)) into row walk_idx of
/// walk_set (pre-filled, length 0): at most max_walk_len entries, then the length.
/// A walk without a start edge writes only its length 0; max_walk_len < 1 writes
/// nothing. The padding after the entries is left as it is.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker>
void generate_walk_std(const TemporalGraphStore* graph, int walk_idx, WalkSet* walk_set, int max_walk_len,
                       const int* start_node_ids, const double* rand_nums) {
    if (!walk_length_valid(max_walk_len)) return;
    const double* block = rand_nums + static_cast<size_t>(walk_idx) * walk_block_size(max_walk_len);
    walk_one_with<IsDirected, Forward, EdgePicker, StartPicker>(graph, walk_idx, walk_set, max_walk_len,
                                                                start_node_ids[walk_idx], block);
}

/// Calls the generate_walk_std instance <IsDirected, Forward, walk_bias,
/// initial_edge_bias>; a bias outside 0..5 writes nothing.
template <bool IsDirected, bool Forward>
void dispatch_walk_std(const TemporalGraphStore* graph, int walk_idx, WalkSet* walk_set, int max_walk_len,
                       const int* start_node_ids, const double* rand_nums, RandomPickerType walk_bias,
                       RandomPickerType initial_edge_bias) {
    select_bias_pair(walk_bias, initial_edge_bias, [&](auto edge, auto start) {
        generate_walk_std<IsDirected, Forward, decltype(edge)::value, decltype(start)::value>(
            graph, walk_idx, walk_set, max_walk_len, start_node_ids, rand_nums);
    });
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_ONE_STD_H
