// Device half of the TemporalGraph object.
//
// The edge count and the two edge queries of a GPU record run as one-thread
// kernels on a device copy of the record tree. For a GPU record that copy is
// shallow: the kernel reads the record's device arrays in place, so only the
// record structures and the one result cross the bus. The kernels run the
// same pickers (pick_start_edge, pick_node_edge) as the host path.
#include <memory>

#include "TemporalGraph.h"
#include "single_thread_query.cuh"

#include "../common/error_handlers.h"
#include "../random/edge_pickers.h"

using temporal_graph_dispatch::reads_group_number;
using temporal_graph_dispatch::with_flag;
using temporal_graph_dispatch::with_picker;

namespace {

__global__ void get_total_edges_kernel(size_t* result, const TemporalGraphStore* graph) {
    if (is_acting_thread()) *result = temporal_graph::get_total_edges(graph);
}

template <bool Forward, RandomPickerType PickerType>
__global__ void get_edge_at_kernel(Edge* result, const TemporalGraphStore* graph, int64_t timestamp,
                                   const double* rand_nums) {
    if (!is_acting_thread()) return;
    const double group_u = reads_group_number(PickerType) ? rand_nums[0] : 0.0;
    *result = pick_start_edge<Forward, PickerType>(graph->edge_data, timestamp != -1, timestamp, group_u,
                                                   rand_nums[1]);
}

template <bool IsDirected, bool Forward, RandomPickerType PickerType>
__global__ void get_node_edge_at_kernel(Edge* result, TemporalGraphStore* graph, int node_id, int64_t timestamp,
                                        const double* rand_nums) {
    if (!is_acting_thread()) return;
    const double group_u = reads_group_number(PickerType) ? rand_nums[0] : 0.0;
    *result = pick_node_edge<IsDirected, Forward, PickerType>(graph->edge_data, graph->node_edge_index, node_id,
                                                              timestamp != -1, timestamp, group_u, rand_nums[1]);
}

/// Result buffer, device copy of the graph, one launch, check, copy back, release.
template <typename Launch>
Edge single_thread_edge_query(const TemporalGraphStore* store, const char* kernel_message, Launch&& launch) {
    Edge* d_result = nullptr;
    CUDA_CHECK(cudaMalloc(&d_result, sizeof(Edge)));
    TemporalGraphStore* d_graph = temporal_graph::copy_to_device(store);
    launch(d_result, d_graph);
    CUDA_KERNEL_CHECK(kernel_message);
    Edge result;
    CUDA_CHECK(cudaMemcpy(&result, d_result, sizeof(Edge), cudaMemcpyDeviceToHost));
    CUDA_CHECK(cudaFree(d_result));
    temporal_graph::free_device_copy(d_graph);
    return result;
}

}  // namespace

size_t TemporalGraph::get_total_edges_cuda() const {
    size_t* d_result = nullptr;
    CUDA_CHECK(cudaMalloc(&d_result, sizeof(size_t)));
    TemporalGraphStore* d_graph = temporal_graph::copy_to_device(store.get());
    get_total_edges_kernel<<<1, 1>>>(d_result, d_graph);
    CUDA_KERNEL_CHECK("After get_total_edges_kernel execution");
    size_t host_result = 0;
    CUDA_CHECK(cudaMemcpy(&host_result, d_result, sizeof(size_t), cudaMemcpyDeviceToHost));
    CUDA_CHECK(cudaFree(d_result));
    temporal_graph::free_device_copy(d_graph);
    return host_result;
}

std::vector<int> TemporalGraph::get_node_ids_cuda() const {
    const DataBlock<int> node_ids = temporal_graph::get_node_ids(store.get());
    if (node_ids.size == 0) return {};
    const std::unique_ptr<int[]> host_owner(new int[node_ids.size]);
    int* host_ids = host_owner.get();
    CUDA_CHECK(cudaMemcpy(host_ids, node_ids.data, node_ids.size * sizeof(int), cudaMemcpyDeviceToHost));
    return std::vector<int>(host_ids, host_ids + node_ids.size);
}

std::vector<Edge> TemporalGraph::get_edges_cuda() const {
    const DataBlock<Edge> edges = temporal_graph::get_edges(store.get());
    if (edges.size == 0) return {};
    // Default-constructed entries are the no-edge value until the copy lands.
    const std::unique_ptr<Edge[]> host_owner(new Edge[edges.size]);
    Edge* host_edges = host_owner.get();
    CUDA_CHECK(cudaMemcpy(host_edges, edges.data, edges.size * sizeof(Edge), cudaMemcpyDeviceToHost));
    return std::vector<Edge>(host_edges, host_edges + edges.size);
}

Edge TemporalGraph::get_edge_at_cuda(RandomPickerType picker_type, const double* rand_nums, int64_t timestamp,
                                     bool forward) const {
    Edge result;
    with_flag(forward, [&](auto fwd) {
        with_picker(picker_type, [&](auto picker) {
            constexpr bool kForward = decltype(fwd)::value;
            constexpr RandomPickerType kPicker = decltype(picker)::value;
            result = single_thread_edge_query(
                store.get(), "After get_edge_at_kernel execution", [&](Edge* d_result, TemporalGraphStore* d_graph) {
                    get_edge_at_kernel<kForward, kPicker><<<1, 1>>>(d_result, d_graph, timestamp, rand_nums);
                });
        });
    });
    return result;
}

Edge TemporalGraph::get_node_edge_at_cuda(int node_id, RandomPickerType picker_type, int64_t timestamp, bool forward,
                                          const double* rand_nums) const {
    Edge result;
    with_flag(store.get()->is_directed, [&](auto directed) {
        with_flag(forward, [&](auto fwd) {
            with_picker(picker_type, [&](auto picker) {
                constexpr bool kDirected = decltype(directed)::value;
                constexpr bool kForward = decltype(fwd)::value;
                constexpr RandomPickerType kPicker = decltype(picker)::value;
                result = single_thread_edge_query(
                    store.get(), "After get_node_edge_at_kernel execution",
                    [&](Edge* d_result, TemporalGraphStore* d_graph) {
                        get_node_edge_at_kernel<kDirected, kForward, kPicker>
                            <<<1, 1>>>(d_result, d_graph, node_id, timestamp, rand_nums);
                    });
            });
        });
    });
    return result;
}
