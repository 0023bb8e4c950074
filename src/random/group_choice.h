// Choice of one timestamp group among the eligible ones: the first stage of
// both edge pickers (start_edge_picker.h, node_edge_picker.h).
//
// The eligible groups are a range [a, b) of group positions. The range-based
// biases pick an offset in [0, b - a) with the index pickers of pickers.h; the
// weighted bias reads the group's exponential weights (layout in
// stores/edge_data.h: backward arrays are running sums from the start of their
// range, forward arrays are running sums kept from the end of it). First and
// Last read no group number. Either way b stands for "no candidate".
#ifndef CORVANE_RANDOM_GROUP_CHOICE_H
#define CORVANE_RANDOM_GROUP_CHOICE_H

#include <cstddef>

#include "../common/macros.h"
#include "../data/structs.h"
#include "pickers.h"

// The pick stages are small and sit in the innermost loops of the walks; they are
// always inlined so that each loop sees one body.
#if defined(__CUDACC__)
#define CORVANE_STAGE_INLINE __forceinline__
#elif defined(__GNUC__) || defined(__clang__)
#define CORVANE_STAGE_INLINE inline __attribute__((always_inline))
#else
#define CORVANE_STAGE_INLINE inline
#endif

namespace edge_picker_detail {

/// Group index in [a, b) for the range-based biases (relative pick, then shifted); b > a.
template <bool Forward, RandomPickerType PickerType>
HOST_DEVICE inline size_t pick_group_by_rank(size_t a, size_t b, double group_u) {
    const int n = static_cast<int>(b - a);
    int k = 0;
    if constexpr (PickerType == Uniform) {
        k = pick_uniform_random_number(0, n, group_u);
    } else if constexpr (PickerType == Linear) {
        k = pick_linear_random_number(0, n, !Forward, group_u);
    } else if constexpr (PickerType == ExponentialIndex) {
        k = pick_exponential_random_number(0, n, !Forward, group_u);
    } else if constexpr (PickerType == First) {
        k = 0;
    } else if constexpr (PickerType == Last) {
        k = n - 1;
    }
    if (k < 0 || k >= n) return b;  // caller treats b as "no candidate"
    return a + static_cast<size_t>(k);
}

/// Group index in [a, b) of a range [range_start, range_end) of weights: suffix sums
/// forward, running sums from range_start backward. Returns b when there is no candidate,
/// also when the array does not have one entry per group (never computed, or left from an
/// earlier edge set).
template <bool Forward>
HOST_DEVICE inline size_t pick_group_by_weight(const double* weights, size_t weights_size, size_t expected_size,
                                               size_t range_start, size_t range_end, size_t a, size_t b,
                                               double group_u) {
    if (weights == nullptr || weights_size != expected_size || range_end > weights_size) return b;
    int g;
    if constexpr (Forward) {
        g = pick_log_weighted_from_end(weights, weights_size, a, b, range_end, group_u);
    } else {
        g = pick_log_weighted_from_start(weights, weights_size, range_start, a, b, group_u);
    }
    if (g < 0 || static_cast<size_t>(g) < a || static_cast<size_t>(g) >= b) return b;
    return static_cast<size_t>(g);
}

}  // namespace edge_picker_detail

#endif  // CORVANE_RANDOM_GROUP_CHOICE_H
