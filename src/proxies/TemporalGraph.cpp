// Host half of the TemporalGraph object: construction, ownership, the split of
// edge lists into one batch, the random-number buffers of the edge queries,
// and the choice between the host code and the device forms
// (TemporalGraph.cu).
#include "TemporalGraph.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "../common/error_handlers.h"
#include "../common/memory.h"
#include "../random/edge_pickers.h"
#include "../utils/random.h"


using temporal_graph_dispatch::is_valid_picker;
using temporal_graph_dispatch::reads_group_number;
using temporal_graph_dispatch::with_flag;
using temporal_graph_dispatch::with_picker;

namespace {

/// Two uniform numbers drawn for one query, released on every exit path.
class RandomPair {
public:
    explicit RandomPair(bool use_gpu) : data_(generate_random_numbers(2, use_gpu)), use_gpu_(use_gpu) {
        if (!data_) throw std::bad_alloc();
    }
    RandomPair(const RandomPair&) = delete;
    RandomPair& operator=(const RandomPair&) = delete;
    ~RandomPair() { free_memory(&data_, use_gpu_); }

    const double* get() const { return data_; }

private:
    double* data_;
    bool use_gpu_;
};

/// Host start-edge pick: the instance for (forward, picker_type); {-1, -1, -1} outside 0-5.
Edge start_edge_host(const TemporalGraphStore* graph, RandomPickerType picker_type, const double* rand_nums,
                     int64_t timestamp, bool forward) {
    Edge result;
    with_flag(forward, [&](auto fwd) {
        with_picker(picker_type, [&](auto picker) {
            constexpr bool kForward = decltype(fwd)::value;
            constexpr RandomPickerType kPicker = decltype(picker)::value;
            const double group_u = reads_group_number(kPicker) ? rand_nums[0] : 0.0;
            result = temporal_graph::get_edge_at<kForward, kPicker>(graph, timestamp, group_u, rand_nums[1]);
        });
    });
    return result;
}

/// Host node-edge pick: the instance for (is_directed, forward, picker_type).
Edge node_edge_host(TemporalGraphStore* graph, int node_id, RandomPickerType picker_type, int64_t timestamp,
                    bool forward, const double* rand_nums) {
    Edge result;
    with_flag(graph->is_directed, [&](auto directed) {
        with_flag(forward, [&](auto fwd) {
            with_picker(picker_type, [&](auto picker) {
                constexpr bool kDirected = decltype(directed)::value;
                constexpr bool kForward = decltype(fwd)::value;
                constexpr RandomPickerType kPicker = decltype(picker)::value;
                const double group_u = reads_group_number(kPicker) ? rand_nums[0] : 0.0;
                result = temporal_graph::get_node_edge_at<kDirected, kForward, kPicker>(graph, node_id, timestamp,
                                                                                        group_u, rand_nums[1]);
            });
        });
    });
    return result;
}

}  // namespace

TemporalGraph::TemporalGraph(bool is_directed, bool use_gpu, int64_t max_time_capacity,
                             bool enable_weight_computation, double timescale_bound)
    // The record builds both sub-stores and releases what it built if one fails.
    : store(RecordHandle<TemporalGraphStore>::owning(new TemporalGraphStore(
          is_directed, use_gpu, max_time_capacity, enable_weight_computation, timescale_bound))) {}

TemporalGraph::TemporalGraph(TemporalGraphStore* store_) : store(RecordHandle<TemporalGraphStore>::wrapping(store_)) {
    if (!store_) throw std::invalid_argument("TemporalGraph: the wrapped graph must not be null");
    if (!store_->edge_data || !store_->node_edge_index) {
        throw std::invalid_argument("TemporalGraph: the wrapped graph has no edge store or node-edge index");
    }
    if (store_->edge_data->use_gpu != store_->use_gpu || store_->node_edge_index->use_gpu != store_->use_gpu) {
        throw std::invalid_argument(
            "TemporalGraph: the wrapped graph and its stores must all be in host or all in device memory");
    }
}

TemporalGraph& TemporalGraph::operator=(const TemporalGraph& other) {
    store.copy_assign(other.store, [](const TemporalGraphStore& s) {
        return new TemporalGraphStore(s.is_directed, s.use_gpu, s.max_time_capacity, s.enable_weight_computation,
                                      s.timescale_bound);
    });
    return *this;
}

TemporalGraphStore* TemporalGraph::checked_store() const { return store.checked("TemporalGraph: the object holds no graph"); }

void TemporalGraph::update_temporal_weights() {
    TemporalGraphStore* s = checked_store();
    // One function for both kinds of record: it chooses its own forms.
    dispatch(s->use_gpu, [&] { temporal_graph::update_temporal_weights(s); },
             CORVANE_GPU_FORM(temporal_graph::update_temporal_weights(s)));
}

int64_t TemporalGraph::get_latest_timestamp() const { return temporal_graph::get_latest_timestamp(checked_store()); }

void TemporalGraph::add_multiple_edges(const std::vector<int>& sources, const std::vector<int>& targets,
                                       const std::vector<int64_t>& timestamps) {
    TemporalGraphStore* s = checked_store();
    if (sources.size() != timestamps.size() || targets.size() != timestamps.size()) {
        throw std::runtime_error("Vector sizes don't match for add_multiple_edges");
    }
    const size_t n = timestamps.size();
    // Both forms take host arrays; the device form copies the batch over itself.
    dispatch(
        s->use_gpu, [&] { temporal_graph::add_multiple_edges_std(s, sources.data(), targets.data(), timestamps.data(), n); },
        CORVANE_GPU_FORM(
            temporal_graph::add_multiple_edges_cuda(s, sources.data(), targets.data(), timestamps.data(), n)));
}

void TemporalGraph::add_multiple_edges(const std::vector<Edge>& edges) {
    std::vector<int> sources;
    std::vector<int> targets;
    std::vector<int64_t> timestamps;
    sources.reserve(edges.size());
    targets.reserve(edges.size());
    timestamps.reserve(edges.size());
    for (const Edge& edge : edges) {
        sources.push_back(edge.source);
        targets.push_back(edge.target);
        timestamps.push_back(edge.timestamp);
    }
    add_multiple_edges(sources, targets, timestamps);
}

void TemporalGraph::sort_and_merge_edges(size_t start_idx) {
    TemporalGraphStore* s = checked_store();
    dispatch(s->use_gpu, [&] { temporal_graph::sort_and_merge_edges_std(s, start_idx); },
             CORVANE_GPU_FORM(temporal_graph::sort_and_merge_edges_cuda(s, start_idx)));
}

void TemporalGraph::delete_old_edges() {
    TemporalGraphStore* s = checked_store();
    dispatch(s->use_gpu, [&] { temporal_graph::delete_old_edges_std(s); },
             CORVANE_GPU_FORM(temporal_graph::delete_old_edges_cuda(s)));
}

size_t TemporalGraph::count_timestamps_less_than(int64_t timestamp) const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(s->use_gpu, [&] { return temporal_graph::count_timestamps_less_than_std(s, timestamp); },
                    CORVANE_GPU_FORM(temporal_graph::count_timestamps_less_than_cuda(s, timestamp)));
}

size_t TemporalGraph::count_timestamps_greater_than(int64_t timestamp) const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(s->use_gpu, [&] { return temporal_graph::count_timestamps_greater_than_std(s, timestamp); },
                    CORVANE_GPU_FORM(temporal_graph::count_timestamps_greater_than_cuda(s, timestamp)));
}

size_t TemporalGraph::count_node_timestamps_less_than(int node_id, int64_t timestamp) const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(s->use_gpu, [&] { return temporal_graph::count_node_timestamps_less_than_std(s, node_id, timestamp); },
                    CORVANE_GPU_FORM(temporal_graph::count_node_timestamps_less_than_cuda(s, node_id, timestamp)));
}

size_t TemporalGraph::count_node_timestamps_greater_than(int node_id, int64_t timestamp) const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return temporal_graph::count_node_timestamps_greater_than_std(s, node_id, timestamp); },
        CORVANE_GPU_FORM(temporal_graph::count_node_timestamps_greater_than_cuda(s, node_id, timestamp)));
}

size_t TemporalGraph::get_memory_used() const { return temporal_graph::get_memory_used(checked_store()); }

size_t TemporalGraph::get_total_edges() const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(s->use_gpu, [&] { return temporal_graph::get_total_edges(s); }, CORVANE_GPU_FORM(get_total_edges_cuda()));
}

std::vector<int> TemporalGraph::get_node_ids() const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(
        s->use_gpu,
        [&] {
            const DataBlock<int> node_ids = temporal_graph::get_node_ids(s);
            return std::vector<int>(node_ids.data, node_ids.data + node_ids.size);
        },
        CORVANE_GPU_FORM(get_node_ids_cuda()));
}

std::vector<Edge> TemporalGraph::get_edges() const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(
        s->use_gpu,
        [&] {
            const DataBlock<Edge> edges = temporal_graph::get_edges(s);
            return std::vector<Edge>(edges.data, edges.data + edges.size);
        },
        CORVANE_GPU_FORM(get_edges_cuda()));
}

Edge TemporalGraph::get_edge_at(RandomPickerType picker_type, const double* rand_nums, int64_t timestamp,
                                bool forward) const {
    const TemporalGraphStore* s = checked_store();
    // No picker for values outside 0-5: the no-edge result, nothing read or launched.
    if (!is_valid_picker(picker_type)) return Edge{};
    if (!rand_nums) throw std::invalid_argument("get_edge_at: rand_nums must not be null");
    return dispatch(s->use_gpu, [&] { return start_edge_host(s, picker_type, rand_nums, timestamp, forward); },
                    CORVANE_GPU_FORM(get_edge_at_cuda(picker_type, rand_nums, timestamp, forward)));
}

Edge TemporalGraph::get_edge_at(RandomPickerType picker_type, int64_t timestamp, bool forward) const {
    const TemporalGraphStore* s = checked_store();
    const RandomPair rand_nums(s->use_gpu);
    return get_edge_at(picker_type, rand_nums.get(), timestamp, forward);
}

Edge TemporalGraph::get_node_edge_at(int node_id, RandomPickerType picker_type, int64_t timestamp,
                                     bool forward) const {
    TemporalGraphStore* s = checked_store();
    const RandomPair rand_nums(s->use_gpu);
    if (!is_valid_picker(picker_type)) return Edge{};
    return dispatch(
        s->use_gpu, [&] { return node_edge_host(s, node_id, picker_type, timestamp, forward, rand_nums.get()); },
        CORVANE_GPU_FORM(get_node_edge_at_cuda(node_id, picker_type, timestamp, forward, rand_nums.get())));
}

#undef CORVANE_GPU_FORM
