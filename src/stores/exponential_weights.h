// Per-group exponential weights, shared by the edge store and the node-edge
// index, by their CPU forms and by the pickers (host and device) that read
// them.
//
// Over a set of groups with timestamps in [lo, hi], the forward weight of a
// group at time t is exp((lo - t) * s) and the backward weight
// exp((t - hi) * s), with s = timescale_bound / (hi - lo) when both are
// positive and 1 otherwise (the normalised weights of exp((hi - t) * s) and
// exp((t - lo) * s), since normalising removes any common factor).
//
// Stored form: relative log running sums. Entry g holds the log of the
// running sum that a pick from g reads, measured in units of g's OWN weight:
//   forward  (sums kept from the set's last group):
//     R[g] = log(sum over g' >= g of exp(-(t(g') - t(g)) * s))
//   backward (sums from the set's first group):
//     R[g] = log(sum over g' <= g of exp(-(t(g) - t(g')) * s))
// Every entry lies in [0, log(number of groups)]: 0 at the set's last group
// (forward) or first group (backward), where the sum is the group alone.
// Each entry follows from its neighbour and their time gap alone,
// R[g] = log(1 + exp(R[neighbour] - gap * s)), so values never grow with the
// span of the timeline and keep full precision for any int64 timestamps.
// (Sums referred to one fixed group of the set grow like the span: at a span
// of 1e15 raw units their last place is worth 0.125, and the difference of
// two of them, which a pick reads, is wrong by that much.)
//
// A pick reads log masses relative to one group of its eligible range, formed
// from the stored entry and the exact int64 time difference:
//   log(sum from j on / weight of a) = R[j] - (t(j) - t(a)) * s     (forward)
//   log(sum up to j / weight of b)   = R[j] - (t(b) - t(j)) * s     (backward)
// so the pick needs the groups' timestamps and the set's scale s, which it
// computes from the set's first and last timestamps with scale() below.
//
// Time differences are taken in unsigned 64-bit arithmetic (exact for any
// hi >= lo) and then rounded to double.
#ifndef CORVANE_STORES_EXPONENTIAL_WEIGHTS_H
#define CORVANE_STORES_EXPONENTIAL_WEIGHTS_H

#include <math.h>

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"

namespace exponential_weights {

/// to - from for to >= from, as a double.
HOST_DEVICE inline double time_distance(int64_t from, int64_t to) {
    return static_cast<double>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from));
}

/// Scale of the exponents of a set spanning [lo, hi].
HOST_DEVICE inline double scale(int64_t lo, int64_t hi, double timescale_bound) {
    const double span = time_distance(lo, hi);
    return (timescale_bound > 0 && span > 0) ? timescale_bound / span : 1.0;
}

/// Scale of a set whose first and last timestamps are read by `times` only when the
/// bound is positive (the raw scale needs no timestamps).
template <typename Times>
HOST_DEVICE inline double scale_of(Times times, size_t first, size_t last, double timescale_bound) {
    return timescale_bound > 0 ? scale(times(first), times(last - 1), timescale_bound) : 1.0;
}

/// log(exp(a) + exp(b)), exact for a or b at minus infinity and free of overflow and underflow.
HOST_DEVICE inline double log_add(double a, double b) {
    if (a < b) {
        const double t = a;
        a = b;
        b = t;
    }
    if (b == -INFINITY) return a;
    return a + log1p(exp(b - a));
}

/// Below this, exp() is 0 in double precision, so adding such a log term to a
/// non-negative log changes nothing.
inline constexpr double kNegligibleLog = -746.0;

/// Relative log mass of group j in units of the weight of another group `ref` (so the
/// two timestamps differ): forward, the sum from j on over the weight of ref < j;
/// backward, the sum up to j over the weight of ref > j. An infinite scale gives minus
/// infinity: a group weighs nothing against a nearer one.
HOST_DEVICE inline double relative_mass(double relative_j, int64_t t_j, int64_t t_ref, double s, bool forward) {
    return relative_j - (forward ? time_distance(t_ref, t_j) : time_distance(t_j, t_ref)) * s;
}

/// Relative entry of a group at time t from the entry of its neighbour further into the
/// running sum (the next group forward, the previous one backward) at time t_neighbour:
/// the group's own weight, 1, plus the neighbour's sum in units of the group's weight.
HOST_DEVICE inline double relative_step(double neighbour, int64_t t_neighbour, int64_t t, double s, bool forward) {
    return log_add(0.0, relative_mass(neighbour, t_neighbour, t, s, forward));
}

/// Serial relative running sums over the groups [first, last) of one set, forward (may be
/// null) and backward (may be null); `times` gives group timestamps, ascending. Each
/// direction is a chain of dependent steps (an exp and a log1p each); with both, the two
/// chains advance in one loop, so that the processor overlaps their latencies. Every
/// entry comes from the same operations on the same values either way.
template <typename Times>
HOST_DEVICE inline void relative_running_sums(Times times, size_t first, size_t last, double s, double* forward,
                                              double* backward) {
    if (first >= last) return;
    if (backward && forward) {
        backward[first] = 0.0;
        forward[last - 1] = 0.0;
        int64_t prev = times(first);
        int64_t next = times(last - 1);
        for (size_t k = 1; k < last - first; ++k) {
            const size_t b = first + k, f = last - 1 - k;
            const int64_t tb = times(b);
            const int64_t tf = times(f);
            backward[b] = relative_step(backward[b - 1], prev, tb, s, false);
            forward[f] = relative_step(forward[f + 1], next, tf, s, true);
            prev = tb;
            next = tf;
        }
        return;
    }
    if (backward) {
        backward[first] = 0.0;
        int64_t prev = times(first);
        for (size_t g = first + 1; g < last; ++g) {
            const int64_t t = times(g);
            backward[g] = relative_step(backward[g - 1], prev, t, s, false);
            prev = t;
        }
    }
    if (forward) {
        forward[last - 1] = 0.0;
        int64_t next = times(last - 1);
        for (size_t g = last - 1; g > first; --g) {
            const int64_t t = times(g - 1);
            forward[g - 1] = relative_step(forward[g], next, t, s, true);
            next = t;
        }
    }
}

}  // namespace exponential_weights

#endif  // CORVANE_STORES_EXPONENTIAL_WEIGHTS_H
