// Pickers over log running sums: the draw follows the weights exactly, also when
// every eligible weight lies hundreds of e-folds below the heaviest group of its
// range (where plain running sums underflow to 0 and cannot tell groups apart);
// and over relative log running sums with the groups' timestamps (the stores'
// form), also when the timeline spans up to 2^63 units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "random/pickers.h"

namespace {

/// log(exp(a) + exp(b)) without overflow or underflow.
double log_add(double a, double b) {
    if (a < b) std::swap(a, b);
    return a + std::log1p(std::exp(b - a));
}

std::vector<double> log_prefix(const std::vector<double>& log_w) {
    std::vector<double> out(log_w.size());
    double acc = -INFINITY;
    for (size_t i = 0; i < log_w.size(); ++i) out[i] = acc = (i == 0 ? log_w[0] : log_add(acc, log_w[i]));
    return out;
}

std::vector<double> log_suffix(const std::vector<double>& log_w) {
    std::vector<double> out(log_w.size());
    double acc = -INFINITY;
    for (size_t i = log_w.size(); i-- > 0;) out[i] = acc = (i + 1 == log_w.size() ? log_w[i] : log_add(acc, log_w[i]));
    return out;
}

struct LogPickCase {
    std::string name;
    bool from_end;              // suffix sums (forward picks) or prefix sums (backward picks)
    std::vector<double> log_w;  // log weight of each group of the range
    size_t a, b;                // eligible groups [a, b)
};

std::ostream& operator<<(std::ostream& os, const LogPickCase& c) { return os << c.name; }

class LogWeightPick : public ::testing::TestWithParam<LogPickCase> {};

// A fine, fixed grid of u stands in for the uniform source: the share of grid points that
// lands on each group must equal its probability to within one grid step per boundary.
TEST_P(LogWeightPick, GridSharesMatchTheWeights) {
    const LogPickCase& c = GetParam();
    const std::vector<double> sums = c.from_end ? log_suffix(c.log_w) : log_prefix(c.log_w);
    const size_t n = c.log_w.size();

    // Exact probabilities relative to the heaviest eligible weight.
    double top = -INFINITY;
    for (size_t g = c.a; g < c.b; ++g) top = std::max(top, c.log_w[g]);
    std::vector<double> p(n, 0.0);
    double total = 0.0;
    for (size_t g = c.a; g < c.b; ++g) total += p[g] = std::exp(c.log_w[g] - top);
    for (double& v : p) v /= total;

    constexpr int kGrid = 200000;
    std::vector<int> hits(n, 0);
    for (int k = 0; k <= kGrid; ++k) {
        const double u = static_cast<double>(k) / kGrid;  // includes 0.0 and 1.0
        const int g = c.from_end ? pick_log_weighted_from_end(sums.data(), n, c.a, c.b, n, u)
                                 : pick_log_weighted_from_start(sums.data(), n, 0, c.a, c.b, u);
        ASSERT_GE(g, static_cast<int>(c.a)) << "u = " << u;
        ASSERT_LT(g, static_cast<int>(c.b)) << "u = " << u;
        ++hits[g];
    }
    for (size_t g = c.a; g < c.b; ++g) {
        EXPECT_NEAR(hits[g] / static_cast<double>(kGrid + 1), p[g], 3.0 / kGrid) << "group " << g;
    }
}

std::vector<double> linear_log_weights(std::vector<double> w) {
    for (double& v : w) v = std::log(v);
    return w;
}

/// Groups one time unit apart, raw scale, `offset` e-folds below the range's heaviest group.
std::vector<double> decaying(size_t n, double offset, bool heaviest_first) {
    std::vector<double> out(n);
    for (size_t g = 0; g < n; ++g) out[g] = -offset - static_cast<double>(heaviest_first ? g : n - 1 - g);
    return out;
}

const std::vector<LogPickCase> kCases = {
    {"prefix_small", false, linear_log_weights({0.1, 0.2, 0.3, 0.4}), 0, 4},
    {"prefix_with_base", false, linear_log_weights({0.1, 0.2, 0.3, 0.4}), 1, 4},
    {"suffix_small", true, linear_log_weights({0.4, 0.3, 0.2, 0.1}), 0, 4},
    {"suffix_with_tail", true, linear_log_weights({0.4, 0.3, 0.2, 0.1}), 1, 3},
    {"single_group", true, {-5.0}, 0, 1},
    // 100 groups, heaviest last (backward weights): picks from early prefixes sit 900+
    // e-folds below it; the nearest eligible group must still come 1 - 1/e of the time.
    {"prefix_far_below_heaviest", false, decaying(1000, 0.0, false), 0, 60},
    {"suffix_far_below_heaviest", true, decaying(1000, 0.0, true), 940, 1000},
    {"prefix_underflowing_offset", false, decaying(50, 2000.0, false), 0, 50},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogWeightPick, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(LogWeightPick, EmptyAndMalformedRangesGiveNoCandidate) {
    const std::vector<double> sums = log_prefix(linear_log_weights({0.5, 0.5}));
    EXPECT_EQ(pick_log_weighted_from_start(sums.data(), 2, 0, 1, 1, 0.5), -1);
    EXPECT_EQ(pick_log_weighted_from_start(sums.data(), 2, 0, 0, 3, 0.5), -1);
    EXPECT_EQ(pick_log_weighted_from_end(sums.data(), 2, 1, 1, 2, 0.5), -1);
    EXPECT_EQ(pick_log_weighted_from_end(sums.data(), 2, 0, 2, 3, 0.5), -1);
}

// ---- Relative log running sums with timestamps ------------------------------------------

struct RelativePickCase {
    std::string name;
    bool from_end;               // forward picks (sums kept from the end) or backward picks
    std::vector<int64_t> times;  // group timestamps, ascending; the range is all of them
    double s;                    // the range's scale
    size_t a, b;                 // eligible groups [a, b)
};

std::ostream& operator<<(std::ostream& os, const RelativePickCase& c) { return os << c.name; }

/// t_hi - t_lo for t_hi >= t_lo, exactly, in long double.
long double distance(int64_t t_lo, int64_t t_hi) {
    return static_cast<long double>(static_cast<uint64_t>(t_hi) - static_cast<uint64_t>(t_lo));
}

class RelativeWeightPick : public ::testing::TestWithParam<RelativePickCase> {};

// The stored form is built here from its definition (each group's running sum in units of
// its own weight, pairwise from exact time differences); the grid of u must land on each
// eligible group with its share of the eligible weights.
TEST_P(RelativeWeightPick, GridSharesMatchTheWeights) {
    const RelativePickCase& c = GetParam();
    const size_t n = c.times.size();
    const long double s = c.s;
    std::vector<double> relative(n);
    for (size_t g = 0; g < n; ++g) {
        long double sum = 0;
        for (size_t k = 0; k < n; ++k) {
            if (c.from_end ? k >= g : k <= g) {
                sum += std::exp(-distance(c.times[std::min(g, k)], c.times[std::max(g, k)]) * s);
            }
        }
        relative[g] = static_cast<double>(std::log(sum));
    }
    // Exact probabilities relative to the heaviest eligible group (the first forward, the
    // last backward).
    std::vector<double> p(n, 0.0);
    long double total = 0;
    for (size_t g = c.a; g < c.b; ++g) {
        const long double d = c.from_end ? distance(c.times[c.a], c.times[g]) : distance(c.times[g], c.times[c.b - 1]);
        p[g] = static_cast<double>(std::exp(-d * s));
        total += p[g];
    }
    for (double& v : p) v = static_cast<double>(v / total);

    const auto times = [&c](size_t g) { return c.times[g]; };
    constexpr int kGrid = 200000;
    std::vector<int> hits(n, 0);
    for (int k = 0; k <= kGrid; ++k) {
        const double u = static_cast<double>(k) / kGrid;  // includes 0.0 and 1.0
        const int g = c.from_end ? pick_relative_weighted_from_end(relative.data(), n, times, c.s, c.a, c.b, n, u)
                                 : pick_relative_weighted_from_start(relative.data(), n, times, c.s, 0, c.a, c.b, u);
        ASSERT_GE(g, static_cast<int>(c.a)) << "u = " << u;
        ASSERT_LT(g, static_cast<int>(c.b)) << "u = " << u;
        ++hits[g];
    }
    for (size_t g = c.a; g < c.b; ++g) {
        EXPECT_NEAR(hits[g] / static_cast<double>(kGrid + 1), p[g], 3.0 / kGrid) << "group " << g;
    }
}

constexpr int64_t kFar = int64_t{1} << 62;

const std::vector<RelativePickCase> kRelativeCases = {
    // Groups 2^62 before and after a cluster at 0..3: eligible 0, 1, 2 (forward, with the
    // groups at 3 and 2^62 after them) weigh 1, e^-1, e^-2; backward 1, 2, 3 the mirror image.
    {"fwd_cluster_between_far_groups", true, {-kFar, 0, 1, 2, 3, kFar}, 1.0, 1, 4},
    {"bwd_cluster_between_far_groups", false, {-kFar, 0, 1, 2, 3, kFar}, 1.0, 2, 5},
    {"fwd_whole_range_far_group_first", true, {-kFar, 0, 1}, 1.0, 0, 3},
    {"bwd_whole_range_far_group_first", false, {-kFar, -1, 0}, 1.0, 0, 3},
    // A positive bound over a span of 2^62: s = 2^-60, so the exponents are 0, 2 and 4.
    {"fwd_scaled_span_2p62", true, {0, int64_t{1} << 61, kFar}, 1.0 / static_cast<double>(int64_t{1} << 60), 0, 3},
    {"bwd_scaled_span_2p62", false, {0, int64_t{1} << 61, kFar}, 1.0 / static_cast<double>(int64_t{1} << 60), 0, 3},
    // Full int64 range: from the smallest to the largest timestamp.
    {"fwd_full_int64_range", true, {INT64_MIN, -1, 0, 1, INT64_MAX}, 1.0, 1, 4},
    {"bwd_full_int64_range", false, {INT64_MIN, -1, 0, 1, INT64_MAX}, 1.0, 1, 4},
    // A scale so small that every weight is 1.
    {"fwd_flat", true, {0, 1, 2, 3}, 1e-300, 0, 4},
    {"bwd_flat_with_base", false, {0, 1, 2, 3}, 1e-300, 1, 4},
    {"fwd_single_eligible_with_tail", true, {0, 1, 2, 3}, 1.0, 2, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, RelativeWeightPick, ::testing::ValuesIn(kRelativeCases),
                         [](const auto& info) { return info.param.name; });

TEST(RelativeWeightPick, EmptyAndMalformedRangesGiveNoCandidate) {
    const std::vector<double> relative = {0.0, 0.0};
    const std::vector<int64_t> t = {5, 9};
    const auto times = [&t](size_t g) { return t[g]; };
    EXPECT_EQ(pick_relative_weighted_from_start(relative.data(), 2, times, 1.0, 0, 1, 1, 0.5), -1);
    EXPECT_EQ(pick_relative_weighted_from_start(relative.data(), 2, times, 1.0, 0, 0, 3, 0.5), -1);
    EXPECT_EQ(pick_relative_weighted_from_start(relative.data(), 2, times, 1.0, 1, 0, 2, 0.5), -1);
    EXPECT_EQ(pick_relative_weighted_from_end(relative.data(), 2, times, 1.0, 1, 1, 2, 0.5), -1);
    EXPECT_EQ(pick_relative_weighted_from_end(relative.data(), 2, times, 1.0, 0, 2, 3, 0.5), -1);
    EXPECT_EQ(pick_relative_weighted_from_end(relative.data(), 2, times, 1.0, 0, 3, 2, 0.5), -1);
}

}  // namespace
