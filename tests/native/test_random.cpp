// Host random source and host shuffle. The source seeds itself from
// std::random_device on purpose (no seed setting), so its statistical checks
// use 5 standard errors: a false alarm has odds of about 1 in 1.7 million.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/macros.h"
#include "common/memory.h"
#include "common/parallel.h"
#include "random/mt19937_stream.h"
#include "random/number_buffers.h"
#include "random/positional_numbers.h"
#include "random/shuffles.h"
#include "test_support.h"

#if CORVANE_CUDA_ENABLED
#include <cuda_runtime.h>
#endif

using test_support::ThreadCount;

namespace {

TEST(WordsToUniform, JoinsTwoWordsAndStaysBelowOne) {
    EXPECT_EQ(uniform_from_two_words(0, 0), 0.0);
    EXPECT_EQ(uniform_from_two_words(1, 0), std::ldexp(1.0, -64));
    EXPECT_EQ(uniform_from_two_words(0, 1), std::ldexp(1.0, -32));
    EXPECT_EQ(uniform_from_two_words(0, 0x80000000u), 0.5);
    // Both words all ones: the sum rounds to 2^64, the number is held at the largest double below 1.
    const double top = uniform_from_two_words(0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_LT(top, 1.0);
    EXPECT_EQ(top, 0.9999999999999999);
    EXPECT_EQ(top, std::nextafter(1.0, 0.0));
    EXPECT_LT(uniform_from_two_words(0, 0xFFFFFFFFu), 1.0);
}

// ---- Positional stream of the walk requests ----------------------------------------------

// Number p is output p of SplitMix64 started at the seed: the generator's published
// first outputs for seed 0, and a sequential SplitMix64 for other seeds.
TEST(PositionalNumbers, AreTheOutputsOfSplitMix64) {
    EXPECT_EQ(splitmix64_finalise(kSplitMixGamma), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(splitmix64_finalise(2 * kSplitMixGamma), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(positional_uniform(0, 0), static_cast<double>(0xe220a8397b1dcdafULL >> 11) * 0x1p-53);
    for (uint64_t seed : {uint64_t{1}, uint64_t{0xdeadbeefcafef00dULL}, ~uint64_t{0}}) {
        uint64_t state = seed;
        for (uint64_t p = 0; p < 1000; ++p) {
            state += kSplitMixGamma;
            ASSERT_EQ(positional_uniform(seed, p), static_cast<double>(splitmix64_finalise(state) >> 11) * 0x1p-53)
                << "seed " << seed << " position " << p;
        }
    }
    // Held below 1.0 at the largest output.
    EXPECT_EQ(static_cast<double>(~uint64_t{0} >> 11) * 0x1p-53, std::nextafter(1.0, 0.0));
}

// Uniform on [0, 1) and without correlation between the slots a walk reads next to
// each other (lag 1) and the same slot of neighbouring walks (lag 2L + 1 = 161).
// Fixed seed, 1.6 million numbers; bounds of 4 standard errors: a bin count is
// binomial, a sample correlation of independent numbers has standard error 1/sqrt(n).
TEST(PositionalNumbers, AreUniformAndUncorrelated) {
    const uint64_t seed = 20261214;
    const size_t n = 1600000;
    const int bins = 16;
    std::vector<double> x(n);
    std::vector<size_t> counts(bins, 0);
    for (size_t i = 0; i < n; ++i) {
        x[i] = positional_uniform(seed, i);
        ASSERT_GE(x[i], 0.0);
        ASSERT_LT(x[i], 1.0);
        ++counts[static_cast<size_t>(x[i] * bins)];
    }
    const double p = 1.0 / bins;
    const double sd = std::sqrt(n * p * (1 - p));
    for (int b = 0; b < bins; ++b) EXPECT_NEAR(counts[b], n * p, 4 * sd) << "bin " << b << " seed " << seed;
    for (size_t lag : {size_t{1}, size_t{161}}) {
        double sum = 0;
        for (size_t i = 0; i + lag < n; ++i) sum += (x[i] - 0.5) * (x[i + lag] - 0.5);
        const double corr = sum / (n - lag) * 12.0;  // the variance of U(0, 1) is 1/12
        EXPECT_NEAR(corr, 0.0, 4.0 / std::sqrt(static_cast<double>(n - lag))) << "lag " << lag << " seed " << seed;
    }
}

TEST(HostSource, CountZeroGivesNull) {
    EXPECT_EQ(generate_random_numbers_host(0), nullptr);
    EXPECT_EQ(generate_random_numbers(0, false), nullptr);
}

TEST(HostSource, NumbersAreUniformOnUnitInterval) {
    constexpr size_t kCount = 1000003;  // not a multiple of the team size: uneven chunks
    double* numbers = generate_random_numbers_host(kCount);
    ASSERT_NE(numbers, nullptr);
    double sum = 0.0;
    size_t below_tenth = 0;
    for (size_t i = 0; i < kCount; ++i) {
        ASSERT_GE(numbers[i], 0.0) << i;
        ASSERT_LT(numbers[i], 1.0) << i;
        sum += numbers[i];
        below_tenth += numbers[i] < 0.1;
    }
    // Mean 1/2 with variance 1/12 per number; the last chunk is filled as well as the first.
    EXPECT_NEAR(sum / kCount, 0.5, 5 * std::sqrt(1.0 / 12 / kCount));
    EXPECT_NEAR(static_cast<double>(below_tenth) / kCount, 0.1, 5 * std::sqrt(0.09 / kCount));
    free_memory(&numbers, false);
    EXPECT_EQ(numbers, nullptr);
}

TEST(HostSource, EveryThreadChunkIsFilledWithFreshNumbers) {
    // With several threads each writes its own chunk; a missed chunk would keep the sentinel,
    // and two engines seeded alike would repeat each other's runs.
    constexpr size_t kCount = 4099;
    double* numbers = nullptr;
    {
        const ThreadCount team(std::max(2, omp_get_max_threads()));
        numbers = generate_random_numbers_host(kCount);
    }
    ASSERT_NE(numbers, nullptr);
    std::vector<double> values(numbers, numbers + kCount);
    free_memory(&numbers, false);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
    EXPECT_LT(values.back(), 1.0);
    EXPECT_GE(values.front(), 0.0);
}

TEST(HostSource, TwoCallsDiffer) {
    constexpr size_t kCount = 64;
    double* first = generate_random_numbers(kCount, false);
    double* second = generate_random_numbers(kCount, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(std::equal(first, first + kCount, second));
    free_memory(&first, false);
    free_memory(&second, false);
}

TEST(HostSource, OneThreadTeamWorks) {
    double* numbers = nullptr;
    {
        const ThreadCount team(1);
        numbers = generate_random_numbers_host(1000);
    }
    ASSERT_NE(numbers, nullptr);
    for (size_t i = 0; i < 1000; ++i) ASSERT_TRUE(numbers[i] >= 0.0 && numbers[i] < 1.0);
    free_memory(&numbers, false);
}

// With the tests' fixed seed source a team of 8 draws the same numbers every time:
// the threads' seeds do not depend on the order in which they start. Two calls in a
// row still differ, and the system's source is back afterwards.
TEST(HostSource, FixedSeedSourceRepeatsOnAMultiThreadTeam) {
    constexpr size_t kCount = 4096;
    const ThreadCount team(8);
    const auto draw_twice = [] {
        const test_support::FixedSeedSource seeds(7);
        std::vector<double> out;
        for (int call = 0; call < 2; ++call) {
            double* numbers = generate_random_numbers_host(kCount);
            out.insert(out.end(), numbers, numbers + kCount);
            free_memory(&numbers, false);
        }
        return out;
    };
    const std::vector<double> first = draw_twice();
    for (int run = 0; run < 5; ++run) EXPECT_EQ(draw_twice(), first) << "run " << run;
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + kCount, first.begin() + kCount));
    double* unfixed = generate_random_numbers_host(kCount);
    EXPECT_FALSE(std::equal(unfixed, unfixed + kCount, first.begin()));
    free_memory(&unfixed, false);
}

TEST(HostSource, ImpossibleAllocationThrowsBadAlloc) {
    // Too large for the allocator, and a count whose byte size overflows size_t.
    EXPECT_THROW(generate_random_numbers_host(SIZE_MAX / sizeof(double)), std::bad_alloc);
    EXPECT_THROW(generate_random_numbers_host(SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(generate_random_numbers(SIZE_MAX / 2, false), std::bad_alloc);
}

#if CORVANE_CUDA_ENABLED
TEST(GpuSource, NumbersLieInHalfOpenUnitIntervalFromAbove) {
    if (!test_support::has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    EXPECT_EQ(generate_random_numbers(0, true), nullptr);
    constexpr size_t kCount = 100000;
    double* d_numbers = generate_random_numbers(kCount, true);
    ASSERT_NE(d_numbers, nullptr);
    std::vector<double> numbers(kCount);
    ASSERT_EQ(cudaMemcpy(numbers.data(), d_numbers, kCount * sizeof(double), cudaMemcpyDeviceToHost), cudaSuccess);
    free_memory(&d_numbers, true);
    double sum = 0.0;
    for (const double v : numbers) {
        ASSERT_GT(v, 0.0);
        ASSERT_LE(v, 1.0);
        sum += v;
    }
    EXPECT_NEAR(sum / kCount, 0.5, 5 * std::sqrt(1.0 / 12 / kCount));
}
#else
TEST(GpuSource, RefusedInBuildsWithoutCuda) { EXPECT_THROW(generate_random_numbers(4, true), std::runtime_error); }
#endif

TEST(CurandErrorReport, WritesMessageAndExitsWithOne) {
    EXPECT_EXIT(exit_on_curand_error(), ::testing::ExitedWithCode(1), "^cuRAND error\n$");
}

TEST(HostShuffle, KeepsElementsAndMovesThem) {
    std::vector<int> values(1000);
    std::iota(values.begin(), values.end(), 0);
    std::vector<int> shuffled = values;
    shuffle_vector_host(shuffled.data(), shuffled.size());
    EXPECT_NE(shuffled, values);  // the identity has odds 1/1000!
    std::vector<int> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, values);

    shuffle_vector_host(nullptr, 0);  // nothing to do
    std::vector<int> one = {7};
    shuffle_vector_host(one);
    EXPECT_EQ(one, std::vector<int>{7});
}

TEST(HostShuffle, EveryPositionEquallyLikely) {
    // Where element 0 of [0, 1, 2, 3] ends up: each position with probability 1/4.
    constexpr int kRounds = 4000;
    int at_position[4] = {0, 0, 0, 0};
    for (int r = 0; r < kRounds; ++r) {
        std::vector<int> values = {0, 1, 2, 3};
        shuffle_vector_host(values);
        ++at_position[std::find(values.begin(), values.end(), 0) - values.begin()];
    }
    const double sigma = std::sqrt(0.25 * 0.75 / kRounds);
    for (int p = 0; p < 4; ++p) EXPECT_NEAR(at_position[p] / double(kRounds), 0.25, 5 * sigma) << "position " << p;
}

// ---- The shuffled start list of all-nodes requests --------------------------------------
// Its order is drawn from a seed, so these checks use fixed seeds; bounds of 5
// standard errors give a false alarm with odds of about 1 in 1.7 million per check.

std::vector<size_t> shuffled_repeats(const std::vector<int>& values, size_t times, uint64_t seed) {
    std::vector<size_t> out(values.size() * times);
    shuffled_repeats_host(values.data(), values.size(), times, seed, out.data());
    return out;
}

TEST(ShuffledRepeats, EveryValueKeepsItsCountWhateverTheTeam) {
    // {values, times}: empty lists, one bucket, and several buckets (from 32768 entries on)
    // with sizes that do not split evenly.
    const std::vector<std::pair<size_t, size_t>> sizes = {{0, 4},    {6, 0},     {1, 1},      {7, 3},
                                                          {1000, 1}, {40000, 1}, {12347, 17}, {98321, 2}};
    std::mt19937 rng(4242);
    for (const auto& [count, times] : sizes) {
        SCOPED_TRACE(std::to_string(count) + " values x " + std::to_string(times));
        std::vector<int> values(count);
        for (int& v : values) v = static_cast<int>(rng() % 2147483647u);
        std::vector<size_t> expected;
        for (int v : values) expected.insert(expected.end(), times, static_cast<size_t>(v));
        std::sort(expected.begin(), expected.end());
        std::vector<size_t> first;
        for (int threads : {1, 3, 8}) {
            const ThreadCount team(threads);
            const std::vector<size_t> got = shuffled_repeats(values, times, 77);
            if (threads == 1) first = got;
            EXPECT_EQ(got, first) << threads << " threads: the order depends on the seed only";
            std::vector<size_t> sorted = got;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted, expected) << threads << " threads";
        }
        if (expected.size() >= 20) EXPECT_NE(shuffled_repeats(values, times, 78), first) << "another seed";
    }
}

TEST(ShuffledRepeats, RefusesMissingArraysAndOverlongLists) {
    std::vector<size_t> out(4);
    const int values[2] = {1, 2};
    EXPECT_THROW(shuffled_repeats_host(nullptr, 2, 2, 1, out.data()), std::invalid_argument);
    EXPECT_THROW(shuffled_repeats_host(values, 2, 2, 1, nullptr), std::invalid_argument);
    EXPECT_THROW(shuffled_repeats_host(values, 2, SIZE_MAX / 2 + 1, 1, out.data()), std::invalid_argument);
    shuffled_repeats_host(nullptr, 0, 3, 1, nullptr);  // nothing to write
}

TEST(ShuffledRepeats, AllOrdersOfFourEquallyLikely) {
    // Seeds 0 .. R - 1: each of the 24 orders of [0, 1, 2, 3] with probability 1/24.
    constexpr int kRounds = 24000;
    const std::vector<int> values = {0, 1, 2, 3};
    std::map<std::vector<size_t>, int> seen;
    for (int r = 0; r < kRounds; ++r) ++seen[shuffled_repeats(values, 1, static_cast<uint64_t>(r))];
    ASSERT_EQ(seen.size(), 24u);
    const double p = 1.0 / 24;
    for (const auto& [order, n] : seen) {
        EXPECT_NEAR(n / double(kRounds), p, 5 * std::sqrt(p * (1 - p) / kRounds))
            << order[0] << order[1] << order[2] << order[3];
    }
}

TEST(ShuffledRepeats, PositionDoesNotDependOnValueAcrossBuckets) {
    // 0 .. n - 1 over five buckets, on a team of several threads. Values in 16 bins by
    // size, positions in 16 bins: in a uniform permutation the count of bin i's values
    // that land in position bin j is hypergeometric, mean a_i b_j / n and variance
    // a_i (b_j / n)(1 - b_j / n)(n - a_i) / (n - 1); summed over independent seeds. A
    // bucket that drew too many of the early values, or a shuffle that left entries
    // near where their bucket received them, shows as a cell away from its mean.
    // Pairs: the values 2k and 2k + 1 land in one position bin with probability
    // sum b_j (b_j - 1) / (n (n - 1)), about 1/16; entries that travel together (a
    // bucket drawn for two entries at once) raise that. Disjoint pairs are slightly
    // negatively correlated (drawing without replacement), so the binomial standard
    // error over all pairs of all seeds bounds the spread of their count.
    constexpr size_t kN = 5 * 16384 + 77;
    constexpr int kRounds = 300;
    constexpr size_t kBins = 16;
    const ThreadCount team(std::max(3, omp_get_max_threads()));
    std::vector<int> values(kN);
    std::iota(values.begin(), values.end(), 0);
    std::vector<size_t> bin_of(kN);
    std::vector<double> bin_size(kBins);
    for (size_t b = 0; b < kBins; ++b) {
        size_t begin, end;
        static_chunk(kN, kBins, b, begin, end);
        bin_size[b] = static_cast<double>(end - begin);
        for (size_t i = begin; i < end; ++i) bin_of[i] = b;
    }
    std::vector<double> cells(kBins * kBins, 0.0);
    std::vector<size_t> position(kN);
    double pairs_together = 0;
    for (int r = 0; r < kRounds; ++r) {
        const std::vector<size_t> out = shuffled_repeats(values, 1, 1000 + static_cast<uint64_t>(r));
        for (size_t p = 0; p < kN; ++p) {
            cells[bin_of[out[p]] * kBins + bin_of[p]] += 1;
            position[out[p]] = p;
        }
        for (size_t v = 0; v + 1 < kN; v += 2) pairs_together += bin_of[position[v]] == bin_of[position[v + 1]];
    }
    const double n = static_cast<double>(kN);
    double together = 0;
    for (double b : bin_size) together += b * (b - 1) / (n * (n - 1));
    const double pairs = static_cast<double>(kRounds) * (kN / 2);
    EXPECT_NEAR(pairs_together / pairs, together, 5 * std::sqrt(together * (1 - together) / pairs));
    for (size_t i = 0; i < kBins; ++i) {
        for (size_t j = 0; j < kBins; ++j) {
            const double a = bin_size[i], q = bin_size[j] / n;
            const double mean = kRounds * a * q;
            const double sd = std::sqrt(kRounds * a * q * (1 - q) * (n - a) / (n - 1));
            EXPECT_NEAR(cells[i * kBins + j], mean, 5 * sd) << "values of bin " << i << " at positions of bin " << j;
        }
    }
}

}  // namespace
