// Temporal graph record: construction, destruction, the small queries over
// its two sub-stores, the weight recomputation dispatch, and the device copy
// of the record tree that GPU kernels receive.
//
// A device copy is a second record tree in device memory. For a GPU graph it
// points at the graph's own device arrays and owns nothing; for a host graph
// the sub-store copies own device arrays of their own, and free_device_copy
// releases those too.
#include "temporal_graph.h"

#include "../../common/backend.h"
#include "../../common/device_copy.h"
#include "../../common/memory.h"

namespace {

/// Frees the device copy of a sub-store. A copy made from a host store owns device
/// arrays of its own: the image read back keeps the copy's owns_data, and its
/// destructor releases them (a copy of a GPU store has owns_data clear).
template <typename Store, typename ReadBack>
void free_store_copy(Store* d_store, ReadBack&& read_back) {
    Store h_store(true);
    read_back(h_store, d_store);
    free_memory(&d_store, true);
}

}  // namespace

TemporalGraphStore::TemporalGraphStore(bool is_directed_, bool use_gpu_, int64_t max_time_capacity_,
                                       bool enable_weight_computation_, double timescale_bound_)
    : is_directed(is_directed_),
      use_gpu(use_gpu_),
      owns_data(true),
      max_time_capacity(max_time_capacity_),
      enable_weight_computation(enable_weight_computation_),
      timescale_bound(timescale_bound_),
      latest_timestamp(0) {
    // A GPU graph needs a build with CUDA.
    dispatch(
        use_gpu, [] {}, CORVANE_GPU_FORM(void()));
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
    EdgeDataStore* edges = graph->edge_data;
    NodeEdgeIndexStore* index = graph->node_edge_index;
    const double bound = graph->timescale_bound;
    dispatch(
        graph->use_gpu,
        [&] {
            edge_data::update_temporal_weights_std(edges, bound);
            node_edge_index::update_temporal_weights_std(index, edges, bound);
        },
        CORVANE_GPU_FORM((edge_data::update_temporal_weights_cuda(edges, bound),
                          node_edge_index::update_temporal_weights_cuda(index, edges, bound))));
}

TemporalGraphStore* copy_to_device(const TemporalGraphStore* graph) {
    return record_to_device(
        *graph, CORVANE_RECORD_TO_DEVICE_CALLS(TemporalGraphStore, device_graph, temp_graph),
        [graph](TemporalGraphStore& temp_graph) {
            if (graph->edge_data) temp_graph.edge_data = edge_data::copy_to_device(graph->edge_data);
            if (graph->node_edge_index) {
                temp_graph.node_edge_index = node_edge_index::copy_to_device(graph->node_edge_index);
            }
            temp_graph.use_gpu = true;
            temp_graph.owns_data = graph->owns_data;  // the device record keeps the host record's flag
        });
}

void free_device_copy(TemporalGraphStore* d_graph) {
    TemporalGraphStore h_graph;
    free_record_copy(d_graph, h_graph, CORVANE_RECORD_FROM_DEVICE_CALL(TemporalGraphStore, h_graph, d_graph),
                     [](TemporalGraphStore& image) {
                         if (image.edge_data) {
                             free_store_copy(image.edge_data,
                                             CORVANE_RECORD_FROM_DEVICE_CALL(EdgeDataStore, h_edge_data, d_edge_data));
                         }
                         if (image.node_edge_index) {
                             free_store_copy(image.node_edge_index,
                                             CORVANE_RECORD_FROM_DEVICE_CALL(NodeEdgeIndexStore, h_node_edge_index,
                                                                             d_node_edge_index));
                         }
                     });
}

}  // namespace temporal_graph
