// Device algorithms of the edge store, each written once over a thrust
// execution policy: edge_data.cu runs them with thrust::device on a GPU store,
// the host-backend tests with thrust::cpp::par on a host store, and compare
// them with the CPU forms.
//
//  - populate_active_nodes: the node flags, one int per id 0 .. largest id,
//    from the smallest and largest id (one reduction each over the sources and
//    the targets) and a marker run over both arrays.
//  - update_timestamp_groups: group-start flags by a transform over
//    neighbouring timestamps, the group count by a sum, the offsets and the
//    unique timestamps by copy-if; then the node flags again.
//  - update_temporal_weights: the relative log running sums of the CPU form
//    (exponential_weights.h) by two scans.
//
// The weight recurrence R[g] = log(1 + exp(R[neighbour] - gap * s)) is the
// application of the map x -> log(1 + exp(x - gap * s)), i.e. in linear
// terms the affine map S -> 1 + a S with a = exp(-gap * s). Affine maps
// compose associatively, so the running sums are an inclusive scan of maps;
// a map is kept in logs (log a, log b for S -> b + a S) and applied to S = 0
// (the first group of the running sum has only its own weight), so the entry
// is the composed log b. Everything stays in logs: no overflow, no underflow
// to 0, whatever the span of the timeline. Run serially the scan performs the
// very operations of the CPU's serial recurrence.
//
// Every new array is complete before it replaces the store's: a failure
// part-way leaves the store as it was. Without edges the groups, the node
// flags and the weights are released, as in the CPU forms.
#ifndef CORVANE_STORES_EDGE_DATA_EDGE_DATA_DEVICE_H
#define CORVANE_STORES_EDGE_DATA_EDGE_DATA_DEVICE_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include <thrust/copy.h>
#include <thrust/fill.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/iterator/reverse_iterator.h>
#include <thrust/iterator/transform_iterator.h>
#include <thrust/reduce.h>
#include <thrust/scan.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>

#include "../../common/device_algorithms.h"
#include "../../common/macros.h"
#include "../device_arrays.h"
#include "../exponential_weights.h"
#include "edge_data.h"
#include "edge_data_detail.h"

namespace edge_data::device {

// ---- element functions ----------------------------------------------------------

/// Smallest and largest node id of a set of edges.
struct IdRange {
    int lo;
    int hi;
};

/// One id as a range of its own.
struct IdAsRange {
    HOST_DEVICE IdRange operator()(int id) const { return IdRange{id, id}; }
};

/// Union of two id ranges.
struct MergeIdRanges {
    HOST_DEVICE IdRange operator()(const IdRange& a, const IdRange& b) const {
        return IdRange{a.lo < b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi};
    }
};

/// Node marker: sets the flag of one id.
struct MarkNode {
    int* flags;
    HOST_DEVICE void operator()(int id) const { flags[id] = 1; }
};

/// Change test of two neighbouring timestamps: 1 where a group starts.
struct TimestampChanges {
    HOST_DEVICE int operator()(int64_t current, int64_t previous) const { return current != previous ? 1 : 0; }
};

/// Selection test of a flag.
struct IsSet {
    HOST_DEVICE bool operator()(int flag) const { return flag == 1; }
};

/// The map S -> b + a S in logs.
struct LogAffine {
    double log_a;
    double log_b;
};

/// The map of group g of a running sum: S -> 1 + exp(-gap * s) S, where gap is the time
/// to the group next further into the sum (the next later group forward, the previous
/// one backward). Steps are numbered in scan order: forward scans run from the last group.
struct GroupStep {
    const int64_t* times;
    size_t num_groups;
    double s;
    bool forward;

    HOST_DEVICE LogAffine operator()(size_t step) const {
        if (step == 0) return LogAffine{0.0, 0.0};  // the first group of the sum: its own weight
        const size_t g = forward ? num_groups - 1 - step : step;
        const int64_t t = times[g];
        const int64_t neighbour = forward ? times[g + 1] : times[g - 1];
        const double gap = forward ? exponential_weights::time_distance(t, neighbour)
                                   : exponential_weights::time_distance(neighbour, t);
        return LogAffine{-gap * s, 0.0};
    }
};

/// Composition in scan order: `later` applied after the maps `earlier` combines.
struct ComposeSteps {
    HOST_DEVICE LogAffine operator()(const LogAffine& earlier, const LogAffine& later) const {
        return LogAffine{later.log_a + earlier.log_a,
                         exponential_weights::log_add(later.log_b, later.log_a + earlier.log_b)};
    }
};

/// The running sum of a composed map: its value at S = 0, in logs.
struct RunningSum {
    HOST_DEVICE double operator()(const LogAffine& map) const { return map.log_b; }
};

// ---- node flags -------------------------------------------------------------------

/// New node flags for the n > 0 stored edges: (largest id + 1) ints, 1 where an id
/// occurs. Negative ids are refused before anything is allocated.
template <typename Policy>
StoreArray<int> build_node_flags(Policy&& policy, const EdgeDataStore* store, size_t& count) {
    const size_t n = store->timestamps_size;
    const IdRange none{INT_MAX, INT_MIN};
    const IdRange sources =
        thrust::transform_reduce(policy, store->sources, store->sources + n, IdAsRange{}, none, MergeIdRanges{});
    DEVICE_STEP_CHECK("After thrust reduce sources in populate_active_nodes_cuda");
    const IdRange targets =
        thrust::transform_reduce(policy, store->targets, store->targets + n, IdAsRange{}, none, MergeIdRanges{});
    DEVICE_STEP_CHECK("After thrust reduce targets in populate_active_nodes_cuda");
    const IdRange ids = MergeIdRanges{}(sources, targets);
    edge_data::detail::require_non_negative_node_ids(ids.lo);

    count = edge_data::detail::node_id_count(ids.hi);
    StoreArray<int> flags = new_store_array<int>(count, store->use_gpu);
    fill_memory(flags.get(), count, 0, store->use_gpu);
    thrust::for_each(policy, store->sources, store->sources + n, MarkNode{flags.get()});
    DEVICE_STEP_CHECK("After thrust for_each sources in populate_active_nodes_cuda");
    thrust::for_each(policy, store->targets, store->targets + n, MarkNode{flags.get()});
    DEVICE_STEP_CHECK("After thrust for_each targets in populate_active_nodes_cuda");
    return flags;
}

/// Rebuilds the node flags; without edges they are released.
template <typename Policy>
void populate_active_nodes(Policy&& policy, EdgeDataStore* store) {
    if (store->timestamps_size == 0) {
        release_store_array(store->active_node_ids, store->active_node_ids_size, store->use_gpu);
        return;
    }
    size_t count = 0;
    StoreArray<int> flags = build_node_flags(policy, store, count);
    flags.commit_to(store->active_node_ids, store->active_node_ids_size, count);
}

// ---- timestamp groups -------------------------------------------------------------

/// Rebuilds the timestamp groups and then the node flags; without edges both are released.
template <typename Policy>
void update_timestamp_groups(Policy&& policy, EdgeDataStore* store) {
    const bool use_gpu = store->use_gpu;
    const size_t n = store->timestamps_size;
    if (n == 0) {
        release_store_array(store->timestamp_group_offsets, store->timestamp_group_offsets_size, use_gpu);
        release_store_array(store->unique_timestamps, store->unique_timestamps_size, use_gpu);
        release_store_array(store->active_node_ids, store->active_node_ids_size, use_gpu);
        return;
    }
    edge_data::detail::require_edge_count_fits(n);
    const int64_t* timestamps = store->timestamps;

    STORE_SCRATCH(int, d_flags, n, use_gpu, cudaMalloc(&d_flags, n * sizeof(int)));
    thrust::transform(policy, timestamps + 1, timestamps + n, timestamps, d_flags + 1, TimestampChanges{});
    DEVICE_STEP_CHECK("After thrust transform in update_timestamp_groups_cuda");
    thrust::fill_n(policy, d_flags, 1, 1);
    DEVICE_STEP_CHECK("After thrust fill_n in update_timestamp_groups_cuda");
    const size_t num_groups = static_cast<size_t>(thrust::reduce(policy, d_flags, d_flags + n, 0));
    DEVICE_STEP_CHECK("After thrust reduce in update_timestamp_groups_cuda");

    StoreArray<size_t> offsets = new_store_array<size_t>(num_groups + 1, use_gpu);
    StoreArray<int64_t> unique = new_store_array<int64_t>(num_groups, use_gpu);
    thrust::copy_if(policy, thrust::counting_iterator<size_t>(0), thrust::counting_iterator<size_t>(n), d_flags,
                    offsets.get(), IsSet{});
    DEVICE_STEP_CHECK("After thrust copy_if group boundaries in update_timestamp_groups_cuda");
    thrust::fill_n(policy, offsets.get() + num_groups, 1, n);
    DEVICE_STEP_CHECK("After thrust fill_n final offset in update_timestamp_groups_cuda");
    thrust::copy_if(policy, timestamps, timestamps + n, d_flags, unique.get(), IsSet{});
    DEVICE_STEP_CHECK("After thrust copy_if unique timestamps in update_timestamp_groups_cuda");
    STORE_SCRATCH_FREE(d_flags, use_gpu, cudaFree(d_flags));

    size_t count = 0;
    StoreArray<int> flags = build_node_flags(policy, store, count);
    offsets.commit_to(store->timestamp_group_offsets, store->timestamp_group_offsets_size, num_groups + 1);
    unique.commit_to(store->unique_timestamps, store->unique_timestamps_size, num_groups);
    flags.commit_to(store->active_node_ids, store->active_node_ids_size, count);
}

// ---- weights ----------------------------------------------------------------------

/// One direction's relative log running sums over the groups of `times` into `out`.
template <typename Policy>
void relative_running_sums(Policy&& policy, const int64_t* times, size_t num_groups, double s, bool forward,
                           double* out, LogAffine* maps) {
    const auto steps =
        thrust::make_transform_iterator(thrust::counting_iterator<size_t>(0), GroupStep{times, num_groups, s, forward});
    thrust::inclusive_scan(policy, steps, steps + num_groups, maps, ComposeSteps{});
    if (forward) {
        DEVICE_STEP_CHECK("After thrust inclusive_scan forward weights in update_temporal_weights_cuda");
        // Step j is group num_groups - 1 - j.
        thrust::transform(policy, maps, maps + num_groups, thrust::make_reverse_iterator(out + num_groups),
                          RunningSum{});
        DEVICE_STEP_CHECK("After thrust transform forward weights in update_temporal_weights_cuda");
    } else {
        DEVICE_STEP_CHECK("After thrust inclusive_scan backward weights in update_temporal_weights_cuda");
        thrust::transform(policy, maps, maps + num_groups, out, RunningSum{});
        DEVICE_STEP_CHECK("After thrust transform backward weights in update_temporal_weights_cuda");
    }
}

/// Graph-wide weights of the timestamp groups in the layout of the CPU form.
template <typename Policy>
void update_temporal_weights(Policy&& policy, EdgeDataStore* store, double timescale_bound) {
    const bool use_gpu = store->use_gpu;
    const size_t num_edges = store->timestamps_size;
    if (num_edges == 0) {
        release_store_array(store->forward_cumulative_weights_exponential,
                            store->forward_cumulative_weights_exponential_size, use_gpu);
        release_store_array(store->backward_cumulative_weights_exponential,
                            store->backward_cumulative_weights_exponential_size, use_gpu);
        return;
    }
    const size_t num_groups = store->unique_timestamps_size;
    const bool sized = num_groups != 0 && store->timestamp_group_offsets_size == num_groups + 1;
    edge_data::detail::require_groups_describe_edges(
        num_edges, num_groups, store->timestamp_group_offsets_size,
        sized ? value_to_host(store->timestamp_group_offsets, num_groups, use_gpu) : 0,
        "edge_data::update_temporal_weights_cuda");

    const int64_t* times = store->unique_timestamps;
    const double s = exponential_weights::scale(value_to_host(times, 0, use_gpu),
                                                value_to_host(times, num_groups - 1, use_gpu), timescale_bound);
    StoreArray<double> forward = new_store_array<double>(num_groups, use_gpu);
    StoreArray<double> backward = new_store_array<double>(num_groups, use_gpu);
    StoreArray<LogAffine> maps = new_store_array<LogAffine>(num_groups, use_gpu);
    relative_running_sums(policy, times, num_groups, s, true, forward.get(), maps.get());
    relative_running_sums(policy, times, num_groups, s, false, backward.get(), maps.get());

    forward.commit_to(store->forward_cumulative_weights_exponential, store->forward_cumulative_weights_exponential_size,
                      num_groups);
    backward.commit_to(store->backward_cumulative_weights_exponential,
                       store->backward_cumulative_weights_exponential_size, num_groups);
}

}  // namespace edge_data::device

#endif  // CORVANE_STORES_EDGE_DATA_EDGE_DATA_DEVICE_H
