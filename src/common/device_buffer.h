// DeviceBuffer, the move-only owner of a device scratch buffer within one
// operation (CUDA builds only).
#ifndef CORVANE_COMMON_DEVICE_BUFFER_H
#define CORVANE_COMMON_DEVICE_BUFFER_H

#include "error_handlers.h"
#include "macros.h"

#if CORVANE_CUDA_ENABLED
/// Move-only owner of a device scratch buffer inside one operation. The buffer is
/// allocated where it is used, under the call check with that place's call text,
/// and handed over:
///
///     int* d_keys = nullptr;
///     CUDA_CHECK(cudaMalloc(&d_keys, n * sizeof(int)));
///     DeviceBuffer<int> keys(d_keys);
///
/// The owner releases it on every exit path (a thrust step may throw); a release
/// whose call text is fixed is written at its place after release().
template <typename T>
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    explicit DeviceBuffer(T* taken) noexcept : data_(taken) {}
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    DeviceBuffer(DeviceBuffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    DeviceBuffer& operator=(DeviceBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = other.data_;
            other.data_ = nullptr;
        }
        return *this;
    }
    ~DeviceBuffer() { reset(); }

    T* get() const noexcept { return data_; }

    /// Gives up ownership and returns the buffer.
    T* release() noexcept {
        T* out = data_;
        data_ = nullptr;
        return out;
    }

    /// Releases the buffer now.
    void reset() {
        if (data_) CUDA_CHECK(cudaFree(data_));
        data_ = nullptr;
    }

private:
    T* data_ = nullptr;
};
#endif  // CORVANE_CUDA_ENABLED

#endif  // CORVANE_COMMON_DEVICE_BUFFER_H
