// The single-thread picker kernels: their per-thread bodies run on the host
// against the host rules on the same numbers (only thread 0 writes), and, where
// a CUDA device is present, the GPU path of every picker class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "proxies/RandomPicker.h"
#include "proxies/picker_threads.h"
#include "random/pickers.h"
#include "test_support.h"

#if CORVANE_CUDA_ENABLED
#include <cuda_runtime.h>
#endif

namespace {

using test_support::has_cuda_device;
using test_support::SeededUniform;

constexpr int kUntouched = -12345;

// Numbers of both sources: the host's [0, 1) with its largest value, the GPU's
// (0, 1] with 1.0, and seeded draws in between.
std::vector<double> sample_numbers() {
    std::vector<double> u = {0.0, 1e-300, 0.25, 0.5, 0.75, 0.9999999999999999, 1.0};
    SeededUniform draw(91);
    for (int i = 0; i < 200; ++i) u.push_back(draw());
    return u;
}

struct RangeCase {
    int start;
    int end;
};

// Empty, reversed, one candidate, small, negative, wide and both branches of the
// exponential rule.
const std::vector<RangeCase> kRanges = {
    {4, 4}, {5, 4}, {7, 8}, {0, 10}, {-5, 5}, {0, 709}, {0, 710}, {-2147483647 - 1, 2147483647}, {100, 1100}};

/// Runs body(thread, &result) for threads 0..3 and returns what thread 0 wrote;
/// the other threads must leave their result untouched.
int run_threads(const std::function<void(uint64_t, int*)>& body) {
    int written = kUntouched;
    body(0, &written);
    // Threads of the first block and one of a later block.
    for (const uint64_t thread : {uint64_t(1), uint64_t(2), uint64_t(255), uint64_t(256) * 7 + 3}) {
        int other = kUntouched;
        body(thread, &other);
        EXPECT_EQ(other, kUntouched) << "thread " << thread << " wrote a result";
    }
    return written;
}

TEST(PickerKernelBodies, IndexRulesMatchTheHostRules) {
    for (const RangeCase& r : kRanges) {
        for (const double u : sample_numbers()) {
            const double number[1] = {u};
            SCOPED_TRACE("[" + std::to_string(r.start) + ", " + std::to_string(r.end) + ") u=" + std::to_string(u));
            EXPECT_EQ(run_threads([&](uint64_t t, int* out) { pick_uniform_thread(t, out, r.start, r.end, number); }),
                      pick_uniform_random_number(r.start, r.end, u));
            for (const bool prioritize_end : {false, true}) {
                EXPECT_EQ(run_threads([&](uint64_t t, int* out) {
                              pick_linear_thread(t, out, r.start, r.end, prioritize_end, number);
                          }),
                          pick_linear_random_number(r.start, r.end, prioritize_end, u));
                EXPECT_EQ(run_threads([&](uint64_t t, int* out) {
                              pick_exponential_thread(t, out, r.start, r.end, prioritize_end, number);
                          }),
                          pick_exponential_random_number(r.start, r.end, prioritize_end, u));
            }
        }
    }
}

TEST(PickerKernelBodies, WeightedRuleMatchesTheHostRule) {
    const std::vector<double> w = {0.1, 0.3, 0.6, 1.0, 1.0, 2.5};
    struct GroupCase {
        size_t group_start;
        size_t group_end;
        size_t weights_size;
    };
    const std::vector<GroupCase> cases = {
        {1, 4, 6}, {0, 6, 6},          {3, 5, 6},  // includes an all-equal range (hi = lo)
        {2, 2, 6}, {3, 2, 6},          {0, 7, 6},  // empty, reversed, beyond the weights
        {0, 1, 0}, {size_t(-1), 2, 6},             // no weights; a negative bound widened
    };
    for (const GroupCase& c : cases) {
        for (const double u : sample_numbers()) {
            const double number[1] = {u};
            SCOPED_TRACE("[" + std::to_string(c.group_start) + ", " + std::to_string(c.group_end) +
                         ") u=" + std::to_string(u));
            const int expected = pick_weighted_random_number(w.data(), c.weights_size, c.group_start, c.group_end, u);
            EXPECT_EQ(run_threads([&](uint64_t t, int* out) {
                          pick_weighted_thread(t, out, w.data(), c.weights_size, c.group_start, c.group_end, number);
                      }),
                      expected);
            if (expected != -1) {
                EXPECT_GE(static_cast<size_t>(expected), c.group_start);
                EXPECT_LT(static_cast<size_t>(expected), c.group_end);
            }
        }
    }
}

// ---- GPU path of the picker classes (needs a device) ----------------------------

#if CORVANE_CUDA_ENABLED

/// One number in device memory, for the overloads that take the caller's number.
class DeviceValue {
public:
    explicit DeviceValue(double u) {
        EXPECT_EQ(cudaMalloc(&d_, sizeof(double)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(d_, &u, sizeof(double), cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~DeviceValue() { cudaFree(d_); }
    double* get() const { return d_; }

private:
    double* d_ = nullptr;
};

TEST(PickerClassesOnDevice, CallerNumbersGiveTheHostRulesPicks) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    const std::vector<double> w = {0.1, 0.3, 0.6, 1.0};
    for (const double u : {1e-9, 0.25, 0.5, 0.99, 1.0}) {
        DeviceValue d(u);
        for (const bool end : {false, true}) {
            EXPECT_EQ(UniformRandomPicker(true).pick_random(-5, 5, end, d.get()), pick_uniform_random_number(-5, 5, u));
            EXPECT_EQ(LinearRandomPicker(true).pick_random(0, 10, end, d.get()),
                      pick_linear_random_number(0, 10, end, u));
            EXPECT_EQ(ExponentialIndexRandomPicker(true).pick_random(0, 720, end, d.get()),
                      pick_exponential_random_number(0, 720, end, u));
        }
        // The device rounds the weighted target once (fused multiply-add); these
        // targets lie far from every boundary.
        EXPECT_EQ(WeightBasedRandomPicker(true).pick_random(w, 1, 4, d.get()),
                  pick_weighted_random_number(w.data(), w.size(), 1, 4, u));
    }
}

TEST(PickerClassesOnDevice, DrawnPicksFollowTheLinearRule) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    // Over [0, 10) favouring the end, 9 weighs 10/55 and 0 weighs 1/55.
    constexpr int kPicks = 4000;
    LinearRandomPicker picker(true);
    std::vector<int> counts(10, 0);
    for (int i = 0; i < kPicks; ++i) {
        const int k = picker.pick_random(0, 10, true);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 10);
        ++counts[static_cast<size_t>(k)];
    }
    for (int k = 0; k < 10; ++k) {
        const double p = (k + 1) / 55.0;
        const double se = std::sqrt(kPicks * p * (1 - p));
        EXPECT_NEAR(counts[static_cast<size_t>(k)], kPicks * p, 5 * se) << "index " << k;
    }
    const std::vector<double> w = {0.2, 0.5, 1.0};
    for (int i = 0; i < 200; ++i) {
        const int k = WeightBasedRandomPicker(true).pick_random(w, 1, 3);
        EXPECT_TRUE(k == 1 || k == 2) << k;
    }
}

#endif

}  // namespace
