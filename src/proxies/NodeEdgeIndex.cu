// Device half of the NodeEdgeIndex object.
//
// Each lookup on a GPU record runs one single-thread kernel on a shallow
// device copy of the record, which points at the record's own device arrays:
// only the record structure and the one result value cross the bus. The
// kernels call the same inline node_edge_index lookups as the host path, so
// both paths answer alike for the same index contents.
#include "NodeEdgeIndex.h"

#include "../common/error_handlers.h"

namespace {

// Only thread 0 of block 0 acts; every kernel is launched <<<1, 1>>>.
__device__ inline bool is_acting_thread() { return blockIdx.x == 0 && threadIdx.x == 0; }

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

void allocate_result(size_t*& d_result) { CUDA_CHECK(cudaMalloc(&d_result, sizeof(size_t))); }
void allocate_result(SizeRange*& d_result) { CUDA_CHECK(cudaMalloc(&d_result, sizeof(SizeRange))); }

void copy_result_back(size_t& host_result, const size_t* d_result) {
    CUDA_CHECK(cudaMemcpy(&host_result, d_result, sizeof(size_t), cudaMemcpyDeviceToHost));
}
void copy_result_back(SizeRange& host_result, const SizeRange* d_result) {
    CUDA_CHECK(cudaMemcpy(&host_result, d_result, sizeof(SizeRange), cudaMemcpyDeviceToHost));
}

/// Result buffer, device copy of the record, one launch, check, copy back, release.
template <typename Result, typename Launch>
Result single_thread_query(const NodeEdgeIndexStore* store, const char* kernel_message, Launch&& launch) {
    Result* d_result = nullptr;
    allocate_result(d_result);
    NodeEdgeIndexStore* d_node_edge_index = node_edge_index::copy_to_device(store);
    launch(d_result, d_node_edge_index);
    CUDA_KERNEL_CHECK(kernel_message);
    Result host_result{};  // a SizeRange starts as {0, 0}
    copy_result_back(host_result, d_result);
    CUDA_CHECK(cudaFree(d_result));
    CUDA_CHECK(cudaFree(d_node_edge_index));
    return host_result;
}

}  // namespace

SizeRange NodeEdgeIndex::get_edge_range_cuda(int node_id, bool forward, bool is_directed) const {
    return single_thread_query<SizeRange>(
        store.get(), "After get_edge_range_kernel execution", [&](SizeRange* r, const NodeEdgeIndexStore* d) {
            get_edge_range_kernel<<<1, 1>>>(r, d, node_id, forward, is_directed);
        });
}

SizeRange NodeEdgeIndex::get_timestamp_group_range_cuda(int node_id, size_t group_idx, bool forward,
                                                        bool is_directed) const {
    return single_thread_query<SizeRange>(
        store.get(), "After get_timestamp_group_range_kernel execution", [&](SizeRange* r, const NodeEdgeIndexStore* d) {
            get_timestamp_group_range_kernel<<<1, 1>>>(r, d, node_id, group_idx, forward, is_directed);
        });
}

size_t NodeEdgeIndex::get_timestamp_group_count_cuda(int node_id, bool forward, bool is_directed) const {
    return single_thread_query<size_t>(
        store.get(), "After get_timestamp_group_count_kernel execution", [&](size_t* r, const NodeEdgeIndexStore* d) {
            get_timestamp_group_count_kernel<<<1, 1>>>(r, d, node_id, forward, is_directed);
        });
}
