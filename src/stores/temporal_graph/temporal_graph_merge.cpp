// Sort and merge of an edge batch into the stored edges, CPU form.
//
// Order of equal timestamps: the new edges are sorted stably, so equal
// timestamps inside one batch keep their batch order, and the merge puts
// stored edges before new ones with the same timestamp.
//
// The batch is sorted by a parallel LSD radix sort of 64-bit words holding
// (timestamp - smallest batch timestamp) above the batch position, over the
// timestamp bits only: stable, linear, and the span of real timestamps needs
// two or three passes. A batch whose time span and position do not fit in one
// word together is sorted by the library's parallel stable sort instead; both
// give the same order. The merge splits its output into one contiguous range
// per thread and finds where each range starts in both inputs by a binary
// search over the merge path, so every thread merges its range on its own.
// The window drops the edges at or before the cutoff; in a merged sequence
// these form a prefix, made of a prefix of the stored edges and a prefix of
// the sorted batch, so the merge simply starts after both. Each merged array
// is written once, in its final place.
#include "temporal_graph_merge.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <execution>
#include <stdexcept>
#include <vector>

#include "../../common/large_arrays.h"
#include "../../common/memory.h"
#include "../../common/parallel.h"
#include "../../common/search.h"
#include "../edge_data/edge_data_detail.h"

namespace {

using corvane_parallel::static_chunk;
using corvane_parallel::team_size;
using temporal_graph::detail::BatchTimes;

// Batches shorter than this are ordered by a comparison sort; radix passes over
// 2048 buckets do not pay off below it.
constexpr size_t kRadixMin = 2048;

/// A batch in timestamp order, equal timestamps in batch order: either radix-sorted
/// words (timestamp - lo above the batch position) or, when a time span and a position
/// do not fit in one word together, positions sorted by a comparison sort.
struct SortedBatch {
    HostArray<uint64_t> words;
    HostArray<uint64_t> scratch;
    const uint64_t* sorted = nullptr;  // words or scratch, whichever holds the result
    int index_bits = 0;
    uint64_t lo = 0;
    HostArray<int> order;  // the comparison-sort form
};

/// Position and timestamp of the j-th edge of a radix-sorted batch.
struct PackedOrder {
    const uint64_t* sorted;
    int index_bits;
    uint64_t index_mask;
    uint64_t lo;
    size_t position(size_t j) const { return static_cast<size_t>(sorted[j] & index_mask); }
    int64_t time(size_t j) const { return static_cast<int64_t>(lo + (sorted[j] >> index_bits)); }
    void skip(size_t k) { sorted += k; }
};

/// Position and timestamp of the j-th edge of a batch ordered by a position array.
struct PositionOrder {
    const int* order;
    const int64_t* timestamps;
    size_t position(size_t j) const { return static_cast<size_t>(order[j]); }
    int64_t time(size_t j) const { return timestamps[order[j]]; }
    void skip(size_t k) { order += k; }
};

SortedBatch sort_batch(const int64_t* timestamps, size_t n, BatchTimes times) {
    SortedBatch batch;
    const int key_bits = corvane_parallel::bit_width(static_cast<uint64_t>(times.hi) - static_cast<uint64_t>(times.lo));
    const int index_bits = std::max(1, corvane_parallel::bit_width(n > 0 ? n - 1 : 0));
    if (n < kRadixMin || key_bits + index_bits > 64) {
        batch.order = large_host_array<int>(n);
        int* o = batch.order.get();
#pragma omp parallel for schedule(static) num_threads(team_size(n))
        for (size_t i = 0; i < n; ++i) o[i] = static_cast<int>(i);
        const auto by_time = [timestamps](int a, int b) { return timestamps[a] < timestamps[b]; };
        // TBB runs the parallel sort and does not survive a fork (common/parallel.h).
        if (n < kRadixMin || corvane_parallel::in_forked_child()) {
            std::stable_sort(o, o + n, by_time);
        } else {
            std::stable_sort(std::execution::par, o, o + n, by_time);
        }
        return batch;
    }
    batch.words = large_host_array<uint64_t>(n);
    batch.scratch = large_host_array<uint64_t>(n);
    batch.index_bits = index_bits;
    batch.lo = static_cast<uint64_t>(times.lo);
    std::vector<size_t> counts(static_cast<size_t>(team_size(n)) << 11);
    uint64_t* w = batch.words.get();
    const uint64_t lo = batch.lo;
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) w[i] = ((static_cast<uint64_t>(timestamps[i]) - lo) << index_bits) | i;
    batch.sorted =
        corvane_parallel::radix_sort_bits(w, batch.scratch.get(), n, index_bits, index_bits + key_bits, counts);
    return batch;
}

/// Stored edges old_*[0, old_count) (in time order) and new edges new_*[position(j)]
/// for j in [0, new_count) (in time order).
template <typename Order>
struct MergeInputs {
    const int* old_sources;
    const int* old_targets;
    const int64_t* old_timestamps;
    size_t old_count;
    const int* new_sources;
    const int* new_targets;
    Order order;
    size_t new_count;

    /// Number of stored edges among the first d merged edges. A stored edge goes
    /// before a new one unless the new one is strictly earlier.
    size_t old_before(size_t d) const {
        // Taking i stored edges is too few when stored edge i belongs before new edge d - i - 1.
        return partition_point_index(d > new_count ? d - new_count : 0, std::min(d, old_count),
                                     [&](size_t i) { return old_timestamps[i] <= order.time(d - i - 1); });
    }

    /// Drops the edges at or before cutoff from the front of both inputs.
    void drop_until(int64_t cutoff) {
        const size_t old_dropped = upper_bound_index(old_timestamps, 0, old_count, cutoff);
        old_sources += old_dropped;
        old_targets += old_dropped;
        old_timestamps += old_dropped;
        old_count -= old_dropped;
        const size_t new_dropped =
            partition_point_index(0, new_count, [&](size_t j) { return order.time(j) <= cutoff; });
        order.skip(new_dropped);
        new_count -= new_dropped;
    }
};

/// The merged edges in fresh arrays, each written once by the thread that owns its
/// range; returns the largest node id among them (-1 without edges).
template <typename Order>
int merge_edges(const MergeInputs<Order>& in, HostArray<int>& sources, HostArray<int>& targets,
                HostArray<int64_t>& timestamps) {
    const size_t n = in.old_count + in.new_count;
    sources = large_host_array<int>(n);
    targets = large_host_array<int>(n);
    timestamps = large_host_array<int64_t>(n);
    int* s = sources.get();
    int* t = targets.get();
    int64_t* ts = timestamps.get();
    int largest = -1;
#pragma omp parallel num_threads(team_size(n)) reduction(max : largest)
    {
        size_t begin, end;
        static_chunk(n, omp_get_num_threads(), omp_get_thread_num(), begin, end);
        size_t i = in.old_before(begin);
        size_t j = begin - i;
        const size_t i_end = in.old_before(end);
        const size_t j_end = end - i_end;
        size_t d = begin;
        // Stored edges that all go before the next new one (the whole range, when the
        // batch continues the timeline) are copied as one block.
        if (i < i_end && (j >= j_end || in.old_timestamps[i_end - 1] <= in.order.time(j))) {
            const size_t k = i_end - i;
            std::memcpy(s + d, in.old_sources + i, k * sizeof(int));
            std::memcpy(t + d, in.old_targets + i, k * sizeof(int));
            std::memcpy(ts + d, in.old_timestamps + i, k * sizeof(int64_t));
            int block_largest = -1;
            for (size_t q = d; q < d + k; ++q) block_largest = std::max(block_largest, std::max(s[q], t[q]));
            largest = std::max(largest, block_largest);
            d += k;
            i = i_end;
        }
        for (; d < end; ++d) {
            if (j >= j_end || (i < i_end && in.old_timestamps[i] <= in.order.time(j))) {
                s[d] = in.old_sources[i];
                t[d] = in.old_targets[i];
                ts[d] = in.old_timestamps[i];
                ++i;
            } else {
                const size_t p = in.order.position(j);
                s[d] = in.new_sources[p];
                t[d] = in.new_targets[p];
                ts[d] = in.order.time(j);
                ++j;
            }
            largest = std::max(largest, std::max(s[d], t[d]));
        }
    }
    return largest;
}

/// Merges the batch, taken in the order `order`, with the first old_count edges of
/// `old` into `store` (whose edge arrays are replaced), dropping the edges at or
/// before cutoff when `windowed`; returns the largest node id kept (-1 without edges).
template <typename Order>
int merge_into(EdgeDataStore* store, const EdgeDataStore* old, size_t old_count, const int* sources, const int* targets,
               Order order, size_t count, bool windowed, int64_t cutoff) {
    MergeInputs<Order> in{old->sources, old->targets, old->timestamps, old_count, sources, targets, order, count};
    if (windowed) in.drop_until(cutoff);
    HostArray<int> merged_sources, merged_targets;
    HostArray<int64_t> merged_timestamps;
    const int largest = merge_edges(in, merged_sources, merged_targets, merged_timestamps);
    temporal_graph::detail::commit_edge_arrays(store, merged_sources, merged_targets, merged_timestamps,
                                               in.old_count + in.new_count);
    return largest;
}

/// Writes the batch, taken in the order `order`, at s, t and ts; returns its largest node id.
template <typename Order>
int write_in_order(const int* sources, const int* targets, Order order, size_t count, int* s, int* t, int64_t* ts) {
    int largest = -1;
#pragma omp parallel for schedule(static) num_threads(team_size(count)) reduction(max : largest)
    for (size_t j = 0; j < count; ++j) {
        const size_t p = order.position(j);
        s[j] = sources[p];
        t[j] = targets[p];
        ts[j] = order.time(j);
        largest = std::max(largest, std::max(s[j], t[j]));
    }
    return largest;
}

}  // namespace

namespace temporal_graph::detail {

bool edge_arrays_have_room(const EdgeDataStore* store, size_t n, size_t count) noexcept {
    if (count > SIZE_MAX / sizeof(int64_t) - n) return false;
    const size_t total = n + count;
    return host_block_capacity(store->sources) >= total * sizeof(int) &&
           host_block_capacity(store->targets) >= total * sizeof(int) &&
           host_block_capacity(store->timestamps) >= total * sizeof(int64_t);
}

int sort_into_room(EdgeDataStore* store, size_t n, const int* sources, const int* targets, const int64_t* timestamps,
                   size_t count, BatchTimes times) {
    const SortedBatch batch = sort_batch(timestamps, count, times);
    int* s = store->sources + n;
    int* t = store->targets + n;
    int64_t* ts = store->timestamps + n;
    if (batch.sorted) {
        const PackedOrder order{batch.sorted, batch.index_bits, (uint64_t{1} << batch.index_bits) - 1, batch.lo};
        return write_in_order(sources, targets, order, count, s, t, ts);
    }
    return write_in_order(sources, targets, PositionOrder{batch.order.get(), timestamps}, count, s, t, ts);
}

BatchTimes scan_batch(const int* sources, const int* targets, const int64_t* timestamps, size_t n) {
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
    bool negative = false;
#pragma omp parallel for schedule(static) num_threads(team_size(n)) reduction(min                   \
                                                                              : lo) reduction(max   \
                                                                                              : hi) \
    reduction(||                                                                                    \
              : negative)
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, timestamps[i]);
        hi = std::max(hi, timestamps[i]);
        negative = negative || sources[i] < 0 || targets[i] < 0;
    }
    edge_data::detail::require_non_negative_node_ids(negative ? -1 : 0);
    return BatchTimes{lo, hi};
}

void commit_edge_arrays(EdgeDataStore* store, HostArray<int>& sources, HostArray<int>& targets,
                        HostArray<int64_t>& timestamps, size_t n) noexcept {
    free_memory(&store->sources, false);
    free_memory(&store->targets, false);
    free_memory(&store->timestamps, false);
    store->sources = sources.release();
    store->targets = targets.release();
    store->timestamps = timestamps.release();
    edge_data::set_size(store, n);
}

int sort_and_merge_into(EdgeDataStore* store, const EdgeDataStore* old, size_t old_count, const int* sources,
                        const int* targets, const int64_t* timestamps, size_t count, BatchTimes times, bool windowed,
                        int64_t cutoff) {
    const SortedBatch batch = sort_batch(timestamps, count, times);
    if (batch.sorted) {
        const PackedOrder order{batch.sorted, batch.index_bits, (uint64_t{1} << batch.index_bits) - 1, batch.lo};
        return merge_into(store, old, old_count, sources, targets, order, count, windowed, cutoff);
    }
    return merge_into(store, old, old_count, sources, targets, PositionOrder{batch.order.get(), timestamps}, count,
                      windowed, cutoff);
}

}  // namespace temporal_graph::detail
