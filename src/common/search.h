// Binary searches shared by host and device code.
//
// Timestamp groups, per-node group timestamps and cumulative weights are all
// sorted arrays that the stores, the pickers and the count queries search; the
// searches are written once here, HOST_DEVICE, over index ranges [lo, hi), so
// that a walk kernel and a host loop run the same code.
#ifndef CORVANE_COMMON_SEARCH_H
#define CORVANE_COMMON_SEARCH_H

#include <cstddef>

#include "macros.h"

/// First index i in [lo, hi) for which before(i) is false (hi when there is none);
/// before must be true on a prefix of the range and false after it.
template <typename Before>
HOST_DEVICE inline size_t partition_point_index(size_t lo, size_t hi, Before before) {
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (before(mid)) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

/// First index i in [lo, hi) with a[i] >= value (hi when none); a ascending on the range.
template <typename T>
HOST_DEVICE inline size_t lower_bound_index(const T* a, size_t lo, size_t hi, T value) {
    return partition_point_index(lo, hi, [a, value](size_t i) { return a[i] < value; });
}

/// First index i in [lo, hi) with a[i] > value (hi when none); a ascending on the range.
template <typename T>
HOST_DEVICE inline size_t upper_bound_index(const T* a, size_t lo, size_t hi, T value) {
    return partition_point_index(lo, hi, [a, value](size_t i) { return !(value < a[i]); });
}

#endif  // CORVANE_COMMON_SEARCH_H
