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
#include "walk_request.h"

namespace corvane {

/// A request holds fewer walks than this: walk indices are 32-bit signed.
inline constexpr size_t kMaxWalks = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

/// Refuses (std::invalid_argument) a walk length below 1 and a negative count;
/// `count_name` names the count argument in the message. The Python class runs it
/// too, before it sizes a request's memory.
inline void check_walk_size(int max_walk_len, int count, const char* count_name) {
    if (!walk_length_valid(max_walk_len)) {
        throw std::invalid_argument("max_walk_len must be at least 1, got " + std::to_string(max_walk_len));
    }
    if (count < 0) {
        throw std::invalid_argument(std::string(count_name) + " must not be negative, got " + std::to_string(count));
    }
}

/// Checks shared by the requests; `gpu_request` names the request's side (its graph
/// must live there). Throws std::invalid_argument.
inline void check_walk_request(const CorvaneStore* store, bool gpu_request, const WalkRequest& request) {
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
    check_walk_size(request.max_walk_len, request.count, request.count_name());
    // Without computed weights every weighted pick would find nothing and the
    // request would quietly return empty walks.
    if ((request.walk_bias == ExponentialWeight || request.start_bias == ExponentialWeight) &&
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
inline uint64_t request_grid_blocks(int multiprocessors, size_t num_walks) {
    const uint64_t per_device = multiprocessors > 0 ? 2 * static_cast<uint64_t>(multiprocessors) : 0;
    const uint64_t per_walks = (static_cast<uint64_t>(num_walks) + kWalkThreadsPerBlock - 1) / kWalkThreadsPerBlock;
    return per_device > per_walks ? per_device : per_walks;
}

/// grid.x of a walk launch: the given grid_x, or when it is 0 enough blocks of
/// block_x threads for num_walks walks, computed in 64 bits and kept as the 32-bit
/// grid.x. A block of 0 threads leaves grid_x as given (the runtime refuses such a
/// launch and the caller's step check reports it).
inline uint32_t walk_grid_blocks(uint32_t grid_x, size_t num_walks, uint32_t block_x) {
    if (grid_x != 0 || block_x == 0) return grid_x;
    const uint64_t threads = block_x;
    return static_cast<uint32_t>((static_cast<uint64_t>(num_walks) + threads - 1) / threads);
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_REQUEST_RULES_H
