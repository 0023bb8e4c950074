// Device half of the NodeEdgeIndex object.
//
// Each lookup on a GPU record runs one single-thread kernel on a shallow
// device copy of the record, which points at the record's own device arrays:
// only the record structure and the one result value cross the bus. The
// kernels call the same inline node_edge_index lookups as the host path, so
// both paths answer alike for the same index contents.
#include "NodeEdgeIndex.h"
#include "single_thread_query.cuh"

#include "../common/error_handlers.h"

namespace {

__global__ void get_edge_range_kernel(SizeRange* result, const NodeEdgeIndexStore* index, int node_id,
                                      bool forward, bool is_directed) {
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

SizeRange NodeEdgeIndex::get_edge_range_cuda(int node_id, bool forward, bool is_directed) const {
    return single_thread_query<SizeRange>(
        store.get(), "After get_edge_range_kernel execution", node_edge_index::copy_to_device,
        [&](SizeRange* r, const NodeEdgeIndexStore* d) {
            get_edge_range_kernel<<<1, 1>>>(r, d, node_id, forward, is_directed);
        });
}

SizeRange NodeEdgeIndex::get_timestamp_group_range_cuda(int node_id, size_t group_idx, bool forward,
                                                        bool is_directed) const {
    return single_thread_query<SizeRange>(
        store.get(), "After get_timestamp_group_range_kernel execution", node_edge_index::copy_to_device,
        [&](SizeRange* r, const NodeEdgeIndexStore* d) {
            get_timestamp_group_range_kernel<<<1, 1>>>(r, d, node_id, group_idx, forward, is_directed);
        });
}

size_t NodeEdgeIndex::get_timestamp_group_count_cuda(int node_id, bool forward, bool is_directed) const {
    return single_thread_query<size_t>(
        store.get(), "After get_timestamp_group_count_kernel execution", node_edge_index::copy_to_device,
        [&](size_t* r, const NodeEdgeIndexStore* d) {
            get_timestamp_group_count_kernel<<<1, 1>>>(r, d, node_id, forward, is_directed);
        });
}
