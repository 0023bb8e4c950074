// Typed arrays in host or device memory.
//
// Every store keeps its data as a raw pointer plus a separate element count;
// these helpers acquire, grow, shrink, fill and release such arrays on the
// side chosen by the trailing `use_gpu` flag (malloc/realloc/free on the host,
// the CUDA runtime on the device). Arrays have exactly the size of their
// contents: growing or shrinking moves them into a block of the new size.
//
// A failed host allocation never goes unnoticed: the helper writes its
// message, leaves the array and its count as they were and throws
// std::bad_alloc. Device failures go to the CUDA error report. In a build
// without CUDA every device request throws std::runtime_error.
//
// The owners of such arrays live apart: HostArray in host_array.h, which a unit
// without device work includes instead of this CUDA-bound header, DeviceBuffer
// in device_buffer.h. Both still come with this header.
#ifndef CORVANE_COMMON_MEMORY_H
#define CORVANE_COMMON_MEMORY_H

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "backend.h"
#include "device_buffer.h"
#include "error_handlers.h"
#include "host_array.h"
#include "macros.h"

#if CORVANE_CUDA_ENABLED
/// Writes *value into data[0, size); launched only by fill_memory.
template <typename T>
__global__ void fill_kernel(T* data, size_t size, T* value);

/// Device fill behind fill_memory (defined in memory.cu for int, int64_t, size_t).
template <typename T>
void fill_memory_device(T* memory, size_t size, T value);

/// Device arrays only: reorders values[0, n) to follow the ascending (stable,
/// signed) order of keys[0, n); keys are left as they were (memory.cu).
template <typename K, typename V>
void radix_sort_values_by_keys(const K* keys, V* values, size_t n);

/// Bytes of device memory free now (cudaMemGetInfo under the call check).
size_t free_device_memory();

// Device halves of the helpers below, which choose them by use_gpu.
namespace corvane_detail {

template <typename T>
void allocate_memory_device(T** data_ptr, size_t size) {
    if (*data_ptr) {
        CUDA_CHECK(cudaFree(*data_ptr));
        *data_ptr = nullptr;
    }
    CUDA_CHECK(cudaMalloc(data_ptr, size * sizeof(T)));
    if (!*data_ptr) std::cerr << "Memory allocation failed!" << std::endl;
}

template <typename T>
void resize_memory_device(T** data_ptr, size_t size, size_t new_size) {
    if (new_size == 0) {
        CUDA_CHECK(cudaFree(*data_ptr));
        *data_ptr = nullptr;
        return;
    }
    T* new_ptr = nullptr;
    CUDA_CHECK(cudaMalloc(&new_ptr, new_size * sizeof(T)));
    if (!new_ptr) {
        std::cerr << "Memory reallocation failed!" << std::endl;
        return;
    }
    CUDA_CHECK(cudaMemcpy(new_ptr, *data_ptr, std::min(size, new_size) * sizeof(T), cudaMemcpyDeviceToDevice));
    CUDA_CHECK(cudaFree(*data_ptr));
    *data_ptr = new_ptr;
}

template <typename T>
void append_memory_device(T** data_ptr, size_t& size, const T* new_data, size_t new_size, size_t total_size) {
    T* new_ptr = nullptr;
    CUDA_CHECK(cudaMalloc(&new_ptr, total_size * sizeof(T)));
    if (!new_ptr) {
        std::cerr << "Memory append failed!" << std::endl;
        return;
    }
    if (size > 0) {
        CUDA_CHECK(cudaMemcpy(new_ptr, *data_ptr, size * sizeof(T), cudaMemcpyDeviceToDevice));
    }
    CUDA_CHECK(cudaMemcpy(new_ptr + size, new_data, new_size * sizeof(T), cudaMemcpyDeviceToDevice));
    CUDA_CHECK(cudaFree(*data_ptr));
    *data_ptr = new_ptr;
    size = total_size;
}

template <typename T>
void remove_first_n_memory_device(T** data_ptr, size_t& size, size_t n, size_t new_size) {
    T* new_ptr = nullptr;
    CUDA_CHECK(cudaMalloc(&new_ptr, new_size * sizeof(T)));
    if (!new_ptr) {
        std::cerr << "Memory reallocation failed in remove_first_n_memory!" << std::endl;
        return;
    }
    CUDA_CHECK(cudaMemcpy(new_ptr, *data_ptr + n, new_size * sizeof(T), cudaMemcpyDeviceToDevice));
    CUDA_CHECK(cudaFree(*data_ptr));
    *data_ptr = new_ptr;
    size = new_size;
}

/// Releases *data_ptr only when the runtime reports it as device or managed memory.
template <typename T>
void free_memory_device(T** data_ptr) {
    cudaPointerAttributes attributes{};
    const cudaError_t err = cudaPointerGetAttributes(&attributes, *data_ptr);
    if (err == cudaSuccess && (attributes.type == cudaMemoryTypeDevice || attributes.type == cudaMemoryTypeManaged)) {
        CUDA_CHECK(cudaFree(*data_ptr));
    } else {
        cudaGetLastError();
    }
}

}  // namespace corvane_detail
#endif  // CORVANE_CUDA_ENABLED

/// Replaces *data_ptr by an uninitialised array of `size` elements; size 0 is a no-op.
template <typename T>
void allocate_memory(T** data_ptr, size_t size, bool use_gpu) {
    if (size == 0) return;
    if (corvane_detail::byte_count_overflows<T>(size)) {
        corvane_detail::report_bad_alloc("Memory allocation failed!");
    }
    dispatch(
        use_gpu,
        [&] {
            // Acquire before releasing, so that a failure leaves the old block in place.
            T* fresh = static_cast<T*>(std::malloc(size * sizeof(T)));
            if (!fresh) corvane_detail::report_bad_alloc("Memory allocation failed!");
            std::free(*data_ptr);
            *data_ptr = fresh;
        },
        CORVANE_GPU_FORM(corvane_detail::allocate_memory_device(data_ptr, size)));
}

/// Resizes an array of `size` elements to `new_size`, keeping the first min of both.
template <typename T>
void resize_memory(T** data_ptr, [[maybe_unused]] size_t size, size_t new_size, bool use_gpu) {
    if (!*data_ptr) {
        allocate_memory(data_ptr, new_size, use_gpu);
        return;
    }
    if (corvane_detail::byte_count_overflows<T>(new_size)) {
        corvane_detail::report_bad_alloc("Memory reallocation failed!");
    }
    dispatch(
        use_gpu,
        [&] {
            if (new_size == 0) {
                std::free(*data_ptr);
                *data_ptr = nullptr;
                return;
            }
            T* new_ptr = static_cast<T*>(std::realloc(*data_ptr, new_size * sizeof(T)));
            if (!new_ptr) corvane_detail::report_bad_alloc("Memory reallocation failed!");
            *data_ptr = new_ptr;
        },
        CORVANE_GPU_FORM(corvane_detail::resize_memory_device(data_ptr, size, new_size)));
}

/// Appends new_data[0, new_size) (same side of memory) and adds new_size to size.
template <typename T>
void append_memory(T** data_ptr, size_t& size, const T* new_data, size_t new_size, bool use_gpu) {
    if (!new_data || new_size == 0) return;
    const size_t total_size = size + new_size;
    if (total_size < size || corvane_detail::byte_count_overflows<T>(total_size)) {
        corvane_detail::report_bad_alloc("Memory append failed!");
    }
    dispatch(
        use_gpu,
        [&] {
            // realloc is checked before anything is copied: on failure the old block stays valid.
            T* new_ptr = static_cast<T*>(std::realloc(*data_ptr, total_size * sizeof(T)));
            if (!new_ptr) corvane_detail::report_bad_alloc("Memory append failed!");
            std::memcpy(new_ptr + size, new_data, new_size * sizeof(T));
            *data_ptr = new_ptr;
            size = total_size;
        },
        CORVANE_GPU_FORM(corvane_detail::append_memory_device(data_ptr, size, new_data, new_size, total_size)));
}

/// Writes value into memory[0, size).
template <typename T>
void fill_memory(T* memory, size_t size, T value, bool use_gpu) {
    if (!memory) {
        std::cerr << "Error: memory is NULL!" << std::endl;
        return;
    }
    dispatch(
        use_gpu, [&] { std::fill(memory, memory + size, value); },
        CORVANE_GPU_FORM(fill_memory_device(memory, size, value)));
}

/// Drops the first n elements; n == 0 or n >= size changes nothing.
template <typename T>
void remove_first_n_memory(T** data_ptr, size_t& size, size_t n, bool use_gpu) {
    if (!data_ptr || n == 0 || !*data_ptr || n >= size) return;
    const size_t new_size = size - n;
    dispatch(
        use_gpu,
        [&] {
            T* new_ptr = static_cast<T*>(std::malloc(new_size * sizeof(T)));
            if (!new_ptr) {
                corvane_detail::report_bad_alloc("Memory reallocation failed in remove_first_n_memory!");
            }
            std::memcpy(new_ptr, *data_ptr + n, new_size * sizeof(T));
            std::free(*data_ptr);
            *data_ptr = new_ptr;
            size = new_size;
        },
        CORVANE_GPU_FORM(corvane_detail::remove_first_n_memory_device(data_ptr, size, n, new_size)));
}

/// Releases an array (or a single record's memory, without running its
/// destructor) and sets the pointer to null. Never throws: it runs in
/// destructors. A CPU-only build holds no device memory, so a device release
/// there has nothing to release.
template <typename T>
void free_memory(T** data_ptr, bool use_gpu) {
    if (!data_ptr || !*data_ptr) return;
    if (!use_gpu) {
        std::free(*data_ptr);
    } else {
#if CORVANE_CUDA_ENABLED
        corvane_detail::free_memory_device(data_ptr);
#endif
    }
    *data_ptr = nullptr;
}

#endif  // CORVANE_COMMON_MEMORY_H
