// The share of one thread when n items are split into contiguous static chunks,
// as OpenMP's schedule(static) splits them.
#ifndef CORVANE_COMMON_STATIC_CHUNK_H
#define CORVANE_COMMON_STATIC_CHUNK_H

#include <algorithm>
#include <cstddef>

/// Contiguous static chunk [begin, end) of thread t in a team of `threads` over n
/// items: with q = n / threads and r = n % threads, the first r threads take q + 1 items.
inline void static_chunk(size_t n, size_t threads, size_t t, size_t& begin, size_t& end) {
    const size_t q = n / threads;
    const size_t r = n % threads;
    begin = t * q + std::min(t, r);
    end = begin + q + (t < r ? 1 : 0);
}

#endif  // CORVANE_COMMON_STATIC_CHUNK_H
