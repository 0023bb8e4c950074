// Graph-wide exponential weights of the timestamp groups, CPU form.
//
// Over the G groups of the edge store (times t(g) in [lo, hi], scale s from
// exponential_weights.h): f(g) = exp((lo - t(g)) * s), b(g) = exp((t(g) - hi) * s),
// each normalised by its sum over all groups. Exponents are never positive,
// so every weight is finite for any time span, and the group at the set's
// extreme has weight 1 before normalisation, so the sums are at least 1.
//
// Stored layout:
//   backward_cumulative_weights_exponential[g] = b(0) + ... + b(g)      (prefix, ends at ~1)
//   forward_cumulative_weights_exponential[g]  = f(g) + ... + f(G - 1)  (suffix, starts at ~1)
// A forward pick draws among the groups after some time, a suffix of the
// timeline. With prefix sums the entries of late groups would all round to
// 1.0 once a few dozen groups lie before them (their weights fall below the
// rounding step of 1.0), and late groups could no longer be told apart. Suffix
// sums are formed from the smallest terms up, so F[g] - F[g + 1] recovers f(g)
// to full relative precision at every g. Backward picks draw from a prefix and
// read the prefix array for the same reason.
//
// The new arrays are filled completely before they replace the old ones, so
// a failure leaves the previous weights in place.
#include <omp.h>

#include <stdexcept>

#include "edge_data.h"
#include "exponential_weights.h"
#include "parallel_utils.h"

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

    corvane_parallel::OwnedArray<double> forward(num_groups, false);
    corvane_parallel::OwnedArray<double> backward(num_groups, false);
    double* f = forward.get();
    double* b = backward.get();

    double forward_sum = 0.0;
    double backward_sum = 0.0;
#pragma omp parallel
    {
        double local_forward = 0.0;
        double local_backward = 0.0;
#pragma omp for schedule(static) nowait
        for (size_t g = 0; g < num_groups; ++g) {
            const int64_t t = timestamps[group_offsets[g]];
            f[g] = exponential_weights::forward_weight(t, lo, s);
            b[g] = exponential_weights::backward_weight(t, hi, s);
            local_forward += f[g];
            local_backward += b[g];
        }
#pragma omp critical(corvane_edge_weight_sums)
        {
            forward_sum += local_forward;
            backward_sum += local_backward;
        }
    }

#pragma omp parallel for schedule(static)
    for (size_t g = 0; g < num_groups; ++g) {
        f[g] /= forward_sum;
        b[g] /= backward_sum;
    }
    corvane_parallel::suffix_scan(f, f, num_groups);
    corvane_parallel::inclusive_scan(b, b, num_groups);

    free_memory(&store->forward_cumulative_weights_exponential, false);
    store->forward_cumulative_weights_exponential = forward.release();
    store->forward_cumulative_weights_exponential_size = num_groups;
    free_memory(&store->backward_cumulative_weights_exponential, false);
    store->backward_cumulative_weights_exponential = backward.release();
    store->backward_cumulative_weights_exponential_size = num_groups;
}

#if !CORVANE_CUDA_ENABLED
// CPU-only build: the GPU form exists so that callers link, and refuses every request.
void update_temporal_weights_cuda(EdgeDataStore*, double) { throw_no_cuda(); }
#endif

}  // namespace edge_data
