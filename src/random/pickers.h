// Index pickers: one uniform number u becomes one biased index of a
// half-open candidate range.
//
// The same bodies run in host loops, in the walk kernels and in the
// single-thread picker kernels, so every rule is an inline HOST_DEVICE
// function without allocation or error reporting; -1 means "no candidate".
//
// Rules over [start, end), n = end - start:
//   uniform          : every candidate 1/n.
//   linear           : the candidate at offset i weighs i + 1 (favouring the
//                      end) or n - i (favouring the start); offset k is the
//                      largest integer with k(k+1)/2 <= u * n(n+1)/2.
//   exponential      : each step toward the favoured end multiplies the weight
//                      by e; k = log1p(u * expm1(n)), or log(u) + n once
//                      expm1(n) leaves the double range (n >= 710).
//   weighted (prefix): W holds running sums from the start of its range; the
//                      pick is the lower bound of lo + u * (hi - lo).
//   weighted (suffix): F holds running sums kept from the END of its range,
//                      F[g] = f(g) + ... + f(last). A pick over a late suffix
//                      reads small, fully resolved sums there, instead of
//                      differences of prefix sums that all round to 1.0.
//   weighted (logs)    : the same two draws over logs of running sums.
//   weighted (relative): the draws of the edge pickers, over the stores'
//                      relative log running sums (stores/exponential_weights.h):
//                      each group's sum in units of its own weight, turned
//                      into masses relative to one eligible group with the
//                      exact time differences of the groups, so that the draw
//                      keeps full precision over any int64 timeline.
//
// Range lengths are computed in 64 bits, so any int32 bounds work (the result
// always fits int32). u may be anything in [0, 1]: the GPU source delivers
// (0, 1], and u = 1.0 (or a product that rounds up to n) is clamped to the
// last candidate rather than running one past the range.
#ifndef CORVANE_RANDOM_PICKERS_H
#define CORVANE_RANDOM_PICKERS_H

#include <math.h>

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../common/search.h"
#include "../stores/exponential_weights.h"

namespace picker_detail {

/// trunc(n * u) clamped to [0, n - 1]; n must be positive. NaN or negative u gives 0.
HOST_DEVICE inline int64_t scaled_offset(int64_t n, double u) {
    const double x = static_cast<double>(n) * u;
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(n)) return n - 1;
    const int64_t k = static_cast<int64_t>(x);
    return k < n ? k : n - 1;
}

/// lo + u * (hi - lo), rounded once on the device (fused multiply-add).
HOST_DEVICE inline double interpolate(double lo, double span, double u) {
#if defined(__CUDA_ARCH__)
    return fma(u, span, lo);
#else
    return lo + u * span;
#endif
}

/// Of suffix sums S falling over [group_start, group_end), the group at which the suffix
/// drops to `target`: j - 1 for the first j in (group_start, group_end) with
/// S[j] <= target, else group_end - 1 (the target never lies below the suffix after the
/// range, which is therefore not read).
HOST_DEVICE inline int last_suffix_above(const double* suffix, size_t group_start, size_t group_end, double target) {
    const size_t j = partition_point_index(group_start + 1, group_end,
                                           [suffix, target](size_t i) { return !(suffix[i] <= target); });
    return static_cast<int>(j - 1);
}

/// Draw from log suffix masses L(j) = log(mass of the groups j, j + 1, ...), falling over
/// [group_start, group_end) and measured against any fixed unit; head = L(group_start)
/// (log_suffix is read only after it); has_tail: the mass L(group_end) after the range
/// exists and is excluded. Group j has probability (exp L(j) - exp L(j + 1)) /
/// (exp L(group_start) - tail). u = 0 gives group_start; -1 for increasing masses.
template <typename LogSuffix>
HOST_DEVICE inline int pick_from_log_suffix(LogSuffix log_suffix, double head, size_t group_start, size_t group_end,
                                            bool has_tail, double u) {
    // ratio of the mass after the eligible groups to the mass from their start
    const double tail = has_tail ? exp(log_suffix(group_end) - head) : 0.0;
    if (!(tail <= 1.0)) return -1;
    // remaining suffix mass after taking u of the eligible mass: W(a) - u * (W(a) - W(b)), in logs
    const double log_target = head + log1p(-u * (1.0 - tail));
    // The group at which the suffix drops to the target: j - 1 for the first j in
    // (group_start, group_end) with L(j) <= target, else group_end - 1.
    const size_t j =
        partition_point_index(group_start + 1, group_end, [&](size_t i) { return !(log_suffix(i) <= log_target); });
    return static_cast<int>(j - 1);
}

/// Draw from log prefix masses L(j) = log(mass of the groups ..., j - 1, j), rising over
/// [group_start, group_end) and measured against any fixed unit; hi = L(group_end - 1)
/// (log_prefix is read only before it); has_base: the mass L(group_start - 1) before the
/// range exists and is excluded. Group j has probability (exp L(j) - exp L(j - 1)) /
/// (exp L(group_end - 1) - base); -1 for decreasing masses.
template <typename LogPrefix>
HOST_DEVICE inline int pick_from_log_prefix(LogPrefix log_prefix, double hi, size_t group_start, size_t group_end,
                                            bool has_base, double u) {
    // ratio of the mass before the eligible groups to the mass up to their end
    const double base = has_base ? exp(log_prefix(group_start - 1) - hi) : 0.0;
    if (!(base <= 1.0)) return -1;
    // target mass W(group_start - 1) + u * (W(group_end - 1) - W(group_start - 1)), in logs
    const double log_target = hi + log(base + u * (1.0 - base));
    // The last eligible group always qualifies, so the search stops before it.
    return static_cast<int>(
        partition_point_index(group_start, group_end - 1, [&](size_t i) { return log_prefix(i) < log_target; }));
}

}  // namespace picker_detail

/// Uniform index in [start, end); -1 when the range is empty.
HOST_DEVICE inline int pick_uniform_random_number(int start, int end, double u) {
    if (start >= end) return -1;
    const int64_t n = static_cast<int64_t>(end) - static_cast<int64_t>(start);
    return static_cast<int>(static_cast<int64_t>(start) + picker_detail::scaled_offset(n, u));
}

/// Index in [start, end) with weight growing linearly toward the favoured end; -1 when empty.
HOST_DEVICE inline int pick_linear_random_number(int start, int end, bool prioritize_end, double u) {
    if (start >= end) return -1;
    const int64_t n = static_cast<int64_t>(end) - static_cast<int64_t>(start);
    const double total = (static_cast<double>(n) * (static_cast<double>(n) + 1.0)) * 0.5;
    const double x = total * u * 8.0 + 1.0;
    const double kd = floor((sqrt(x) - 1.0) * 0.5);
    int64_t k = kd > 0.0 ? static_cast<int64_t>(kd) : 0;  // also catches NaN
    if (k > n - 1) k = n - 1;
    const int64_t offset = prioritize_end ? k : (n - 1 - k);
    return static_cast<int>(static_cast<int64_t>(start) + offset);
}

/// Index in [start, end) with weight growing by a factor e per step toward the favoured end; -1 when empty.
HOST_DEVICE inline int pick_exponential_random_number(int start, int end, bool prioritize_end, double u) {
    if (start >= end) return -1;
    const int64_t n = static_cast<int64_t>(end) - static_cast<int64_t>(start);
    double x;
    if (n < 710) {  // expm1(n) is finite up to n = 709
        x = log1p(u * expm1(static_cast<double>(n)));
    } else {
        x = log(u) + static_cast<double>(n);
    }
    int64_t k;
    if (!(x > 0.0)) {
        k = 0;  // minus infinity, negative values and NaN
    } else if (x >= static_cast<double>(n)) {
        k = n - 1;
    } else {
        k = static_cast<int64_t>(x);
        if (k > n - 1) k = n - 1;
    }
    return prioritize_end ? static_cast<int>(static_cast<int64_t>(start) + k)
                          : static_cast<int>(static_cast<int64_t>(end) - 1 - k);
}

/// Position in [group_start, group_end) of running sums W kept from the start of the array:
/// the base is W[group_start - 1] when group_start > 0 and 0 otherwise. Returns -1 for an
/// empty or oversized range or decreasing sums. A target that rounding lifts above
/// W[group_end - 1] is held at that value, so the pick never leaves the range.
HOST_DEVICE inline int pick_weighted_random_number(const double* cumulative_weights, size_t weights_size,
                                                   size_t group_start, size_t group_end, double u) {
    if (group_start >= group_end || group_end > weights_size) return -1;
    const double lo = group_start > 0 ? cumulative_weights[group_start - 1] : 0.0;
    const double hi = cumulative_weights[group_end - 1];
    if (lo > hi) return -1;
    double target = picker_detail::interpolate(lo, hi - lo, u);
    if (target > hi) target = hi;
    // W[group_end - 1] = hi >= target always qualifies, so the search stops before it.
    return static_cast<int>(lower_bound_index(cumulative_weights, group_start, group_end - 1, target));
}

/// Position in [group_start, group_end) drawn from suffix sums F over a range ending at
/// range_end (F[g] = f(g) + ... + f(range_end - 1)): g has probability
/// f(g) / (F[group_start] - tail), tail = F[group_end] (0 when group_end == range_end).
/// u = 0 gives group_start; -1 for an empty or oversized range or increasing sums.
HOST_DEVICE inline int pick_weighted_random_number_from_end(const double* suffix_weights, size_t weights_size,
                                                            size_t group_start, size_t group_end, size_t range_end,
                                                            double u) {
    if (group_start >= group_end || group_end > range_end || range_end > weights_size) return -1;
    const double head = suffix_weights[group_start];
    const double tail = group_end < range_end ? suffix_weights[group_end] : 0.0;
    if (tail > head) return -1;
    // The mass taken from group_start onward is u * (head - tail); the pick is the group
    // in which the remaining suffix drops to head - that mass.
    double target = picker_detail::interpolate(head, -(head - tail), u);
    if (target < tail) target = tail;
    return picker_detail::last_suffix_above(suffix_weights, group_start, group_end, target);
}

/// Position in [group_start, group_end) drawn from LOG running sums P kept from range_start
/// (P[g] = log(w(range_start) + ... + w(g))): g has probability w(g) / (W(group_end - 1) -
/// W(group_start - 1)), with W(group_start - 1) read as 0 at range_start. Logs keep every
/// weight representable however far it lies from the heaviest group of its range.
/// -1 for an empty or oversized range or decreasing sums.
HOST_DEVICE inline int pick_log_weighted_from_start(const double* log_prefix, size_t weights_size, size_t range_start,
                                                    size_t group_start, size_t group_end, double u) {
    if (group_start >= group_end || group_end > weights_size || group_start < range_start) return -1;
    return picker_detail::pick_from_log_prefix([log_prefix](size_t i) { return log_prefix[i]; },
                                               log_prefix[group_end - 1], group_start, group_end,
                                               group_start > range_start, u);
}

/// Position in [group_start, group_end) drawn from LOG suffix sums S over a range ending at
/// range_end (S[g] = log(w(g) + ... + w(range_end - 1))): g has probability
/// w(g) / (W(group_start) - W(group_end)), W(range_end) read as 0. u = 0 gives group_start.
/// -1 for an empty or oversized range or increasing sums.
HOST_DEVICE inline int pick_log_weighted_from_end(const double* log_suffix, size_t weights_size, size_t group_start,
                                                  size_t group_end, size_t range_end, double u) {
    if (group_start >= group_end || group_end > range_end || range_end > weights_size) return -1;
    return picker_detail::pick_from_log_suffix([log_suffix](size_t i) { return log_suffix[i]; },
                                               log_suffix[group_start], group_start, group_end, group_end < range_end,
                                               u);
}

/// Position in [group_start, group_end) drawn from RELATIVE log running sums kept from
/// range_start (stores/exponential_weights.h, backward: R[g] = log(sum over range_start <=
/// g' <= g of w(g') / w(g)), w(g') / w(g) = exp(-(t(g) - t(g')) * s)); `times` gives the
/// groups' timestamps, s is the range's scale. g has probability w(g) over the weights of
/// [group_start, group_end), up to rounding for any timestamps. -1 for an empty or
/// oversized range.
template <typename Times>
HOST_DEVICE inline int pick_relative_weighted_from_start(const double* relative, size_t weights_size, Times times,
                                                         double s, size_t range_start, size_t group_start,
                                                         size_t group_end, double u) {
    if (group_start >= group_end || group_end > weights_size || group_start < range_start) return -1;
    // masses in units of the weight of the last eligible group, read before it
    const int64_t t_ref = times(group_end - 1);
    const auto log_prefix = [relative, times, t_ref, s](size_t i) {
        return exponential_weights::relative_mass(relative[i], times(i), t_ref, s, false);
    };
    return picker_detail::pick_from_log_prefix(log_prefix, relative[group_end - 1], group_start, group_end,
                                               group_start > range_start, u);
}

/// Position in [group_start, group_end) drawn from RELATIVE log suffix sums over a range
/// ending at range_end (stores/exponential_weights.h, forward: R[g] = log(sum over g <= g' <
/// range_end of w(g') / w(g)), w(g') / w(g) = exp(-(t(g') - t(g)) * s)); `times` gives the
/// groups' timestamps, s is the range's scale. g has probability w(g) over the weights of
/// [group_start, group_end), up to rounding for any timestamps; u = 0 gives group_start.
/// -1 for an empty or oversized range.
template <typename Times>
HOST_DEVICE inline int pick_relative_weighted_from_end(const double* relative, size_t weights_size, Times times,
                                                       double s, size_t group_start, size_t group_end, size_t range_end,
                                                       double u) {
    if (group_start >= group_end || group_end > range_end || range_end > weights_size) return -1;
    // masses in units of the weight of the first eligible group, read after it
    const int64_t t_ref = times(group_start);
    const auto log_suffix = [relative, times, t_ref, s](size_t i) {
        return exponential_weights::relative_mass(relative[i], times(i), t_ref, s, true);
    };
    return picker_detail::pick_from_log_suffix(log_suffix, relative[group_start], group_start, group_end,
                                               group_end < range_end, u);
}

/// Position from + trunc((to - from) * u), held at to - 1; `from` when the range is empty.
HOST_DEVICE inline size_t pick_position_in_range(size_t from, size_t to, double u) {
    if (to <= from) return from;
    return from + static_cast<size_t>(picker_detail::scaled_offset(static_cast<int64_t>(to - from), u));
}

#endif  // CORVANE_RANDOM_PICKERS_H
