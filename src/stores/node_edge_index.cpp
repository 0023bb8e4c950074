// Node-edge index: record operations and the CPU rebuild.
//
// A rebuild lists every edge position under the node(s) it belongs to and
// orders the lists by node, keeping edge-store order (time order) within a
// node, then splits each node's list into runs of equal timestamp:
//   1. offsets arrays of N + 1 zeros per side;
//   2. slot counts per node by atomic increments into element v + 1, turned
//      into first-slot offsets by an in-place prefix sum;
//   3. sorted-index arrays sized by the last offset;
//   4. scratch key arrays (the node each slot is listed under);
//   5. slots in edge order, keyed by node, permuted by a parallel STABLE sort
//      of the keys, so equal keys keep time order;
//   6. group starts (key or timestamp changes), group numbers by prefix sum,
//      scattered group offsets and per-node group prefixes;
//   7. scratch released.
// The new arrays are built in a separate record and swapped in only when the
// whole rebuild has succeeded: a failure (bad input, exhausted memory) leaves
// the previous index complete, and every temporary is released on the way out.
#include "node_edge_index.h"

#include <omp.h>

#include <algorithm>
#include <execution>
#include <memory>
#include <stdexcept>
#include <utility>

#include "parallel_utils.h"

using corvane_parallel::OwnedArray;

NodeEdgeIndexStore::~NodeEdgeIndexStore() {
    if (!owns_data) return;
    free_memory(&node_group_outbound_offsets, use_gpu);
    free_memory(&node_group_inbound_offsets, use_gpu);
    free_memory(&node_ts_sorted_outbound_indices, use_gpu);
    free_memory(&node_ts_sorted_inbound_indices, use_gpu);
    free_memory(&count_ts_group_per_node_outbound, use_gpu);
    free_memory(&count_ts_group_per_node_inbound, use_gpu);
    free_memory(&node_ts_group_outbound_offsets, use_gpu);
    free_memory(&node_ts_group_inbound_offsets, use_gpu);
    free_memory(&outbound_forward_cumulative_weights_exponential, use_gpu);
    free_memory(&outbound_backward_cumulative_weights_exponential, use_gpu);
    free_memory(&inbound_backward_cumulative_weights_exponential, use_gpu);
    free_memory(&node_ts_group_outbound_timestamps, use_gpu);
    free_memory(&node_ts_group_inbound_timestamps, use_gpu);
}

namespace {

template <typename T>
void swap_array(T*& a, size_t& a_size, T*& b, size_t& b_size) {
    std::swap(a, b);
    std::swap(a_size, b_size);
}

void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

/// The CPU rebuild reads every endpoint as an index below N and relies on time order.
void check_edges_for_rebuild(const EdgeDataStore* edge_data) {
    const size_t num_edges = edge_data->timestamps_size;
    require(edge_data->sources_size == num_edges && edge_data->targets_size == num_edges,
            "node_edge_index::rebuild: the edge store's sources, targets and timestamps differ in length");
    const int64_t num_nodes = static_cast<int64_t>(edge_data->active_node_ids_size);
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
    const int64_t* timestamps = edge_data->timestamps;
    bool bad_node = false;
    bool unordered = false;
#pragma omp parallel for schedule(static) reduction(|| : bad_node, unordered)
    for (size_t k = 0; k < num_edges; ++k) {
        bad_node = bad_node || sources[k] < 0 || sources[k] >= num_nodes || targets[k] < 0 ||
                   targets[k] >= num_nodes;
        unordered = unordered || (k > 0 && timestamps[k] < timestamps[k - 1]);
    }
    require(!bad_node,
            "node_edge_index::rebuild: an edge endpoint lies outside the node-id range of the edge store");
    require(!unordered, "node_edge_index::rebuild: the edge timestamps are not in non-decreasing order");
}

/// Group starts, group offsets and per-node group prefix of one side (step 6).
void compute_side_groups(size_t n, const size_t* slots, const int* keys, const int64_t* timestamps,
                         size_t num_nodes, bool use_gpu, size_t** group_offsets, size_t& group_offsets_size,
                         int64_t** group_timestamps, size_t& group_timestamps_size,
                         size_t** group_prefix, size_t& group_prefix_size) {
    std::unique_ptr<size_t[]> flags(new size_t[n]);
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) {
        flags[i] = (i == 0 || keys[i] != keys[i - 1] ||
                    timestamps[slots[i]] != timestamps[slots[i - 1]]) ? 1 : 0;
    }

    size_t num_groups = 0;
#pragma omp parallel
    {
        size_t local = 0;
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < n; ++i) local += flags[i];
#pragma omp atomic
        num_groups += local;
    }

    resize_memory(group_offsets, group_offsets_size, num_groups, use_gpu);
    group_offsets_size = num_groups;
    resize_memory(group_timestamps, group_timestamps_size, num_groups, use_gpu);
    group_timestamps_size = num_groups;

    // numbers[i] = number of group starts before position i.
    std::unique_ptr<size_t[]> numbers(new size_t[n + 1]);
    numbers[0] = 0;
    corvane_parallel::inclusive_scan(flags.get(), numbers.get() + 1, n);

    size_t* offsets = *group_offsets;
    int64_t* group_times = *group_timestamps;
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) {
        if (flags[i]) {
            offsets[numbers[i]] = i;
            group_times[numbers[i]] = timestamps[slots[i]];
        }
    }

    std::unique_ptr<size_t[]> counters(new size_t[num_nodes]);
#pragma omp parallel for schedule(static)
    for (size_t v = 0; v < num_nodes; ++v) counters[v] = 0;
    const int64_t node_limit = static_cast<int64_t>(num_nodes);
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) {
        if (flags[i] && keys[i] >= 0 && keys[i] < node_limit) {
#pragma omp atomic
            counters[keys[i]] += 1;
        }
    }

    resize_memory(group_prefix, group_prefix_size, num_nodes + 1, use_gpu);
    group_prefix_size = num_nodes + 1;
    corvane_parallel::inclusive_scan(counters.get(), counters.get(), num_nodes);
    size_t* prefix = *group_prefix;
    prefix[0] = 0;
#pragma omp parallel for schedule(static)
    for (size_t v = 0; v < num_nodes; ++v) prefix[v + 1] = counters[v];
}

/// Orders slots[0, n) and keys[0, n) by key, stably (steps 5.3-5.4 and 5.7-5.8).
void stable_sort_slots_by_key(size_t* slots, int* keys, size_t n) {
    std::unique_ptr<size_t[]> perm(new size_t[n]);
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) perm[i] = i;
    const int* key_view = keys;
    std::stable_sort(std::execution::par_unseq, perm.get(), perm.get() + n,
                     [key_view](size_t a, size_t b) { return key_view[a] < key_view[b]; });

    std::unique_ptr<size_t[]> sorted_slots(new size_t[n]);
    std::unique_ptr<int[]> sorted_keys(new int[n]);
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) {
        sorted_slots[i] = slots[perm[i]];
        sorted_keys[i] = keys[perm[i]];
    }
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) {
        slots[i] = sorted_slots[i];
        keys[i] = sorted_keys[i];
    }
}

}  // namespace

namespace node_edge_index {

size_t get_memory_used(const NodeEdgeIndexStore* store) {
    const size_t elements =
        store->node_group_outbound_offsets_size + store->node_group_inbound_offsets_size +
        store->node_ts_sorted_outbound_indices_size + store->node_ts_sorted_inbound_indices_size +
        store->count_ts_group_per_node_outbound_size + store->count_ts_group_per_node_inbound_size +
        store->node_ts_group_outbound_offsets_size + store->node_ts_group_inbound_offsets_size +
        store->outbound_forward_cumulative_weights_exponential_size +
        store->outbound_backward_cumulative_weights_exponential_size +
        store->inbound_backward_cumulative_weights_exponential_size +
        store->node_ts_group_outbound_timestamps_size + store->node_ts_group_inbound_timestamps_size;
    return 8 * elements;
}

void clear(NodeEdgeIndexStore* store) {
    const bool gpu = store->use_gpu;
    auto release = [gpu](auto** data, size_t& size) {
        free_memory(data, gpu);
        size = 0;
    };
    NodeEdgeIndexStore& s = *store;
    release(&s.node_group_outbound_offsets, s.node_group_outbound_offsets_size);
    release(&s.node_ts_sorted_outbound_indices, s.node_ts_sorted_outbound_indices_size);
    release(&s.count_ts_group_per_node_outbound, s.count_ts_group_per_node_outbound_size);
    release(&s.node_ts_group_outbound_offsets, s.node_ts_group_outbound_offsets_size);
    release(&s.node_group_inbound_offsets, s.node_group_inbound_offsets_size);
    release(&s.node_ts_sorted_inbound_indices, s.node_ts_sorted_inbound_indices_size);
    release(&s.count_ts_group_per_node_inbound, s.count_ts_group_per_node_inbound_size);
    release(&s.node_ts_group_inbound_offsets, s.node_ts_group_inbound_offsets_size);
    release(&s.outbound_forward_cumulative_weights_exponential,
            s.outbound_forward_cumulative_weights_exponential_size);
    release(&s.outbound_backward_cumulative_weights_exponential,
            s.outbound_backward_cumulative_weights_exponential_size);
    release(&s.inbound_backward_cumulative_weights_exponential,
            s.inbound_backward_cumulative_weights_exponential_size);
    release(&s.node_ts_group_outbound_timestamps, s.node_ts_group_outbound_timestamps_size);
    release(&s.node_ts_group_inbound_timestamps, s.node_ts_group_inbound_timestamps_size);
}

NodeEdgeIndexStore* copy_to_device(const NodeEdgeIndexStore* node_edge_index) {
#if CORVANE_CUDA_ENABLED
    NodeEdgeIndexStore* device_node_edge_index = nullptr;
    CUDA_CHECK(cudaMalloc(&device_node_edge_index, sizeof(NodeEdgeIndexStore)));
    NodeEdgeIndexStore temp_node_edge_index = *node_edge_index;
    temp_node_edge_index.owns_data = false;
    if (!node_edge_index->use_gpu) {
        // Deep copy of a host store: each non-null array gets a device twin owned by the copy.
        temp_node_edge_index.owns_data = true;
#define CORVANE_COPY_ARRAY_TO_DEVICE(d_name, field, T)                                               \
    if (node_edge_index->field) {                                                                     \
        T* d_name = nullptr;                                                                          \
        CUDA_CHECK(cudaMalloc(&d_name, node_edge_index->field##_size * sizeof(T)));                   \
        CUDA_CHECK(cudaMemcpy(d_name, node_edge_index->field, node_edge_index->field##_size * sizeof(T), \
                              cudaMemcpyHostToDevice));                                               \
        temp_node_edge_index.field = d_name;                                                          \
    }
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_offsets, node_group_outbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_offsets, node_group_inbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_indices, node_ts_sorted_outbound_indices, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_indices, node_ts_sorted_inbound_indices, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_timestamp_group_offsets, count_ts_group_per_node_outbound, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_timestamp_group_offsets, count_ts_group_per_node_inbound, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_timestamp_group_indices, node_ts_group_outbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_timestamp_group_indices, node_ts_group_inbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_forward_weights, outbound_forward_cumulative_weights_exponential,
                                     double)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_backward_weights, outbound_backward_cumulative_weights_exponential,
                                     double)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_backward_weights, inbound_backward_cumulative_weights_exponential,
                                     double)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_group_timestamps, node_ts_group_outbound_timestamps, int64_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_group_timestamps, node_ts_group_inbound_timestamps, int64_t)
#undef CORVANE_COPY_ARRAY_TO_DEVICE
        temp_node_edge_index.use_gpu = true;
    }
    CUDA_CHECK(cudaMemcpy(device_node_edge_index, &temp_node_edge_index, sizeof(NodeEdgeIndexStore), cudaMemcpyHostToDevice));
    // The host copy only described the device record; it must not release anything.
    temp_node_edge_index.owns_data = false;
    return device_node_edge_index;
#else
    (void)node_edge_index;
    throw_no_cuda();
#endif
}

void allocate_node_group_offsets(NodeEdgeIndexStore* store, size_t num_nodes, bool is_directed) {
    allocate_memory(&store->node_group_outbound_offsets, num_nodes + 1, store->use_gpu);
    store->node_group_outbound_offsets_size = num_nodes + 1;
    fill_memory(store->node_group_outbound_offsets, num_nodes + 1, size_t{0}, store->use_gpu);
    if (is_directed) {
        allocate_memory(&store->node_group_inbound_offsets, num_nodes + 1, store->use_gpu);
        store->node_group_inbound_offsets_size = num_nodes + 1;
        fill_memory(store->node_group_inbound_offsets, num_nodes + 1, size_t{0}, store->use_gpu);
    }
}

void compute_node_group_offsets_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data,
                                    bool is_directed) {
    const size_t num_edges = edge_data->timestamps_size;
    const size_t num_nodes = edge_data->active_node_ids_size;
    require(store->node_group_outbound_offsets_size == num_nodes + 1 &&
                (!is_directed || store->node_group_inbound_offsets_size == num_nodes + 1),
            "compute_node_group_offsets_std: the offsets arrays are not sized for the edge store's nodes");
    size_t* outbound = store->node_group_outbound_offsets;
    size_t* inbound = store->node_group_inbound_offsets;
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
#pragma omp parallel for schedule(static)
    for (size_t k = 0; k < num_edges; ++k) {
#pragma omp atomic
        outbound[static_cast<size_t>(sources[k]) + 1] += 1;
        size_t* other = is_directed ? inbound : outbound;
#pragma omp atomic
        other[static_cast<size_t>(targets[k]) + 1] += 1;
    }
    corvane_parallel::inclusive_scan(outbound + 1, outbound + 1, num_nodes);
    if (is_directed) corvane_parallel::inclusive_scan(inbound + 1, inbound + 1, num_nodes);
}

void allocate_node_ts_sorted_indices(NodeEdgeIndexStore* node_edge_index, bool is_directed) {
    require(node_edge_index->node_group_outbound_offsets_size > 0 &&
                (!is_directed || node_edge_index->node_group_inbound_offsets_size > 0),
            "allocate_node_ts_sorted_indices: the node offsets have not been computed");
    size_t num_outbound_edges = 0;
    size_t num_inbound_edges = 0;
    if (node_edge_index->use_gpu) {
#if CORVANE_CUDA_ENABLED
        CUDA_CHECK(cudaMemcpy(&num_outbound_edges, node_edge_index->node_group_outbound_offsets + (node_edge_index->node_group_outbound_offsets_size - 1), sizeof(size_t), cudaMemcpyDeviceToHost));
        if (is_directed) {
            CUDA_CHECK(cudaMemcpy(&num_inbound_edges, node_edge_index->node_group_inbound_offsets + (node_edge_index->node_group_inbound_offsets_size - 1), sizeof(size_t), cudaMemcpyDeviceToHost));
        }
#else
        throw_no_cuda();
#endif
    } else {
        num_outbound_edges =
            node_edge_index->node_group_outbound_offsets[node_edge_index->node_group_outbound_offsets_size - 1];
        if (is_directed) {
            num_inbound_edges =
                node_edge_index->node_group_inbound_offsets[node_edge_index->node_group_inbound_offsets_size - 1];
        }
    }
    allocate_memory(&node_edge_index->node_ts_sorted_outbound_indices, num_outbound_edges, node_edge_index->use_gpu);
    node_edge_index->node_ts_sorted_outbound_indices_size = num_outbound_edges;
    if (is_directed) {
        allocate_memory(&node_edge_index->node_ts_sorted_inbound_indices, num_inbound_edges, node_edge_index->use_gpu);
        node_edge_index->node_ts_sorted_inbound_indices_size = num_inbound_edges;
    }
}

void compute_node_ts_sorted_indices_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data,
                                        bool is_directed, size_t outbound_size, int* outbound_node_ids,
                                        int* inbound_node_ids) {
    const size_t num_edges = edge_data->timestamps_size;
    require(outbound_size == (is_directed ? num_edges : 2 * num_edges) &&
                store->node_ts_sorted_outbound_indices_size == outbound_size &&
                (!is_directed || store->node_ts_sorted_inbound_indices_size == num_edges),
            "compute_node_ts_sorted_indices_std: the slot arrays do not match the edge count");
    if (num_edges == 0) return;
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;

    size_t* slots = store->node_ts_sorted_outbound_indices;
#pragma omp parallel for schedule(static)
    for (size_t k = 0; k < num_edges; ++k) {
        if (is_directed) {
            slots[k] = k;
        } else {
            slots[2 * k] = k;
            slots[2 * k + 1] = k;
        }
    }
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < outbound_size; ++i) {
        // Undirected: even slots list the edge under its source, odd slots under its target.
        outbound_node_ids[i] = (is_directed || i % 2 == 0) ? sources[slots[i]] : targets[slots[i]];
    }
    stable_sort_slots_by_key(slots, outbound_node_ids, outbound_size);

    if (!is_directed) return;
    size_t* inbound_slots = store->node_ts_sorted_inbound_indices;
#pragma omp parallel for schedule(static)
    for (size_t k = 0; k < num_edges; ++k) {
        inbound_slots[k] = k;
        inbound_node_ids[k] = targets[k];
    }
    stable_sort_slots_by_key(inbound_slots, inbound_node_ids, num_edges);
}

void allocate_and_compute_node_ts_group_counts_and_offsets_std(NodeEdgeIndexStore* store,
                                                               const EdgeDataStore* edge_data,
                                                               size_t num_nodes, bool is_directed,
                                                               const int* outbound_node_ids,
                                                               const int* inbound_node_ids) {
    compute_side_groups(store->node_ts_sorted_outbound_indices_size, store->node_ts_sorted_outbound_indices,
                        outbound_node_ids, edge_data->timestamps, num_nodes, store->use_gpu,
                        &store->node_ts_group_outbound_offsets, store->node_ts_group_outbound_offsets_size,
                        &store->node_ts_group_outbound_timestamps, store->node_ts_group_outbound_timestamps_size,
                        &store->count_ts_group_per_node_outbound, store->count_ts_group_per_node_outbound_size);
    if (!is_directed) return;
    compute_side_groups(store->node_ts_sorted_inbound_indices_size, store->node_ts_sorted_inbound_indices,
                        inbound_node_ids, edge_data->timestamps, num_nodes, store->use_gpu,
                        &store->node_ts_group_inbound_offsets, store->node_ts_group_inbound_offsets_size,
                        &store->node_ts_group_inbound_timestamps, store->node_ts_group_inbound_timestamps_size,
                        &store->count_ts_group_per_node_inbound, store->count_ts_group_per_node_inbound_size);
}

void rebuild(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    require(store != nullptr && edge_data != nullptr, "node_edge_index::rebuild: null store");
    require(store->use_gpu == edge_data->use_gpu,
            "node_edge_index::rebuild: the index and the edge store live in different kinds of memory");
    const bool gpu = store->use_gpu;
#if !CORVANE_CUDA_ENABLED
    if (gpu) throw_no_cuda();
#endif
    if (!gpu) check_edges_for_rebuild(edge_data);

    const size_t num_edges = edge_data->timestamps_size;
    const size_t num_nodes = edge_data->active_node_ids_size;
    const size_t outbound_size = is_directed ? num_edges : 2 * num_edges;

    // Built aside, swapped in at the end; on any failure its destructor releases the new arrays.
    NodeEdgeIndexStore fresh(gpu);
    allocate_node_group_offsets(&fresh, num_nodes, is_directed);
#if CORVANE_CUDA_ENABLED
    if (gpu) compute_node_group_offsets_cuda(&fresh, edge_data, is_directed);
    else
#endif
        compute_node_group_offsets_std(&fresh, edge_data, is_directed);
    allocate_node_ts_sorted_indices(&fresh, is_directed);

    OwnedArray<int> outbound_node_ids(outbound_size, gpu);
    OwnedArray<int> inbound_node_ids(is_directed ? num_edges : 0, gpu);
#if CORVANE_CUDA_ENABLED
    if (gpu) {
        compute_node_ts_sorted_indices_cuda(&fresh, edge_data, is_directed, outbound_size,
                                            outbound_node_ids.get(), inbound_node_ids.get());
        allocate_and_compute_node_ts_group_counts_and_offsets_cuda(&fresh, edge_data, num_nodes, is_directed,
                                                                   outbound_node_ids.get(),
                                                                   inbound_node_ids.get());
    } else
#endif
    {
        compute_node_ts_sorted_indices_std(&fresh, edge_data, is_directed, outbound_size,
                                           outbound_node_ids.get(), inbound_node_ids.get());
        allocate_and_compute_node_ts_group_counts_and_offsets_std(&fresh, edge_data, num_nodes, is_directed,
                                                                  outbound_node_ids.get(),
                                                                  inbound_node_ids.get());
    }

    // Commit: the index takes the new arrays, `fresh` takes the old ones and releases them
    // when the index owned them. Weight arrays, and the inbound side of an undirected
    // graph, stay as they were.
    NodeEdgeIndexStore& s = *store;
    swap_array(s.node_group_outbound_offsets, s.node_group_outbound_offsets_size,
               fresh.node_group_outbound_offsets, fresh.node_group_outbound_offsets_size);
    swap_array(s.node_ts_sorted_outbound_indices, s.node_ts_sorted_outbound_indices_size,
               fresh.node_ts_sorted_outbound_indices, fresh.node_ts_sorted_outbound_indices_size);
    swap_array(s.count_ts_group_per_node_outbound, s.count_ts_group_per_node_outbound_size,
               fresh.count_ts_group_per_node_outbound, fresh.count_ts_group_per_node_outbound_size);
    swap_array(s.node_ts_group_outbound_offsets, s.node_ts_group_outbound_offsets_size,
               fresh.node_ts_group_outbound_offsets, fresh.node_ts_group_outbound_offsets_size);
    swap_array(s.node_ts_group_outbound_timestamps, s.node_ts_group_outbound_timestamps_size,
               fresh.node_ts_group_outbound_timestamps, fresh.node_ts_group_outbound_timestamps_size);
    if (is_directed) {
        swap_array(s.node_group_inbound_offsets, s.node_group_inbound_offsets_size,
                   fresh.node_group_inbound_offsets, fresh.node_group_inbound_offsets_size);
        swap_array(s.node_ts_sorted_inbound_indices, s.node_ts_sorted_inbound_indices_size,
                   fresh.node_ts_sorted_inbound_indices, fresh.node_ts_sorted_inbound_indices_size);
        swap_array(s.count_ts_group_per_node_inbound, s.count_ts_group_per_node_inbound_size,
                   fresh.count_ts_group_per_node_inbound, fresh.count_ts_group_per_node_inbound_size);
        swap_array(s.node_ts_group_inbound_offsets, s.node_ts_group_inbound_offsets_size,
                   fresh.node_ts_group_inbound_offsets, fresh.node_ts_group_inbound_offsets_size);
        swap_array(s.node_ts_group_inbound_timestamps, s.node_ts_group_inbound_timestamps_size,
                   fresh.node_ts_group_inbound_timestamps, fresh.node_ts_group_inbound_timestamps_size);
    }
    fresh.owns_data = s.owns_data;
}

#if !CORVANE_CUDA_ENABLED
// CPU-only build: the GPU forms exist so that callers link, and refuse every request.
void compute_node_group_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool) { throw_no_cuda(); }
void compute_node_ts_sorted_indices_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool, size_t, int*, int*) {
    throw_no_cuda();
}
void allocate_and_compute_node_ts_group_counts_and_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*,
                                                                size_t, bool, const int*, const int*) {
    throw_no_cuda();
}
void update_temporal_weights_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, double) { throw_no_cuda(); }
#endif

}  // namespace node_edge_index
