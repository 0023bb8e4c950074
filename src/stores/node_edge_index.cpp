// Node-edge index: the record (lifetime, memory, clear, device copy), the
// rebuild's choice between the one-pass CPU rebuild and the step-by-step
// rebuild of a GPU index, and the commit of a rebuilt index.
//
// The new arrays are built in a separate record and swapped in only when the
// whole rebuild has succeeded: a failure (bad input, exhausted memory) leaves
// the previous index complete, and every temporary is released on the way out.
#include "node_edge_index.h"

#include <cstdint>
#include <utility>

#include "../common/backend.h"
#include "../common/device_copy.h"
#include "../common/memory.h"
#include "../common/parallel.h"
#include "ingest_steps.h"
#include "node_edge_index_detail.h"

using corvane_parallel::team_size;
using node_edge_index::detail::require;

// Frees the thirteen arrays only when the record owns them, each in the memory kind named by
// use_gpu; a record whose owns_data is false leaves its arrays to their owner. The commit below
// relies on this, because the scratch record ends up holding the replaced arrays and frees them
// only if the store owned them.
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

// Exchanges a pointer and its size together, so an array never travels without its length. Both
// swaps are of plain values and cannot throw, which lets a commit built from such swaps be
// noexcept and never stop half done.
template <typename T>
void swap_array(T*& a, size_t& a_size, T*& b, size_t& b_size) noexcept {
    std::swap(a, b);
    std::swap(a_size, b_size);
}

/// Commit of a rebuild: the index takes the new arrays, `fresh` takes the old ones and
/// releases them when the index owned them. Weight arrays, and the inbound side of an
/// undirected graph, stay as they were.
void commit_index(NodeEdgeIndexStore* store, NodeEdgeIndexStore& fresh, bool is_directed) noexcept {
    // The outbound side is always exchanged, the inbound side only for a directed graph. In an
    // undirected graph the store keeps whatever inbound arrays it already had, and the scratch
    // record's inbound arrays stay with the scratch record.
    node_edge_index::detail::swap_side_arrays(*store, fresh, false);
    if (is_directed) node_edge_index::detail::swap_side_arrays(*store, fresh, true);
    // After the swaps fresh holds the store's previous arrays. Taking the store's ownership flag
    // means its destructor releases them when the store owned them and leaves them alone when the
    // store only shared them.
    fresh.owns_data = store->owns_data;
}

}  // namespace

namespace node_edge_index {

namespace detail {

/// The CPU rebuild reads every endpoint as an index below N and relies on time order.
void check_edges_for_rebuild(const EdgeDataStore* edge_data) {
    // The three columns must have one length, and this is checked before the loop, because the
    // loop indexes sources and targets by every position below the timestamp count.
    const size_t num_edges = edge_data->timestamps_size;
    require(edge_data->sources_size == num_edges && edge_data->targets_size == num_edges,
            "node_edge_index::rebuild: the edge store's sources, targets and timestamps differ in length");
    // The node count is taken as a signed 64-bit value, so each int endpoint is compared in signed
    // arithmetic rather than after a conversion to an unsigned type.
    const int64_t num_nodes = static_cast<int64_t>(edge_data->active_node_ids_size);
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
    const int64_t* timestamps = edge_data->timestamps;
    bool bad_node = false;
    bool unordered = false;
#pragma omp parallel for schedule(static) num_threads(team_size(num_edges)) reduction(|| : bad_node, unordered)
    // Both flags are OR-reduced over the threads. Once a thread has set a flag, the ||
    // short-circuit skips that test for the rest of its chunk, but the loop still visits every
    // edge.
    for (size_t k = 0; k < num_edges; ++k) {
        bad_node = bad_node || sources[k] < 0 || sources[k] >= num_nodes || targets[k] < 0 ||
                   targets[k] >= num_nodes;
        // Each position compares with its predecessor in the shared array, so pairs that straddle
        // two threads' chunks are checked too. Equal timestamps pass: 5, 5, 7 is accepted, while
        // 5, 7, 6 sets the flag at k = 2.
        unordered = unordered || (k > 0 && timestamps[k] < timestamps[k - 1]);
    }
    require(!bad_node,
            "node_edge_index::rebuild: an edge endpoint lies outside the node-id range of the edge store");
    require(!unordered, "node_edge_index::rebuild: the edge timestamps are not in non-decreasing order");
}

// Gathers pointers to one side's five arrays and their sizes, picked by inbound, so the swap code
// below is written once for both sides.
SideArrays side_arrays(NodeEdgeIndexStore& store, bool inbound) {
    NodeEdgeIndexStore& s = store;
    return SideArrays{
        inbound ? &s.node_group_inbound_offsets : &s.node_group_outbound_offsets,
        inbound ? &s.node_group_inbound_offsets_size : &s.node_group_outbound_offsets_size,
        inbound ? &s.node_ts_sorted_inbound_indices : &s.node_ts_sorted_outbound_indices,
        inbound ? &s.node_ts_sorted_inbound_indices_size : &s.node_ts_sorted_outbound_indices_size,
        inbound ? &s.count_ts_group_per_node_inbound : &s.count_ts_group_per_node_outbound,
        inbound ? &s.count_ts_group_per_node_inbound_size : &s.count_ts_group_per_node_outbound_size,
        inbound ? &s.node_ts_group_inbound_offsets : &s.node_ts_group_outbound_offsets,
        inbound ? &s.node_ts_group_inbound_offsets_size : &s.node_ts_group_outbound_offsets_size,
        inbound ? &s.node_ts_group_inbound_timestamps : &s.node_ts_group_outbound_timestamps,
        inbound ? &s.node_ts_group_inbound_timestamps_size : &s.node_ts_group_outbound_timestamps_size,
    };
}

// Exchanges one side's five arrays, with their sizes, between two records. The weight arrays are
// not touched here and have their own swap.
void swap_side_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b, bool inbound) noexcept {
    const SideArrays x = side_arrays(a, inbound);
    const SideArrays y = side_arrays(b, inbound);
    swap_array(*x.offsets, *x.offsets_size, *y.offsets, *y.offsets_size);
    swap_array(*x.slots, *x.slots_size, *y.slots, *y.slots_size);
    swap_array(*x.group_prefix, *x.group_prefix_size, *y.group_prefix, *y.group_prefix_size);
    swap_array(*x.group_offsets, *x.group_offsets_size, *y.group_offsets, *y.group_offsets_size);
    swap_array(*x.group_times, *x.group_times_size, *y.group_times, *y.group_times_size);
}

// Exchanges the three weight arrays with their sizes. There is no inbound forward array, so these
// three swaps cover every weight array the record has.
void swap_weight_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b) noexcept {
    swap_array(a.outbound_forward_cumulative_weights_exponential, a.outbound_forward_cumulative_weights_exponential_size,
               b.outbound_forward_cumulative_weights_exponential, b.outbound_forward_cumulative_weights_exponential_size);
    swap_array(a.outbound_backward_cumulative_weights_exponential,
               a.outbound_backward_cumulative_weights_exponential_size,
               b.outbound_backward_cumulative_weights_exponential,
               b.outbound_backward_cumulative_weights_exponential_size);
    swap_array(a.inbound_backward_cumulative_weights_exponential, a.inbound_backward_cumulative_weights_exponential_size,
               b.inbound_backward_cumulative_weights_exponential, b.inbound_backward_cumulative_weights_exponential_size);
}

// Builds into a scratch host record and commits it, without checking the edges, so callers must
// already meet the rebuild's preconditions. If the build throws, the commit is skipped and the
// store keeps its previous index.
void rebuild_valid_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    NodeEdgeIndexStore fresh(false);
    build_index_std(&fresh, edge_data, is_directed);
    commit_index(store, fresh, is_directed);
}

}  // namespace detail

// Sums element counts, not allocated capacity, and charges 8 bytes for each element: the size of
// double and int64_t, and of size_t on 64-bit platforms. For example, 101 offsets and 1000 slots
// give 8808 bytes.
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

// Frees each array in the record's memory kind and sets its size to 0, so get_memory_used reports
// 0 afterwards. The generic lambda accepts the size_t, double and int64_t array pointers alike.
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

// Produces a device record from the given index. For a GPU index the copy keeps pointing at the
// same arrays. For a host index each array is uploaded into a device twin, and the copy owns those
// twins.
NodeEdgeIndexStore* copy_to_device(const NodeEdgeIndexStore* node_edge_index) {
    return record_to_device(
        *node_edge_index,
        CORVANE_RECORD_TO_DEVICE_CALLS(NodeEdgeIndexStore, device_node_edge_index, temp_node_edge_index),
        [node_edge_index](NodeEdgeIndexStore& temp_node_edge_index) {
            // The copy of a GPU index shares its arrays; a host index gets device twins,
            // which the copy owns.
            if (node_edge_index->use_gpu) return;
            temp_node_edge_index.owns_data = true;
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_group_outbound_offsets,
                                    d_outbound_offsets, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_group_inbound_offsets,
                                    d_inbound_offsets, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_sorted_outbound_indices,
                                    d_outbound_indices, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_sorted_inbound_indices,
                                    d_inbound_indices, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, count_ts_group_per_node_outbound,
                                    d_outbound_timestamp_group_offsets, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, count_ts_group_per_node_inbound,
                                    d_inbound_timestamp_group_offsets, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_group_outbound_offsets,
                                    d_outbound_timestamp_group_indices, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_group_inbound_offsets,
                                    d_inbound_timestamp_group_indices, size_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, outbound_forward_cumulative_weights_exponential,
                                    d_outbound_forward_weights, double);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, outbound_backward_cumulative_weights_exponential,
                                    d_outbound_backward_weights, double);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, inbound_backward_cumulative_weights_exponential,
                                    d_inbound_backward_weights, double);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_group_outbound_timestamps,
                                    d_outbound_group_timestamps, int64_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_group_inbound_timestamps,
                                    d_inbound_group_timestamps, int64_t);
            // Set only after every upload, this marks the copy's arrays as device memory, so the
            // free_memory calls in its destructor and in clear release them on the device.
            temp_node_edge_index.use_gpu = true;
        });
}

// Validates the pointers and memory kinds, then builds a complete new index in a scratch record of
// the same memory kind. It commits only after the build returns, so any throw leaves the store's
// current index in place.
void rebuild(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    require(store != nullptr && edge_data != nullptr, "node_edge_index::rebuild: null store");
    // Both must match because the scratch record is allocated in the store's memory kind from the
    // edge store's arrays, and the commit swaps raw pointers between records.
    require(store->use_gpu == edge_data->use_gpu,
            "node_edge_index::rebuild: the index and the edge store live in different kinds of memory");
    NodeEdgeIndexStore fresh(store->use_gpu);
    dispatch(
        store->use_gpu,
        [&] {
            // The CPU build indexes per-node arrays by endpoint and assumes time order without
            // checking either, so bad input is refused here before any array is built.
            detail::check_edges_for_rebuild(edge_data);
            detail::build_index_std(&fresh, edge_data, is_directed);
        },
        CORVANE_GPU_FORM(detail::rebuild_in_steps(&fresh, edge_data, is_directed)));
    commit_index(store, fresh, is_directed);
}

}  // namespace node_edge_index
