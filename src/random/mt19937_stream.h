// The MT19937 engine word stream behind the host random-number buffers, and the
// joining of two engine outputs into one number in [0, 1).
#ifndef CORVANE_RANDOM_MT19937_STREAM_H
#define CORVANE_RANDOM_MT19937_STREAM_H

#include <cstddef>
#include <cstdint>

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

#endif  // CORVANE_RANDOM_MT19937_STREAM_H
