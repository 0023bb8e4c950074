// Small records shared by every subsystem: one edge, a half-open position
// range, an owned query result block, and the bias and direction enumerations.
#ifndef CORVANE_DATA_STRUCTS_H
#define CORVANE_DATA_STRUCTS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "../common/backend.h"
#include "../common/macros.h"

#if CORVANE_CUDA_ENABLED
/// Device memory of a DataBlock, under the call check (structs.cu): declared here so
/// that units which only use the records do not include the CUDA runtime headers.
void* allocate_device_block(size_t bytes);
/// Releases a block of allocate_device_block.
void free_device_block(void* data);
#endif

/// One edge; {-1, -1, -1} stands for no edge. Same layout on host and device.
struct Edge {
    int source;
    int target;
    int64_t timestamp;

    HOST_DEVICE Edge() : source(-1), target(-1), timestamp(-1) {}
    HOST_DEVICE Edge(int s, int t, int64_t ts) : source(s), target(t), timestamp(ts) {}
};

/// Half-open range of positions [from, to); {0, 0} is empty or out of range.
struct SizeRange {
    size_t from;
    size_t to;

    HOST_DEVICE SizeRange() : from(0), to(0) {}
    HOST_DEVICE SizeRange(size_t f, size_t t) : from(f), to(t) {}
};

/// Bias of a timestamp-group choice.
enum RandomPickerType : int32_t {
    Uniform = 0,
    Linear = 1,
    ExponentialIndex = 2,
    ExponentialWeight = 3,
    First = 4,
    Last = 5,
};

/// Direction of a walk in time.
enum WalkDirection : int32_t {
    Forward_In_Time = 0,
    Backward_In_Time = 1,
};

/// An owned array in host or device memory returned by queries; move-only.
template <typename T>
struct DataBlock {
    T* data = nullptr;
    size_t size = 0;
    bool use_gpu = false;

    DataBlock(size_t n, bool on_gpu) : size(n), use_gpu(on_gpu) {
        if (n == 0) return;
        dispatch(
            on_gpu,
            [&] {
                data = static_cast<T*>(std::malloc(n * sizeof(T)));
                if (!data) throw std::bad_alloc();
            },
            CORVANE_GPU_FORM(void(data = static_cast<T*>(allocate_device_block(n * sizeof(T))))));
    }

    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;

    DataBlock(DataBlock&& other) noexcept
        : data(std::exchange(other.data, nullptr)),
          size(std::exchange(other.size, 0)),
          use_gpu(other.use_gpu) {}

    DataBlock& operator=(DataBlock&& other) noexcept {
        if (this != &other) {
            release();
            data = std::exchange(other.data, nullptr);
            size = std::exchange(other.size, 0);
            use_gpu = other.use_gpu;
        }
        return *this;
    }

    ~DataBlock() { release(); }

private:
    // Only a block this owner acquired is released: a CPU-only build never
    // acquires device memory, so the device release is not reached there.
    void release() noexcept {
        if (!data) return;
        dispatch(
            use_gpu, [&] { std::free(data); }, CORVANE_GPU_FORM(free_device_block(data)));
        data = nullptr;
    }
};

#endif  // CORVANE_DATA_STRUCTS_H
