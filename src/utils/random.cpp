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
#include <utility>
#include <vector>

#include "../common/backend.h"
#include "../common/parallel.h"
#include "../random/positional_numbers.h"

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

std::mutex seed_mutex;
bool seed_source_fixed = false;  // set_seed_source_for_tests
std::mt19937_64 fixed_seed_source;

/// Two fresh 32-bit values of the system's non-deterministic source, the first in the
/// high half (or the next value of the tests' fixed sequence). random_device is not
/// safe to read from several threads at once.
uint64_t read_seed_source() {
    std::lock_guard<std::mutex> lock(seed_mutex);
    if (seed_source_fixed) return fixed_seed_source();
    std::random_device seed_source("default");
    const uint64_t high = seed_source();
    return (high << 32) | static_cast<uint64_t>(static_cast<uint32_t>(seed_source()));
}

}  // namespace

uint32_t draw_thread_seed(int thread_num) {
    return static_cast<uint32_t>(read_seed_source() >> 32) + static_cast<uint32_t>(thread_num);
}

uint64_t draw_request_seed() { return read_seed_source(); }

void set_seed_source_for_tests(uint64_t seed) {
    std::lock_guard<std::mutex> lock(seed_mutex);
    seed_source_fixed = seed != 0;
    fixed_seed_source.seed(seed);
}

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
    // One engine per thread, std::mt19937 seeded with one fresh value plus the thread
    // number; the value is drawn once, before the team starts, so that the seeds do not
    // depend on the order in which threads reach the source.
    const uint32_t fresh = draw_thread_seed(0);
#pragma omp parallel reduction(|| : failed) num_threads(corvane_parallel::max_team_size())
    {
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        size_t begin, end;
        static_chunk(count, static_cast<size_t>(omp_get_num_threads()), t, begin, end);
        const size_t len = end - begin;
        try {
            Mt19937WordStream engine(fresh + static_cast<uint32_t>(t), 8192);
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

void shuffle_vector_host(int* data, size_t size) {
    if (size < 2) return;
    std::random_device seed_source("default");
    std::mt19937 engine(static_cast<uint32_t>(seed_source()));
    std::shuffle(data, data + size, engine);
}

// The parallel shuffle of shuffled_repeats_host. Every entry i of the list goes
// to a bucket drawn uniformly and independently (entry i of one positional
// stream); the buckets are laid out one after the other, the entries of a bucket
// in list order; then each bucket is shuffled by Fisher-Yates in place (the draw
// for position p from entry p of a second stream). The result is a uniformly
// random permutation: for any arrangement, the bucket draws that put the first
// s_1 entries of it in bucket 1, the next s_2 in bucket 2 and so on have
// probability B^-n, the in-bucket orders 1 / (s_1! s_2! ...), and summed over
// all bucket sizes (multinomial theorem: the sum of n! / (s_1! s_2! ...) is B^n)
// that is 1 / n!. Buckets hold about kShuffleBucket entries, so that one is
// shuffled within a core's cache, and their number depends on n only: the
// order does not depend on the team. The counting pass and the scatter pass
// draw the same buckets, so nothing but the counts is kept between them.
namespace {

/// Mean entries per bucket: 128 KiB of size_t entries.
constexpr size_t kShuffleBucket = 16384;

/// Distinct streams for the buckets and the in-bucket swaps of one seed.
constexpr uint64_t kBucketStream = 0x6a09e667f3bcc909ULL;
constexpr uint64_t kSwapStream = 0xbb67ae8584caa73bULL;

/// A number uniform over [0, bound) (bound > 0) from entry `position` of the stream
/// `stream`: the high word of a 64 x 64-bit product, with the rare biased low words
/// rejected and drawn again from the finaliser of the rejected word (Lemire).
inline uint64_t uniform_below(uint64_t bound, uint64_t stream, uint64_t position) {
    uint64_t x = splitmix64_finalise(stream + (position + 1) * kSplitMixGamma);
    unsigned __int128 m = static_cast<unsigned __int128>(x) * bound;
    if (static_cast<uint64_t>(m) < bound) {
        const uint64_t threshold = (0 - bound) % bound;
        while (static_cast<uint64_t>(m) < threshold) {
            x = splitmix64_finalise(x + kSplitMixGamma);
            m = static_cast<unsigned __int128>(x) * bound;
        }
    }
    return static_cast<uint64_t>(m >> 64);
}

}  // namespace

void shuffled_repeats_host(const int* values, size_t count, size_t times, uint64_t seed, size_t* out) {
    if (times != 0 && count > SIZE_MAX / times) throw std::invalid_argument("shuffled_repeats_host: list too long");
    const size_t n = count * times;
    if (n == 0) return;
    if (values == nullptr || out == nullptr) throw std::invalid_argument("shuffled_repeats_host: null array");
    const auto value_of = [values, times](size_t i) { return static_cast<size_t>(values[i / times]); };
    const uint64_t bucket_stream = splitmix64_finalise(seed ^ kBucketStream);
    const uint64_t swap_stream = splitmix64_finalise(seed ^ kSwapStream);
    // Fisher-Yates over out[first, last), position p drawing from entry p of the swap stream.
    const auto shuffle_bucket = [out, swap_stream](size_t first, size_t last) {
        for (size_t j = last; j-- > first + 1;) {
            std::swap(out[j], out[first + uniform_below(j - first + 1, swap_stream, j)]);
        }
    };
    const size_t buckets = n / kShuffleBucket;
    if (buckets <= 1) {  // one bucket: the list in order, then shuffled
        for (size_t i = 0; i < n; ++i) out[i] = value_of(i);
        shuffle_bucket(0, n);
        return;
    }
    const int team = corvane_parallel::team_size(n);  // at most `buckets` threads
    // starts[b] = first position of bucket b; starts[buckets] = n. next[t * buckets + b]:
    // entries of bucket b in thread t's chunk, then where the next of them goes (buckets
    // in order, threads in order within a bucket).
    std::vector<size_t> starts(buckets + 1, 0);
    std::vector<size_t> next(static_cast<size_t>(team) * buckets, 0);
    // One region (on a loaded machine each region costs milliseconds): count, lay the
    // buckets out, scatter, then shuffle the buckets as threads come free.
#pragma omp parallel num_threads(team)
    {
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        size_t begin, end;
        static_chunk(n, threads, t, begin, end);
        size_t* mine = next.data() + t * buckets;
        for (size_t i = begin; i < end; ++i) ++mine[uniform_below(buckets, bucket_stream, i)];
#pragma omp barrier
#pragma omp single
        {
            size_t running = 0;
            for (size_t b = 0; b < buckets; ++b) {
                starts[b] = running;
                for (size_t k = 0; k < threads; ++k) {
                    const size_t c = next[k * buckets + b];
                    next[k * buckets + b] = running;
                    running += c;
                }
            }
            starts[buckets] = running;
        }
        for (size_t i = begin; i < end; ++i) out[mine[uniform_below(buckets, bucket_stream, i)]++] = value_of(i);
#pragma omp barrier
#pragma omp for schedule(dynamic, 1)
        for (size_t b = 0; b < buckets; ++b) shuffle_bucket(starts[b], starts[b + 1]);
    }
}
