// Graph-wide exponential weights of the timestamp groups, CPU form.
//
// Over the G groups of the edge store (times t(g) in [lo, hi], scale s from
// exponential_weights.h): f(g) = exp((lo - t(g)) * s), b(g) = exp((t(g) - hi) * s),
// each normalised by its sum over all groups. Exponents are never positive
// and the sums are formed in logs, so nothing overflows or underflows.
//
// Stored layout, as natural logs of the normalised running sums (every entry
// <= 0 up to rounding):
//   backward_cumulative_weights_exponential[g] = log(b(0) + ... + b(g))      (0 at G - 1)
//   forward_cumulative_weights_exponential[g]  = log(f(g) + ... + f(G - 1))  (0 at 0)
// A forward pick draws among the groups after some time, a suffix of the
// timeline, and a backward pick among a prefix. Plain running sums fail
// there: prefix sums of late forward groups all round to 1.0, and with raw
// time units the weights of groups a few hundred units from the heaviest
// one fall below the smallest double, so picks among them cannot tell the
// groups apart. Logs of suffix (forward) and prefix (backward) sums keep each
// eligible range at full relative precision (pickers.h reads them).
//
// The new arrays are filled completely before they replace the old ones, so
// a failure leaves the previous weights in place.
#include <cmath>
#include <stdexcept>

#include "../common/large_arrays.h"
#include "../common/memory.h"
#include "../common/parallel.h"
#include "edge_data.h"
#include "exponential_weights.h"

namespace edge_data {

void update_temporal_weights_std(EdgeDataStore* store, double timescale_bound) {
    if (store == nullptr) throw std::invalid_argument("edge_data::update_temporal_weights_std: null store");
    if (store->use_gpu) {
        throw std::invalid_argument(
            "edge_data::update_temporal_weights_std: the store lives in device memory; use the GPU form");
    }
    const size_t num_edges = store->timestamps_size;
    if (num_edges == 0) {
        free_memory(&store->forward_cumulative_weights_exponential, false);
        store->forward_cumulative_weights_exponential_size = 0;
        free_memory(&store->backward_cumulative_weights_exponential, false);
        store->backward_cumulative_weights_exponential_size = 0;
        return;
    }
    const size_t num_groups = store->unique_timestamps_size;
    if (num_groups == 0 || store->timestamp_group_offsets_size != num_groups + 1 ||
        store->timestamp_group_offsets[num_groups] != num_edges) {
        throw std::invalid_argument(
            "edge_data::update_temporal_weights_std: the timestamp groups do not describe the stored edges");
    }

    const int64_t* timestamps = store->timestamps;
    const size_t* group_offsets = store->timestamp_group_offsets;
    const int64_t lo = timestamps[0];
    const int64_t hi = timestamps[num_edges - 1];
    const double s = exponential_weights::scale(lo, hi, timescale_bound);

    HostArray<double> forward = large_host_array<double>(num_groups);
    HostArray<double> backward = large_host_array<double>(num_groups);
    double* f = forward.get();
    double* b = backward.get();

#pragma omp parallel for schedule(static) num_threads(corvane_parallel::team_size(num_groups))
    for (size_t g = 0; g < num_groups; ++g) {
        const int64_t t = timestamps[group_offsets[g]];
        f[g] = exponential_weights::log_forward_weight(t, lo, s);
        b[g] = exponential_weights::log_backward_weight(t, hi, s);
    }
    const auto log_add = [](double x, double y) { return exponential_weights::log_add(x, y); };
    corvane_parallel::suffix_scan(f, f, num_groups, log_add, -HUGE_VAL);
    corvane_parallel::inclusive_scan(b, b, num_groups, log_add, -HUGE_VAL);
    // Normalise: the full suffix (entry 0) and the full prefix (entry G - 1) become 0.
    const double forward_total = f[0];
    const double backward_total = b[num_groups - 1];
#pragma omp parallel for schedule(static) num_threads(corvane_parallel::team_size(num_groups))
    for (size_t g = 0; g < num_groups; ++g) {
        f[g] -= forward_total;
        b[g] -= backward_total;
    }

    free_memory(&store->forward_cumulative_weights_exponential, false);
    store->forward_cumulative_weights_exponential = forward.release();
    store->forward_cumulative_weights_exponential_size = num_groups;
    free_memory(&store->backward_cumulative_weights_exponential, false);
    store->backward_cumulative_weights_exponential = backward.release();
    store->backward_cumulative_weights_exponential_size = num_groups;
}

}  // namespace edge_data
