// Native object over one temporal graph record.
//
// TemporalGraph wraps a TemporalGraphStore (edge store, node-edge index, the
// graph's settings and latest timestamp) for native callers that drive a graph
// without the walk engine. Every operation forwards to the temporal_graph
// functions, taking the _std or the _cuda form by the record's use_gpu flag,
// read at the moment of the call. Three queries whose answer lies in device
// memory on a GPU record (the edge count, a start edge over the whole graph,
// the next edge of a node) run as single-thread kernels on a device copy of
// the record tree. The edge queries also come in forms that draw their own two
// uniform numbers.
//
// Ownership. An object built from the five settings owns a new record and
// deletes it; one built from a record pointer only wraps it. Copy
// construction is not offered (it would give two owners of one record);
// copy-assignment gives the target a new empty record with the source's
// settings when the source owns its record (edges are not copied), and shares
// the record when the source only wraps it. Moves hand the record over.
#ifndef CORVANE_PROXIES_TEMPORAL_GRAPH_H
#define CORVANE_PROXIES_TEMPORAL_GRAPH_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "../common/flag_switch.h"
#include "../common/macros.h"
#include "../data/structs.h"
#include "../random/picker_switch.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "record_handle.h"

class TemporalGraph {
public:
    /// Owns a new empty graph with these settings.
    explicit TemporalGraph(bool is_directed, bool use_gpu = false, int64_t max_time_capacity = -1,
                           bool enable_weight_computation = false, double timescale_bound = -1.0);
    /// Wraps an existing record (not null, with both sub-stores on its side of memory);
    /// the record must outlive this object.
    explicit TemporalGraph(TemporalGraphStore* store);

    TemporalGraph(const TemporalGraph&) = delete;
    /// Owning source: new empty graph with its five settings; wrapping source: shared record.
    TemporalGraph& operator=(const TemporalGraph& other);
    TemporalGraph(TemporalGraph&& other) noexcept = default;
    TemporalGraph& operator=(TemporalGraph&& other) noexcept = default;
    ~TemporalGraph() = default;

    /// Recomputes the weights of both stores with the graph's timescale_bound.
    void update_temporal_weights();
    /// Largest of 0 and every timestamp ever added.
    int64_t get_latest_timestamp() const;

    /// One batch from three lists of one length (lists of different lengths are rejected).
    void add_multiple_edges(const std::vector<int>& sources, const std::vector<int>& targets,
                            const std::vector<int64_t>& timestamps);
    /// One batch from a list of edges, in list order.
    void add_multiple_edges(const std::vector<Edge>& edges);
    /// Sorts positions [start_idx, edge count) by time and merges them behind the older edges.
    void sort_and_merge_edges(size_t start_idx);
    /// Drops the edges that lie outside the time window.
    void delete_old_edges();

    /// Timestamp groups of the graph earlier than timestamp.
    size_t count_timestamps_less_than(int64_t timestamp) const;
    /// Timestamp groups of the graph later than timestamp.
    size_t count_timestamps_greater_than(int64_t timestamp) const;
    /// The node's groups earlier than timestamp (inbound side when directed).
    size_t count_node_timestamps_less_than(int node_id, int64_t timestamp) const;
    /// The node's outbound groups later than timestamp.
    size_t count_node_timestamps_greater_than(int node_id, int64_t timestamp) const;

    /// Bytes held by the arrays of both stores.
    size_t get_memory_used() const;
    /// Number of edges.
    size_t get_total_edges() const;
    /// Active node ids in ascending order.
    std::vector<int> get_node_ids() const;
    /// Every edge in timestamp order.
    std::vector<Edge> get_edges() const;

    /// Start edge over the whole graph strictly after (forward) or before timestamp; -1 means
    /// no bound. rand_nums[0] picks the group, rand_nums[1] the edge (device memory on a GPU
    /// record). A picker_type outside 0-5 gives {-1, -1, -1}.
    Edge get_edge_at(RandomPickerType picker_type, const double* rand_nums, int64_t timestamp, bool forward) const;
    /// As above with two uniform numbers drawn for this call.
    Edge get_edge_at(RandomPickerType picker_type, int64_t timestamp, bool forward) const;
    /// Next edge of node_id strictly after (forward) or before timestamp (-1: no bound), with
    /// two uniform numbers drawn for this call. A picker_type outside 0-5 gives {-1, -1, -1}.
    Edge get_node_edge_at(int node_id, RandomPickerType picker_type, int64_t timestamp, bool forward) const;

private:
    RecordHandle<TemporalGraphStore> store;

    /// The record, or std::runtime_error for an object whose record was moved away.
    TemporalGraphStore* checked_store() const;

#if CORVANE_CUDA_ENABLED
    // Device forms (TemporalGraph.cu): single-thread queries on a device copy
    // of the record tree.
    size_t get_total_edges_cuda() const;
    Edge get_edge_at_cuda(RandomPickerType picker_type, const double* rand_nums, int64_t timestamp, bool forward) const;
    Edge get_node_edge_at_cuda(int node_id, RandomPickerType picker_type, int64_t timestamp, bool forward,
                               const double* rand_nums) const;
#endif
};

namespace temporal_graph_dispatch {

/// Calls f(forward, picker) with the constants of the start-edge instance for
/// the run-time values; f is not called for a picker_type outside 0-5.
template <typename F>
void with_start_edge_instance(bool forward, RandomPickerType picker_type, F&& f) {
    with_flag(forward, [&](auto fwd) { with_picker_type(picker_type, [&](auto picker) { f(fwd, picker); }); });
}

/// Calls f(directed, forward, picker) with the constants of the node-edge
/// instance, chosen by is_directed, then forward, then picker_type.
template <typename F>
void with_node_edge_instance(bool is_directed, bool forward, RandomPickerType picker_type, F&& f) {
    with_flag(is_directed, [&](auto directed) {
        with_start_edge_instance(forward, picker_type, [&](auto fwd, auto picker) { f(directed, fwd, picker); });
    });
}

/// The group number of a pick, rand_nums[0]; First and Last read none (0.0).
HOST_DEVICE inline double group_number(RandomPickerType picker_type, const double* rand_nums) {
    return picker_type != First && picker_type != Last ? rand_nums[0] : 0.0;
}

}  // namespace temporal_graph_dispatch

#endif  // CORVANE_PROXIES_TEMPORAL_GRAPH_H
