// Choice of one timestamp group among the eligible ones: the first stage of
// both edge pickers (start_edge_picker.h, node_edge_picker.h).
//
// The eligible groups are a range [a, b) of group positions. The range-based
// biases pick an offset in [0, b - a) with the index pickers of pickers.h; the
// weighted bias reads the groups' exponential weights together with their
// timestamps (stores/exponential_weights.h: relative log running sums, from
// the start of their range backward and kept from its end forward) and the
// range's scale, which follows from the graph's timescale_bound and the
// range's first and last timestamps. First and Last read no group number.
// Either way b stands for "no candidate".
#ifndef CORVANE_RANDOM_GROUP_CHOICE_H
#define CORVANE_RANDOM_GROUP_CHOICE_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../data/structs.h"
#include "../stores/exponential_weights.h"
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

/// Timestamps of groups read from an array (the edge store's unique timestamps, the
/// index's per-group timestamps).
struct GroupTimes {
    const int64_t* t;
    HOST_DEVICE int64_t operator()(size_t g) const { return t[g]; }
};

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

/// Group index in [a, b) of a range [range_start, range_end) of relative weights (kept
/// from range_end forward, from range_start backward); `times` gives the groups'
/// timestamps. Returns b when there is no candidate, also when the array does not have
/// one entry per group (never computed, or left from an earlier edge set).
template <bool Forward, typename Times>
HOST_DEVICE inline size_t pick_group_by_weight(const double* weights, size_t weights_size, size_t expected_size,
                                               Times times, double timescale_bound, size_t range_start,
                                               size_t range_end, size_t a, size_t b, double group_u) {
    if (weights == nullptr || weights_size != expected_size || range_start >= range_end || range_end > weights_size) {
        return b;
    }
    const double s = exponential_weights::scale_of(times, range_start, range_end, timescale_bound);
    int g;
    if constexpr (Forward) {
        g = pick_relative_weighted_from_end(weights, weights_size, times, s, a, b, range_end, group_u);
    } else {
        g = pick_relative_weighted_from_start(weights, weights_size, times, s, range_start, a, b, group_u);
    }
    if (g < 0 || static_cast<size_t>(g) < a || static_cast<size_t>(g) >= b) return b;
    return static_cast<size_t>(g);
}

}  // namespace edge_picker_detail

#endif  // CORVANE_RANDOM_GROUP_CHOICE_H
