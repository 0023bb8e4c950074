// Temporal graph record: construction, destruction, the small queries over
// its two sub-stores, the weight recomputation dispatch, and the device copy
// of the record tree that GPU kernels receive.
//
// A device copy is a second record tree in device memory. For a GPU graph it
// points at the graph's own device arrays and owns nothing; for a host graph
// the sub-store copies own device arrays of their own, and free_device_copy
// releases those too.
#include "temporal_graph.h"

#include "../common/error_handlers.h"

TemporalGraphStore::TemporalGraphStore(bool is_directed_, bool use_gpu_, int64_t max_time_capacity_,
                                       bool enable_weight_computation_, double timescale_bound_)
    : is_directed(is_directed_),
      use_gpu(use_gpu_),
      owns_data(true),
      max_time_capacity(max_time_capacity_),
      enable_weight_computation(enable_weight_computation_),
      timescale_bound(timescale_bound_),
      latest_timestamp(0) {
#if !CORVANE_CUDA_ENABLED
    if (use_gpu) throw_no_cuda();
#endif
    edge_data = new EdgeDataStore(use_gpu);
    try {
        node_edge_index = new NodeEdgeIndexStore(use_gpu);
    } catch (...) {
        delete edge_data;
        throw;
    }
}

TemporalGraphStore::~TemporalGraphStore() {
    if (!owns_data) return;
    delete edge_data;
    delete node_edge_index;
}

namespace temporal_graph {

size_t get_total_nodes(const TemporalGraphStore* graph) { return edge_data::active_node_count(graph->edge_data); }

int64_t get_latest_timestamp(const TemporalGraphStore* graph) { return graph->latest_timestamp; }

DataBlock<int> get_node_ids(const TemporalGraphStore* graph) {
    return edge_data::get_active_node_ids(graph->edge_data);
}

DataBlock<Edge> get_edges(const TemporalGraphStore* graph) { return edge_data::get_edges(graph->edge_data); }

size_t get_memory_used(const TemporalGraphStore* graph) {
    size_t bytes = 0;
    if (graph->edge_data) bytes += edge_data::get_memory_used(graph->edge_data);
    if (graph->node_edge_index) bytes += node_edge_index::get_memory_used(graph->node_edge_index);
    return bytes;
}

void update_temporal_weights(TemporalGraphStore* graph) {
    if (graph->use_gpu) {
#if CORVANE_CUDA_ENABLED
        edge_data::update_temporal_weights_cuda(graph->edge_data, graph->timescale_bound);
        node_edge_index::update_temporal_weights_cuda(graph->node_edge_index, graph->edge_data,
                                                      graph->timescale_bound);
        return;
#else
        throw_no_cuda();
#endif
    }
    edge_data::update_temporal_weights_std(graph->edge_data, graph->timescale_bound);
    node_edge_index::update_temporal_weights_std(graph->node_edge_index, graph->edge_data,
                                                 graph->timescale_bound);
}

TemporalGraphStore* copy_to_device(const TemporalGraphStore* graph) {
#if CORVANE_CUDA_ENABLED
    TemporalGraphStore* device_graph = nullptr;
    CUDA_CHECK(cudaMalloc(&device_graph, sizeof(TemporalGraphStore)));

    // The host-side record never releases anything: its pointers become device records.
    TemporalGraphStore temp_graph = *graph;
    temp_graph.owns_data = false;
    if (graph->edge_data) temp_graph.edge_data = edge_data::copy_to_device(graph->edge_data);
    if (graph->node_edge_index) {
        temp_graph.node_edge_index = node_edge_index::copy_to_device(graph->node_edge_index);
    }
    temp_graph.use_gpu = true;
    temp_graph.owns_data = graph->owns_data;  // the device record keeps the host record's flag
    CUDA_CHECK(cudaMemcpy(device_graph, &temp_graph, sizeof(TemporalGraphStore), cudaMemcpyHostToDevice));
    temp_graph.owns_data = false;
    return device_graph;
#else
    (void)graph;
    throw_no_cuda();
#endif
}

void free_device_copy(TemporalGraphStore* d_graph) {
    if (!d_graph) return;
#if CORVANE_CUDA_ENABLED
    TemporalGraphStore h_graph;
    CUDA_CHECK(cudaMemcpy(static_cast<void*>(&h_graph), d_graph, sizeof(TemporalGraphStore),
                          cudaMemcpyDeviceToHost));
    h_graph.owns_data = false;

    // A sub-store copy made from a host store owns device arrays of its own;
    // reading the record back and letting its destructor run releases exactly
    // those (a copy of a GPU store has owns_data clear and releases nothing).
    if (h_graph.edge_data) {
        EdgeDataStore h_edge_data(true);
        CUDA_CHECK(cudaMemcpy(static_cast<void*>(&h_edge_data), h_graph.edge_data, sizeof(EdgeDataStore),
                              cudaMemcpyDeviceToHost));
        free_memory(&h_graph.edge_data, true);
    }
    if (h_graph.node_edge_index) {
        NodeEdgeIndexStore h_node_edge_index(true);
        CUDA_CHECK(cudaMemcpy(static_cast<void*>(&h_node_edge_index), h_graph.node_edge_index,
                              sizeof(NodeEdgeIndexStore), cudaMemcpyDeviceToHost));
        free_memory(&h_graph.node_edge_index, true);
    }
    free_memory(&d_graph, true);
#else
    throw_no_cuda();
#endif
}

#if !CORVANE_CUDA_ENABLED
// A build without CUDA has no device forms; they refuse like every GPU request.
void add_multiple_edges_cuda(TemporalGraphStore*, const int*, const int*, const int64_t*, size_t) {
    throw_no_cuda();
}
void sort_and_merge_edges_cuda(TemporalGraphStore*, size_t) { throw_no_cuda(); }
void delete_old_edges_cuda(TemporalGraphStore*) { throw_no_cuda(); }
size_t count_timestamps_less_than_cuda(const TemporalGraphStore*, int64_t) { throw_no_cuda(); }
size_t count_timestamps_greater_than_cuda(const TemporalGraphStore*, int64_t) { throw_no_cuda(); }
size_t count_node_timestamps_less_than_cuda(const TemporalGraphStore*, int, int64_t) { throw_no_cuda(); }
size_t count_node_timestamps_greater_than_cuda(const TemporalGraphStore*, int, int64_t) { throw_no_cuda(); }
#endif

}  // namespace temporal_graph
