// Device half of the TemporalGraph object.
//
// The edge count and the two edge queries of a GPU record run as one-thread
// kernels on a device copy of the record tree. For a GPU record that copy is
// shallow: the kernel reads the record's device arrays in place, so only the
// record structures and the one result cross the bus. The kernels run the
// same pickers (pick_start_edge, pick_node_edge) as the host path.
#include "TemporalGraph.h"

#include "../common/error_handlers.h"
#include "../random/edge_pickers.h"
#include "single_thread_query.cuh"

using temporal_graph_dispatch::group_number;
using temporal_graph_dispatch::with_node_edge_instance;
using temporal_graph_dispatch::with_start_edge_instance;

namespace {

__global__ void get_total_edges_kernel(size_t* result, const TemporalGraphStore* graph) {
    if (is_acting_thread()) *result = temporal_graph::get_total_edges(graph);
}

template <bool Forward, RandomPickerType PickerType>
__global__ void get_edge_at_kernel(Edge* result, const TemporalGraphStore* graph, int64_t timestamp,
                                   const double* rand_nums) {
    if (!is_acting_thread()) return;
    *result = pick_start_edge<Forward, PickerType>(graph, timestamp != -1, timestamp,
                                                   group_number(PickerType, rand_nums), rand_nums[1]);
}

template <bool IsDirected, bool Forward, RandomPickerType PickerType>
__global__ void get_node_edge_at_kernel(Edge* result, TemporalGraphStore* graph, int node_id, int64_t timestamp,
                                        const double* rand_nums) {
    if (!is_acting_thread()) return;
    *result = pick_node_edge<IsDirected, Forward, PickerType>(graph, node_id, timestamp != -1, timestamp,
                                                              group_number(PickerType, rand_nums), rand_nums[1]);
}

}  // namespace

// A query on the device copy d_graph of this object's record tree, released
// with free_device_copy; its result is copied back into host_result.
#define GRAPH_QUERY(Result, host_result, kernel_message, ...)                                      \
    SINGLE_THREAD_QUERY(Result, host_result, d_graph, temporal_graph::copy_to_device(store.get()), \
                        temporal_graph::free_device_copy(d_graph), kernel_message, __VA_ARGS__)

size_t TemporalGraph::get_total_edges_cuda() const {
    return GRAPH_QUERY(size_t, host_result, "After get_total_edges_kernel execution",
                       get_total_edges_kernel<<<1, 1>>>(d_result, d_graph));
}

Edge TemporalGraph::get_edge_at_cuda(RandomPickerType picker_type, const double* rand_nums, int64_t timestamp,
                                     bool forward) const {
    Edge edge;
    with_start_edge_instance(forward, picker_type, [&](auto fwd, auto picker) {
        constexpr bool kForward = decltype(fwd)::value;
        constexpr RandomPickerType kPicker = decltype(picker)::value;
        edge = GRAPH_QUERY(Edge, result, "After get_edge_at_kernel execution",
                           get_edge_at_kernel<kForward, kPicker><<<1, 1>>>(d_result, d_graph, timestamp, rand_nums));
    });
    return edge;
}

Edge TemporalGraph::get_node_edge_at_cuda(int node_id, RandomPickerType picker_type, int64_t timestamp, bool forward,
                                          const double* rand_nums) const {
    Edge edge;
    with_node_edge_instance(store.get()->is_directed, forward, picker_type, [&](auto directed, auto fwd, auto picker) {
        constexpr bool kDirected = decltype(directed)::value;
        constexpr bool kForward = decltype(fwd)::value;
        constexpr RandomPickerType kPicker = decltype(picker)::value;
        edge = GRAPH_QUERY(Edge, result, "After get_node_edge_at_kernel execution",
                           get_node_edge_at_kernel<kDirected, kForward, kPicker>
                           <<<1, 1>>>(d_result, d_graph, node_id, timestamp, rand_nums));
    });
    return edge;
}
