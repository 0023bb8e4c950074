// Edge store operations on the host: record lifetime, appending, sizes, the
// edge list, the device copy, and the CPU rebuilds of the node flags and the
// timestamp groups.
//
// Rebuilds are all-or-nothing: every new array is built in a HostArray first
// and only swapped into the record once nothing can fail any more, so an
// allocation failure leaves the store exactly as it was.
//
// Parallel loops (from corvane_parallel::kParallelGrain items on) split an
// index range into contiguous static chunks: with n items and T threads each
// thread takes n / T, the first n % T one more.
#include "edge_data.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../../common/backend.h"
#include "../../common/device_copy.h"
#include "../../common/large_arrays.h"
#include "../../common/memory.h"
#include "../../common/parallel.h"
#include "../../common/relaxed_access.h"
#include "edge_data_detail.h"

namespace {

using corvane_parallel::team_size;

/// Atomically raises `shared` to at least `value` (compare-and-swap loop).
inline void atomic_max(std::atomic<int>& shared, int value) {
    int seen = shared.load(std::memory_order_relaxed);
    while (value > seen && !shared.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

/// Atomically lowers `shared` to at most `value`.
inline void atomic_min(std::atomic<int>& shared, int value) {
    int seen = shared.load(std::memory_order_relaxed);
    while (value < seen && !shared.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

/// New node-flag array for the stored edges: (largest id + 1) ints, 1 where an
/// id occurs as a source or target. Requires at least one edge. A negative id
/// would index out of range; it is refused before anything is written.
HostArray<int> build_active_node_flags(const EdgeDataStore* store) {
    const size_t n = store->timestamps_size;
    const int* sources = store->sources;
    const int* targets = store->targets;

    std::atomic<int> largest{-1};
    std::atomic<int> smallest{INT_MAX};
#pragma omp parallel num_threads(team_size(n))
    {
        int local_max = INT_MIN;
        int local_min = INT_MAX;
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < n; ++i) {
            local_max = std::max(local_max, std::max(sources[i], targets[i]));
            local_min = std::min(local_min, std::min(sources[i], targets[i]));
        }
        atomic_max(largest, local_max);
        atomic_min(smallest, local_min);
    }
    edge_data::detail::require_non_negative_node_ids(smallest.load());

    const size_t count = edge_data::detail::node_id_count(largest.load());
    HostArray<int> flags = large_host_array<int>(count);
    int* f = flags.get();
#pragma omp parallel for schedule(static) num_threads(team_size(count))
    for (size_t i = 0; i < count; ++i) {
        f[i] = 0;
    }
    // Several threads may store 1 into one flag, so flags are read and written by
    // relaxed atomic accesses (plain moves on the hardware). A flag already set is
    // left unwritten, so that threads do not keep taking each other's cache lines
    // for stores that change nothing.
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) {
        if (!load_relaxed(&f[sources[i]])) store_relaxed(&f[sources[i]], 1);
        if (!load_relaxed(&f[targets[i]])) store_relaxed(&f[targets[i]], 1);
    }
    return flags;
}

/// Replaces the store's flag array by `flags` (empty flags release it).
void commit_active_node_flags(EdgeDataStore* store, HostArray<int>&& flags) noexcept {
    free_memory(&store->active_node_ids, false);
    store->active_node_ids_size = flags.size();
    store->active_node_ids = flags.release();
}

/// Group offsets (G + 1) and unique timestamps (G) of a non-empty store, in new arrays.
void build_timestamp_groups(const EdgeDataStore* store, HostArray<size_t>& offsets, HostArray<int64_t>& unique) {
    const size_t n = store->timestamps_size;
    edge_data::detail::require_edge_count_fits(n);
    const int64_t* ts = store->timestamps;

    // Two passes over P contiguous chunks: count the group starts of each chunk,
    // then, from the running totals, write each chunk's starts in place. The
    // chunks are fixed before the first pass, so both passes agree whatever
    // team OpenMP hands out.
    const int team = corvane_parallel::team_size(n);
    const size_t chunks = static_cast<size_t>(team);
    std::vector<size_t> before(chunks + 1, 0);
#pragma omp parallel for schedule(static, 1) num_threads(team)
    for (size_t c = 0; c < chunks; ++c) {
        size_t begin, end;
        static_chunk(n, chunks, c, begin, end);
        size_t count = 0;
        for (size_t i = begin; i < end; ++i) count += (i == 0 || ts[i] != ts[i - 1]) ? 1 : 0;
        before[c + 1] = count;
    }
    for (size_t c = 0; c < chunks; ++c) before[c + 1] += before[c];

    const size_t groups = before[chunks];
    offsets = large_host_array<size_t>(groups + 1);
    unique = large_host_array<int64_t>(groups);
    size_t* off = offsets.get();
    int64_t* uniq = unique.get();
#pragma omp parallel for schedule(static, 1) num_threads(team)
    for (size_t c = 0; c < chunks; ++c) {
        size_t begin, end;
        static_chunk(n, chunks, c, begin, end);
        size_t g = before[c];
        for (size_t i = begin; i < end; ++i) {
            if (i == 0 || ts[i] != ts[i - 1]) {
                off[g] = i;
                uniq[g] = ts[i];
                ++g;
            }
        }
    }
    off[groups] = n;
}

void commit_timestamp_groups(EdgeDataStore* store, HostArray<size_t>& offsets, HostArray<int64_t>& unique) noexcept {
    free_memory(&store->timestamp_group_offsets, false);
    store->timestamp_group_offsets_size = offsets.size();
    store->timestamp_group_offsets = offsets.release();
    free_memory(&store->unique_timestamps, false);
    store->unique_timestamps_size = unique.size();
    store->unique_timestamps = unique.release();
}

/// The edge list of a host store.
DataBlock<Edge> get_edges_host(const EdgeDataStore* store) {
    const size_t n = store->timestamps_size;
    DataBlock<Edge> block(n, false);
    Edge* out = block.data;
    const int* s = store->sources;
    const int* t = store->targets;
    const int64_t* ts = store->timestamps;
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) out[i] = Edge{s[i], t[i], ts[i]};
    return block;
}

void release_timestamp_groups(EdgeDataStore* store) noexcept {
    free_memory(&store->timestamp_group_offsets, false);
    store->timestamp_group_offsets_size = 0;
    free_memory(&store->unique_timestamps, false);
    store->unique_timestamps_size = 0;
}

}  // namespace

EdgeDataStore::~EdgeDataStore() {
    if (!owns_data) return;
    free_memory(&sources, use_gpu);
    free_memory(&targets, use_gpu);
    free_memory(&timestamps, use_gpu);
    free_memory(&active_node_ids, use_gpu);
    free_memory(&timestamp_group_offsets, use_gpu);
    free_memory(&unique_timestamps, use_gpu);
    free_memory(&forward_cumulative_weights_exponential, use_gpu);
    free_memory(&backward_cumulative_weights_exponential, use_gpu);
}

namespace edge_data {

void set_size(EdgeDataStore* store, size_t n) {
    store->sources_size = n;
    store->targets_size = n;
    store->timestamps_size = n;
}

size_t get_memory_used(const EdgeDataStore* store) {
    return 4 * (store->sources_size + store->targets_size + store->active_node_ids_size) +
           8 * (store->timestamps_size + store->timestamp_group_offsets_size + store->unique_timestamps_size +
                store->forward_cumulative_weights_exponential_size +
                store->backward_cumulative_weights_exponential_size);
}

void add_edges(EdgeDataStore* store, const int* sources, const int* targets, const int64_t* timestamps, size_t n) {
    if (n == 0) return;
    // Each append either completes or leaves its array untouched. When a later
    // one fails, the earlier counts are put back (their blocks may stay longer
    // than the count, which the counts allow), so the three arrays keep one length.
    const size_t old_sources = store->sources_size;
    const size_t old_targets = store->targets_size;
    append_memory(&store->sources, store->sources_size, sources, n, store->use_gpu);
    try {
        append_memory(&store->targets, store->targets_size, targets, n, store->use_gpu);
        try {
            append_memory(&store->timestamps, store->timestamps_size, timestamps, n, store->use_gpu);
        } catch (...) {
            store->targets_size = old_targets;
            throw;
        }
    } catch (...) {
        store->sources_size = old_sources;
        throw;
    }
}

DataBlock<Edge> get_edges(const EdgeDataStore* store) {
    return dispatch(
        store->use_gpu, [&] { return get_edges_host(store); }, CORVANE_GPU_FORM(get_edges_cuda(store)));
}

EdgeDataStore* copy_to_device(const EdgeDataStore* edge_data) {
    return record_to_device(
        *edge_data, CORVANE_RECORD_TO_DEVICE_CALLS(EdgeDataStore, device_edge_data, temp_edge_data),
        [edge_data](EdgeDataStore& temp_edge_data) {
            // The copy of a GPU store shares its arrays; a host store gets device twins,
            // which the copy owns.
            if (edge_data->use_gpu) return;
            temp_edge_data.owns_data = true;
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, sources, d_sources, int);
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, targets, d_targets, int);
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, timestamps, d_timestamps, int64_t);
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, active_node_ids, d_active_node_ids, int);
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, timestamp_group_offsets, d_timestamp_group_offsets,
                                    size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, unique_timestamps, d_unique_timestamps, int64_t);
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, forward_cumulative_weights_exponential,
                                    d_forward_weights, double);
            CORVANE_ARRAY_TO_DEVICE(temp_edge_data, edge_data, backward_cumulative_weights_exponential,
                                    d_backward_weights, double);
            temp_edge_data.use_gpu = true;
        });
}

void populate_active_nodes_std(EdgeDataStore* store) {
    if (store->timestamps_size == 0) {
        // No edges, no active nodes: the flags are released with the edges.
        commit_active_node_flags(store, HostArray<int>());
        return;
    }
    commit_active_node_flags(store, build_active_node_flags(store));
}

void update_timestamp_groups_std(EdgeDataStore* store) {
    if (store->timestamps_size == 0) {
        release_timestamp_groups(store);
        commit_active_node_flags(store, HostArray<int>());
        return;
    }
    HostArray<size_t> offsets;
    HostArray<int64_t> unique;
    build_timestamp_groups(store, offsets, unique);
    // The node flags are rebuilt with the groups; everything is built before
    // anything is replaced.
    HostArray<int> node_flags = build_active_node_flags(store);
    commit_timestamp_groups(store, offsets, unique);
    commit_active_node_flags(store, std::move(node_flags));
}

namespace detail {

void update_timestamp_groups_only_std(EdgeDataStore* store) {
    if (store->timestamps_size == 0) {
        release_timestamp_groups(store);
        return;
    }
    HostArray<size_t> offsets;
    HostArray<int64_t> unique;
    build_timestamp_groups(store, offsets, unique);
    commit_timestamp_groups(store, offsets, unique);
}

}  // namespace detail

size_t active_node_count(const EdgeDataStore* store) {
    return dispatch(
        store->use_gpu,
        [&] {
            const size_t n = store->active_node_ids_size;
            const int* flags = store->active_node_ids;
            size_t count = 0;
#pragma omp parallel for schedule(static) reduction(+ : count) num_threads(team_size(n))
            for (size_t i = 0; i < n; ++i) count += flags[i] == 1 ? 1 : 0;
            return count;
        },
        CORVANE_GPU_FORM(active_node_count_cuda(store)));
}

DataBlock<int> get_active_node_ids(const EdgeDataStore* store) {
    return dispatch(
        store->use_gpu,
        [&] {
            DataBlock<int> block(active_node_count(store), false);
            const int* flags = store->active_node_ids;
            size_t next = 0;
            for (size_t j = 0; j < store->active_node_ids_size && next < block.size; ++j) {
                if (flags[j] == 1) block.data[next++] = static_cast<int>(j);
            }
            return block;
        },
        CORVANE_GPU_FORM(get_active_node_ids_cuda(store)));
}

}  // namespace edge_data
