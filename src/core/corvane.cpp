// Walk-engine store: construction, release, forwarding of batches and queries
// to the graph, clear, and the device copy of the record tree.
#include "corvane.h"

#include <cstring>
#include <memory>

#include "../common/backend.h"
#include "../common/device_copy.h"
#include "../common/error_handlers.h"

CorvaneStore::CorvaneStore(bool is_directed_, bool use_gpu_, int64_t max_time_capacity_,
                           bool enable_weight_computation_, double timescale_bound_, int walk_padding_value_)
    : is_directed(is_directed_),
      use_gpu(use_gpu_),
      owns_data(true),
      max_time_capacity(max_time_capacity_),
      enable_weight_computation(enable_weight_computation_),
      timescale_bound(timescale_bound_),
      walk_padding_value(walk_padding_value_) {
    // Build the graph first: if the properties record cannot be had, the graph
    // is released by its owner here, since this constructor runs no destructor.
    std::unique_ptr<TemporalGraphStore> graph(
        new TemporalGraphStore(is_directed, use_gpu, max_time_capacity, enable_weight_computation, timescale_bound));
    device_prop = corvane::create_device_prop();
    temporal_graph = graph.release();
}

CorvaneStore::~CorvaneStore() {
    if (!owns_data) return;
    delete temporal_graph;
    temporal_graph = nullptr;
#if CORVANE_CUDA_ENABLED
    delete device_prop;
#endif
    device_prop = nullptr;
}

namespace corvane {

CorvaneDeviceProp* create_device_prop() {
#if CORVANE_CUDA_ENABLED
    auto* prop = new CorvaneDeviceProp();
    std::memset(prop, 0, sizeof(CorvaneDeviceProp));
    // A machine without a usable device leaves the record zero-filled; CPU
    // objects work all the same, so the result is deliberately not examined.
    if (cudaGetDeviceProperties(prop, 0) != cudaSuccess) {
        std::memset(prop, 0, sizeof(CorvaneDeviceProp));
        cudaGetLastError();
    }
    return prop;
#else
    return nullptr;
#endif
}

void add_multiple_edges(CorvaneStore* store, const int* sources, const int* targets, const int64_t* timestamps,
                        size_t num_edges) {
    TemporalGraphStore* graph = store->temporal_graph;
    dispatch(
        store->use_gpu, [&] { temporal_graph::add_multiple_edges_std(graph, sources, targets, timestamps, num_edges); },
        CORVANE_GPU_FORM(temporal_graph::add_multiple_edges_cuda(graph, sources, targets, timestamps, num_edges)));
}

size_t get_node_count(const CorvaneStore* store) { return temporal_graph::get_total_nodes(store->temporal_graph); }

DataBlock<int> get_node_ids(const CorvaneStore* store) { return temporal_graph::get_node_ids(store->temporal_graph); }

DataBlock<Edge> get_edges(const CorvaneStore* store) { return temporal_graph::get_edges(store->temporal_graph); }

bool is_directed(const CorvaneStore* store) { return store->is_directed; }

void clear(CorvaneStore* store) {
    // The new graph is built before the old one goes, so a failed allocation
    // leaves the store with its old graph.
    auto* fresh = new TemporalGraphStore(store->is_directed, store->use_gpu, store->max_time_capacity,
                                         store->enable_weight_computation, store->timescale_bound);
    if (store->owns_data) delete store->temporal_graph;
    store->temporal_graph = fresh;
}

size_t get_memory_used(const CorvaneStore* store) { return temporal_graph::get_memory_used(store->temporal_graph); }

CorvaneStore* copy_to_device(const CorvaneStore* store) {
    return record_to_device(*store, CORVANE_RECORD_TO_DEVICE_CALLS(CorvaneStore, device_corvane, temp_corvane),
                            [store](CorvaneStore& temp_corvane) {
                                if (store->temporal_graph) {
                                    temp_corvane.temporal_graph = temporal_graph::copy_to_device(store->temporal_graph);
                                }
                                temp_corvane.device_prop = nullptr;
                                temp_corvane.use_gpu = true;
                                temp_corvane.owns_data =
                                    store->owns_data;  // the device record keeps the host store's flag
                            });
}

void free_device_copy(CorvaneStore* d_corvane) {
    CorvaneStore h_corvane;
    free_record_copy(d_corvane, h_corvane, CORVANE_RECORD_FROM_DEVICE_CALL(CorvaneStore, h_corvane, d_corvane),
                     [](CorvaneStore& image) {
                         if (image.temporal_graph) temporal_graph::free_device_copy(image.temporal_graph);
                     });
}

}  // namespace corvane
