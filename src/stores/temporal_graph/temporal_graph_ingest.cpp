// Edge batch ingestion on the CPU: sort the batch, merge it in time order
// with the stored edges while applying the sliding time window, then rebuild
// everything derived from the edges; and the merge and window steps on their own.
// A batch none of whose timestamps is earlier than the latest stored one
// extends the derived arrays instead (temporal_graph_append.cpp), to the same
// bits; only the edge store's weights, which depend on the whole timeline,
// are computed in full on both paths.
//
// A batch is all-or-nothing. The new state is built in a scratch graph with
// the same settings (kept old edges and kept new edges, merged, with fresh
// groups, flags, index and weights); only when every step has succeeded are
// its arrays swapped into the graph's sub-stores, whose records stay where
// they are. A failure part-way (an allocation, a library exception) unwinds
// the scratch graph and every scratch buffer and leaves the graph untouched.
// Each new array is written once, in its final place: the merge
// (temporal_graph_merge.cpp) writes the kept edges straight into the scratch
// graph's arrays, and the commit swaps pointers. A batch that only adds edges
// after the stored ones (no window cut) is written instead into the room that
// the graph's edge blocks have after their edges, when they have it: the
// stored edges are not copied, and the graph sees the new ones only when the
// commit sets its size, so a failure still leaves it as it was.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "../../common/large_arrays.h"
#include "../../common/memory.h"
#include "../../common/parallel.h"
#include "../../common/search.h"
#include "../edge_data/edge_data_detail.h"
#include "../node_edge_index/node_edge_index_detail.h"
#include "batch_rules.h"
#include "store_swap.h"
#include "temporal_graph.h"
#include "temporal_graph_append.h"
#include "temporal_graph_merge.h"

namespace {

using corvane_parallel::team_size;
using temporal_graph::detail::BatchTimes;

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

/// The largest node id among the stored edges, read off an index that matches them:
/// the last node of the index when it has a slot on either side; -1 when the index
/// cannot tell that way.
int stored_largest_id(const TemporalGraphStore* graph) {
    const size_t nodes = graph->edge_data->active_node_ids_size;
    const NodeEdgeIndexStore* x = graph->node_edge_index;
    if (nodes == 0 || nodes - 1 > static_cast<size_t>(INT_MAX)) return -1;
    const bool has_slot =
        x->node_group_outbound_offsets[nodes] != x->node_group_outbound_offsets[nodes - 1] ||
        (graph->is_directed && x->node_group_inbound_offsets[nodes] != x->node_group_inbound_offsets[nodes - 1]);
    return has_slot ? static_cast<int>(nodes - 1) : -1;
}

/// While a scratch edge store shares the graph's edge blocks (the batch written into
/// their room), the scratch store must not release them: they are taken back out of it
/// on every way out, before the scratch store goes or its arrays are retired.
class SharedEdgeBlocks {
public:
    explicit SharedEdgeBlocks(EdgeDataStore* scratch) : scratch_(scratch) {}
    SharedEdgeBlocks(const SharedEdgeBlocks&) = delete;
    SharedEdgeBlocks& operator=(const SharedEdgeBlocks&) = delete;
    ~SharedEdgeBlocks() { disown(); }
    void share(const EdgeDataStore* live, size_t n) noexcept {
        scratch_->sources = live->sources;
        scratch_->targets = live->targets;
        scratch_->timestamps = live->timestamps;
        edge_data::set_size(scratch_, n);
        shared_ = true;
    }
    void disown() noexcept {
        if (!shared_) return;
        scratch_->sources = nullptr;
        scratch_->targets = nullptr;
        scratch_->timestamps = nullptr;
        edge_data::set_size(scratch_, 0);
        shared_ = false;
    }

private:
    EdgeDataStore* scratch_;
    bool shared_ = false;
};

template <typename T>
void hand_over(void** blocks, size_t& count, T*& array, size_t& size) noexcept {
    blocks[count++] = array;
    array = nullptr;
    size = 0;
}

/// Hands the arrays of the scratch stores (the graph's previous ones) to the large-block
/// allocator, which keeps them for the next batch's arrays instead of releasing them.
void retire_arrays(EdgeDataStore& edges, NodeEdgeIndexStore& index) noexcept {
    void* blocks[24];
    size_t n = 0;
    hand_over(blocks, n, edges.sources, edges.sources_size);
    hand_over(blocks, n, edges.targets, edges.targets_size);
    hand_over(blocks, n, edges.timestamps, edges.timestamps_size);
    hand_over(blocks, n, edges.active_node_ids, edges.active_node_ids_size);
    hand_over(blocks, n, edges.timestamp_group_offsets, edges.timestamp_group_offsets_size);
    hand_over(blocks, n, edges.unique_timestamps, edges.unique_timestamps_size);
    hand_over(blocks, n, edges.forward_cumulative_weights_exponential,
              edges.forward_cumulative_weights_exponential_size);
    hand_over(blocks, n, edges.backward_cumulative_weights_exponential,
              edges.backward_cumulative_weights_exponential_size);
    for (bool inbound : {false, true}) {
        const node_edge_index::detail::SideArrays a = node_edge_index::detail::side_arrays(index, inbound);
        hand_over(blocks, n, *a.offsets, *a.offsets_size);
        hand_over(blocks, n, *a.slots, *a.slots_size);
        hand_over(blocks, n, *a.group_prefix, *a.group_prefix_size);
        hand_over(blocks, n, *a.group_offsets, *a.group_offsets_size);
        hand_over(blocks, n, *a.group_times, *a.group_times_size);
    }
    hand_over(blocks, n, index.outbound_forward_cumulative_weights_exponential,
              index.outbound_forward_cumulative_weights_exponential_size);
    hand_over(blocks, n, index.outbound_backward_cumulative_weights_exponential,
              index.outbound_backward_cumulative_weights_exponential_size);
    hand_over(blocks, n, index.inbound_backward_cumulative_weights_exponential,
              index.inbound_backward_cumulative_weights_exponential_size);
    retire_large_host_blocks(blocks, n);
}

/// The batch ingestion; `may_extend` lets a batch that continues the stored timeline
/// extend the derived arrays instead of rebuilding them.
void ingest_batch(TemporalGraphStore* graph, const int* sources, const int* targets, const int64_t* timestamps,
                  size_t num_new_edges, bool may_extend) {
    using namespace temporal_graph;
    if (num_new_edges == 0) return;
    if (graph->use_gpu) throw std::invalid_argument("add_multiple_edges_std needs a graph in host memory");
    if (!graph->edge_data || !graph->node_edge_index) {
        throw std::invalid_argument("add_multiple_edges_std needs a graph with its edge store and index");
    }
    detail::require_batch_arrays(sources, targets, timestamps);
    const EdgeDataStore* old = graph->edge_data;
    const size_t start_idx = edge_data::size(old);
    detail::require_batch_fits(start_idx, num_new_edges);
    const BatchTimes times = detail::scan_batch(sources, targets, timestamps, num_new_edges);
    const int64_t latest = std::max(graph->latest_timestamp, times.hi);

    // The new state is built apart from the graph and swapped in at the end.
    TemporalGraphStore next(graph->is_directed, false, graph->max_time_capacity, graph->enable_weight_computation,
                            graph->timescale_bound);
    next.latest_timestamp = latest;

    // Merge and window: the kept edges, in time order, straight into the new edge arrays.
    const detail::TimeWindow window = detail::time_window(latest, next.max_time_capacity);
    // The batch continues the timeline when none of its timestamps is earlier than the
    // last stored one; it extends the derived arrays when some stored edge stays.
    detail::TimelineCut cut{window.on, window.cutoff, 0, start_idx};
    bool extend = false;
    if (may_extend && start_idx > 0 && times.lo >= old->timestamps[start_idx - 1] &&
        detail::derived_state_matches(graph)) {
        cut.dropped = window.on ? upper_bound_index(old->timestamps, 0, start_idx, window.cutoff) : 0;
        cut.kept_old = start_idx - cut.dropped;
        extend = cut.kept_old > 0;
    }
    EdgeDataStore* edges = next.edge_data;
    // A batch that only extends the stored edges (none dropped) goes into the room
    // after them in their own blocks when there is room: the stored edges are then
    // not copied, and stay as they are until the commit sets the new size.
    SharedEdgeBlocks shared(edges);
    const int stored_largest = extend && cut.dropped == 0 ? stored_largest_id(graph) : -1;
    int largest;
    if (stored_largest >= 0 && detail::edge_arrays_have_room(old, start_idx, num_new_edges)) {
        const int batch_largest =
            detail::sort_into_room(graph->edge_data, start_idx, sources, targets, timestamps, num_new_edges, times);
        shared.share(old, start_idx + num_new_edges);
        largest = std::max(stored_largest, batch_largest);
    } else {
        largest = detail::sort_and_merge_into(edges, old, start_idx, sources, targets, timestamps, num_new_edges, times,
                                              window.on, window.cutoff);
    }

    // Groups; the index over the node ids 0 .. largest; the node flags read off the index.
    if (extend) {
        detail::append_timestamp_groups_std(edges, old, cut);
    } else {
        edge_data::detail::update_timestamp_groups_only_std(edges);
    }
    {
        HostArray<int> flags = large_host_array<int>(edge_data::detail::node_id_count(largest));
        edges->active_node_ids_size = flags.size();
        edges->active_node_ids = flags.release();
    }
    if (extend) {
        detail::append_index_std(next.node_edge_index, edges, old, graph->node_edge_index, cut, next.is_directed,
                                 next.enable_weight_computation, next.timescale_bound);
    } else {
        node_edge_index::detail::rebuild_valid_std(next.node_edge_index, edges, next.is_directed);
    }
    fill_flags_from_index(edges, next.node_edge_index);
    if (next.enable_weight_computation) {
        edge_data::update_temporal_weights_std(edges, next.timescale_bound);
        if (!extend) node_edge_index::update_temporal_weights_std(next.node_edge_index, edges, next.timescale_bound);
    }

    // Commit. Without weight computation the graph keeps the weight arrays it had.
    detail::swap_edge_arrays(*graph->edge_data, *edges, next.enable_weight_computation);
    detail::swap_index_arrays(*graph->node_edge_index, *next.node_edge_index, next.enable_weight_computation);
    graph->latest_timestamp = latest;
    // `next` now holds the previous arrays: the next batch builds its arrays in them.
    shared.disown();
    retire_arrays(*next.edge_data, *next.node_edge_index);
}

}  // namespace

namespace temporal_graph {

void add_multiple_edges_std(TemporalGraphStore* graph, const int* sources, const int* targets,
                            const int64_t* timestamps, size_t num_new_edges) {
    ingest_batch(graph, sources, targets, timestamps, num_new_edges, true);
}

namespace detail {

void add_multiple_edges_rebuild_std(TemporalGraphStore* graph, const int* sources, const int* targets,
                                    const int64_t* timestamps, size_t num_new_edges) {
    ingest_batch(graph, sources, targets, timestamps, num_new_edges, false);
}

}  // namespace detail

void sort_and_merge_edges_std(TemporalGraphStore* graph, size_t start_idx) {
    EdgeDataStore* store = graph->edge_data;
    const size_t n = edge_data::size(store);
    detail::require_merge_start(start_idx, n);
    if (start_idx == n) return;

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
    detail::sort_and_merge_into(store, store, start_idx, store->sources + start_idx, store->targets + start_idx,
                                tail_timestamps, tail, BatchTimes{lo, hi}, false, 0);
}

void delete_old_edges_std(TemporalGraphStore* graph) {
    EdgeDataStore* store = graph->edge_data;
    const size_t n = edge_data::size(store);
    const detail::TimeWindow window = detail::time_window(graph->latest_timestamp, graph->max_time_capacity);
    if (!window.on || n == 0) return;

    const size_t k = upper_bound_index(store->timestamps, 0, n, window.cutoff);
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
    detail::commit_edge_arrays(store, kept_sources, kept_targets, kept_timestamps, kept);
}

}  // namespace temporal_graph
