// Node-edge index, device algorithms: the rebuild and the per-node weights as
// function templates over a thrust execution policy. node_edge_index.cu runs
// them with thrust::device on a GPU index; the host-backend tests run the same
// templates with a host policy on a host index and compare them with the CPU
// forms. Every array, scratch included, is allocated by the memory helpers on
// the side of the index's use_gpu.
//
// Rebuild (same arrays as the CPU rebuild, element for element):
//   1. node offsets: every slot counted under its node by an atomic add, then
//      an inclusive scan;
//   2. slots: in edge order (an undirected edge as source slot, then target
//      slot), each with the node it is listed under as its key, put in node
//      order by a stable sort of a permutation by key, so that a node keeps
//      its slots in edge order, which is time order;
//   3. groups: a flag where a node or the timestamp changes, group numbers by
//      an exclusive scan of the flags, each group's first slot and timestamp
//      scattered to its number, groups counted per node and scanned into the
//      per-node group prefix.
// The new arrays go into a separate record, which takes the index's place
// only when every step has succeeded; before any array is allocated a GPU
// rebuild compares what it will hold with the free device memory and refuses
// with std::bad_alloc (MemoryBudgetExceeded) when it does not fit.
//
// Weights (the layout of node_edge_index_weights.cpp): the relative log
// running sums of each node's groups, restarted at every node. The running
// sum of exponential_weights.h, R[g] = log_add(0, R[neighbour] - gap * s), is
// a scan: an element (r, t) stands for log of a sum of weights in units of
// the weight at time t, and
//   (r_a, t_a) + (r_b, t_b) = (log_add(r_b, r_a - |t_b - t_a| * s), t_b)
// is associative. A scan by node over the groups gives the backward arrays; the
// same scan over the groups in reverse order gives the forward array. A
// sequential scan applies the operator exactly as the CPU loop does.
#ifndef CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_DEVICE_H
#define CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_DEVICE_H

#include <thrust/copy.h>
#include <thrust/fill.h>
#include <thrust/for_each.h>
#include <thrust/functional.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/iterator/transform_iterator.h>
#include <thrust/reduce.h>
#include <thrust/scan.h>
#include <thrust/sequence.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "../../common/device_algorithms.h"
#include "../../common/macros.h"
#include "../../common/memory.h"
#include "../../common/search.h"
#include "../device_arrays.h"
#include "../edge_data/edge_data.h"
#include "../exponential_weights.h"
#include "node_edge_index.h"
#include "node_edge_index_detail.h"

namespace node_edge_index::device {

// ---- Per-element bodies of the rebuild ------------------------------------------------

/// Faults of edge k that a rebuild cannot index: bit 1, an endpoint outside [0, N);
/// bit 2, a timestamp below the one before.
struct EdgeFaults {
    static constexpr unsigned kBadNode = 1;
    static constexpr unsigned kUnordered = 2;
    const int* sources;
    const int* targets;
    const int64_t* timestamps;
    int64_t num_nodes;
    HOST_DEVICE unsigned operator()(size_t k) const {
        unsigned faults = 0;
        if (sources[k] < 0 || sources[k] >= num_nodes || targets[k] < 0 || targets[k] >= num_nodes) {
            faults |= kBadNode;
        }
        if (k > 0 && timestamps[k] < timestamps[k - 1]) faults |= kUnordered;
        return faults;
    }
};

/// Counts edge k's slots: under its source on the outbound side, under its target on the
/// inbound side (directed) or again on the outbound side (undirected). The counter of
/// node v is entry v + 1 of the side's zeroed offsets.
struct CountSlots {
    const int* sources;
    const int* targets;
    size_t* outbound;
    size_t* inbound;
    bool is_directed;
    HOST_DEVICE void operator()(size_t k) const {
        atomic_add_hd(outbound + static_cast<size_t>(sources[k]) + 1, size_t{1});
        size_t* other = is_directed ? inbound : outbound;
        atomic_add_hd(other + static_cast<size_t>(targets[k]) + 1, size_t{1});
    }
};

/// Outbound slots in edge order: slot k = k (directed), slots 2k and 2k + 1 = k (undirected).
struct InitOutboundSlots {
    size_t* slots;
    bool is_directed;
    HOST_DEVICE void operator()(size_t k) const {
        if (is_directed) {
            slots[k] = k;
        } else {
            slots[2 * k] = k;
            slots[2 * k + 1] = k;
        }
    }
};

/// The node slot i is listed under: the source of its edge, except for the odd (target)
/// slots of an undirected graph.
struct OutboundSlotKeys {
    const size_t* slots;
    const int* sources;
    const int* targets;
    int* keys;
    bool is_directed;
    HOST_DEVICE void operator()(size_t i) const {
        keys[i] = (is_directed || i % 2 == 0) ? sources[slots[i]] : targets[slots[i]];
    }
};

/// Slot and key i of the sorted order: the old slot and key at perm[i].
struct GatherSlotsAndKeys {
    const size_t* perm;
    const size_t* slots;
    const int* keys;
    size_t* sorted_slots;
    int* sorted_keys;
    HOST_DEVICE void operator()(size_t i) const {
        sorted_slots[i] = slots[perm[i]];
        sorted_keys[i] = keys[perm[i]];
    }
};

/// Key of inbound slot i: the target of its edge, read from the targets by edge position.
struct GatherInboundKeys {
    const size_t* slots;
    const int* targets_by_edge;
    int* sorted_keys;
    HOST_DEVICE void operator()(size_t i) const { sorted_keys[i] = targets_by_edge[slots[i]]; }
};

/// 1 where a group starts: the first slot, a new node or a new timestamp.
struct GroupStart {
    const size_t* slots;
    const int* keys;
    const int64_t* timestamps;
    HOST_DEVICE int operator()(size_t i) const {
        return (i == 0 || keys[i] != keys[i - 1] || timestamps[slots[i]] != timestamps[slots[i - 1]]) ? 1 : 0;
    }
};

/// A group starting at slot i gets its first slot and timestamp at its number.
struct ScatterGroupStarts {
    const int* flags;
    const size_t* numbers;
    const size_t* slots;
    const int64_t* timestamps;
    size_t* group_offsets;
    int64_t* group_times;
    HOST_DEVICE void operator()(size_t i) const {
        if (!flags[i]) return;
        group_offsets[numbers[i]] = i;
        group_times[numbers[i]] = timestamps[slots[i]];
    }
};

/// Counts the group starting at slot i under its node (keys outside [0, N) are skipped).
struct CountNodeGroups {
    const int* flags;
    const int* keys;
    size_t* counters;
    int64_t num_nodes;
    HOST_DEVICE void operator()(size_t i) const {
        if (flags[i] && keys[i] >= 0 && keys[i] < num_nodes) {
            atomic_add_hd(counters + keys[i], size_t{1});
        }
    }
};

// ---- Rebuild steps ----------------------------------------------------------------------

/// Slot counts and node offsets of both sides; the offsets arrays are allocated and zeroed.
template <typename Policy>
void compute_node_group_offsets(Policy&& policy, NodeEdgeIndexStore* index, const EdgeDataStore* edges,
                                bool is_directed) {
    const size_t num_edges = edges->timestamps_size;
    const size_t num_nodes = edges->active_node_ids_size;
    detail::require(index->node_group_outbound_offsets_size == num_nodes + 1 &&
                        (!is_directed || index->node_group_inbound_offsets_size == num_nodes + 1),
                    "compute_node_group_offsets_cuda: the offsets arrays are not sized for the edge store's nodes");
    size_t* outbound = index->node_group_outbound_offsets;
    size_t* inbound = index->node_group_inbound_offsets;
    thrust::for_each(policy, thrust::counting_iterator<size_t>(0), thrust::counting_iterator<size_t>(num_edges),
                     CountSlots{edges->sources, edges->targets, outbound, inbound, is_directed});
    DEVICE_STEP_CHECK("After thrust for_each in compute_node_group_offsets_cuda");
    thrust::inclusive_scan(policy, outbound + 1, outbound + 1 + num_nodes, outbound + 1);
    DEVICE_STEP_CHECK("After thrust inclusive_scan outbound in compute_node_group_offsets_cuda");
    if (is_directed) {
        thrust::inclusive_scan(policy, inbound + 1, inbound + 1 + num_nodes, inbound + 1);
        DEVICE_STEP_CHECK("After thrust inclusive_scan inbound in compute_node_group_offsets_cuda");
    }
}

/// Slots of both sides in node order (time order within a node), and the node of every
/// slot in outbound_node_ids / inbound_node_ids.
template <typename Policy>
void compute_node_ts_sorted_indices(Policy&& policy, NodeEdgeIndexStore* index, const EdgeDataStore* edges,
                                    bool is_directed, size_t outbound_size, int* outbound_node_ids,
                                    int* inbound_node_ids) {
    const size_t num_edges = edges->timestamps_size;
    detail::require(outbound_size == (is_directed ? num_edges : 2 * num_edges) &&
                        index->node_ts_sorted_outbound_indices_size == outbound_size &&
                        (!is_directed || index->node_ts_sorted_inbound_indices_size == num_edges),
                    "compute_node_ts_sorted_indices_cuda: the slot arrays do not match the edge count");
    if (num_edges == 0) return;
    const bool gpu = index->use_gpu;
    const thrust::counting_iterator<size_t> first(0);
    size_t* slots = index->node_ts_sorted_outbound_indices;

    thrust::for_each(policy, first, first + num_edges, InitOutboundSlots{slots, is_directed});
    DEVICE_STEP_CHECK("Initialized node_ts_sorted_outbound_indices");
    thrust::for_each(policy, first, first + outbound_size,
                     OutboundSlotKeys{slots, edges->sources, edges->targets, outbound_node_ids, is_directed});
    DEVICE_STEP_CHECK("Generated outbound_node_ids");
    {
        StoreArray<size_t> perm = new_store_array<size_t>(outbound_size, gpu);
        thrust::sequence(policy, perm.get(), perm.get() + outbound_size);
        DEVICE_STEP_CHECK("Generated permutation indices");
        sort_values_by_keys_step(policy, outbound_node_ids, perm.get(), outbound_size);
        DEVICE_STEP_CHECK("Sorted indices by node keys");
        StoreArray<size_t> sorted_slots = new_store_array<size_t>(outbound_size, gpu);
        StoreArray<int> sorted_keys = new_store_array<int>(outbound_size, gpu);
        thrust::for_each(
            policy, first, first + outbound_size,
            GatherSlotsAndKeys{perm.get(), slots, outbound_node_ids, sorted_slots.get(), sorted_keys.get()});
        DEVICE_STEP_CHECK("Applied permutation");
        thrust::copy(policy, sorted_slots.get(), sorted_slots.get() + outbound_size, slots);
        thrust::copy(policy, sorted_keys.get(), sorted_keys.get() + outbound_size, outbound_node_ids);
        DEVICE_STEP_CHECK("Copied sorted outbound data");
    }
    if (!is_directed) return;

    size_t* in_slots = index->node_ts_sorted_inbound_indices;
    thrust::sequence(policy, in_slots, in_slots + num_edges);
    DEVICE_STEP_CHECK("Initialized node_ts_sorted_inbound_indices");
    thrust::copy(policy, edges->targets, edges->targets + num_edges, inbound_node_ids);
    DEVICE_STEP_CHECK("Copied the targets into inbound_node_ids");
    sort_values_by_keys_step(policy, inbound_node_ids, in_slots, num_edges);
    DEVICE_STEP_CHECK("Sorted node_ts_sorted_inbound_indices");
    StoreArray<int> sorted_keys = new_store_array<int>(num_edges, gpu);
    thrust::for_each(policy, first, first + num_edges, GatherInboundKeys{in_slots, edges->targets, sorted_keys.get()});
    thrust::copy(policy, sorted_keys.get(), sorted_keys.get() + num_edges, inbound_node_ids);
    DEVICE_STEP_CHECK("Copied sorted inbound_node_ids");
}

/// Groups of one side: group offsets and timestamps (G entries each) and the per-node
/// group prefix (N + 1 entries), from the side's n slots and the node of each slot.
template <typename Policy>
void compute_side_groups(Policy&& policy, bool gpu, size_t n, const size_t* slots, const int* keys,
                         const int64_t* timestamps, size_t num_nodes, size_t** group_offsets,
                         size_t& group_offsets_size, int64_t** group_times, size_t& group_times_size,
                         size_t** group_prefix, size_t& group_prefix_size) {
    const thrust::counting_iterator<size_t> first(0);
    StoreArray<int> flags = new_store_array<int>(n, gpu);
    size_t num_groups = 0;
    if (n > 0) {
        thrust::transform(policy, first, first + n, flags.get(), GroupStart{slots, keys, timestamps});
        DEVICE_STEP_CHECK("After marking the group starts in compute_node_ts_group_counts_and_offsets");
        num_groups = thrust::reduce(policy, flags.get(), flags.get() + n, size_t{0}, thrust::plus<size_t>());
        DEVICE_STEP_CHECK("After counting the groups in compute_node_ts_group_counts_and_offsets");
    }
    allocate_memory(group_offsets, num_groups, gpu);
    group_offsets_size = num_groups;
    allocate_memory(group_times, num_groups, gpu);
    group_times_size = num_groups;
    if (n > 0) {
        StoreArray<size_t> numbers = new_store_array<size_t>(n, gpu);
        thrust::exclusive_scan(policy, flags.get(), flags.get() + n, numbers.get(), size_t{0}, thrust::plus<size_t>());
        DEVICE_STEP_CHECK("After numbering the groups in compute_node_ts_group_counts_and_offsets");
        thrust::for_each(
            policy, first, first + n,
            ScatterGroupStarts{flags.get(), numbers.get(), slots, timestamps, *group_offsets, *group_times});
        DEVICE_STEP_CHECK("After writing the group offsets in compute_node_ts_group_counts_and_offsets");
    }
    StoreArray<size_t> counters = new_store_array<size_t>(num_nodes, gpu);
    if (num_nodes > 0) {
        thrust::fill(policy, counters.get(), counters.get() + num_nodes, size_t{0});
        DEVICE_STEP_CHECK("After zeroing the group counts in compute_node_ts_group_counts_and_offsets");
        thrust::for_each(policy, first, first + n,
                         CountNodeGroups{flags.get(), keys, counters.get(), static_cast<int64_t>(num_nodes)});
        DEVICE_STEP_CHECK("After counting the groups per node in compute_node_ts_group_counts_and_offsets");
    }
    allocate_memory(group_prefix, num_nodes + 1, gpu);
    group_prefix_size = num_nodes + 1;
    thrust::fill(policy, *group_prefix, *group_prefix + 1, size_t{0});
    thrust::inclusive_scan(policy, counters.get(), counters.get() + num_nodes, *group_prefix + 1);
    DEVICE_STEP_CHECK("After the group prefix in compute_node_ts_group_counts_and_offsets");
}

/// Groups of both sides (the inbound one when directed).
template <typename Policy>
void compute_node_ts_group_counts_and_offsets(Policy&& policy, NodeEdgeIndexStore* index, const EdgeDataStore* edges,
                                              size_t num_nodes, bool is_directed, const int* outbound_node_ids,
                                              const int* inbound_node_ids) {
    NodeEdgeIndexStore& s = *index;
    compute_side_groups(policy, s.use_gpu, s.node_ts_sorted_outbound_indices_size, s.node_ts_sorted_outbound_indices,
                        outbound_node_ids, edges->timestamps, num_nodes, &s.node_ts_group_outbound_offsets,
                        s.node_ts_group_outbound_offsets_size, &s.node_ts_group_outbound_timestamps,
                        s.node_ts_group_outbound_timestamps_size, &s.count_ts_group_per_node_outbound,
                        s.count_ts_group_per_node_outbound_size);
    if (!is_directed) return;
    compute_side_groups(policy, s.use_gpu, s.node_ts_sorted_inbound_indices_size, s.node_ts_sorted_inbound_indices,
                        inbound_node_ids, edges->timestamps, num_nodes, &s.node_ts_group_inbound_offsets,
                        s.node_ts_group_inbound_offsets_size, &s.node_ts_group_inbound_timestamps,
                        s.node_ts_group_inbound_timestamps_size, &s.count_ts_group_per_node_inbound,
                        s.count_ts_group_per_node_inbound_size);
}

/// Refuses edges the index cannot be built over (the CPU rebuild's checks and messages).
template <typename Policy>
void check_edges_for_rebuild(Policy&& policy, const EdgeDataStore* edges) {
    const size_t num_edges = edges->timestamps_size;
    detail::require(edges->sources_size == num_edges && edges->targets_size == num_edges, detail::kRebuildSizesDiffer);
    if (num_edges == 0) return;
    const thrust::counting_iterator<size_t> first(0);
    const unsigned faults = thrust::transform_reduce(policy, first, first + num_edges,
                                                     EdgeFaults{edges->sources, edges->targets, edges->timestamps,
                                                                static_cast<int64_t>(edges->active_node_ids_size)},
                                                     0u, thrust::bit_or<unsigned>());
    DEVICE_STEP_CHECK("After thrust transform_reduce edge check in rebuild_cuda");
    detail::require(!(faults & EdgeFaults::kBadNode), detail::kRebuildBadNode);
    detail::require(!(faults & EdgeFaults::kUnordered), detail::kRebuildUnordered);
}

/// Rebuilds the whole index from the edge store (same side of memory); strong guarantee.
template <typename Policy>
void rebuild(Policy&& policy, NodeEdgeIndexStore* index, const EdgeDataStore* edges, bool is_directed) {
    detail::require(index != nullptr && edges != nullptr, detail::kRebuildNullStore);
    detail::require(index->use_gpu == edges->use_gpu, detail::kRebuildMixedMemory);
    check_edges_for_rebuild(policy, edges);
    const bool gpu = index->use_gpu;
    const size_t num_edges = edges->timestamps_size;
    const size_t num_nodes = edges->active_node_ids_size;
    const size_t outbound_size = is_directed ? num_edges : 2 * num_edges;
    detail::require_rebuild_room_on(gpu, num_edges, num_nodes, is_directed);

    NodeEdgeIndexStore fresh(gpu);
    allocate_node_group_offsets(&fresh, num_nodes, is_directed);
    compute_node_group_offsets(policy, &fresh, edges, is_directed);
    allocate_node_ts_sorted_indices(&fresh, is_directed);
    {
        StoreArray<int> outbound_node_ids = new_store_array<int>(outbound_size, gpu);
        StoreArray<int> inbound_node_ids = new_store_array<int>(is_directed ? num_edges : 0, gpu);
        compute_node_ts_sorted_indices(policy, &fresh, edges, is_directed, outbound_size, outbound_node_ids.get(),
                                       inbound_node_ids.get());
        compute_node_ts_group_counts_and_offsets(policy, &fresh, edges, num_nodes, is_directed, outbound_node_ids.get(),
                                                 inbound_node_ids.get());
    }
    detail::commit_rebuilt(index, fresh, is_directed);
}

// ---- Weights ----------------------------------------------------------------------------

/// A partial running sum: log of a sum of weights in units of the weight at time t, with
/// the scale of the node it belongs to.
struct RelativeSum {
    double r;
    int64_t t;
    double s;
};

/// Appends b to the running sum a (a's groups lie before b in scan order, farther from b's
/// node end: earlier in a backward scan, later in a forward one).
struct CombineRelativeSums {
    bool forward;
    HOST_DEVICE RelativeSum operator()(const RelativeSum& a, const RelativeSum& b) const {
        const double a_in_b = exponential_weights::relative_mass(a.r, a.t, b.t, b.s, forward);
        return RelativeSum{exponential_weights::log_add(b.r, a_in_b), b.t, b.s};
    }
};

/// node[g] = the node whose groups include g (c(n) <= g < c(n + 1)).
struct NodeOfGroup {
    const size_t* group_prefix;
    size_t num_nodes;
    size_t* node;
    HOST_DEVICE void operator()(size_t g) const { node[g] = upper_bound_index(group_prefix, 0, num_nodes + 1, g) - 1; }
};

/// scale[n] from the node's first and last group timestamps (1 for a node without groups).
struct NodeScale {
    const size_t* group_prefix;
    const int64_t* group_times;
    double timescale_bound;
    double* scale;
    HOST_DEVICE void operator()(size_t n) const {
        const size_t first = group_prefix[n];
        const size_t last = group_prefix[n + 1];
        scale[n] =
            last > first ? exponential_weights::scale(group_times[first], group_times[last - 1], timescale_bound) : 1.0;
    }
};

/// Position i of a scan over G groups: group i, or group G - 1 - i in reverse order.
struct ScanGroup {
    size_t num_groups;
    bool reversed;
    HOST_DEVICE size_t operator()(size_t i) const { return reversed ? num_groups - 1 - i : i; }
};

/// Scan key of position i: the node of its group.
struct ScanKey {
    ScanGroup group;
    const size_t* node;
    HOST_DEVICE size_t operator()(size_t i) const { return node[group(i)]; }
};

/// Scan input at position i: its group alone, (0, t(g)), with the node's scale.
struct ScanSeed {
    ScanGroup group;
    const size_t* node;
    const int64_t* group_times;
    const double* scale;
    HOST_DEVICE RelativeSum operator()(size_t i) const {
        const size_t g = group(i);
        return RelativeSum{0.0, group_times[g], scale[node[g]]};
    }
};

/// The weight entry of the group at scan position i.
struct StoreRelativeSum {
    ScanGroup group;
    const RelativeSum* sums;
    double* out;
    HOST_DEVICE void operator()(size_t i) const { out[group(i)] = sums[i].r; }
};

/// Relative running sums of one side's groups, per node: forward (may be null, kept
/// from each node's last group) and backward (from each node's first group).
template <typename Policy>
void compute_side_weights(Policy&& policy, bool gpu, const detail::WeightSide& side, double timescale_bound,
                          double* forward, double* backward) {
    const size_t num_groups = side.num_groups;
    const size_t num_nodes = side.num_nodes;
    if (num_groups == 0) return;
    const thrust::counting_iterator<size_t> first(0);
    StoreArray<size_t> node = new_store_array<size_t>(num_groups, gpu);
    StoreArray<double> scale = new_store_array<double>(num_nodes, gpu);
    StoreArray<RelativeSum> sums = new_store_array<RelativeSum>(num_groups, gpu);
    thrust::for_each(policy, first, first + num_groups, NodeOfGroup{side.group_prefix, num_nodes, node.get()});
    DEVICE_STEP_CHECK("After finding each group's node in update_temporal_weights_cuda");
    thrust::for_each(policy, first, first + num_nodes,
                     NodeScale{side.group_prefix, side.group_times, timescale_bound, scale.get()});
    DEVICE_STEP_CHECK("After the node scales in update_temporal_weights_cuda");
    for (const bool fwd : {false, true}) {
        double* out = fwd ? forward : backward;
        if (!out) continue;
        const ScanGroup group{num_groups, fwd};
        auto keys = thrust::make_transform_iterator(first, ScanKey{group, node.get()});
        auto seeds = thrust::make_transform_iterator(first, ScanSeed{group, node.get(), side.group_times, scale.get()});
        thrust::inclusive_scan_by_key(policy, keys, keys + num_groups, seeds, sums.get(), thrust::equal_to<size_t>(),
                                      CombineRelativeSums{fwd});
        DEVICE_STEP_CHECK("After the running sums of the groups in update_temporal_weights_cuda");
        thrust::for_each(policy, first, first + num_groups, StoreRelativeSum{group, sums.get(), out});
        DEVICE_STEP_CHECK("After storing the running sums in update_temporal_weights_cuda");
    }
}

/// Recomputes the per-node weights of a rebuilt index (same side of memory as the edge
/// store, whose edge count the index must match). New arrays replace the old ones only
/// when all of them are filled.
template <typename Policy>
void update_temporal_weights(Policy&& policy, NodeEdgeIndexStore* index, const EdgeDataStore* edges,
                             double timescale_bound) {
    static constexpr const char* kMismatch =
        "node_edge_index::update_temporal_weights_cuda: the index does not describe the edge store; rebuild it first";
    detail::require(index != nullptr && edges != nullptr, "node_edge_index::update_temporal_weights_cuda: null store");
    detail::require(index->use_gpu == edges->use_gpu,
                    "node_edge_index::update_temporal_weights_cuda: the index and the edge store live in different "
                    "kinds of memory");
    const bool gpu = index->use_gpu;
    const size_t num_edges = edges->timestamps_size;
    // An index that was never rebuilt has no node count: it is treated as having no nodes.
    const bool has_outbound = index->node_group_outbound_offsets_size > 0;
    const bool has_inbound = index->node_group_inbound_offsets_size > 0;
    const detail::WeightSide out = has_outbound ? detail::weight_side(*index, false) : detail::WeightSide{};
    const detail::WeightSide in = has_inbound ? detail::weight_side(*index, true) : detail::WeightSide{};
    if (has_outbound) detail::check_weight_side(out, gpu, num_edges, 2 * num_edges, kMismatch);
    if (has_inbound) detail::check_weight_side(in, gpu, num_edges, num_edges, kMismatch);

    StoreArray<double> out_forward = new_store_array<double>(out.num_groups, gpu);
    StoreArray<double> out_backward = new_store_array<double>(out.num_groups, gpu);
    StoreArray<double> in_backward = new_store_array<double>(in.num_groups, gpu);
    compute_side_weights(policy, gpu, out, timescale_bound, out_forward.get(), out_backward.get());
    DEVICE_STEP_CHECK("After outbound weights processing in update_temporal_weights_cuda");
    if (has_inbound) {
        compute_side_weights(policy, gpu, in, timescale_bound, nullptr, in_backward.get());
        DEVICE_STEP_CHECK("After inbound weights processing in update_temporal_weights_cuda");
    }

    out_forward.commit_to(index->outbound_forward_cumulative_weights_exponential,
                          index->outbound_forward_cumulative_weights_exponential_size, out.num_groups);
    out_backward.commit_to(index->outbound_backward_cumulative_weights_exponential,
                           index->outbound_backward_cumulative_weights_exponential_size, out.num_groups);
    if (has_inbound) {
        in_backward.commit_to(index->inbound_backward_cumulative_weights_exponential,
                              index->inbound_backward_cumulative_weights_exponential_size, in.num_groups);
    }
}

}  // namespace node_edge_index::device

#endif  // CORVANE_STORES_NODE_EDGE_INDEX_NODE_EDGE_INDEX_DEVICE_H
