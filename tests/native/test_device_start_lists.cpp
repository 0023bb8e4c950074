// The device forms of an all-nodes request's start list on thrust's host
// backend: repeat_elements_step gives exactly the CPU form's list, and
// shuffle_step gives a permutation whose positions are uniform (fixed seeds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <thrust/execution_policy.h>

#include "core/start_list_steps.h"
#include "core/start_lists.h"
#include "data/structs.h"

namespace {

std::vector<int> repeat_on_host_backend(const std::vector<int>& ids, int times) {
    std::vector<int> out(ids.size() * static_cast<size_t>(times), -7);
    repeat_elements_step(thrust::cpp::par, ids.data(), times, out.data(), out.size());
    return out;
}

std::vector<int> repeat_cpu_form(const std::vector<int>& ids, int times) {
    DataBlock<int> arr(ids.size(), false);
    std::copy(ids.begin(), ids.end(), arr.data);
    const DataBlock<int> out = repeat_elements(arr, times, false);
    return std::vector<int>(out.data, out.data + out.size);
}

void shuffle_on_host_backend(std::vector<int>& list, uint32_t seed) {
    std::vector<int> scratch(list.size());
    shuffle_step(thrust::cpp::par, list.data(), list.size(), seed, scratch.data());
}

TEST(DeviceStartList, RepeatGivesTheCpuFormsList) {
    std::vector<int> many(3000);
    std::iota(many.begin(), many.end(), -1000);
    const struct {
        std::vector<int> ids;
        int times;
    } cases[] = {
        {{}, 3}, {{5}, 0}, {{5}, 1}, {{1, 2, 3}, 1}, {{0, 7, 2147483647, -3}, 4}, {many, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repeat_on_host_backend(c.ids, c.times), repeat_cpu_form(c.ids, c.times))
            << c.ids.size() << " ids x " << c.times;
    }
    EXPECT_EQ(repeat_on_host_backend({4, 9}, 3), (std::vector<int>{4, 4, 4, 9, 9, 9}));
}

TEST(DeviceStartList, ShuffleIsAPermutation) {
    for (const size_t n : {size_t(0), size_t(1), size_t(2), size_t(17), size_t(1000), size_t(4099)}) {
        std::vector<int> list(n);
        for (size_t i = 0; i < n; ++i) list[i] = static_cast<int>(i / 3);  // repeated ids, as a start list has
        std::vector<int> shuffled = list;
        shuffle_on_host_backend(shuffled, 12345u);
        std::sort(shuffled.begin(), shuffled.end());
        EXPECT_EQ(shuffled, list) << "n = " << n;
    }
    // Different seeds give different orders, the same seed the same order.
    std::vector<int> a(100), b(100), c(100);
    std::iota(a.begin(), a.end(), 0);
    b = a;
    c = a;
    shuffle_on_host_backend(a, 1u);
    shuffle_on_host_backend(b, 1u);
    shuffle_on_host_backend(c, 2u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(DeviceStartList, ShufflePositionsAreUniform) {
    // Every element lands at every position with probability 1/n: over kRuns seeds
    // each (element, position) count is binomial(kRuns, 1/n); every count must lie
    // within 5 standard errors, and the chi-square of the whole table (n^2 cells,
    // about (n - 1)^2 degrees of freedom) within 5 of its standard deviations.
    constexpr size_t n = 7;
    constexpr int kRuns = 14000;
    std::vector<std::vector<int>> counts(n, std::vector<int>(n, 0));
    for (int run = 0; run < kRuns; ++run) {
        std::vector<int> list(n);
        std::iota(list.begin(), list.end(), 0);
        shuffle_on_host_backend(list, static_cast<uint32_t>(run + 1));
        for (size_t pos = 0; pos < n; ++pos) ++counts[static_cast<size_t>(list[pos])][pos];
    }
    const double p = 1.0 / n;
    const double expected = kRuns * p;
    const double se = std::sqrt(kRuns * p * (1 - p));
    double chi2 = 0;
    for (size_t e = 0; e < n; ++e) {
        for (size_t pos = 0; pos < n; ++pos) {
            EXPECT_NEAR(counts[e][pos], expected, 5 * se) << "element " << e << " at " << pos;
            chi2 += (counts[e][pos] - expected) * (counts[e][pos] - expected) / expected;
        }
    }
    const double dof = double(n - 1) * double(n - 1);
    EXPECT_LT(chi2, dof + 5 * std::sqrt(2 * dof));
}

}  // namespace
