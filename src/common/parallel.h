// Host-side building blocks of the CPU loops: the team size of every parallel
// region, the contiguous static split of an index range over an OpenMP team,
// parallel prefix and suffix sums, and a parallel stable radix sort of 64-bit words.
//
// Team sizes. Every parallel region takes its team size from team_size(n),
// team_size_for(n, per_thread) or max_team_size() in an explicit num_threads
// clause; nothing else reads omp_get_max_threads(). A region wakes only the
// threads that pay for themselves: waking and joining a thread costs a few
// microseconds on an idle machine but milliseconds on a loaded one, and each
// woken thread spins on after the region (libgomp: about 2 ms of processor time
// per thread on the 8-core development machine; only OMP_WAIT_POLICY=passive at
// process start stops that). Walk requests also take fewer threads while the
// machine is oversubscribed (machine_oversubscribed()); store builds do not, as
// the chunked floating-point sums of the weights round by the team size.
//
// Forked children. libgomp hangs in a child's first region of more than one
// thread when the parent had run one, and oneTBB (the std::execution::par sorts)
// now and then too (seen with oneTBB 2021.8). A child cannot tell whether any
// library of the process left a pool behind, so a pthread_atfork handler
// (parallel.cpp) marks every forked child (Python's "forkserver" children too),
// and a marked child runs all of the library's work on its calling thread
// (in_forked_child(): teams of one, sequential sorts). The walks of a request do
// not depend on the team size (random/positional_numbers.h).
#ifndef CORVANE_COMMON_PARALLEL_H
#define CORVANE_COMMON_PARALLEL_H

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

/// Contiguous static chunk [begin, end) of thread t in a team of `threads` over n
/// items, as OpenMP's schedule(static) splits them: with q = n / threads and
/// r = n % threads, the first r threads take q + 1 items.
inline void static_chunk(size_t n, size_t threads, size_t t, size_t& begin, size_t& end) {
    const size_t q = n / threads;
    const size_t r = n % threads;
    begin = t * q + std::min(t, r);
    end = begin + q + (t < r ? 1 : 0);
}

namespace corvane_parallel {

/// Fewest items of a loop per thread. Measured on the 8-core machine: a gather
/// over 16384 items takes 60-115 us on one thread, while waking a second thread
/// costs about 5 us when the machine is idle and up to milliseconds when it is
/// loaded; below this a loop's share would be eaten by the wake-up.
constexpr size_t kParallelGrain = 16384;

/// True in a process made by fork() from one that had loaded the library: its
/// parallel work then runs on the calling thread alone.
bool in_forked_child() noexcept;

/// Team size of a region that wants every thread: the OpenMP default team, or 1
/// in a forked child.
int max_team_size() noexcept;

/// True when the machine has more runnable threads than processors (the one-minute
/// load average above the processor count): a team's threads then wait for
/// processors, each region costs milliseconds, and only long loops pay for a team.
/// False where the load average cannot be read.
bool machine_oversubscribed() noexcept;

/// Team size for n pieces of work of which every thread takes at least
/// per_thread (> 0): n / per_thread threads, at least 1, at most max_team_size().
inline int team_size_for(size_t n, size_t per_thread) {
    const size_t wanted = n / per_thread;
    if (wanted <= 1) return 1;
    const int most = max_team_size();
    return wanted < static_cast<size_t>(most) ? static_cast<int>(wanted) : most;
}

/// Team size for a loop over n items: one thread per kParallelGrain items, at
/// least 1, at most max_team_size().
inline int team_size(size_t n) { return team_size_for(n, kParallelGrain); }

/// Number of significant bits of v (0 for 0).
inline int bit_width(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

using ::static_chunk;

/// Two-pass parallel running sum over the team's contiguous chunks, from the
/// front (kFromEnd false: out[i] = in[0] + ... + in[i]) or from the back (true:
/// out[i] = in[i] + ... + in[n - 1]). Each thread forms the running sums of its
/// own chunk in scan order and records the chunk's total; one thread turns the
/// totals into running totals; each thread then adds the total of the chunks
/// scanned before its own. From the back, the smallest partial sums of a
/// decreasing sequence are formed from the smallest terms and keep their full
/// relative precision. The totals' vector is sized before the region, so nothing
/// throws inside it.
template <bool kFromEnd, typename T, typename Op>
void chunked_scan(const T* in, T* out, size_t n, Op op, T identity) {
    if (n == 0) return;
    const int max_threads = team_size(n);
    // partial[c + 1]: total of the chunk scanned c-th; after the combine, of that
    // chunk and every chunk scanned before it. partial[0] stays identity.
    std::vector<T> partial(static_cast<size_t>(max_threads) + 1, identity);
#pragma omp parallel num_threads(max_threads)
    {
        const int nt = omp_get_num_threads();
        const int t = omp_get_thread_num();
        size_t begin, end;
        static_chunk(n, nt, t, begin, end);
        const size_t c = kFromEnd ? static_cast<size_t>(nt - 1 - t) : static_cast<size_t>(t);
        T running = identity;
        if constexpr (kFromEnd) {
            for (size_t i = end; i > begin; --i) {
                running = op(running, in[i - 1]);
                out[i - 1] = running;
            }
        } else {
            for (size_t i = begin; i < end; ++i) {
                running = op(running, in[i]);
                out[i] = running;
            }
        }
        partial[c + 1] = running;
#pragma omp barrier
#pragma omp single
        for (int k = 1; k <= nt; ++k) partial[k] = op(partial[k], partial[k - 1]);
        // implicit barrier at the end of the single section
        if (c > 0) {
            const T offset = partial[c];
            for (size_t i = begin; i < end; ++i) out[i] = op(out[i], offset);
        }
    }
}

/// out[i] = in[0] + ... + in[i] for i < n; in may equal out. `op` may replace + by any
/// associative, commutative operation whose neutral element is `identity`.
template <typename T, typename Op = std::plus<T>>
void inclusive_scan(const T* in, T* out, size_t n, Op op = Op{}, T identity = T{0}) {
    chunked_scan<false>(in, out, n, op, identity);
}

/// out[i] = in[i] + ... + in[n - 1] for i < n; in may equal out. `op` and `identity` as
/// for inclusive_scan.
template <typename T, typename Op = std::plus<T>>
void suffix_scan(const T* in, T* out, size_t n, Op op = Op{}, T identity = T{0}) {
    chunked_scan<true>(in, out, n, op, identity);
}

/// Stable LSD radix sort of data[0, n) by the bits [lo_bit, hi_bit) of each
/// word; the other bits ride along. scratch holds n words. Each pass of up to
/// 11 bits counts digits per thread over contiguous chunks and scatters each
/// chunk in order, so equal digits keep their order; a pass whose digit is the
/// same in every word is skipped. Returns the array that holds the result
/// (data or scratch). counts must hold (team size) << 11 entries.
inline uint64_t* radix_sort_bits(uint64_t* data, uint64_t* scratch, size_t n, int lo_bit, int hi_bit,
                                 std::vector<size_t>& counts) {
    if (n < 2 || hi_bit <= lo_bit) return data;
    const int total_bits = hi_bit - lo_bit;
    const int passes = (total_bits + 10) / 11;
    const int digit_bits = (total_bits + passes - 1) / passes;
    const size_t buckets = size_t{1} << digit_bits;
    const int threads = team_size(n);
    uint64_t* src = data;
    uint64_t* dst = scratch;
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = lo_bit + pass * digit_bits;
        const uint64_t mask = (uint64_t{1} << std::min(digit_bits, hi_bit - shift)) - 1;
        bool skip = false;
#pragma omp parallel num_threads(threads)
        {
            const int nt = omp_get_num_threads();
            const int t = omp_get_thread_num();
            size_t begin, end;
            static_chunk(n, nt, t, begin, end);
            size_t* mine = counts.data() + static_cast<size_t>(t) * buckets;
            std::fill(mine, mine + buckets, size_t{0});
            for (size_t i = begin; i < end; ++i) ++mine[(src[i] >> shift) & mask];
#pragma omp barrier
#pragma omp single
            {
                // Start of each (digit, thread) run: digits in order, threads in order within a digit.
                size_t running = 0;
                for (size_t d = 0; d < buckets; ++d) {
                    size_t digit_total = 0;
                    for (int k = 0; k < nt; ++k) {
                        size_t& c = counts[static_cast<size_t>(k) * buckets + d];
                        const size_t count = c;
                        c = running;
                        running += count;
                        digit_total += count;
                    }
                    if (digit_total == n) skip = true;
                }
            }
            if (!skip) {
                for (size_t i = begin; i < end; ++i) {
                    const uint64_t v = src[i];
                    dst[mine[(v >> shift) & mask]++] = v;
                }
            }
        }
        if (!skip) std::swap(src, dst);
    }
    return src;
}

}  // namespace corvane_parallel

#endif  // CORVANE_COMMON_PARALLEL_H
