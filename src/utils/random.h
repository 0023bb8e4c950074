// Uniform random-number buffers and the host shuffle.
//
// Every random choice of a request reads numbers drawn in bulk beforehand.
// The host source fills a malloc'ed buffer with numbers in [0, 1) from one
// MT19937 engine per OpenMP thread (each thread a contiguous static chunk);
// every number joins two 32-bit outputs into 53 random bits. The GPU source
// fills a device buffer with cuRAND uniform doubles in (0, 1]. The caller
// owns the buffer and releases it with free_memory(&p, use_gpu).
#ifndef CORVANE_UTILS_RANDOM_H
#define CORVANE_UTILS_RANDOM_H

#include <cstddef>
#include <cstdint>
#include <vector>

/// Largest double below 1.0: what a host draw that rounds to 1.0 becomes.
inline constexpr double kLargestBelowOne = 0.9999999999999999;

/// Joins two 32-bit engine outputs (a first, b second) into (a + b * 2^32) * 2^-64,
/// held below 1.0 (the sum of two all-ones words rounds to 2^64).
inline double uniform_from_two_words(uint32_t a, uint32_t b) {
    const double v = (static_cast<double>(a) + static_cast<double>(b) * 4294967296.0) * 0x1p-64;
    return v >= 1.0 ? kLargestBelowOne : v;
}

/// count host numbers in [0, 1), malloc'ed; null when count is 0. Throws std::bad_alloc
/// when the buffer cannot be allocated. Release with free_memory(&p, false).
double* generate_random_numbers_host(size_t count);

/// count numbers: on the device in (0, 1] when use_gpu, else generate_random_numbers_host.
/// Release with free_memory(&p, use_gpu).
double* generate_random_numbers(size_t count, bool use_gpu);

/// Writes "cuRAND error" to stderr and ends the process with exit status 1.
[[noreturn]] void exit_on_curand_error();

/// Shuffles data[0, size) in place (std::shuffle, MT19937 seeded from std::random_device).
/// For a start-node list: shuffle_vector_host(block.data, block.size), or the vector form below.
void shuffle_vector_host(int* data, size_t size);

/// Shuffles a whole vector in place; same as shuffle_vector_host(v.data(), v.size()).
inline void shuffle_vector_host(std::vector<int>& values) { shuffle_vector_host(values.data(), values.size()); }

#endif  // CORVANE_UTILS_RANDOM_H
