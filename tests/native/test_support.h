// Helpers shared by the native test programs: whether a CUDA device is there,
// the refusal of GPU work in a build without CUDA, copies of store arrays,
// range checks, a scoped OpenMP team size, a seeded uniform source with the
// library's number layout, and arrays as long as the largest node id needs
// without the memory they would take.
#ifndef CORVANE_TESTS_TEST_SUPPORT_H
#define CORVANE_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/backend.h"
#include "common/macros.h"
#include "data/structs.h"
#include "random/mt19937_stream.h"
#include "random/seed_source.h"

#if CORVANE_CUDA_ENABLED
#include <cuda_runtime_api.h>
#endif

namespace test_support {

/// True when a CUDA build finds a device; device tests skip otherwise. Leaves no
/// CUDA error behind for the next call to report.
inline bool has_cuda_device() {
#if CORVANE_CUDA_ENABLED
    int count = 0;
    const bool found = cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
    cudaGetLastError();
    return found;
#else
    return false;
#endif
}

/// Expects request() to be refused as GPU work in a build without CUDA: it throws
/// std::runtime_error with the no-CUDA message. `what` names the request in the
/// failure report when it goes through.
template <typename Request>
void expect_no_cuda_refusal(const char* what, Request&& request) {
    try {
        request();
        ADD_FAILURE() << what << " went through in a build without CUDA";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kNoCudaMessage);
    }
}

/// The n elements at data (host memory) as a vector; empty for a null or empty array.
template <typename T>
std::vector<T> to_vector(const T* data, size_t n) {
    return data && n ? std::vector<T>(data, data + n) : std::vector<T>();
}

inline void expect_range(const SizeRange& range, size_t from, size_t to) {
    EXPECT_EQ(range.from, from);
    EXPECT_EQ(range.to, to);
}

/// Fixes the library's seed source (the seeds of queries and picks that draw their own
/// numbers) to the sequence of `seed` for one scope, and restores the system's source.
class FixedSeedSource {
public:
    explicit FixedSeedSource(uint64_t seed) { set_seed_source_for_tests(seed); }
    ~FixedSeedSource() { set_seed_source_for_tests(0); }
    FixedSeedSource(const FixedSeedSource&) = delete;
    FixedSeedSource& operator=(const FixedSeedSource&) = delete;
};

/// Sets the OpenMP team size for one scope and restores it on every way out.
class ThreadCount {
public:
    explicit ThreadCount(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int saved_;
};

/// Uniform numbers in [0, 1) from a seeded std::mt19937, two words per number as
/// the library's host source forms them.
class SeededUniform {
public:
    explicit SeededUniform(uint32_t seed) : engine_(seed) {}
    double operator()() {
        const uint32_t a = static_cast<uint32_t>(engine_());
        const uint32_t b = static_cast<uint32_t>(engine_());
        return uniform_from_two_words(a, b);
    }

private:
    std::mt19937 engine_;
};

/// n zero elements in address space that takes memory only where it is written
/// (an anonymous MAP_NORESERVE mapping): a per-node array over 2^31 node ids
/// costs a few pages when a test writes a few entries. ok() is false when the
/// system refuses the mapping (for example under an address-space limit).
template <typename T>
class SparseHostArray {
public:
    explicit SparseHostArray(size_t n) : bytes_(n * sizeof(T)) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<T*>(p);
    }
    ~SparseHostArray() {
        if (data_) munmap(data_, bytes_);
    }
    SparseHostArray(const SparseHostArray&) = delete;
    SparseHostArray& operator=(const SparseHostArray&) = delete;

    bool ok() const { return data_ != nullptr; }
    T* get() const { return data_; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    size_t bytes_;
    T* data_ = nullptr;
};

}  // namespace test_support

#endif  // CORVANE_TESTS_TEST_SUPPORT_H
