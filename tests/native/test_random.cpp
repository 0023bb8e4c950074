// Host random source and host shuffle. The source seeds itself from
// std::random_device on purpose (no seed setting), so its statistical checks
// use 5 standard errors: a false alarm has odds of about 1 in 1.7 million.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "common/macros.h"
#include "common/memory.h"
#include "random/positional_numbers.h"
#include "test_support.h"
#include "utils/random.h"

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

TEST(HostSource, ImpossibleAllocationThrowsBadAlloc) {
    // Too large for the allocator, and a count whose byte size overflows size_t.
    EXPECT_THROW(generate_random_numbers_host(SIZE_MAX / sizeof(double)), std::bad_alloc);
    EXPECT_THROW(generate_random_numbers_host(SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(generate_random_numbers(SIZE_MAX / 2, false), std::bad_alloc);
}

#if CORVANE_CUDA_ENABLED
TEST(GpuSource, NumbersLieInHalfOpenUnitIntervalFromAbove) {
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        cudaGetLastError();
        GTEST_SKIP() << "no CUDA device";
    }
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
TEST(GpuSource, RefusedInBuildsWithoutCuda) {
    EXPECT_THROW(generate_random_numbers(4, true), std::runtime_error);
}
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

}  // namespace
