// Host half of the TemporalGraph object: construction, ownership, the split of
// edge lists into one batch, the random-number buffers of the edge queries,
// and the choice between the host code and the device forms
// (TemporalGraph.cu).
#include "TemporalGraph.h"

#include <new>
#include <stdexcept>

#include "../common/backend.h"
#include "../common/device_buffer.h"
#include "../common/host_array.h"
#include "../common/memory.h"
#include "../random/edge_pickers.h"
#include "../random/number_buffers.h"
#include "host_results.h"

using temporal_graph_dispatch::group_number;
using temporal_graph_dispatch::with_node_edge_instance;
using temporal_graph_dispatch::with_start_edge_instance;

namespace {

/// Two uniform numbers drawn on the side of memory that use_gpu names;
/// std::bad_alloc when no buffer came back.
double* draw_pair(bool use_gpu) {
    // A null return is turned into std::bad_alloc, so query never receives a null pointer.
    double* numbers = generate_random_numbers(2, use_gpu);
    if (!numbers) throw std::bad_alloc();
    return numbers;
}

/// query(numbers) with two uniform numbers drawn for it on the record's side of
/// memory. The numbers are owned while the query runs, so that an exception
/// releases them too; a device pair is released with free_memory afterwards.
template <typename Query>
Edge with_drawn_pair(bool use_gpu, Query&& query) {
    return dispatch(
        use_gpu,
        [&] {
            // The HostArray frees the host pair when the lambda exits, whether query returns or
            // throws.
            const HostArray<double> numbers = HostArray<double>::adopt(draw_pair(false), 2);
            return query(numbers.get());
        },
        CORVANE_GPU_FORM([&] {
            // While query runs, the DeviceBuffer owns the pair, so its destructor frees the pair
            // if query throws.
            DeviceBuffer<double> numbers(draw_pair(true));
            // The edge is copied out before the pair is freed, so the result holds no device
            // memory.
            const Edge edge = query(numbers.get());
            // release takes ownership back from the DeviceBuffer, so free_memory is the only place
            // that frees the pair on the success path.
            double* drawn = numbers.release();
            free_memory(&drawn, true);
            return edge;
        }()));
}

/// Host start-edge pick: the instance for (forward, picker_type); {-1, -1, -1} outside 0-5.
Edge start_edge_host(const TemporalGraphStore* graph, RandomPickerType picker_type, const double* rand_nums,
                     int64_t timestamp, bool forward) {
    // result keeps its default no-edge value when picker_type is outside 0-5, because
    // with_start_edge_instance then never calls the lambda.
    Edge result;
    with_start_edge_instance(forward, picker_type, [&](auto fwd, auto picker) {
        // The lambda's arguments carry the run-time values as types, and their ::value becomes a
        // template argument. That gives one get_edge_at instance for each of the 2 × 6
        // combinations of forward and picker type.
        constexpr bool kForward = decltype(fwd)::value;
        constexpr RandomPickerType kPicker = decltype(picker)::value;
        // For First and Last, group_number yields 0.0 without reading rand_nums[0]. rand_nums[1]
        // is read for every picker.
        result = temporal_graph::get_edge_at<kForward, kPicker>(graph, timestamp, group_number(kPicker, rand_nums),
                                                                rand_nums[1]);
    });
    return result;
}

/// Host node-edge pick: the instance for (is_directed, forward, picker_type).
Edge node_edge_host(TemporalGraphStore* graph, int node_id, RandomPickerType picker_type, int64_t timestamp,
                    bool forward, const double* rand_nums) {
    Edge result;
    // is_directed is read from the record at call time and is added as a third constant, giving 2
    // × 2 × 6 instances.
    with_node_edge_instance(graph->is_directed, forward, picker_type, [&](auto directed, auto fwd, auto picker) {
        constexpr bool kDirected = decltype(directed)::value;
        constexpr bool kForward = decltype(fwd)::value;
        constexpr RandomPickerType kPicker = decltype(picker)::value;
        result = temporal_graph::get_node_edge_at<kDirected, kForward, kPicker>(
            graph, node_id, timestamp, group_number(kPicker, rand_nums), rand_nums[1]);
    });
    return result;
}

}  // namespace

TemporalGraph::TemporalGraph(bool is_directed, bool use_gpu, int64_t max_time_capacity, bool enable_weight_computation,
                             double timescale_bound)
    // The record builds both sub-stores and releases what it built if one fails.
    : store(RecordHandle<TemporalGraphStore>::owning(new TemporalGraphStore(
          is_directed, use_gpu, max_time_capacity, enable_weight_computation, timescale_bound))) {}

// The handle only wraps the record, so when the checks below throw, the record is left as it was.
TemporalGraph::TemporalGraph(TemporalGraphStore* store_) : store(RecordHandle<TemporalGraphStore>::wrapping(store_)) {
    if (!store_) throw std::invalid_argument("TemporalGraph: the wrapped graph must not be null");
    // Null sub-stores are rejected before the side check reads their use_gpu flags.
    if (!store_->edge_data || !store_->node_edge_index) {
        throw std::invalid_argument("TemporalGraph: the wrapped graph has no edge store or node-edge index");
    }
    // Every later call picks its form from the record's flag alone. A sub-store on the other side
    // of memory would therefore be handed to code written for the wrong memory.
    if (store_->edge_data->use_gpu != store_->use_gpu || store_->node_edge_index->use_gpu != store_->use_gpu) {
        throw std::invalid_argument(
            "TemporalGraph: the wrapped graph and its stores must all be in host or all in device memory");
    }
}

TemporalGraph& TemporalGraph::operator=(const TemporalGraph& other) {
    // The factory only builds a new record with the five settings of the source, so the target
    // starts with no edges.
    store.copy_assign(other.store, [](const TemporalGraphStore& s) {
        return new TemporalGraphStore(s.is_directed, s.use_gpu, s.max_time_capacity, s.enable_weight_computation,
                                      s.timescale_bound);
    });
    return *this;
}

TemporalGraphStore* TemporalGraph::checked_store() const {
    return store.checked("TemporalGraph: the object holds no graph");
}

// One function for both kinds of record: it chooses its own forms.
void TemporalGraph::update_temporal_weights() { temporal_graph::update_temporal_weights(checked_store()); }

int64_t TemporalGraph::get_latest_timestamp() const { return temporal_graph::get_latest_timestamp(checked_store()); }

void TemporalGraph::add_multiple_edges(const std::vector<int>& sources, const std::vector<int>& targets,
                                       const std::vector<int64_t>& timestamps) {
    TemporalGraphStore* s = checked_store();
    // Both edge lists are compared against timestamps, so for example lengths 3, 3, 2 throw before
    // anything is added.
    if (sources.size() != timestamps.size() || targets.size() != timestamps.size()) {
        throw std::runtime_error("Vector sizes don't match for add_multiple_edges");
    }
    // An empty batch (n = 0) is passed through to the chosen form unchanged.
    const size_t n = timestamps.size();
    // Both forms take host arrays; the device form copies the batch over itself.
    dispatch(
        s->use_gpu,
        [&] { temporal_graph::add_multiple_edges_std(s, sources.data(), targets.data(), timestamps.data(), n); },
        CORVANE_GPU_FORM(
            temporal_graph::add_multiple_edges_cuda(s, sources.data(), targets.data(), timestamps.data(), n)));
}

void TemporalGraph::add_multiple_edges(const std::vector<Edge>& edges) {
    std::vector<int> sources;
    std::vector<int> targets;
    std::vector<int64_t> timestamps;
    // Reserving the edge count up front means the three lists never regrow in the loop.
    sources.reserve(edges.size());
    targets.reserve(edges.size());
    timestamps.reserve(edges.size());
    for (const Edge& edge : edges) {
        sources.push_back(edge.source);
        targets.push_back(edge.target);
        timestamps.push_back(edge.timestamp);
    }
    // The three lists always have equal lengths here, so the size check in the other overload
    // never throws for this form.
    add_multiple_edges(sources, targets, timestamps);
}

void TemporalGraph::sort_and_merge_edges(size_t start_idx) {
    TemporalGraphStore* s = checked_store();
    // start_idx is passed as given to the chosen form of the merge.
    dispatch(
        s->use_gpu, [&] { temporal_graph::sort_and_merge_edges_std(s, start_idx); },
        CORVANE_GPU_FORM(temporal_graph::sort_and_merge_edges_cuda(s, start_idx)));
}

void TemporalGraph::delete_old_edges() {
    TemporalGraphStore* s = checked_store();
    dispatch(
        s->use_gpu, [&] { temporal_graph::delete_old_edges_std(s); },
        CORVANE_GPU_FORM(temporal_graph::delete_old_edges_cuda(s)));
}

size_t TemporalGraph::count_timestamps_less_than(int64_t timestamp) const {
    const TemporalGraphStore* s = checked_store();
    // Like every count below, this reads the record's use_gpu at call time and returns whatever
    // the chosen form gives.
    return dispatch(
        s->use_gpu, [&] { return temporal_graph::count_timestamps_less_than_std(s, timestamp); },
        CORVANE_GPU_FORM(temporal_graph::count_timestamps_less_than_cuda(s, timestamp)));
}

size_t TemporalGraph::count_timestamps_greater_than(int64_t timestamp) const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return temporal_graph::count_timestamps_greater_than_std(s, timestamp); },
        CORVANE_GPU_FORM(temporal_graph::count_timestamps_greater_than_cuda(s, timestamp)));
}

size_t TemporalGraph::count_node_timestamps_less_than(int node_id, int64_t timestamp) const {
    const TemporalGraphStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return temporal_graph::count_node_timestamps_less_than_std(s, node_id, timestamp); },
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
    // On a GPU record the count lies in device memory, so it comes from the member kernel on a
    // device copy rather than from temporary_graph code run on the host.
    return dispatch(
        s->use_gpu, [&] { return temporal_graph::get_total_edges(s); }, CORVANE_GPU_FORM(get_total_edges_cuda()));
}

std::vector<int> TemporalGraph::get_node_ids() const {
    const DataBlock<int> node_ids = temporal_graph::get_node_ids(checked_store());
    // host_ids only names the host array in the error text of the device copy.
    return BLOCK_TO_VECTOR(int, host_ids, node_ids);
}

std::vector<Edge> TemporalGraph::get_edges() const {
    const DataBlock<Edge> edges = temporal_graph::get_edges(checked_store());
    return BLOCK_TO_VECTOR(Edge, host_edges, edges);
}

Edge TemporalGraph::get_edge_at(RandomPickerType picker_type, const double* rand_nums, int64_t timestamp,
                                bool forward) const {
    // checked_store runs first, so a moved-from object throws even when picker_type is out of
    // range.
    const TemporalGraphStore* s = checked_store();
    // No picker for values outside 0-5: the no-edge result, nothing read or launched.
    if (!is_picker_type(picker_type)) return Edge{};
    if (!rand_nums) throw std::invalid_argument("get_edge_at: rand_nums must not be null");
    return dispatch(
        s->use_gpu, [&] { return start_edge_host(s, picker_type, rand_nums, timestamp, forward); },
        CORVANE_GPU_FORM(get_edge_at_cuda(picker_type, rand_nums, timestamp, forward)));
}

Edge TemporalGraph::get_edge_at(RandomPickerType picker_type, int64_t timestamp, bool forward) const {
    // The pair is drawn on the record's side of memory, so a GPU record gets device numbers, as
    // its GPU form reads them.
    return with_drawn_pair(checked_store()->use_gpu, [&](const double* rand_nums) {
        return get_edge_at(picker_type, rand_nums, timestamp, forward);
    });
}

Edge TemporalGraph::get_node_edge_at(int node_id, RandomPickerType picker_type, int64_t timestamp, bool forward) const {
    TemporalGraphStore* s = checked_store();
    // The numbers are drawn before anything else, also for a picker outside 0-5.
    return with_drawn_pair(s->use_gpu, [&](const double* rand_nums) {
        // This return leaves the with_drawn_pair lambda, so the drawn pair is still freed on this
        // path.
        if (!is_picker_type(picker_type)) return Edge{};
        return dispatch(
            s->use_gpu, [&] { return node_edge_host(s, node_id, picker_type, timestamp, forward, rand_nums); },
            CORVANE_GPU_FORM(get_node_edge_at_cuda(node_id, picker_type, timestamp, forward, rand_nums)));
    });
}
