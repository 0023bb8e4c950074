// GPU forms of the batch ingestion and of the timestamp-count queries. Their
// algorithms (temporal_graph_device.h) run here with thrust::device; this
// unit adds what is CUDA-only: the device copy of a host batch, checked
// against the free device memory first.
#include <thrust/execution_policy.h>

#include "../../common/error_handlers.h"
#include "../../common/memory.h"
#include "../device_arrays.h"
#include "temporal_graph.h"
#include "temporal_graph_device.h"
#include "temporal_graph_device_batch.h"

namespace temporal_graph {

namespace {

/// Refuses a graph whose records are not all in device memory.
void require_device_graph(const TemporalGraphStore* graph, const char* operation) {
    require_device_store(graph->use_gpu && graph->edge_data && graph->edge_data->use_gpu && graph->node_edge_index &&
                             graph->node_edge_index->use_gpu,
                         operation);
}

}  // namespace

void add_multiple_edges_cuda(TemporalGraphStore* graph, const int* sources, const int* targets,
                             const int64_t* timestamps, size_t num_new_edges) {
    if (num_new_edges == 0) return;
    require_device_graph(graph, "add_multiple_edges_cuda");
    const detail::DeviceBatch batch = detail::check_device_batch(graph, sources, targets, timestamps, num_new_edges);
    detail::require_device_batch_memory(graph, num_new_edges, batch, free_device_memory());

    int* d_sources = nullptr;
    int* d_targets = nullptr;
    int64_t* d_timestamps = nullptr;
    CUDA_CHECK(cudaMalloc(&d_sources, num_new_edges * sizeof(int)));
    DeviceBuffer<int> sources_owner(d_sources);
    CUDA_CHECK(cudaMalloc(&d_targets, num_new_edges * sizeof(int)));
    DeviceBuffer<int> targets_owner(d_targets);
    CUDA_CHECK(cudaMalloc(&d_timestamps, num_new_edges * sizeof(int64_t)));
    DeviceBuffer<int64_t> timestamps_owner(d_timestamps);
    CUDA_CHECK(cudaMemcpy(d_sources, sources, num_new_edges * sizeof(int), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(d_targets, targets, num_new_edges * sizeof(int), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(d_timestamps, timestamps, num_new_edges * sizeof(int64_t), cudaMemcpyHostToDevice));

    device::ingest_batch(thrust::device, graph, d_sources, d_targets, d_timestamps, num_new_edges);

    sources_owner.release();
    targets_owner.release();
    timestamps_owner.release();
    CUDA_CHECK(cudaFree(d_sources));
    CUDA_CHECK(cudaFree(d_targets));
    CUDA_CHECK(cudaFree(d_timestamps));
}

void sort_and_merge_edges_cuda(TemporalGraphStore* graph, size_t start_idx) {
    require_device_graph(graph, "sort_and_merge_edges_cuda");
    device::sort_and_merge_edges(thrust::device, graph, start_idx);
}

void delete_old_edges_cuda(TemporalGraphStore* graph) {
    require_device_graph(graph, "delete_old_edges_cuda");
    device::delete_old_edges(thrust::device, graph);
}

size_t count_timestamps_less_than_cuda(const TemporalGraphStore* graph, int64_t timestamp) {
    require_device_graph(graph, "count_timestamps_less_than_cuda");
    return device::count_timestamps_less_than(thrust::device, graph, timestamp);
}

size_t count_timestamps_greater_than_cuda(const TemporalGraphStore* graph, int64_t timestamp) {
    require_device_graph(graph, "count_timestamps_greater_than_cuda");
    return device::count_timestamps_greater_than(thrust::device, graph, timestamp);
}

size_t count_node_timestamps_less_than_cuda(const TemporalGraphStore* graph, int node_id, int64_t timestamp) {
    require_device_graph(graph, "count_node_timestamps_less_than_cuda");
    return device::count_node_timestamps_less_than(thrust::device, graph, node_id, timestamp);
}

size_t count_node_timestamps_greater_than_cuda(const TemporalGraphStore* graph, int node_id, int64_t timestamp) {
    require_device_graph(graph, "count_node_timestamps_greater_than_cuda");
    return device::count_node_timestamps_greater_than(thrust::device, graph, node_id, timestamp);
}

}  // namespace temporal_graph
