// Per-group exponential weights, shared by the edge store and the node-edge
// index and by their CPU and GPU forms, in logs.
//
// Over a set of groups with timestamps in [lo, hi], the forward weight of a
// group at time t is exp((lo - t) * s) and the backward weight
// exp((t - hi) * s), with s = timescale_bound / (hi - lo) when both are
// positive and 1 otherwise. These are exp((hi - t) * s) and exp((t - lo) * s)
// divided by the weight of the set's heaviest group, so the normalised
// weights are the same, but no exponent is ever positive. The stores keep
// log running sums of them: log_forward_weight and log_backward_weight give
// each group's log weight, and log_add sums in logs, so neither near groups
// overflow nor far ones underflow (timestamps in seconds over days with
// timescale_bound <= 0). The heaviest group has log weight exactly 0.
//
// Time differences are taken in unsigned 64-bit arithmetic (exact for any
// hi >= lo) and then rounded to double.
#ifndef CORVANE_STORES_EXPONENTIAL_WEIGHTS_H
#define CORVANE_STORES_EXPONENTIAL_WEIGHTS_H

#include <cmath>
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

/// Log of the unnormalised forward weight of a group at time t in a set starting at lo.
HOST_DEVICE inline double log_forward_weight(int64_t t, int64_t lo, double s) {
    const double d = time_distance(lo, t);
    return d == 0.0 ? 0.0 : -d * s;
}

/// Log of the unnormalised backward weight of a group at time t in a set ending at hi.
HOST_DEVICE inline double log_backward_weight(int64_t t, int64_t hi, double s) {
    const double d = time_distance(t, hi);
    return d == 0.0 ? 0.0 : -d * s;
}

}  // namespace exponential_weights

#endif  // CORVANE_STORES_EXPONENTIAL_WEIGHTS_H
