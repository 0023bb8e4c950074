// Device half of the NodeEdgeIndex object.
//
// Each lookup on a GPU record runs one single-thread kernel on a shallow
// device copy of the record, which points at the record's own device arrays:
// only the record structure and the one result value cross the bus. The
// kernels call the same inline node_edge_index lookups as the host path, so
// both paths answer alike for the same index contents.
#include "NodeEdgeIndex.h"

#include "../common/error_handlers.h"
#include "single_thread_query.cuh"

namespace {

__global__ void get_edge_range_kernel(SizeRange* result, const NodeEdgeIndexStore* index, int node_id, bool forward,
                                      bool is_directed) {
    if (is_acting_thread()) *result = node_edge_index::get_edge_range(index, node_id, forward, is_directed);
}

__global__ void get_timestamp_group_range_kernel(SizeRange* result, const NodeEdgeIndexStore* index, int node_id,
                                                 size_t group_idx, bool forward, bool is_directed) {
    if (is_acting_thread()) {
        *result = node_edge_index::get_timestamp_group_range(index, node_id, group_idx, forward, is_directed);
    }
}

__global__ void get_timestamp_group_count_kernel(size_t* result, const NodeEdgeIndexStore* index, int node_id,
                                                 bool forward, bool is_directed) {
    if (is_acting_thread()) {
        *result = node_edge_index::get_timestamp_group_count(index, node_id, forward, is_directed);
    }
}

}  // namespace

// A lookup on the device copy d_node_edge_index of this object's record; the
// copy shares the record's device arrays, so only the copy itself is freed.
#define NODE_EDGE_INDEX_QUERY(Result, kernel_message, ...)                                                    \
    SINGLE_THREAD_QUERY(Result, host_result, d_node_edge_index, node_edge_index::copy_to_device(store.get()), \
                        CUDA_CHECK(cudaFree(d_node_edge_index)), kernel_message, __VA_ARGS__)

SizeRange NodeEdgeIndex::get_edge_range_cuda(int node_id, bool forward, bool is_directed) const {
    return NODE_EDGE_INDEX_QUERY(
        SizeRange, "After get_edge_range_kernel execution",
        get_edge_range_kernel<<<1, 1>>>(d_result, d_node_edge_index, node_id, forward, is_directed));
}

SizeRange NodeEdgeIndex::get_timestamp_group_range_cuda(int node_id, size_t group_idx, bool forward,
                                                        bool is_directed) const {
    return NODE_EDGE_INDEX_QUERY(SizeRange, "After get_timestamp_group_range_kernel execution",
                                 get_timestamp_group_range_kernel<<<1, 1>>>(d_result, d_node_edge_index, node_id,
                                                                            group_idx, forward, is_directed));
}

size_t NodeEdgeIndex::get_timestamp_group_count_cuda(int node_id, bool forward, bool is_directed) const {
    return NODE_EDGE_INDEX_QUERY(
        size_t, "After get_timestamp_group_count_kernel execution",
        get_timestamp_group_count_kernel<<<1, 1>>>(d_result, d_node_edge_index, node_id, forward, is_directed));
}
