// Edge store operations on device arrays: the edge list, the active-node
// count and the active-node ids of a GPU store, by thrust primitives on the
// default stream, each followed by the step check; and the device rebuilds of
// the node flags and the timestamp groups and the device weights, whose
// algorithms (edge_data_device.h) run here with thrust::device.
#include <thrust/copy.h>
#include <thrust/count.h>
#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include "../../common/backend.h"
#include "../../common/error_handlers.h"
#include "edge_data.h"
#include "edge_data_device.h"

namespace {

/// Builds edge i from the three parallel device arrays.
struct EdgeAtPosition {
    const int* sources;
    const int* targets;
    const int64_t* timestamps;

    __device__ Edge operator()(size_t i) const { return Edge{sources[i], targets[i], timestamps[i]}; }
};

}  // namespace

namespace edge_data {

bool is_node_active_on_device(const EdgeDataStore* edge_data, int node_id) {
    int is_active = 0;
    CUDA_CHECK(cudaMemcpy(&is_active, edge_data->active_node_ids + node_id, sizeof(int), cudaMemcpyDeviceToHost));
    return is_active == 1;
}

DataBlock<Edge> get_edges_cuda(const EdgeDataStore* store) {
    const size_t n = store->timestamps_size;
    DataBlock<Edge> block(n, true);
    if (n == 0) return block;
    thrust::transform(thrust::device, thrust::counting_iterator<size_t>(0), thrust::counting_iterator<size_t>(n),
                      block.data, EdgeAtPosition{store->sources, store->targets, store->timestamps});
    CUDA_KERNEL_CHECK("After thrust transform in get_edges");
    return block;
}

size_t active_node_count_cuda(const EdgeDataStore* store) {
    if (store->active_node_ids_size == 0) return 0;
    const auto count =
        thrust::count(thrust::device, store->active_node_ids, store->active_node_ids + store->active_node_ids_size, 1);
    CUDA_KERNEL_CHECK("After thrust count in active_node_count");
    return static_cast<size_t>(count);
}

DataBlock<int> get_active_node_ids_cuda(const EdgeDataStore* store) {
    const size_t flags = store->active_node_ids_size;
    size_t n = 0;
    if (flags > 0) {
        n = static_cast<size_t>(
            thrust::count(thrust::device, store->active_node_ids, store->active_node_ids + flags, 1));
        CUDA_KERNEL_CHECK("After thrust count in get_active_node_ids");
    }
    DataBlock<int> block(n, true);
    if (n == 0) return block;
    // The ids run in 64 bits: with the largest int id the end of the range is 2^31.
    thrust::copy_if(thrust::device, thrust::counting_iterator<int64_t>(0),
                    thrust::counting_iterator<int64_t>(static_cast<int64_t>(flags)), store->active_node_ids, block.data,
                    device::IsSet{});
    CUDA_KERNEL_CHECK("After thrust copy_if in get_active_node_ids");
    return block;
}

void populate_active_nodes_cuda(EdgeDataStore* store) {
    require_device_store(store->use_gpu, "edge_data::populate_active_nodes_cuda");
    device::populate_active_nodes(thrust::device, store);
}

void update_timestamp_groups_cuda(EdgeDataStore* store) {
    require_device_store(store->use_gpu, "edge_data::update_timestamp_groups_cuda");
    device::update_timestamp_groups(thrust::device, store);
}

void update_temporal_weights_cuda(EdgeDataStore* store, double timescale_bound) {
    require_device_store(store->use_gpu, "edge_data::update_temporal_weights_cuda");
    device::update_temporal_weights(thrust::device, store, timescale_bound);
}

}  // namespace edge_data
