// Host shuffles: the plain shuffle of an array and the parallel shuffled start
// list of an all-nodes request.
#include "shuffles.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../common/parallel.h"
#include "positional_numbers.h"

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
