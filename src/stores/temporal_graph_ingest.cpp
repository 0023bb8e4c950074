// Edge batch ingestion on the CPU: sort the batch, merge it in time order
// with the stored edges while applying the sliding time window, then rebuild
// everything derived from the edges.
//
// A batch is all-or-nothing. The new state is built in a scratch graph with
// the same settings (kept old edges and kept new edges, merged, with fresh
// groups, flags, index and weights); only when every step has succeeded are
// its arrays swapped into the graph's sub-stores, whose records stay where
// they are. A failure part-way (an allocation, a library exception) unwinds
// the scratch graph and every scratch buffer and leaves the graph untouched.
// Each new array is written once, in its final place: the merge writes the
// kept edges straight into the scratch graph's arrays, and the commit swaps
// pointers.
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
// the sorted batch, so the merge simply starts after both.
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <execution>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../common/error_handlers.h"
#include "../common/memory.h"
#include "../common/large_arrays.h"
#include "../common/parallel.h"
#include "ingest_steps.h"
#include "temporal_graph.h"

namespace {

using corvane_parallel::static_chunk;
using corvane_parallel::team_size;

constexpr size_t kMaxEdges = static_cast<size_t>(INT_MAX);

// Batches shorter than this are ordered by a comparison sort; radix passes over
// 2048 buckets do not pay off below it.
constexpr size_t kRadixMin = 2048;

#define CORVANE_SWAP_ARRAY(a, b, name) \
    do {                               \
        std::swap((a).name, (b).name); \
        std::swap((a).name##_size, (b).name##_size); \
    } while (0)

/// Exchanges the arrays of two edge stores; the records keep their flags.
void swap_edge_arrays(EdgeDataStore& a, EdgeDataStore& b, bool with_weights) noexcept {
    CORVANE_SWAP_ARRAY(a, b, sources);
    CORVANE_SWAP_ARRAY(a, b, targets);
    CORVANE_SWAP_ARRAY(a, b, timestamps);
    CORVANE_SWAP_ARRAY(a, b, active_node_ids);
    CORVANE_SWAP_ARRAY(a, b, timestamp_group_offsets);
    CORVANE_SWAP_ARRAY(a, b, unique_timestamps);
    if (with_weights) {
        CORVANE_SWAP_ARRAY(a, b, forward_cumulative_weights_exponential);
        CORVANE_SWAP_ARRAY(a, b, backward_cumulative_weights_exponential);
    }
}

/// Exchanges the arrays of two node-edge indexes; the records keep their flags.
void swap_index_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b, bool with_weights) noexcept {
    CORVANE_SWAP_ARRAY(a, b, node_group_outbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_group_inbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_ts_sorted_outbound_indices);
    CORVANE_SWAP_ARRAY(a, b, node_ts_sorted_inbound_indices);
    CORVANE_SWAP_ARRAY(a, b, count_ts_group_per_node_outbound);
    CORVANE_SWAP_ARRAY(a, b, count_ts_group_per_node_inbound);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_outbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_inbound_offsets);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_outbound_timestamps);
    CORVANE_SWAP_ARRAY(a, b, node_ts_group_inbound_timestamps);
    if (with_weights) {
        CORVANE_SWAP_ARRAY(a, b, outbound_forward_cumulative_weights_exponential);
        CORVANE_SWAP_ARRAY(a, b, outbound_backward_cumulative_weights_exponential);
        CORVANE_SWAP_ARRAY(a, b, inbound_backward_cumulative_weights_exponential);
    }
}

#undef CORVANE_SWAP_ARRAY

/// Replaces the three edge arrays of a host store by fresh blocks of n edges.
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

/// Time range of a batch; its node ids are checked on the way.
struct BatchTimes {
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
};

BatchTimes scan_batch(const int* sources, const int* targets, const int64_t* timestamps, size_t n) {
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
    bool negative = false;
#pragma omp parallel for schedule(static) num_threads(team_size(n)) \
    reduction(min : lo) reduction(max : hi) reduction(|| : negative)
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, timestamps[i]);
        hi = std::max(hi, timestamps[i]);
        negative = negative || sources[i] < 0 || targets[i] < 0;
    }
    if (negative) throw std::invalid_argument("Node ids must be non-negative");
    return BatchTimes{lo, hi};
}

/// A batch in timestamp order, equal timestamps in batch order: either radix-sorted
/// words (timestamp - lo above the batch position) or, when a time span and a position
/// do not fit in one word together, positions sorted by a comparison sort.
struct SortedBatch {
    HostArray<uint64_t> words;
    HostArray<uint64_t> scratch;
    const uint64_t* sorted = nullptr;  // words or scratch, whichever holds the result
    int index_bits = 0;
    uint64_t lo = 0;
    HostArray<int> order;              // the comparison-sort form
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
        if (n < kRadixMin) {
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
        size_t lo = d > new_count ? d - new_count : 0;
        size_t hi = std::min(d, old_count);
        while (lo < hi) {
            const size_t i = lo + (hi - lo) / 2;
            // Taking i stored edges is too few when stored edge i belongs before new edge d - i - 1.
            if (old_timestamps[i] <= order.time(d - i - 1)) lo = i + 1; else hi = i;
        }
        return lo;
    }

    /// Drops the edges at or before cutoff from the front of both inputs.
    void drop_until(int64_t cutoff) {
        const size_t old_dropped =
            static_cast<size_t>(std::upper_bound(old_timestamps, old_timestamps + old_count, cutoff) - old_timestamps);
        old_sources += old_dropped;
        old_targets += old_dropped;
        old_timestamps += old_dropped;
        old_count -= old_dropped;
        size_t lo = 0, hi = new_count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (order.time(mid) <= cutoff) lo = mid + 1; else hi = mid;
        }
        order.skip(lo);
        new_count -= lo;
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
        for (size_t d = begin; d < end; ++d) {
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
int merge_into(EdgeDataStore* store, const EdgeDataStore* old, size_t old_count, const int* sources,
               const int* targets, Order order, size_t count, bool windowed, int64_t cutoff) {
    MergeInputs<Order> in{old->sources, old->targets, old->timestamps, old_count, sources, targets, order, count};
    if (windowed) in.drop_until(cutoff);
    HostArray<int> merged_sources, merged_targets;
    HostArray<int64_t> merged_timestamps;
    const int largest = merge_edges(in, merged_sources, merged_targets, merged_timestamps);
    commit_edge_arrays(store, merged_sources, merged_targets, merged_timestamps, in.old_count + in.new_count);
    return largest;
}

/// Sorts the batch and merges it with the first old_count edges of `old` into `store`.
int sort_and_merge_into(EdgeDataStore* store, const EdgeDataStore* old, size_t old_count, const int* sources,
                        const int* targets, const int64_t* timestamps, size_t count, BatchTimes times,
                        bool windowed, int64_t cutoff) {
    const SortedBatch batch = sort_batch(timestamps, count, times);
    if (batch.sorted) {
        const PackedOrder order{batch.sorted, batch.index_bits, (uint64_t{1} << batch.index_bits) - 1, batch.lo};
        return merge_into(store, old, old_count, sources, targets, order, count, windowed, cutoff);
    }
    return merge_into(store, old, old_count, sources, targets, PositionOrder{batch.order.get(), timestamps}, count,
                      windowed, cutoff);
}

/// Node flags (active_node_ids_size ids) from the rebuilt index: an id is active when
/// it has a slot on either side, that is when it occurs in some edge.
void fill_flags_from_index(EdgeDataStore* store, const NodeEdgeIndexStore* index) {
    const size_t num_nodes = store->active_node_ids_size;
    int* flags = store->active_node_ids;
    const size_t* out = index->node_group_outbound_offsets;
    const size_t* in =
        index->node_group_inbound_offsets_size == num_nodes + 1 ? index->node_group_inbound_offsets : nullptr;
#pragma omp parallel for schedule(static) num_threads(team_size(num_nodes))
    for (size_t v = 0; v < num_nodes; ++v) {
        flags[v] = (out[v + 1] != out[v] || (in && in[v + 1] != in[v])) ? 1 : 0;
    }
}

}  // namespace

namespace temporal_graph {

void add_multiple_edges_std(TemporalGraphStore* graph, const int* sources, const int* targets,
                            const int64_t* timestamps, size_t num_new_edges) {
    if (num_new_edges == 0) return;
    if (graph->use_gpu) throw std::invalid_argument("add_multiple_edges_std needs a graph in host memory");
    if (!graph->edge_data || !graph->node_edge_index) {
        throw std::invalid_argument("add_multiple_edges_std needs a graph with its edge store and index");
    }
    if (!sources || !targets || !timestamps) throw std::invalid_argument("Edge arrays must not be null");
    const EdgeDataStore* old = graph->edge_data;
    const size_t start_idx = edge_data::size(old);
    if (num_new_edges > kMaxEdges - start_idx) {
        throw std::invalid_argument("A graph holds at most 2147483647 edges; the batch does not fit");
    }
    const BatchTimes times = scan_batch(sources, targets, timestamps, num_new_edges);
    const int64_t latest = std::max(graph->latest_timestamp, times.hi);

    // The new state is built apart from the graph and swapped in at the end.
    TemporalGraphStore next(graph->is_directed, false, graph->max_time_capacity,
                            graph->enable_weight_computation, graph->timescale_bound);
    next.latest_timestamp = latest;

    // Merge and window: the kept edges, in time order, straight into the new edge arrays.
    const bool windowed = next.max_time_capacity > 0;
    // latest >= 0 and the capacity >= 1, so the difference cannot overflow.
    const int64_t cutoff = windowed ? latest - next.max_time_capacity : 0;
    EdgeDataStore* edges = next.edge_data;
    const int largest = sort_and_merge_into(edges, old, start_idx, sources, targets, timestamps, num_new_edges,
                                            times, windowed, cutoff);

    // Groups; the index over the node ids 0 .. largest; the node flags read off the index.
    edge_data::detail::update_timestamp_groups_only_std(edges);
    {
        HostArray<int> flags = large_host_array<int>(static_cast<size_t>(largest + 1));
        edges->active_node_ids_size = flags.size();
        edges->active_node_ids = flags.release();
    }
    node_edge_index::detail::rebuild_valid_std(next.node_edge_index, edges, next.is_directed);
    fill_flags_from_index(edges, next.node_edge_index);
    if (next.enable_weight_computation) {
        edge_data::update_temporal_weights_std(edges, next.timescale_bound);
        node_edge_index::update_temporal_weights_std(next.node_edge_index, edges, next.timescale_bound);
    }

    // Commit. Without weight computation the graph keeps the weight arrays it had.
    swap_edge_arrays(*graph->edge_data, *edges, next.enable_weight_computation);
    swap_index_arrays(*graph->node_edge_index, *next.node_edge_index, next.enable_weight_computation);
    graph->latest_timestamp = latest;
    // `next` now holds the previous arrays and releases them.
}

void sort_and_merge_edges_std(TemporalGraphStore* graph, size_t start_idx) {
    EdgeDataStore* store = graph->edge_data;
    const size_t n = edge_data::size(store);
    if (start_idx > n) throw std::invalid_argument("sort_and_merge_edges: start_idx exceeds the edge count");
    if (start_idx == n) return;
    if (n > kMaxEdges) throw std::invalid_argument("A graph holds at most 2147483647 edges");

    // The tail [start_idx, n) is the batch; it is ordered and merged with the sorted head.
    const size_t tail = n - start_idx;
    const int64_t* tail_timestamps = store->timestamps + start_idx;
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
#pragma omp parallel for schedule(static) num_threads(team_size(tail)) reduction(min : lo) reduction(max : hi)
    for (size_t i = 0; i < tail; ++i) {
        lo = std::min(lo, tail_timestamps[i]);
        hi = std::max(hi, tail_timestamps[i]);
    }
    sort_and_merge_into(store, store, start_idx, store->sources + start_idx, store->targets + start_idx,
                        tail_timestamps, tail, BatchTimes{lo, hi}, false, 0);
}

void delete_old_edges_std(TemporalGraphStore* graph) {
    EdgeDataStore* store = graph->edge_data;
    const size_t n = edge_data::size(store);
    if (graph->max_time_capacity < 1 || n == 0) return;

    // latest_timestamp >= 0 and the capacity >= 1, so the difference cannot overflow.
    const int64_t cutoff = graph->latest_timestamp - graph->max_time_capacity;
    const size_t k = static_cast<size_t>(std::upper_bound(store->timestamps, store->timestamps + n, cutoff) -
                                         store->timestamps);
    if (k == 0) return;
    if (k == n) {
        // Every edge goes: the blocks stay, the counts become 0.
        edge_data::set_size(store, 0);
        return;
    }
    const size_t kept = n - k;
    HostArray<int> kept_sources = large_host_array<int>(kept);
    HostArray<int> kept_targets = large_host_array<int>(kept);
    HostArray<int64_t> kept_timestamps = large_host_array<int64_t>(kept);
    int* ks = kept_sources.get();
    int* kt = kept_targets.get();
    int64_t* kts = kept_timestamps.get();
#pragma omp parallel for schedule(static) num_threads(team_size(kept))
    for (size_t i = 0; i < kept; ++i) {
        ks[i] = store->sources[k + i];
        kt[i] = store->targets[k + i];
        kts[i] = store->timestamps[k + i];
    }
    commit_edge_arrays(store, kept_sources, kept_targets, kept_timestamps, kept);
}

}  // namespace temporal_graph
