// Host-side building blocks of the CPU store operations: the contiguous
// static split of an index range over an OpenMP team, two-pass parallel
// prefix and suffix sums, and an owner for one array of the memory helpers.
//
// Prefix sum, two passes over T contiguous chunks: each thread forms the
// running sum of its own chunk and records the chunk total; one thread turns
// the totals into running totals; each thread then adds the total of all
// chunks before its own. The suffix sum is the mirror image (running sums kept
// from the end, each chunk offset by the total of all chunks after it), so the
// smallest partial sums of a decreasing sequence are formed from the smallest
// terms and keep their full relative precision.
//
// The partial-sum vector is sized before the parallel region, so nothing can
// throw inside it.
#ifndef CORVANE_STORES_PARALLEL_UTILS_H
#define CORVANE_STORES_PARALLEL_UTILS_H

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "../common/memory.h"

namespace corvane_parallel {

/// Contiguous static chunk [begin, end) of thread t in a team of nt over n items:
/// with q = n / nt and r = n % nt, the first r threads take q + 1 items.
inline void static_chunk(size_t n, int nt, int t, size_t& begin, size_t& end) {
    const size_t q = n / static_cast<size_t>(nt);
    const size_t r = n % static_cast<size_t>(nt);
    const size_t ut = static_cast<size_t>(t);
    begin = ut * q + std::min(ut, r);
    end = begin + q + (ut < r ? 1 : 0);
}

/// out[i] = in[0] + ... + in[i] for i < n; in may equal out.
template <typename T>
void inclusive_scan(const T* in, T* out, size_t n) {
    if (n == 0) return;
    const int max_threads = std::max(1, omp_get_max_threads());
    std::vector<T> partial(static_cast<size_t>(max_threads) + 1, T{0});
#pragma omp parallel num_threads(max_threads)
    {
        const int nt = omp_get_num_threads();
        const int t = omp_get_thread_num();
        size_t begin, end;
        static_chunk(n, nt, t, begin, end);
        T running{0};
        for (size_t i = begin; i < end; ++i) {
            running += in[i];
            out[i] = running;
        }
        partial[static_cast<size_t>(t) + 1] = running;
#pragma omp barrier
#pragma omp single
        for (int k = 1; k <= nt; ++k) partial[k] += partial[k - 1];
        // implicit barrier at the end of the single section
        if (t > 0) {
            const T offset = partial[static_cast<size_t>(t)];
            for (size_t i = begin; i < end; ++i) out[i] += offset;
        }
    }
}

/// out[i] = in[i] + ... + in[n - 1] for i < n; in may equal out.
template <typename T>
void suffix_scan(const T* in, T* out, size_t n) {
    if (n == 0) return;
    const int max_threads = std::max(1, omp_get_max_threads());
    // partial[t] = total of chunk t; after the combine, the total of chunks t .. nt-1.
    std::vector<T> partial(static_cast<size_t>(max_threads) + 1, T{0});
#pragma omp parallel num_threads(max_threads)
    {
        const int nt = omp_get_num_threads();
        const int t = omp_get_thread_num();
        size_t begin, end;
        static_chunk(n, nt, t, begin, end);
        T running{0};
        for (size_t i = end; i > begin; --i) {
            running += in[i - 1];
            out[i - 1] = running;
        }
        partial[static_cast<size_t>(t)] = running;
#pragma omp barrier
#pragma omp single
        {
            partial[static_cast<size_t>(nt)] = T{0};
            for (int k = nt - 1; k >= 0; --k) partial[k] += partial[k + 1];
        }
        if (t < nt - 1) {
            const T offset = partial[static_cast<size_t>(t) + 1];
            for (size_t i = begin; i < end; ++i) out[i] += offset;
        }
    }
}

/// Owns one array acquired through the memory helpers and releases it on every
/// exit path (exceptions included) unless ownership was handed on by release().
template <typename T>
class OwnedArray {
public:
    OwnedArray(size_t n, bool use_gpu) : size_(n), use_gpu_(use_gpu) { allocate_memory(&data_, n, use_gpu); }
    ~OwnedArray() { free_memory(&data_, use_gpu_); }

    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;

    T* get() const { return data_; }
    size_t size() const { return size_; }

    /// Hands the array to the caller, who releases it from now on.
    T* release() {
        T* p = data_;
        data_ = nullptr;
        return p;
    }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
    bool use_gpu_ = false;
};

}  // namespace corvane_parallel

#endif  // CORVANE_STORES_PARALLEL_UTILS_H
