// HostArray, the move-only owner of a malloc'ed host array, and the failure
// report that it shares with the memory helpers (memory.h): a host allocation
// that fails writes its message and throws std::bad_alloc. Free of CUDA: a unit
// that needs no device memory includes this and not memory.h.
#ifndef CORVANE_COMMON_HOST_ARRAY_H
#define CORVANE_COMMON_HOST_ARRAY_H

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <new>

namespace corvane_detail {

[[noreturn]] inline void report_bad_alloc(const char* message) {
    std::cerr << message << std::endl;
    throw std::bad_alloc();
}

/// True when count elements of T do not fit into size_t bytes (the byte count would wrap).
template <typename T>
inline bool byte_count_overflows(size_t count) {
    return count > static_cast<size_t>(-1) / sizeof(T);
}

}  // namespace corvane_detail

/// Move-only owner of a host array taken with malloc: scratch buffers and
/// arrays that are built before they replace a store's array are released on
/// every exit path, exceptions included. release() hands the block over to a
/// store, which later frees it with free_memory(..., false).
template <typename T>
class HostArray {
public:
    HostArray() = default;
    /// Uninitialised array of n elements (null for n == 0); throws std::bad_alloc on failure.
    explicit HostArray(size_t n) : size_(n) {
        if (n == 0) return;
        if (corvane_detail::byte_count_overflows<T>(n)) {
            corvane_detail::report_bad_alloc("Memory allocation failed!");
        }
        data_ = static_cast<T*>(std::malloc(n * sizeof(T)));
        if (!data_) {
            size_ = 0;
            corvane_detail::report_bad_alloc("Memory allocation failed!");
        }
    }
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;
    HostArray(HostArray&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    HostArray& operator=(HostArray&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    ~HostArray() { std::free(data_); }

    /// Takes over a block of n elements that was taken with malloc (or posix_memalign).
    static HostArray adopt(T* block, size_t n) noexcept {
        HostArray array;
        array.data_ = block;
        array.size_ = block ? n : 0;
        return array;
    }

    T* get() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    T& operator[](size_t i) const noexcept { return data_[i]; }

    /// Gives up ownership and returns the block.
    T* release() noexcept {
        T* out = data_;
        data_ = nullptr;
        size_ = 0;
        return out;
    }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

#endif  // CORVANE_COMMON_HOST_ARRAY_H
