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
#include "../common/memory.h"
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

__global__ void get_timestamp_group_range_kernel(SizeRange* result, const EdgeDataStore* edge_store, size_t group_idx) {
    if (is_acting_thread()) *result = edge_data::get_timestamp_group_range(edge_store, group_idx);
}

__global__ void find_group_after_timestamp_kernel(size_t* result, const EdgeDataStore* edge_store, int64_t timestamp) {
    if (is_acting_thread()) *result = edge_data::find_group_after_timestamp(edge_store, timestamp);
}

__global__ void find_group_before_timestamp_kernel(size_t* result, const EdgeDataStore* edge_store, int64_t timestamp) {
    if (is_acting_thread()) *result = edge_data::find_group_before_timestamp(edge_store, timestamp);
}

}  // namespace

// A query on the device copy d_edge_data of this object's record; the copy
// shares the record's device arrays, so only the copy itself is freed.
#define EDGE_DATA_QUERY(Result, kernel_message, ...)                                              \
    SINGLE_THREAD_QUERY(Result, host_result, d_edge_data, edge_data::copy_to_device(store.get()), \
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

namespace {

/// A device twin of the host array values[0, n), owned until the end of the append.
template <typename T>
DeviceBuffer<T> stage_on_device(const T* values, size_t n) {
    T* d_values = nullptr;
    CUDA_CHECK(cudaMalloc(&d_values, n * sizeof(T)));
    DeviceBuffer<T> staged(d_values);
    CUDA_CHECK(cudaMemcpy(d_values, values, n * sizeof(T), cudaMemcpyHostToDevice));
    return staged;
}

}  // namespace

// The staged arrays are owned: the append can throw (a failed allocation of the
// store's arrays), and they are released on that way out too.
void EdgeData::add_edges_cuda(const int* sources, const int* targets, const int64_t* timestamps, size_t n) {
    const DeviceBuffer<int> d_sources = stage_on_device(sources, n);
    const DeviceBuffer<int> d_targets = stage_on_device(targets, n);
    const DeviceBuffer<int64_t> d_timestamps = stage_on_device(timestamps, n);
    edge_data::add_edges(store.get(), d_sources.get(), d_targets.get(), d_timestamps.get(), n);
}

void EdgeData::push_back_cuda(int source, int target, int64_t timestamp) {
    add_edges_cuda(&source, &target, &timestamp, 1);
}
