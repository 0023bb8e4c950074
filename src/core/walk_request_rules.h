// Rules shared by the walk requests (CPU: walk_requests.cpp, GPU: corvane.cu):
// the refusals of all four, each raised before the request acquires anything,
// and the launch geometry of the GPU requests.
#ifndef CORVANE_CORE_WALK_REQUEST_RULES_H
#define CORVANE_CORE_WALK_REQUEST_RULES_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "corvane.h"

namespace corvane {

/// A request holds fewer walks than this: walk indices are 32-bit signed.
inline constexpr size_t kMaxWalks = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

/// The start bias of a request: initial_edge_bias, or walk_bias when it is null.
inline RandomPickerType effective_start_bias(const RandomPickerType& walk_bias,
                                             const RandomPickerType* initial_edge_bias) {
    return initial_edge_bias ? *initial_edge_bias : walk_bias;
}

/// Checks shared by the requests; `gpu_request` names the request's side (its graph
/// must live there), `count_name` its count argument. Throws std::invalid_argument.
inline void check_walk_request(const CorvaneStore* store, bool gpu_request, int max_walk_len, int count,
                               const char* count_name, RandomPickerType walk_bias, RandomPickerType start_bias) {
    if (store == nullptr || store->temporal_graph == nullptr || store->temporal_graph->edge_data == nullptr ||
        store->temporal_graph->node_edge_index == nullptr) {
        throw std::invalid_argument("walk request on a store without a graph");
    }
    const bool graph_on_gpu = store->use_gpu || store->temporal_graph->use_gpu;
    if (graph_on_gpu && !gpu_request) {
        throw std::invalid_argument("CPU walk request on a store whose graph lives in GPU memory");
    }
    if (!graph_on_gpu && gpu_request) {
        throw std::invalid_argument("GPU walk request on a store whose graph lives in host memory");
    }
    if (max_walk_len < 1) {
        throw std::invalid_argument("max_walk_len must be at least 1, got " + std::to_string(max_walk_len));
    }
    if (count < 0) {
        throw std::invalid_argument(std::string(count_name) + " must not be negative, got " +
                                    std::to_string(count));
    }
    // Without computed weights every weighted pick would find nothing and the
    // request would quietly return empty walks.
    if ((walk_bias == ExponentialWeight || start_bias == ExponentialWeight) &&
        !store->temporal_graph->enable_weight_computation) {
        throw std::invalid_argument("ExponentialWeight bias requires enable_weight_computation=True");
    }
}

/// The walks of an all-nodes request: num_nodes x per_node (per_node checked
/// non-negative); throws std::invalid_argument for 2^31 walks or more.
inline size_t all_nodes_walk_count(size_t num_nodes, int per_node) {
    const size_t walks_per_node = static_cast<size_t>(per_node);
    if (walks_per_node != 0 && num_nodes >= (kMaxWalks + walks_per_node - 1) / walks_per_node) {
        throw std::invalid_argument("too many walks: " + std::to_string(num_nodes) + " active nodes x " +
                                    std::to_string(walks_per_node) +
                                    " walks per node; a request takes fewer than 2^31 walks");
    }
    return num_nodes * walks_per_node;
}

/// Threads per block of a GPU request's launch.
inline constexpr unsigned kWalkThreadsPerBlock = 256;

/// Blocks of a GPU request's launch: one thread per walk, and at least two blocks per
/// multiprocessor, so that a small request still fills the device.
inline uint64_t walk_grid_blocks(int multiprocessors, size_t num_walks) {
    const uint64_t per_device = multiprocessors > 0 ? 2 * static_cast<uint64_t>(multiprocessors) : 0;
    const uint64_t per_walks = (static_cast<uint64_t>(num_walks) + kWalkThreadsPerBlock - 1) / kWalkThreadsPerBlock;
    return per_device > per_walks ? per_device : per_walks;
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_REQUEST_RULES_H
