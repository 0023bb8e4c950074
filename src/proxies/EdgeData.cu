// Device half of the EdgeData object.
//
// Each query on a GPU record runs one single-thread kernel on a shallow device
// copy of the record: the copy points at the record's own device arrays, so
// only the record structure and the one result value cross the bus. The
// kernels call the same inline edge_data queries as the host path, so both
// paths answer alike for the same contents. Appends stage the host values in
// temporary device buffers, because a GPU record appends device to device.
#include "EdgeData.h"

#include "../common/error_handlers.h"
#include "single_thread_query.cuh"

namespace {

__global__ void size_kernel(size_t* result, const EdgeDataStore* edge_store) {
    if (is_acting_thread()) *result = edge_data::size(edge_store);
}

__global__ void empty_kernel(bool* result, const EdgeDataStore* edge_store) {
    if (is_acting_thread()) *result = edge_store->timestamps_size == 0;
}

__global__ void get_timestamp_group_count_kernel(size_t* result, const EdgeDataStore* edge_store) {
    if (is_acting_thread()) *result = edge_data::get_timestamp_group_count(edge_store);
}

__global__ void get_timestamp_group_range_kernel(SizeRange* result, const EdgeDataStore* edge_store,
                                                 size_t group_idx) {
    if (is_acting_thread()) *result = edge_data::get_timestamp_group_range(edge_store, group_idx);
}

__global__ void find_group_after_timestamp_kernel(size_t* result, const EdgeDataStore* edge_store,
                                                  int64_t timestamp) {
    if (is_acting_thread()) *result = edge_data::find_group_after_timestamp(edge_store, timestamp);
}

__global__ void find_group_before_timestamp_kernel(size_t* result, const EdgeDataStore* edge_store,
                                                   int64_t timestamp) {
    if (is_acting_thread()) *result = edge_data::find_group_before_timestamp(edge_store, timestamp);
}

}  // namespace

// A query on the device copy d_edge_data of this object's record; the copy
// shares the record's device arrays, so only the copy itself is freed.
#define EDGE_DATA_QUERY(Result, kernel_message, ...)                                                    \
    SINGLE_THREAD_QUERY(Result, host_result, d_edge_data, edge_data::copy_to_device(store.get()),      \
                        CUDA_CHECK(cudaFree(d_edge_data)), kernel_message, __VA_ARGS__)

size_t EdgeData::size_cuda() const {
    return EDGE_DATA_QUERY(size_t, "After size_kernel execution", size_kernel<<<1, 1>>>(d_result, d_edge_data));
}

bool EdgeData::empty_cuda() const {
    return EDGE_DATA_QUERY(bool, "After empty_kernel execution", empty_kernel<<<1, 1>>>(d_result, d_edge_data));
}

SizeRange EdgeData::get_timestamp_group_range_cuda(size_t group_idx) const {
    return EDGE_DATA_QUERY(SizeRange, "After get_timestamp_group_range_kernel execution",
                           get_timestamp_group_range_kernel<<<1, 1>>>(d_result, d_edge_data, group_idx));
}

size_t EdgeData::get_timestamp_group_count_cuda() const {
    return EDGE_DATA_QUERY(size_t, "After get_timestamp_group_count_kernel execution",
                           get_timestamp_group_count_kernel<<<1, 1>>>(d_result, d_edge_data));
}

size_t EdgeData::find_group_after_timestamp_cuda(int64_t timestamp) const {
    return EDGE_DATA_QUERY(size_t, "After find_group_after_timestamp_kernel execution",
                           find_group_after_timestamp_kernel<<<1, 1>>>(d_result, d_edge_data, timestamp));
}

size_t EdgeData::find_group_before_timestamp_cuda(int64_t timestamp) const {
    return EDGE_DATA_QUERY(size_t, "After find_group_before_timestamp_kernel execution",
                           find_group_before_timestamp_kernel<<<1, 1>>>(d_result, d_edge_data, timestamp));
}

void EdgeData::add_edges_cuda(const int* sources, const int* targets, const int64_t* timestamps, size_t n) {
    int* d_sources = nullptr;
    int* d_targets = nullptr;
    int64_t* d_timestamps = nullptr;
    CUDA_CHECK(cudaMalloc(&d_sources, n * sizeof(int)));
    CUDA_CHECK(cudaMalloc(&d_targets, n * sizeof(int)));
    CUDA_CHECK(cudaMalloc(&d_timestamps, n * sizeof(int64_t)));
    CUDA_CHECK(cudaMemcpy(d_sources, sources, n * sizeof(int), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(d_targets, targets, n * sizeof(int), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(d_timestamps, timestamps, n * sizeof(int64_t), cudaMemcpyHostToDevice));
    edge_data::add_edges(store.get(), d_sources, d_targets, d_timestamps, n);
    CUDA_CHECK(cudaFree(d_sources));
    CUDA_CHECK(cudaFree(d_targets));
    CUDA_CHECK(cudaFree(d_timestamps));
}

void EdgeData::push_back_cuda(int source, int target, int64_t timestamp) {
    int* d_source = nullptr;
    int* d_target = nullptr;
    int64_t* d_timestamp = nullptr;
    CUDA_CHECK(cudaMalloc(&d_source, sizeof(int)));
    CUDA_CHECK(cudaMalloc(&d_target, sizeof(int)));
    CUDA_CHECK(cudaMalloc(&d_timestamp, sizeof(int64_t)));
    CUDA_CHECK(cudaMemcpy(d_source, &source, sizeof(int), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(d_target, &target, sizeof(int), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(d_timestamp, &timestamp, sizeof(int64_t), cudaMemcpyHostToDevice));
    edge_data::add_edges(store.get(), d_source, d_target, d_timestamp, 1);
    CUDA_CHECK(cudaFree(d_source));
    CUDA_CHECK(cudaFree(d_target));
    CUDA_CHECK(cudaFree(d_timestamp));
}
