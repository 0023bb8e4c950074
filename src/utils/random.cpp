// Host random source, the dispatch to the GPU source and the host shuffle.
#include "random.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>

#include "../common/backend.h"
#include "../common/parallel.h"

// cuRAND branch, defined in random.cu (CUDA builds only).
double* generate_random_numbers_device(size_t count);

namespace {

constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr size_t kShift = 397;  // s[n + 624] reads s[n + 397]
constexpr size_t kSpan = Mt19937WordStream::kStateWords - kShift;  // 227: words computable at once

/// One new state word from s[n], s[n + 1] and s[n + 397].
inline uint32_t mt19937_next(uint32_t s0, uint32_t s1, uint32_t s397) {
    const uint32_t y = (s0 & kUpperMask) | (s1 & kLowerMask);
    return s397 ^ (y >> 1) ^ ((0u - (y & 1u)) & kMatrixA);
}

}  // namespace

Mt19937WordStream::Mt19937WordStream(uint32_t seed, size_t capacity) {
    capacity_ = capacity + (capacity & 1);
    if (capacity_ > SIZE_MAX / sizeof(uint32_t) - kStateWords) throw std::bad_alloc();
    words_ = static_cast<uint32_t*>(std::malloc((kStateWords + capacity_) * sizeof(uint32_t)));
    if (!words_) throw std::bad_alloc();
    // std::mt19937's seeding of its 624 state words.
    words_[0] = seed;
    for (size_t i = 1; i < kStateWords; ++i) {
        const uint32_t prev = words_[i - 1];
        words_[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(i);
    }
}

Mt19937WordStream::~Mt19937WordStream() { std::free(words_); }

// The word recurrence is plain 32-bit integer work over independent lanes: a build
// for the baseline x86-64 also carries an AVX2 version, chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__) && !defined(__CUDACC__)
__attribute__((target_clones("avx2", "default")))
#endif
const uint32_t* Mt19937WordStream::draw(size_t count) {
    if (count > capacity_) throw std::invalid_argument("Mt19937WordStream::draw: more words than the capacity");
    // Keep the last 624 words in front: they are the history of the next run.
    if (last_count_ > 0) std::memmove(words_, words_ + last_count_, kStateWords * sizeof(uint32_t));
    // Word n + 624 needs words n, n + 1 and n + 397; within a span of 227 new words
    // none of them is one of the span's own, so each span is one independent pass.
    for (size_t base = 0; base < count; base += kSpan) {
        const size_t n = std::min(kSpan, count - base);
        const uint32_t* __restrict s = words_ + base;
        const uint32_t* __restrict s397 = words_ + base + kShift;
        uint32_t* __restrict out = words_ + base + kStateWords;
        for (size_t j = 0; j < n; ++j) out[j] = mt19937_next(s[j], s[j + 1], s397[j]);
    }
    last_count_ = count;
    return words_ + kStateWords;
}

void Mt19937WordStream::draw_numbers(double* out, size_t count) {
    while (count > 0) {
        const size_t run = std::min(count, capacity_ / 2);
        const uint32_t* w = draw(2 * run);
        for (size_t i = 0; i < run; ++i) {
            out[i] = uniform_from_two_words(mt19937_temper(w[2 * i]), mt19937_temper(w[2 * i + 1]));
        }
        out += run;
        count -= run;
    }
}

namespace {

/// Two fresh 32-bit values of the system's non-deterministic source, the first in the
/// high half. random_device is not safe to read from several threads at once.
uint64_t read_seed_source() {
    static std::mutex seed_mutex;
    std::lock_guard<std::mutex> lock(seed_mutex);
    std::random_device seed_source("default");
    const uint64_t high = seed_source();
    return (high << 32) | static_cast<uint64_t>(static_cast<uint32_t>(seed_source()));
}

}  // namespace

uint32_t draw_thread_seed(int thread_num) {
    return static_cast<uint32_t>(read_seed_source() >> 32) + static_cast<uint32_t>(thread_num);
}

uint64_t draw_request_seed() { return read_seed_source(); }

double* generate_random_numbers_host(size_t count) {
    double* numbers = nullptr;
    if (count > 0) {
        // A count whose byte size does not fit size_t can never be allocated.
        if (count <= SIZE_MAX / sizeof(double)) {
            numbers = static_cast<double*>(std::malloc(count * sizeof(double)));
        }
        if (!numbers) {
            std::cerr << "Memory allocation failed!" << std::endl;
            throw std::bad_alloc();
        }
    }

    bool failed = false;
#pragma omp parallel reduction(|| : failed) num_threads(corvane_parallel::max_team_size())
    {
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        size_t begin, end;
        static_chunk(count, static_cast<size_t>(omp_get_num_threads()), t, begin, end);
        const size_t len = end - begin;
        try {
            // One engine per thread, std::mt19937 seeded with a fresh value plus the thread number.
            Mt19937WordStream engine(draw_thread_seed(static_cast<int>(t)), 8192);
            engine.draw_numbers(numbers + begin, len);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    if (failed) {
        std::free(numbers);
        std::cerr << "Memory allocation failed!" << std::endl;
        throw std::bad_alloc();
    }
    return numbers;
}

double* generate_random_numbers(size_t count, bool use_gpu) {
    return dispatch(
        use_gpu, [&] { return generate_random_numbers_host(count); },
        CORVANE_GPU_FORM(generate_random_numbers_device(count)));
}

void exit_on_curand_error() {
    std::fprintf(stderr, "cuRAND error\n");
    std::fflush(stderr);
    std::exit(1);
}

namespace {

template <typename T>
void shuffle_host(T* data, size_t size) {
    if (size < 2) return;
    std::random_device seed_source("default");
    std::mt19937 engine(static_cast<uint32_t>(seed_source()));
    std::shuffle(data, data + size, engine);
}

}  // namespace

void shuffle_vector_host(int* data, size_t size) { shuffle_host(data, size); }

void shuffle_values_host(size_t* data, size_t size) { shuffle_host(data, size); }
