// Arrays of the device algorithms of the graph store (edge_data_device.h,
// temporal_graph_device.h), on the side of memory that the store's use_gpu
// names: device memory for a GPU store, host memory when a host-backend test
// runs the same template on a host store.
//
//  - StoreArray<T> owns one such array until it is committed to a store or
//    released, so that an exception part-way (a thrust step, an allocation)
//    releases every array built so far and the store keeps its old arrays.
//  - new_store_array<T>(n, use_gpu) takes a new array through the memory
//    helpers (allocate_memory).
//  - STORE_SCRATCH(T, name, count, use_gpu, call) declares a scratch array
//    whose device allocation is the CUDA runtime call `call`, checked with
//    that call's text (for example "cudaMalloc(&d_flags, n * sizeof(int))");
//    STORE_SCRATCH_FREE(name, use_gpu, call) releases it with its own text.
//  - single elements are read with value_to_host (common/device_copy.h), which
//    copies them back from the device for a GPU store: host code never
//    dereferences device memory.
//
// Units built by the host compiler have no device to allocate on; a device
// request there is a programming error and refused.
#ifndef CORVANE_STORES_DEVICE_ARRAYS_H
#define CORVANE_STORES_DEVICE_ARRAYS_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "../common/device_copy.h"
#include "../common/error_handlers.h"
#include "../common/memory.h"

template <typename T>
class StoreArray {
public:
    StoreArray() = default;
    StoreArray(T* data, bool use_gpu) noexcept : data_(data), use_gpu_(use_gpu) {}
    StoreArray(const StoreArray&) = delete;
    StoreArray& operator=(const StoreArray&) = delete;
    StoreArray(StoreArray&& other) noexcept : data_(other.release()), use_gpu_(other.use_gpu_) {}
    StoreArray& operator=(StoreArray&& other) noexcept {
        if (this != &other) {
            free_memory(&data_, use_gpu_);
            use_gpu_ = other.use_gpu_;
            data_ = other.release();
        }
        return *this;
    }
    ~StoreArray() { free_memory(&data_, use_gpu_); }

    T* get() const noexcept { return data_; }

    /// Gives up ownership and returns the array.
    T* release() noexcept {
        T* out = data_;
        data_ = nullptr;
        return out;
    }

    /// Replaces the store array `field` (count `field_size`) by this array of n elements.
    void commit_to(T*& field, size_t& field_size, size_t n) noexcept {
        free_memory(&field, use_gpu_);
        field = release();
        field_size = n;
    }

private:
    T* data_ = nullptr;
    bool use_gpu_ = false;
};

/// A new uninitialised array of n elements on the side use_gpu names (null for n = 0).
template <typename T>
StoreArray<T> new_store_array(size_t n, bool use_gpu) {
    T* data = nullptr;
    allocate_memory(&data, n, use_gpu);
    return StoreArray<T>(data, use_gpu);
}

/// Releases a store array and zeroes its count.
template <typename T>
void release_store_array(T*& field, size_t& field_size, bool use_gpu) noexcept {
    free_memory(&field, use_gpu);
    field_size = 0;
}

namespace device_arrays_detail {

/// A host scratch array of n elements; a device request in a host-compiled unit is refused.
template <typename T>
T* host_scratch(size_t n, bool use_gpu) {
    if (use_gpu) {
        throw std::logic_error("a host-backend instance of a device algorithm was given a store in device memory");
    }
    return HostArray<T>(n).release();
}

}  // namespace device_arrays_detail

#if defined(__CUDACC__)
#define STORE_SCRATCH(T, name, count, use_gpu, call)                  \
    T* name = nullptr;                                                \
    if (use_gpu) {                                                    \
        CUDA_CHECK(call);                                             \
    } else {                                                          \
        name = device_arrays_detail::host_scratch<T>((count), false); \
    }                                                                 \
    StoreArray<T> name##_owner(name, (use_gpu))

#define STORE_SCRATCH_FREE(name, use_gpu, call) \
    do {                                        \
        name##_owner.release();                 \
        if (use_gpu) {                          \
            CUDA_CHECK(call);                   \
        } else {                                \
            free_memory(&name, false);          \
        }                                       \
        name = nullptr;                         \
    } while (0)
#else
#define STORE_SCRATCH(T, name, count, use_gpu, call)                     \
    T* name = device_arrays_detail::host_scratch<T>((count), (use_gpu)); \
    StoreArray<T> name##_owner(name, false)

#define STORE_SCRATCH_FREE(name, use_gpu, call) \
    do {                                        \
        name##_owner.release();                 \
        free_memory(&name, false);              \
    } while (0)
#endif

/// Refuses a host store handed to a GPU form, which would run device code over host arrays.
inline void require_device_store(bool use_gpu, const char* operation) {
    if (!use_gpu) {
        throw std::invalid_argument(std::string(operation) + ": the store lives in host memory; use the CPU form");
    }
}

#endif  // CORVANE_STORES_DEVICE_ARRAYS_H
