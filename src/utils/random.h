// Uniform random-number buffers, the per-thread engine word stream and the host shuffles.
//
// A random-number buffer holds numbers drawn in bulk before the choices that
// read them: the picker classes draw one number per pick, the TemporalGraph
// class two per edge query, and a GPU walk request all numbers of its walks.
// The host source fills a malloc'ed buffer with numbers in [0, 1) from one
// MT19937 engine per OpenMP thread (each thread a contiguous static chunk);
// every number joins two 32-bit outputs into 53 random bits. The GPU source
// fills a device buffer with cuRAND uniform doubles in (0, 1]. The caller
// owns the buffer and releases it with free_memory(&p, use_gpu).
//
// The CPU walk requests draw no buffer: a walk computes each number it reads
// from its position in the request's stream (random/positional_numbers.h),
// seeded by draw_request_seed.
#ifndef CORVANE_UTILS_RANDOM_H
#define CORVANE_UTILS_RANDOM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../common/macros.h"

/// Largest double below 1.0: what a host draw that rounds to 1.0 becomes.
inline constexpr double kLargestBelowOne = 0.9999999999999999;

/// Joins two 32-bit engine outputs (a first, b second) into (a + b * 2^32) * 2^-64,
/// held below 1.0 (the sum of two all-ones words rounds to 2^64).
inline double uniform_from_two_words(uint32_t a, uint32_t b) {
    const double v = (static_cast<double>(a) + static_cast<double>(b) * 4294967296.0) * 0x1p-64;
    return v >= 1.0 ? kLargestBelowOne : v;
}

/// MT19937 tempering of one raw state word (the engine's output transform).
inline uint32_t mt19937_temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

/// The raw state words of one MT19937 engine (std::mt19937: same seeding, and
/// output k is mt19937_temper of raw word k), drawn in runs of any length. The
/// engine's words obey s[n + 624] = f(s[n], s[n + 1], s[n + 397]); a run is
/// computed in one pass over a buffer that keeps the previous 624 words in front.
class Mt19937WordStream {
public:
    static constexpr size_t kStateWords = 624;

    /// A stream seeded as std::mt19937(seed) that draws up to `capacity` words at a
    /// time. Throws std::bad_alloc when its buffer cannot be had.
    Mt19937WordStream(uint32_t seed, size_t capacity);
    ~Mt19937WordStream();
    Mt19937WordStream(const Mt19937WordStream&) = delete;
    Mt19937WordStream& operator=(const Mt19937WordStream&) = delete;

    /// The next `count` raw words (count <= capacity); valid until the next draw.
    const uint32_t* draw(size_t count);

    /// The next `count` numbers in [0, 1), two words each, as generate_random_numbers_host
    /// makes them.
    void draw_numbers(double* out, size_t count);

private:
    uint32_t* words_ = nullptr;  // kStateWords of history, then up to capacity_ fresh words
    size_t capacity_ = 0;        // even, so that draw_numbers never splits a number
    size_t last_count_ = 0;      // words of the previous draw
};

/// A seed for one thread's engine: a value of the system's non-deterministic source
/// (token "default"; reads are serialised) plus the thread number.
uint32_t draw_thread_seed(int thread_num);

/// A fresh 64-bit seed from the system's non-deterministic source (reads are serialised).
uint64_t draw_request_seed();

/// Test hook: with a non-zero `seed` the two functions above read a fixed sequence
/// (MT19937-64 seeded with `seed`) instead of the system's source, so that tests of
/// the queries and picks that draw their own numbers are repeatable; 0 restores the
/// system's source.
void set_seed_source_for_tests(uint64_t seed);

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

#if CORVANE_CUDA_ENABLED
/// Shuffles the device array data[0, size) in place with thrust's shuffle and default
/// engine seeded with the current time in whole seconds (random.cu). Takes a device
/// scratch array of size ints for the time of the shuffle.
void shuffle_vector_device(int* data, size_t size);
#endif
/// The start list of an all-nodes request, shuffled: out[0, count * times) receives
/// values[0] `times` times, values[1] `times` times, ..., values[count - 1] `times`
/// times, in a uniformly random order drawn from `seed`. The order depends on the
/// seed and the sizes only, not on the team. Runs in parallel from a few tens of
/// thousands of entries on; uses no memory beyond out but a count per (thread, bucket).
void shuffled_repeats_host(const int* values, size_t count, size_t times, uint64_t seed, size_t* out);

/// Shuffles a whole vector in place; same as shuffle_vector_host(v.data(), v.size()).
inline void shuffle_vector_host(std::vector<int>& values) { shuffle_vector_host(values.data(), values.size()); }

#endif  // CORVANE_UTILS_RANDOM_H
