// Graph-wide exponential weights of the timestamp groups, CPU form.
//
// Over the G groups of the edge store (times t(g) = unique_timestamps[g] in
// [lo, hi], scale s from exponential_weights.h), forward weights fall from the
// first group and backward weights from the last. Both arrays hold relative
// log running sums (exponential_weights.h): each entry is the log of the
// running sum a pick from that group reads, in units of the group's own
// weight, bounded by log G whatever the span of the timeline:
//   forward_cumulative_weights_exponential[g]  = log(sum over g' >= g of f(g') / f(g))  (0 at G - 1)
//   backward_cumulative_weights_exponential[g] = log(sum over g' <= g of b(g') / b(g))  (0 at 0)
// A forward pick draws among the groups after some time, a suffix of the
// timeline, and a backward pick among a prefix; each reads the array whose
// sums cover exactly its candidates (pickers.h).
//
// Parallel form: each thread computes the sums of its own contiguous chunk of
// groups as if the chunk were the whole set; one thread then carries the
// chunk heads (forward: from the last chunk to the first; backward: the chunk
// tails, from the first chunk on); each thread finally adds to its entries the
// carried sum beyond its chunk, stopping as soon as that sum is too light to
// change an entry (exp of the term is 0), which with raw time units happens
// after a handful of groups.
//
// The new arrays are filled completely before they replace the old ones, so
// a failure leaves the previous weights in place.
#include <omp.h>

#include <stdexcept>
#include <vector>

#include "../../common/large_arrays.h"
#include "../../common/memory.h"
#include "../../common/parallel.h"
#include "../exponential_weights.h"
#include "edge_data.h"
#include "edge_data_detail.h"

namespace {

using exponential_weights::kNegligibleLog;
using exponential_weights::log_add;
using exponential_weights::relative_mass;

/// Relative running sums of all n groups, both directions, on a team of threads.
void relative_sums_parallel(const int64_t* t, size_t n, double s, double* forward, double* backward) {
    const auto times = [t](size_t g) { return t[g]; };
    const int team = corvane_parallel::team_size(n);
    // bounds[k] is the first group of chunk k; entries from the team size on hold n.
    std::vector<size_t> bounds(static_cast<size_t>(team) + 1, n);
#pragma omp parallel num_threads(team)
    {
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        const size_t me = static_cast<size_t>(omp_get_thread_num());
        size_t begin, end;
        static_chunk(n, threads, me, begin, end);
        bounds[me] = begin;
        exponential_weights::relative_running_sums(times, begin, end, s, forward, backward);
#pragma omp barrier
#pragma omp single
        {
            // Chunk heads forward, last chunk first; chunk tails backward, first chunk first.
            for (size_t k = threads - 1; k-- > 0;) {
                const size_t g = bounds[k], next = bounds[k + 1];
                if (g < next && next < n) {
                    forward[g] = log_add(forward[g], relative_mass(forward[next], t[next], t[g], s, true));
                }
            }
            for (size_t k = 1; k < threads; ++k) {
                const size_t g = bounds[k + 1] - 1, prev = bounds[k] - 1;
                if (bounds[k] < bounds[k + 1] && bounds[k] > 0) {
                    backward[g] = log_add(backward[g], relative_mass(backward[prev], t[prev], t[g], s, false));
                }
            }
        }
        // The rest of the chunk, from its carried end inward, while the carried sum still counts.
        if (end < n && begin < end) {
            for (size_t g = end - 1; g > begin; --g) {
                const double carried = relative_mass(forward[end], t[end], t[g], s, true);
                if (carried < kNegligibleLog) break;
                forward[g] = log_add(forward[g], carried);
            }
        }
        if (begin > 0 && begin < end) {
            for (size_t g = begin; g + 1 < end; ++g) {
                const double carried = relative_mass(backward[begin - 1], t[begin - 1], t[g], s, false);
                if (carried < kNegligibleLog) break;
                backward[g] = log_add(backward[g], carried);
            }
        }
    }
}

}  // namespace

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
    edge_data::detail::require_groups_describe_edges(
        num_edges, num_groups, store->timestamp_group_offsets_size,
        num_groups == 0 || store->timestamp_group_offsets_size != num_groups + 1
            ? 0
            : store->timestamp_group_offsets[num_groups],
        "edge_data::update_temporal_weights_std");

    const int64_t* t = store->unique_timestamps;
    const double s = exponential_weights::scale(t[0], t[num_groups - 1], timescale_bound);

    HostArray<double> forward = large_host_array<double>(num_groups);
    HostArray<double> backward = large_host_array<double>(num_groups);
    relative_sums_parallel(t, num_groups, s, forward.get(), backward.get());

    free_memory(&store->forward_cumulative_weights_exponential, false);
    store->forward_cumulative_weights_exponential = forward.release();
    store->forward_cumulative_weights_exponential_size = num_groups;
    free_memory(&store->backward_cumulative_weights_exponential, false);
    store->backward_cumulative_weights_exponential = backward.release();
    store->backward_cumulative_weights_exponential_size = num_groups;
}

}  // namespace edge_data
