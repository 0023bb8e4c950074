// Device halves of the memory helpers: the fill kernel and the stable radix
// sort of values by keys (CUB's key-value radix sort over all key bits).
#include <cstdint>

#include <cub/device/device_radix_sort.cuh>

#include "memory.h"

template <typename T>
__global__ void fill_kernel(T* data, size_t size, T* value) {
    // The index is formed in 64 bits so that fills beyond 2^31 elements are complete.
    const size_t idx = static_cast<size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (idx < size) data[idx] = *value;
}

template <typename T>
void fill_memory_device(T* memory, size_t size, T value) {
    if (size == 0) return;  // zero blocks would be an invalid launch
    T* d_value = nullptr;
    CUDA_CHECK(cudaMalloc(&d_value, sizeof(T)));
    CUDA_CHECK(cudaMemcpy(d_value, &value, sizeof(T), cudaMemcpyHostToDevice));
    const unsigned int blocks = static_cast<unsigned int>((size + 255) / 256);
    fill_kernel<T><<<blocks, 256, 0>>>(memory, size, d_value);
    CUDA_KERNEL_CHECK("After fill_kernel execution");
    CUDA_CHECK(cudaFree(d_value));
}

template <typename K, typename V>
void radix_sort_values_by_keys(const K* keys, V* values, size_t n) {
    if (n == 0) return;
    K* d_keys_sorted = nullptr;
    V* d_values_sorted = nullptr;
    void* d_temp_storage = nullptr;
    size_t temp_storage_bytes = 0;
    CUDA_CHECK(cudaMalloc(&d_keys_sorted, n * sizeof(K)));
    CUDA_CHECK(cudaMalloc(&d_values_sorted, n * sizeof(V)));
    CUDA_CHECK(cub::DeviceRadixSort::SortPairs(d_temp_storage, temp_storage_bytes, keys, d_keys_sorted, values,
                                               d_values_sorted, n, 0, static_cast<int>(8 * sizeof(K))));
    CUDA_CHECK(cudaMalloc(&d_temp_storage, temp_storage_bytes));
    CUDA_CHECK(cub::DeviceRadixSort::SortPairs(d_temp_storage, temp_storage_bytes, keys, d_keys_sorted, values,
                                               d_values_sorted, n, 0, static_cast<int>(8 * sizeof(K))));
    CUDA_CHECK(cudaMemcpy(values, d_values_sorted, n * sizeof(V), cudaMemcpyDeviceToDevice));
    CUDA_CHECK(cudaFree(d_temp_storage));
    CUDA_CHECK(cudaFree(d_keys_sorted));
    CUDA_CHECK(cudaFree(d_values_sorted));
}

size_t free_device_memory() {
    size_t free_bytes = 0;
    size_t total_bytes = 0;
    CUDA_CHECK(cudaMemGetInfo(&free_bytes, &total_bytes));
    return free_bytes;
}

template __global__ void fill_kernel<int>(int*, size_t, int*);
template __global__ void fill_kernel<int64_t>(int64_t*, size_t, int64_t*);
template __global__ void fill_kernel<size_t>(size_t*, size_t, size_t*);
template void fill_memory_device<int>(int*, size_t, int);
template void fill_memory_device<int64_t>(int64_t*, size_t, int64_t);
template void fill_memory_device<size_t>(size_t*, size_t, size_t);
template void radix_sort_values_by_keys<int, size_t>(const int*, size_t*, size_t);
template void radix_sort_values_by_keys<int64_t, int>(const int64_t*, int*, size_t);
