// Node-edge index, rebuild step by step: the steps of the rebuild as
// operations of their own, in their CPU form (the GPU forms are the device
// algorithms of node_edge_index_device.h, instantiated in node_edge_index.cu).
// They produce the same arrays as the one-pass CPU rebuild
// (node_edge_index_build.cpp), one step at a time, with the node of every slot
// in a scratch key array.
#include <omp.h>

#include <cstdint>

#include "../../common/backend.h"
#include "../../common/error_handlers.h"
#include "../../common/memory.h"
#include "../../common/parallel.h"
#include "../../common/search.h"
#include "node_edge_index_detail.h"

namespace {

using corvane_parallel::team_size;
using node_edge_index::detail::require;

/// Group starts, group offsets and timestamps, and the per-node group prefix of one side,
/// from its slots and the node of each slot (the separate group step).
void compute_side_groups(size_t n, const size_t* slots, const int* keys, const int64_t* timestamps, size_t num_nodes,
                         bool use_gpu, size_t** group_offsets, size_t& group_offsets_size, int64_t** group_timestamps,
                         size_t& group_timestamps_size, size_t** group_prefix, size_t& group_prefix_size) {
    HostArray<size_t> flags(n);
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) {
        flags[i] = (i == 0 || keys[i] != keys[i - 1] || timestamps[slots[i]] != timestamps[slots[i - 1]]) ? 1 : 0;
    }

    size_t num_groups = 0;
#pragma omp parallel num_threads(team_size(n))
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
    HostArray<size_t> numbers(n + 1);
    numbers[0] = 0;
    corvane_parallel::inclusive_scan(flags.get(), numbers.get() + 1, n);

    size_t* offsets = *group_offsets;
    int64_t* group_times = *group_timestamps;
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) {
        if (flags[i]) {
            offsets[numbers[i]] = i;
            group_times[numbers[i]] = timestamps[slots[i]];
        }
    }

    HostArray<size_t> counters(num_nodes);
#pragma omp parallel for schedule(static) num_threads(team_size(num_nodes))
    for (size_t v = 0; v < num_nodes; ++v) counters[v] = 0;
    const int64_t node_limit = static_cast<int64_t>(num_nodes);
#pragma omp parallel for schedule(static) num_threads(team_size(n))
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
#pragma omp parallel for schedule(static) num_threads(team_size(num_nodes))
    for (size_t v = 0; v < num_nodes; ++v) prefix[v + 1] = counters[v];
}

/// Contiguous node range [begin, end) of one thread.
struct NodeRange {
    size_t begin = 0;
    size_t end = 0;
    bool contains(int node) const { return static_cast<size_t>(node) - begin < end - begin; }
};

/// Range of thread t of nt over num_nodes nodes, split so that each range holds about the
/// same number of slots: node v goes to the thread whose share of the slots holds offsets[v].
NodeRange range_by_slots(const size_t* offsets, size_t num_nodes, int nt, int t) {
    size_t share_begin, share_end;
    corvane_parallel::static_chunk(offsets[num_nodes], nt, t, share_begin, share_end);
    NodeRange r;
    r.begin = t == 0 ? 0 : lower_bound_index(offsets, 0, num_nodes, share_begin);
    r.end = t == nt - 1 ? num_nodes : lower_bound_index(offsets, 0, num_nodes, share_end);
    return r;
}

/// Slots of one side in edge order placed by node: slots[i] = edge position and keys[i] =
/// node of slot i, from the side's node offsets (a stable counting sort by node). Each
/// thread owns the nodes of about an equal share of the slots and scans all edges for
/// the slots of its nodes, so each node is filled in edge order by one thread.
void scatter_slots_by_node(const EdgeDataStore* edge_data, bool is_directed, bool inbound, const size_t* offsets,
                           size_t num_nodes, size_t* slots, int* keys) {
    const size_t num_edges = edge_data->timestamps_size;
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
    const bool both_endpoints = !is_directed;
    HostArray<size_t> cursor(num_nodes);
    size_t* next = cursor.get();
#pragma omp parallel num_threads(corvane_parallel::team_size(num_edges + num_nodes))
    {
        const NodeRange r = range_by_slots(offsets, num_nodes, omp_get_num_threads(), omp_get_thread_num());
        for (size_t v = r.begin; v < r.end; ++v) next[v] = offsets[v];
        for (size_t k = 0; k < num_edges; ++k) {
            const int first = inbound ? targets[k] : sources[k];
            if (r.contains(first)) {
                slots[next[first]] = k;
                keys[next[first]++] = first;
            }
            if (both_endpoints && r.contains(targets[k])) {
                slots[next[targets[k]]] = k;
                keys[next[targets[k]]++] = targets[k];
            }
        }
    }
}

}  // namespace

namespace node_edge_index {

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

void compute_node_group_offsets_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    const size_t num_edges = edge_data->timestamps_size;
    const size_t num_nodes = edge_data->active_node_ids_size;
    require(store->node_group_outbound_offsets_size == num_nodes + 1 &&
                (!is_directed || store->node_group_inbound_offsets_size == num_nodes + 1),
            "compute_node_group_offsets_std: the offsets arrays are not sized for the edge store's nodes");
    size_t* outbound = store->node_group_outbound_offsets;
    size_t* inbound = store->node_group_inbound_offsets;
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
#pragma omp parallel for schedule(static) num_threads(team_size(num_edges))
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
    // The slot count of each side is the last entry of its node offsets.
    size_t num_outbound_edges = 0;
    size_t num_inbound_edges = 0;
    dispatch(
        node_edge_index->use_gpu,
        [&] {
            num_outbound_edges =
                node_edge_index->node_group_outbound_offsets[node_edge_index->node_group_outbound_offsets_size - 1];
            if (is_directed) {
                num_inbound_edges =
                    node_edge_index->node_group_inbound_offsets[node_edge_index->node_group_inbound_offsets_size - 1];
            }
        },
        [&] {
            CUDA_CHECK(cudaMemcpy(
                &num_outbound_edges,
                node_edge_index->node_group_outbound_offsets + (node_edge_index->node_group_outbound_offsets_size - 1),
                sizeof(size_t), cudaMemcpyDeviceToHost));
            if (is_directed) {
                CUDA_CHECK(cudaMemcpy(&num_inbound_edges,
                                      node_edge_index->node_group_inbound_offsets +
                                          (node_edge_index->node_group_inbound_offsets_size - 1),
                                      sizeof(size_t), cudaMemcpyDeviceToHost));
            }
        });
    allocate_memory(&node_edge_index->node_ts_sorted_outbound_indices, num_outbound_edges, node_edge_index->use_gpu);
    node_edge_index->node_ts_sorted_outbound_indices_size = num_outbound_edges;
    if (is_directed) {
        allocate_memory(&node_edge_index->node_ts_sorted_inbound_indices, num_inbound_edges, node_edge_index->use_gpu);
        node_edge_index->node_ts_sorted_inbound_indices_size = num_inbound_edges;
    }
}

void compute_node_ts_sorted_indices_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed,
                                        size_t outbound_size, int* outbound_node_ids, int* inbound_node_ids) {
    const size_t num_edges = edge_data->timestamps_size;
    require(outbound_size == (is_directed ? num_edges : 2 * num_edges) &&
                store->node_ts_sorted_outbound_indices_size == outbound_size &&
                (!is_directed || store->node_ts_sorted_inbound_indices_size == num_edges),
            "compute_node_ts_sorted_indices_std: the slot arrays do not match the edge count");
    if (num_edges == 0) return;
    const size_t num_nodes = store->node_group_outbound_offsets_size - 1;
    require(store->node_group_outbound_offsets_size > 0 &&
                store->node_group_outbound_offsets[num_nodes] == outbound_size &&
                (!is_directed || (store->node_group_inbound_offsets_size == num_nodes + 1 &&
                                  store->node_group_inbound_offsets[num_nodes] == num_edges)),
            "compute_node_ts_sorted_indices_std: the node offsets do not match the edge count");
    // Undirected: each edge under its source, then under its target.
    scatter_slots_by_node(edge_data, is_directed, false, store->node_group_outbound_offsets, num_nodes,
                          store->node_ts_sorted_outbound_indices, outbound_node_ids);
    if (!is_directed) return;
    scatter_slots_by_node(edge_data, true, true, store->node_group_inbound_offsets, num_nodes,
                          store->node_ts_sorted_inbound_indices, inbound_node_ids);
}

void allocate_and_compute_node_ts_group_counts_and_offsets_std(NodeEdgeIndexStore* store,
                                                               const EdgeDataStore* edge_data, size_t num_nodes,
                                                               bool is_directed, const int* outbound_node_ids,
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

}  // namespace node_edge_index
