// The MT19937 word stream: std::mt19937's seeding, then runs of raw state words.
#include "mt19937_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr size_t kShift = 397;                                     // s[n + 624] reads s[n + 397]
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
const uint32_t*
Mt19937WordStream::draw(size_t count) {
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
