// Pickers over log running sums: the draw follows the weights exactly, also when
// every eligible weight lies hundreds of e-folds below the heaviest group of its
// range (where plain running sums underflow to 0 and cannot tell groups apart).
#include <gtest/gtest.h>

#include <cmath>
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
    bool from_end;                // suffix sums (forward picks) or prefix sums (backward picks)
    std::vector<double> log_w;    // log weight of each group of the range
    size_t a, b;                  // eligible groups [a, b)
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

}  // namespace
