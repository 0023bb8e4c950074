// Node-edge index: the record (lifetime, memory, clear, device copy), the
// rebuild's choice between the one-pass CPU rebuild and the device rebuild of
// a GPU index (node_edge_index_device.h), the commit of a rebuilt index and
// the memory a device rebuild asks for before it starts.
//
// The new arrays are built in a separate record and swapped in only when the
// whole rebuild has succeeded: a failure (bad input, exhausted memory) leaves
// the previous index complete, and every temporary is released on the way out.
#include "node_edge_index.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "../../common/backend.h"
#include "../../common/device_copy.h"
#include "../../common/memory.h"
#include "../../common/memory_budget.h"
#include "../../common/parallel.h"
#include "node_edge_index_detail.h"

using corvane_parallel::team_size;
using node_edge_index::detail::require;

// Releases the arrays only for a record that owns them, in the memory named by use_gpu. A scratch
// record that commit_rebuilt has handed the replaced arrays inherits the store's flag, so it frees
// them exactly when the store owned them.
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

namespace node_edge_index {

namespace detail {

/// The CPU rebuild reads every endpoint as an index below N and relies on time order.
void check_edges_for_rebuild(const EdgeDataStore* edge_data) {
    // Sources and targets must be as long as timestamps before the loop runs, because the loop
    // reads all three at every position below the timestamp count.
    const size_t num_edges = edge_data->timestamps_size;
    require(edge_data->sources_size == num_edges && edge_data->targets_size == num_edges, kRebuildSizesDiffer);
    // The node count is a signed 64-bit value, so int endpoints are compared without conversion to
    // unsigned.
    const int64_t num_nodes = static_cast<int64_t>(edge_data->active_node_ids_size);
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
    const int64_t* timestamps = edge_data->timestamps;
    bool bad_node = false;
    bool unordered = false;
#pragma omp parallel for schedule(static) num_threads(team_size(num_edges)) reduction(|| : bad_node, unordered)
    for (size_t k = 0; k < num_edges; ++k) {
        // Any endpoint that is negative, or not below the node count, marks the input bad. The
        // flag is OR-reduced over the threads, so one bad edge in any chunk is enough.
        bad_node = bad_node || sources[k] < 0 || sources[k] >= num_nodes || targets[k] < 0 || targets[k] >= num_nodes;
        // Each position is compared with the one before it in the shared array, so the boundaries
        // between thread chunks are covered. Ties are accepted, as in 3, 3, 4, while 3, 4, 2 fails
        // at k = 2.
        unordered = unordered || (k > 0 && timestamps[k] < timestamps[k - 1]);
    }
    require(!bad_node, kRebuildBadNode);
    require(!unordered, kRebuildUnordered);
}

// Takes the rebuilt side arrays into the store: outbound always, inbound only when directed, and
// weight arrays not at all. fresh then holds the old arrays and, with the store's ownership flag,
// frees them on destruction only if the store owned them. Made only of swaps and noexcept, the
// commit cannot leave the store half updated.
void commit_rebuilt(NodeEdgeIndexStore* store, NodeEdgeIndexStore& fresh, bool is_directed) noexcept {
    swap_side_arrays(*store, fresh, false);
    if (is_directed) swap_side_arrays(*store, fresh, true);
    fresh.owns_data = store->owns_data;
}

// Upper estimate of the device bytes a rebuild needs, formed with the saturating helpers. Example,
// directed with 1000 edges and 100 node ids: 2*16*101 = 3232, plus 28*2000 = 56000, plus the
// larger scratch, max(44*1000, 12*1000 + 8*100) = 44000, plus 1048576. That totals 1151808 bytes.
uint64_t rebuild_device_bytes(size_t num_edges, size_t num_nodes, bool is_directed) {
    using memory_budget::saturating_add;
    using memory_budget::saturating_mul;
    // An undirected graph is charged two outbound slots per edge, no inbound slots and a single
    // side. A directed graph is charged one slot per edge on each of two sides.
    const uint64_t out_slots = is_directed ? num_edges : saturating_mul(2, num_edges);
    const uint64_t in_slots = is_directed ? num_edges : 0;
    const uint64_t sides = is_directed ? 2 : 1;
    // The per-node offset arrays hold one entry more than there are node ids.
    const uint64_t node_entries = saturating_add(num_nodes, 1);
    // Kept to the end, per side: offsets and group prefix (8 bytes per node entry),
    // slots, group offsets and group timestamps (at most 8 bytes each per slot), the
    // scratch keys (4 per slot).
    uint64_t bytes = saturating_mul(saturating_mul(sides, 16), node_entries);
    bytes = saturating_add(bytes, saturating_mul(28, saturating_add(out_slots, in_slots)));
    // The largest step scratch, on the outbound side (the larger one): the sort with its
    // permutation (8), its sorted key and value copies (12) and the radix sort's working
    // space (bounded by 12), then the gathered slots and keys (12); or the group step's
    // flags (4), group numbers (8) and per-node counters (8 per node).
    const uint64_t sort_scratch = saturating_mul(44, out_slots);
    const uint64_t group_scratch = saturating_add(saturating_mul(12, out_slots), saturating_mul(8, num_nodes));
    // Only the larger scratch is added, since the sort scratch and the group-step scratch are
    // charged as alternatives, not as memory held together.
    bytes = saturating_add(bytes, std::max(sort_scratch, group_scratch));
    // The device library's own small buffers.
    return saturating_add(bytes, uint64_t{1} << 20);
}

// Passes the estimate, the free byte count and two descriptions to
// memory_budget::require_within_device_memory, which makes the decision. The first description
// names the edge and node-id counts.
void require_rebuild_room(size_t num_edges, size_t num_nodes, bool is_directed, uint64_t free_device_bytes) {
    memory_budget::require_within_device_memory(rebuild_device_bytes(num_edges, num_nodes, is_directed),
                                                free_device_bytes,
                                                "rebuilding the node-edge index over " + std::to_string(num_edges) +
                                                    " edges and " + std::to_string(num_nodes) + " node ids",
                                                "the new index arrays and the scratch of the rebuild");
}

// Host stores need no device memory, so the CPU form does nothing. The GPU form measures free
// device memory at the call and checks the estimate against it. The parameters are read only by
// the GPU form, hence [[maybe_unused]].
void require_rebuild_room_on(bool use_gpu, [[maybe_unused]] size_t num_edges, [[maybe_unused]] size_t num_nodes,
                             [[maybe_unused]] bool is_directed) {
    dispatch(
        use_gpu, [] {},
        CORVANE_GPU_FORM(require_rebuild_room(num_edges, num_nodes, is_directed, free_device_memory())));
}

// Returns pointers to one side's five arrays and sizes, chosen by inbound, so one swap routine
// serves outbound and inbound alike.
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

// Swaps one side's five arrays and their sizes between two records; the weights are left to
// swap_weight_arrays.
void swap_side_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b, bool inbound) noexcept {
    const SideArrays x = side_arrays(a, inbound);
    const SideArrays y = side_arrays(b, inbound);
    swap_array(*x.offsets, *x.offsets_size, *y.offsets, *y.offsets_size);
    swap_array(*x.slots, *x.slots_size, *y.slots, *y.slots_size);
    swap_array(*x.group_prefix, *x.group_prefix_size, *y.group_prefix, *y.group_prefix_size);
    swap_array(*x.group_offsets, *x.group_offsets_size, *y.group_offsets, *y.group_offsets_size);
    swap_array(*x.group_times, *x.group_times_size, *y.group_times, *y.group_times_size);
}

// Swaps the three weight arrays with their sizes; the record has no inbound forward weights.
void swap_weight_arrays(NodeEdgeIndexStore& a, NodeEdgeIndexStore& b) noexcept {
    swap_array(
        a.outbound_forward_cumulative_weights_exponential, a.outbound_forward_cumulative_weights_exponential_size,
        b.outbound_forward_cumulative_weights_exponential, b.outbound_forward_cumulative_weights_exponential_size);
    swap_array(
        a.outbound_backward_cumulative_weights_exponential, a.outbound_backward_cumulative_weights_exponential_size,
        b.outbound_backward_cumulative_weights_exponential, b.outbound_backward_cumulative_weights_exponential_size);
    swap_array(
        a.inbound_backward_cumulative_weights_exponential, a.inbound_backward_cumulative_weights_exponential_size,
        b.inbound_backward_cumulative_weights_exponential, b.inbound_backward_cumulative_weights_exponential_size);
}

// Host-only build into a scratch host record, then commit. The edges are not checked here, so
// callers must already have met the rebuild's preconditions. A throw from the build skips the
// commit and leaves the store as it was.
void rebuild_valid_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    NodeEdgeIndexStore fresh(false);
    build_index_std(&fresh, edge_data, is_directed);
    commit_rebuilt(store, fresh, is_directed);
}

}  // namespace detail

// Counts the elements held, not capacity, at 8 bytes each (double, int64_t, and size_t on 64-bit
// platforms). An index holding 101 offsets and 1000 slots on one side reports 8808 bytes.
size_t get_memory_used(const NodeEdgeIndexStore* store) {
    const size_t elements = store->node_group_outbound_offsets_size + store->node_group_inbound_offsets_size +
                            store->node_ts_sorted_outbound_indices_size + store->node_ts_sorted_inbound_indices_size +
                            store->count_ts_group_per_node_outbound_size + store->count_ts_group_per_node_inbound_size +
                            store->node_ts_group_outbound_offsets_size + store->node_ts_group_inbound_offsets_size +
                            store->outbound_forward_cumulative_weights_exponential_size +
                            store->outbound_backward_cumulative_weights_exponential_size +
                            store->inbound_backward_cumulative_weights_exponential_size +
                            store->node_ts_group_outbound_timestamps_size +
                            store->node_ts_group_inbound_timestamps_size;
    return 8 * elements;
}

// Frees every array in the record's memory and zeroes its size, leaving a record that
// get_memory_used reports as 0 bytes. One generic lambda handles the size_t, double and int64_t
// arrays.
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
    release(&s.outbound_forward_cumulative_weights_exponential, s.outbound_forward_cumulative_weights_exponential_size);
    release(&s.outbound_backward_cumulative_weights_exponential,
            s.outbound_backward_cumulative_weights_exponential_size);
    release(&s.inbound_backward_cumulative_weights_exponential, s.inbound_backward_cumulative_weights_exponential_size);
    release(&s.node_ts_group_outbound_timestamps, s.node_ts_group_outbound_timestamps_size);
    release(&s.node_ts_group_inbound_timestamps, s.node_ts_group_inbound_timestamps_size);
}

// Makes a device-side record. A GPU index's copy refers to the same arrays. A host index has each
// of its thirteen arrays uploaded into a device array that the copy owns.
NodeEdgeIndexStore* copy_to_device(const NodeEdgeIndexStore* node_edge_index) {
    return record_to_device(
        *node_edge_index,
        CORVANE_RECORD_TO_DEVICE_CALLS(NodeEdgeIndexStore, device_node_edge_index, temp_node_edge_index),
        [node_edge_index](NodeEdgeIndexStore& temp_node_edge_index) {
            // The copy of a GPU index shares its arrays; a host index gets device twins,
            // which the copy owns.
            if (node_edge_index->use_gpu) return;
            // Set before the uploads, so the copy is responsible for freeing the device arrays it
            // receives.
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
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index,
                                    outbound_forward_cumulative_weights_exponential, d_outbound_forward_weights,
                                    double);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index,
                                    outbound_backward_cumulative_weights_exponential, d_outbound_backward_weights,
                                    double);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index,
                                    inbound_backward_cumulative_weights_exponential, d_inbound_backward_weights,
                                    double);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_group_outbound_timestamps,
                                    d_outbound_group_timestamps, int64_t);
            CORVANE_ARRAY_TO_DEVICE(temp_node_edge_index, node_edge_index, node_ts_group_inbound_timestamps,
                                    d_inbound_group_timestamps, int64_t);
            // Marks the copy as device memory, so its destructor and clear free the uploaded
            // arrays on the device rather than on the host.
            temp_node_edge_index.use_gpu = true;
        });
}

// Checks the pointers and that the index and the edge store share a memory kind, then rebuilds on
// the host or on the device. The host path validates the edges, then builds and commits through
// rebuild_valid_std. The GPU path hands the whole rebuild to rebuild_cuda.
void rebuild(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    require(store != nullptr && edge_data != nullptr, detail::kRebuildNullStore);
    require(store->use_gpu == edge_data->use_gpu, detail::kRebuildMixedMemory);
    dispatch(
        store->use_gpu,
        [&] {
            // Validation comes first because the host build indexes per-node arrays by endpoint
            // and assumes time order. A refusal here throws before any new array exists.
            detail::check_edges_for_rebuild(edge_data);
            detail::rebuild_valid_std(store, edge_data, is_directed);
        },
        CORVANE_GPU_FORM(rebuild_cuda(store, edge_data, is_directed)));
}

}  // namespace node_edge_index
