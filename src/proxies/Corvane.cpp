// Native walk object: builds the store, dispatches between the CPU and GPU
// walk requests, and copies device query results into standard containers.
#include "Corvane.h"

#include <stdexcept>
#include <string>

#include "../common/backend.h"
#include "../common/error_handlers.h"
#include "../stores/temporal_graph/store_bytes.h"
#include "host_results.h"

void require_cuda_device() {
    // A build without CUDA refuses here (dispatch raises the no-CUDA error);
    // a CUDA build asks the runtime for a device.
    dispatch(
        /*use_gpu=*/true, [] {}, CORVANE_GPU_FORM([] {
            int device_count = 0;
            const cudaError_t err = cudaGetDeviceCount(&device_count);
            if (err != cudaSuccess) {
                cudaGetLastError();  // clear the sticky error so later CPU work is unaffected
                throw std::runtime_error(std::string("GPU requested (use_gpu=True) but no CUDA device is usable: ") +
                                         cudaGetErrorString(err));
            }
            if (device_count == 0) {
                throw std::runtime_error("GPU requested (use_gpu=True) but the CUDA runtime found no device");
            }
        }()));
}

Corvane::Corvane(bool is_directed, bool use_gpu_, int64_t max_time_capacity, bool enable_weight_computation,
                 double timescale_bound, int walk_padding_value)
    : use_gpu(use_gpu_),
      store(nullptr) {
    // Checked before anything is built: a GPU object without a device would
    // otherwise only fail (and end the process) at its first device call.
    if (use_gpu) require_cuda_device();
    store = new CorvaneStore(is_directed, use_gpu, max_time_capacity, enable_weight_computation, timescale_bound,
                             walk_padding_value);
}

Corvane::~Corvane() { delete store; }

void Corvane::add_multiple_edges(const int* sources, const int* targets, const int64_t* timestamps, size_t num_edges) {
    corvane::add_multiple_edges(store, sources, targets, timestamps, num_edges);
}

void Corvane::add_multiple_edges(const std::vector<EdgeTuple>& edges) {
    std::vector<int> sources(edges.size());
    std::vector<int> targets(edges.size());
    std::vector<int64_t> timestamps(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        sources[i] = std::get<0>(edges[i]);
        targets[i] = std::get<1>(edges[i]);
        timestamps[i] = std::get<2>(edges[i]);
    }
    add_multiple_edges(sources.data(), targets.data(), timestamps.data(), edges.size());
}

size_t Corvane::get_node_count() const { return corvane::get_node_count(store); }

size_t Corvane::get_edge_count() const {
    return dispatch(
        use_gpu, [&] { return corvane::get_edge_count(store); }, CORVANE_GPU_FORM(get_edge_count_cuda()));
}

size_t Corvane::get_node_id_space() const { return temporal_graph::get_node_id_space(store->temporal_graph); }

bool Corvane::is_directed() const { return corvane::is_directed(store); }

void Corvane::clear() { corvane::clear(store); }

size_t Corvane::get_memory_used() const { return corvane::get_memory_used(store); }

// The walk set to return starts empty and takes the entry point's result by
// move assignment, so that it keeps its own owns_data.
WalkSet Corvane::get_random_walks_and_times_for_all_nodes(int max_walk_len, const RandomPickerType& walk_bias,
                                                          int num_walks_per_node,
                                                          const RandomPickerType* initial_edge_bias,
                                                          WalkDirection walk_direction) {
    WalkSet walk_set;
    walk_set = dispatch(
        use_gpu,
        [&] {
            return corvane::get_random_walks_and_times_for_all_nodes_std(
                store, max_walk_len, walk_bias, num_walks_per_node, initial_edge_bias, walk_direction);
        },
        CORVANE_GPU_FORM(corvane::get_random_walks_and_times_for_all_nodes_cuda(
            store, max_walk_len, walk_bias, num_walks_per_node, initial_edge_bias, walk_direction)));
    return walk_set;
}

WalkSet Corvane::get_random_walks_and_times(int max_walk_len, const RandomPickerType& walk_bias, int num_walks_total,
                                            const RandomPickerType* initial_edge_bias, WalkDirection walk_direction) {
    WalkSet walk_set;
    walk_set = dispatch(
        use_gpu,
        [&] {
            return corvane::get_random_walks_and_times_std(store, max_walk_len, walk_bias, num_walks_total,
                                                           initial_edge_bias, walk_direction);
        },
        CORVANE_GPU_FORM(corvane::get_random_walks_and_times_cuda(store, max_walk_len, walk_bias, num_walks_total,
                                                                  initial_edge_bias, walk_direction)));
    return walk_set;
}

std::vector<int> Corvane::get_node_ids() const {
    const DataBlock<int> node_ids = corvane::get_node_ids(store);
    return BLOCK_TO_VECTOR(int, host_data, node_ids);
}

std::vector<Corvane::EdgeTuple> Corvane::get_edges() const {
    const DataBlock<Edge> edges = corvane::get_edges(store);
    std::vector<EdgeTuple> result;
    result.reserve(edges.size);
    const auto append_all = [&](const Edge* listed) {
        for (size_t i = 0; i < edges.size; ++i) {
            result.emplace_back(listed[i].source, listed[i].target, listed[i].timestamp);
        }
    };
    // A device block is appended from its host copy, which lives until the appends are done.
    dispatch(
        edges.use_gpu, [&] { append_all(edges.data); },
        CORVANE_GPU_FORM(append_all(COPY_DEVICE_BLOCK_TO_HOST(Edge, host_edges, edges).data())));
    return result;
}
