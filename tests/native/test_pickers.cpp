// Index rules and the stand-alone picker classes: distributions against the
// rules' formulas, exact values at the boundaries, wide and negative ranges.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "proxies/RandomPicker.h"
#include "random/pickers.h"
#include "test_support.h"

namespace {

using test_support::SeededUniform;

// Fixed seed for every SeededUniform stream here, so each statistical case draws the same numbers
// on every run and a failure can be replayed. Each failing assertion prints it.
constexpr uint32_t kSeed = 20240611;
// The largest double below 1.0, the top of the half-open interval [0, 1). Cases pair it with an
// exact 1.0 to show that both give the last index.
constexpr double kBelowOne = 0.9999999999999999;

// ---- Distributions ------------------------------------------------------------

struct DistributionCase {
    std::string name;
    // Wraps one rule call with its bounds and flags fixed, so the test only supplies the uniform
    // number u.
    std::function<int(double)> pick;
    int lo;  // every pick must lie in [lo, hi)
    int hi;
    std::vector<std::pair<int, double>> expected;  // listed indices; the rest is unchecked mass
};

// Lets GoogleTest print a failing parameter by its name instead of as a byte dump.
std::ostream& operator<<(std::ostream& os, const DistributionCase& c) { return os << c.name; }

// Prefix sums of the weights 0.1, 0.3, 0.4, 0.2. Index k weighs kPrefix[k] - kPrefix[k - 1], and
// index 0 weighs kPrefix[0]. A range [s, e) is normalised by kPrefix[e - 1] - kPrefix[s - 1], or
// by kPrefix[e - 1] when s is 0. For [1, 4) that is 1.0 - 0.1 = 0.9, the divisor in the expected
// values below.
const std::vector<double> kPrefix = {0.1, 0.3, 0.6, 1.0};
// Suffix sums of the weights 0.1, 0.3, 0.4, 0.2.
const std::vector<double> kSuffix = {1.0, 0.9, 0.6, 0.2};

// Probability of rank k, counted from the disfavoured end, among n candidates whose weights grow
// as e^k. The terms telescope, so ranks 0 to n - 1 sum to exactly 1. For n = 3 they give about
// 0.090, 0.245 and 0.665. The formula only works for small n, because std::exp(n) overflows a
// double from n = 710.
double exp_rank(int k, int n) { return (std::exp(k + 1.0) - std::exp(k)) / (std::exp(n) - 1.0); }

// For 1000 candidates exp_rank would divide infinity by infinity, so those cases list limit values
// instead. Linear cases weigh rank k as k + 1 over n(n + 1) / 2, which is 55 for ten candidates.
// Suffix cases weigh index k as kSuffix[k] - kSuffix[k + 1] and the last index as kSuffix[3],
// normalised by kSuffix[s] - kSuffix[e]; for [0, 2) that is 1.0 - 0.6 = 0.4.
const std::vector<DistributionCase> kDistributionCases = {
    {"uniform_0_4",
     [](double u) { return pick_uniform_random_number(0, 4, u); },
     0,
     4,
     {{0, 0.25}, {1, 0.25}, {2, 0.25}, {3, 0.25}}},
    {"uniform_minus5_5",
     [](double u) { return pick_uniform_random_number(-5, 5, u); },
     -5,
     5,
     {{-5, 0.1}, {-1, 0.1}, {0, 0.1}, {4, 0.1}}},
    {"linear_4_end",
     [](double u) { return pick_linear_random_number(0, 4, true, u); },
     0,
     4,
     {{0, 0.1}, {1, 0.2}, {2, 0.3}, {3, 0.4}}},
    {"linear_4_start",
     [](double u) { return pick_linear_random_number(0, 4, false, u); },
     0,
     4,
     {{0, 0.4}, {1, 0.3}, {2, 0.2}, {3, 0.1}}},
    {"linear_10_shifted",
     [](double u) { return pick_linear_random_number(100, 110, true, u); },
     100,
     110,
     {{100, 1.0 / 55}, {109, 10.0 / 55}}},
    {"exponential_3_end",
     [](double u) { return pick_exponential_random_number(0, 3, true, u); },
     0,
     3,
     {{0, exp_rank(0, 3)}, {1, exp_rank(1, 3)}, {2, exp_rank(2, 3)}}},
    {"exponential_3_start",
     [](double u) { return pick_exponential_random_number(0, 3, false, u); },
     0,
     3,
     {{0, exp_rank(2, 3)}, {1, exp_rank(1, 3)}, {2, exp_rank(0, 3)}}},
    // Log branch: the favoured end takes 1 - 1/e, the next one (1 - 1/e)/e.
    {"exponential_1000_end",
     [](double u) { return pick_exponential_random_number(0, 1000, true, u); },
     0,
     1000,
     {{999, 1 - std::exp(-1.0)}, {998, (1 - std::exp(-1.0)) * std::exp(-1.0)}}},
    {"exponential_1000_start",
     [](double u) { return pick_exponential_random_number(-500, 500, false, u); },
     -500,
     500,
     {{-500, 1 - std::exp(-1.0)}, {-499, (1 - std::exp(-1.0)) * std::exp(-1.0)}}},
    {"weighted_prefix_1_4",
     [](double u) { return pick_weighted_random_number(kPrefix.data(), 4, 1, 4, u); },
     1,
     4,
     {{1, 0.2 / 0.9}, {2, 0.3 / 0.9}, {3, 0.4 / 0.9}}},
    {"weighted_prefix_0_2",
     [](double u) { return pick_weighted_random_number(kPrefix.data(), 4, 0, 2, u); },
     0,
     2,
     {{0, 0.1 / 0.3}, {1, 0.2 / 0.3}}},
    {"weighted_suffix_1_4",
     [](double u) { return pick_weighted_random_number_from_end(kSuffix.data(), 4, 1, 4, 4, u); },
     1,
     4,
     {{1, 0.3 / 0.9}, {2, 0.4 / 0.9}, {3, 0.2 / 0.9}}},
    {"weighted_suffix_with_tail",
     [](double u) { return pick_weighted_random_number_from_end(kSuffix.data(), 4, 0, 2, 4, u); },
     0,
     2,
     {{0, 0.1 / 0.4}, {1, 0.3 / 0.4}}},
};

// Empty fixture: TestWithParam supplies GetParam() for the cases listed above.
class IndexRuleDistribution : public ::testing::TestWithParam<DistributionCase> {};

TEST_P(IndexRuleDistribution, MatchesFormulaWithinFourSigma) {
    const DistributionCase& c = GetParam();
    // Enough draws that four standard errors stay below 0.01 for every p, as checked inside the
    // second loop.
    constexpr int kDraws = 200000;
    // Built anew from kSeed in each case, so a case's counts do not depend on which cases ran
    // before it.
    SeededUniform uniform(kSeed);
    // counts[index] further down inserts 0 for an index that was never drawn, so a missing index
    // fails the nearness check rather than a lookup.
    std::map<int, int> counts;
    for (int i = 0; i < kDraws; ++i) {
        const int k = c.pick(uniform());
        // ASSERT ends the case at the first out-of-range pick instead of logging up to 200000
        // failures.
        ASSERT_GE(k, c.lo) << c.name << " seed " << kSeed;
        ASSERT_LT(k, c.hi) << c.name << " seed " << kSeed;
        ++counts[k];
    }
    // Only the listed indices are compared. For example, [-5, 5) checks 4 of its 10 values, and
    // the others are covered only by the range assertions.
    for (const auto& [index, p] : c.expected) {
        // Binomial standard error of a frequency. For p = 0.25 it is about 0.00097, which gives a
        // 4-sigma band of about 0.0039.
        const double sigma = std::sqrt(p * (1 - p) / kDraws);
        // The worst case, p = 0.5, gives 4 sigma of about 0.0045 at 200000 draws. This check
        // starts failing only if kDraws drops to 40000 or fewer.
        ASSERT_LT(4 * sigma, 0.01);  // the bound is tight enough to tell neighbouring weights apart
        EXPECT_NEAR(static_cast<double>(counts[index]) / kDraws, p, 4 * sigma)
            << c.name << " index " << index << " seed " << kSeed;
    }
}

// The name generator turns each case's name into its test name, so names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, IndexRuleDistribution, ::testing::ValuesIn(kDistributionCases),
                         [](const ::testing::TestParamInfo<DistributionCase>& info) { return info.param.name; });

// ---- Exact values ---------------------------------------------------------------

struct ExactCase {
    std::string name;
    std::function<int()> pick;
    int expected;
};

// Prints an exact case by its name in failure output.
std::ostream& operator<<(std::ostream& os, const ExactCase& c) { return os << c.name; }

// As prefix sums these put all weight on index 0; as suffix sums they put it all on the last
// index. A range with no mass gives its start index rather than -1, as weighted_flat and
// suffix_zero_mass expect.
const std::vector<double> kFlat = {0.5, 0.5, 0.5};
// The drop from 0.5 to 0.2 makes this an invalid prefix-sum array. The rise from 0.2 to 0.3 makes
// it an invalid suffix-sum array. Both rules give -1 for a range that spans the bad step.
const std::vector<double> kFalling = {0.5, 0.2, 0.3};
// Index 2 weighs 0.5 - 0.5 = 0, so even u = 1.0 must stop on index 1 instead of landing on the
// weightless last index.
const std::vector<double> kZeroLast = {0.1, 0.5, 0.5};

// Worked values follow. weighted_half maps u = 0.5 to 0.1 + 0.5 * 0.9 = 0.55, which lies between
// kPrefix[1] = 0.3 and kPrefix[2] = 0.6, so it gives index 2; u = 0.99 maps to 0.991 and gives 3.
// Start-favoured linear results mirror the end-favoured ones as n - 1 - k, so 3 - 2 = 1. Over the
// full int32 range, uniform u = 0.5 gives INT_MIN + 2147483647 = -1. With the end favoured,
// exponential u = 0.5 gives the last index, which alone carries about 0.632 of the mass.
const std::vector<ExactCase> kExactCases = {
    // Empty ranges.
    {"uniform_empty", [] { return pick_uniform_random_number(3, 3, 0.5); }, -1},
    {"uniform_reversed", [] { return pick_uniform_random_number(4, 3, 0.5); }, -1},
    {"linear_empty", [] { return pick_linear_random_number(3, 3, true, 0.5); }, -1},
    {"linear_reversed", [] { return pick_linear_random_number(4, 3, false, 0.5); }, -1},
    {"exponential_empty", [] { return pick_exponential_random_number(3, 3, true, 0.5); }, -1},
    {"exponential_reversed", [] { return pick_exponential_random_number(4, 3, false, 0.5); }, -1},
    {"weighted_empty", [] { return pick_weighted_random_number(kPrefix.data(), 4, 2, 2, 0.5); }, -1},
    {"weighted_reversed", [] { return pick_weighted_random_number(kPrefix.data(), 4, 3, 2, 0.5); }, -1},
    {"weighted_beyond_size", [] { return pick_weighted_random_number(kPrefix.data(), 4, 1, 5, 0.5); }, -1},
    {"weighted_decreasing", [] { return pick_weighted_random_number(kFalling.data(), 3, 1, 2, 0.5); }, -1},
    {"suffix_empty", [] { return pick_weighted_random_number_from_end(kSuffix.data(), 4, 2, 2, 4, 0.5); }, -1},
    {"suffix_beyond_range", [] { return pick_weighted_random_number_from_end(kSuffix.data(), 4, 1, 4, 3 + 2, 0.5); },
     -1},
    {"suffix_increasing", [] { return pick_weighted_random_number_from_end(kFalling.data(), 3, 1, 2, 3, 0.5); }, -1},
    // One candidate: every u, including the GPU source's 1.0, gives it.
    {"uniform_one_u0", [] { return pick_uniform_random_number(7, 8, 0.0); }, 7},
    {"uniform_one_below1", [] { return pick_uniform_random_number(7, 8, kBelowOne); }, 7},
    {"uniform_one_u1", [] { return pick_uniform_random_number(7, 8, 1.0); }, 7},
    {"linear_one_u1", [] { return pick_linear_random_number(7, 8, false, 1.0); }, 7},
    {"exponential_one_u1", [] { return pick_exponential_random_number(7, 8, false, 1.0); }, 7},
    // u = 1.0 never leaves the range.
    {"uniform_u1_clamped", [] { return pick_uniform_random_number(0, 10, 1.0); }, 9},
    {"uniform_below1", [] { return pick_uniform_random_number(0, 10, kBelowOne); }, 9},
    {"weighted_u1_clamped", [] { return pick_weighted_random_number(kPrefix.data(), 4, 1, 4, 1.0); }, 3},
    {"weighted_above1_held", [] { return pick_weighted_random_number(kPrefix.data(), 4, 1, 3, 1.5); }, 2},
    {"weighted_u1_skips_zero_last", [] { return pick_weighted_random_number(kZeroLast.data(), 3, 1, 3, 1.0); }, 1},
    // Linear over [0, 4): T = 10; u = 0.5 gives x = 41 and k = 2.
    {"linear_half_end", [] { return pick_linear_random_number(0, 4, true, 0.5); }, 2},
    {"linear_half_start", [] { return pick_linear_random_number(0, 4, false, 0.5); }, 1},
    {"linear_u0_end", [] { return pick_linear_random_number(0, 4, true, 0.0); }, 0},
    {"linear_u0_start", [] { return pick_linear_random_number(0, 4, false, 0.0); }, 3},
    {"linear_u1_end", [] { return pick_linear_random_number(0, 4, true, 1.0); }, 3},
    {"linear_u1_start", [] { return pick_linear_random_number(0, 4, false, 1.0); }, 0},
    // Exponential: log1p branch up to 709 candidates, log branch from 710.
    {"exponential_709_u0_end", [] { return pick_exponential_random_number(0, 709, true, 0.0); }, 0},
    {"exponential_709_u0_start", [] { return pick_exponential_random_number(0, 709, false, 0.0); }, 708},
    {"exponential_709_u1_end", [] { return pick_exponential_random_number(0, 709, true, 1.0); }, 708},
    {"exponential_710_u0_end", [] { return pick_exponential_random_number(0, 710, true, 0.0); }, 0},
    {"exponential_710_u0_start", [] { return pick_exponential_random_number(0, 710, false, 0.0); }, 709},
    {"exponential_710_u1_end", [] { return pick_exponential_random_number(0, 710, true, 1.0); }, 709},
    {"exponential_710_u1_start", [] { return pick_exponential_random_number(0, 710, false, 1.0); }, 0},
    // Weighted over [0.1, 0.3, 0.6, 1.0] from 1 to 4: lo 0.1, hi 1.0.
    {"weighted_u0", [] { return pick_weighted_random_number(kPrefix.data(), 4, 1, 4, 0.0); }, 1},
    {"weighted_half", [] { return pick_weighted_random_number(kPrefix.data(), 4, 1, 4, 0.5); }, 2},
    {"weighted_099", [] { return pick_weighted_random_number(kPrefix.data(), 4, 1, 4, 0.99); }, 3},
    {"weighted_flat", [] { return pick_weighted_random_number(kFlat.data(), 3, 1, 3, 0.7); }, 1},
    {"suffix_u0", [] { return pick_weighted_random_number_from_end(kSuffix.data(), 4, 1, 4, 4, 0.0); }, 1},
    {"suffix_u1", [] { return pick_weighted_random_number_from_end(kSuffix.data(), 4, 1, 4, 4, 1.0); }, 3},
    {"suffix_u1_tail", [] { return pick_weighted_random_number_from_end(kSuffix.data(), 4, 0, 2, 4, 1.0); }, 1},
    // Suffix sums [0.5, 0.5, 0.5]: only the last group carries weight; [0, 2) carries none.
    {"suffix_only_last_weighs", [] { return pick_weighted_random_number_from_end(kFlat.data(), 3, 0, 3, 3, 0.1); }, 2},
    {"suffix_zero_mass", [] { return pick_weighted_random_number_from_end(kFlat.data(), 3, 0, 2, 3, 0.7); }, 0},
    // Negative and full-width int32 ranges (lengths up to 2^32 - 1).
    {"uniform_neg_u0", [] { return pick_uniform_random_number(-5, 5, 0.0); }, -5},
    {"uniform_neg_u1", [] { return pick_uniform_random_number(-5, 5, 1.0); }, 4},
    {"uniform_wide_u0", [] { return pick_uniform_random_number(INT_MIN, INT_MAX, 0.0); }, INT_MIN},
    {"uniform_wide_half", [] { return pick_uniform_random_number(INT_MIN, INT_MAX, 0.5); }, -1},
    {"uniform_wide_below1", [] { return pick_uniform_random_number(INT_MIN, INT_MAX, kBelowOne); }, INT_MAX - 1},
    {"uniform_wide_u1", [] { return pick_uniform_random_number(INT_MIN, INT_MAX, 1.0); }, INT_MAX - 1},
    {"linear_wide_u0_end", [] { return pick_linear_random_number(INT_MIN, INT_MAX, true, 0.0); }, INT_MIN},
    {"linear_wide_u0_start", [] { return pick_linear_random_number(INT_MIN, INT_MAX, false, 0.0); }, INT_MAX - 1},
    {"linear_wide_u1_end", [] { return pick_linear_random_number(INT_MIN, INT_MAX, true, 1.0); }, INT_MAX - 1},
    {"linear_wide_u1_start", [] { return pick_linear_random_number(INT_MIN, INT_MAX, false, 1.0); }, INT_MIN},
    {"exponential_wide_u0_end", [] { return pick_exponential_random_number(INT_MIN, INT_MAX, true, 0.0); }, INT_MIN},
    {"exponential_wide_u0_start", [] { return pick_exponential_random_number(INT_MIN, INT_MAX, false, 0.0); },
     INT_MAX - 1},
    {"exponential_wide_half_end", [] { return pick_exponential_random_number(INT_MIN, INT_MAX, true, 0.5); },
     INT_MAX - 1},
};

class IndexRuleExact : public ::testing::TestWithParam<ExactCase> {};

// Calls the case's pick once and compares it with the expected index. -1 marks an empty or invalid
// range.
TEST_P(IndexRuleExact, GivesDocumentedValue) { EXPECT_EQ(GetParam().pick(), GetParam().expected); }

// Same naming rule as the distribution suite: unique names made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Boundaries, IndexRuleExact, ::testing::ValuesIn(kExactCases),
                         [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

TEST(IndexRuleRange, EveryUInUnitIntervalStaysInRange) {
    // A grid over [0, 1] including both ends, over widths that cross the exponential switch
    // and the int32 limits.
    const std::vector<std::pair<int, int>> ranges = {{0, 1},
                                                     {0, 2},
                                                     {0, 709},
                                                     {0, 710},
                                                     {-5, 5},
                                                     {INT_MIN, INT_MIN + 3},
                                                     {INT_MAX - 3, INT_MAX},
                                                     {INT_MIN, INT_MAX},
                                                     {-1000000, 1000000}};
    for (const auto& [start, end] : ranges) {
        // 1001 grid points, so i = 0 and i = 1000 hit u = 0.0 and u = 1.0 exactly.
        for (int i = 0; i <= 1000; ++i) {
            const double u = i / 1000.0;
            // The uniform rule has no end flag, so it is simply checked twice per u. Linear and
            // exponential are checked favouring each end in turn.
            for (const bool end_first : {true, false}) {
                // Ranges that touch INT_MIN and INT_MAX require the start plus the chosen offset
                // to stay inside int at both ends of the grid.
                const int picks[3] = {pick_uniform_random_number(start, end, u),
                                      pick_linear_random_number(start, end, end_first, u),
                                      pick_exponential_random_number(start, end, end_first, u)};
                for (const int k : picks) {
                    ASSERT_GE(k, start) << "[" << start << ", " << end << ") u " << u;
                    ASSERT_LT(k, end) << "[" << start << ", " << end << ") u " << u;
                }
            }
        }
    }
}

TEST(IndexRuleRange, LinearWideRangeFollowsTriangularRoot) {
    // u = 0.5 over n candidates: k ~ n / sqrt(2) from the disfavoured end.
    const int64_t n = static_cast<int64_t>(INT_MAX) - INT_MIN;
    // With the end favoured, the lowest m ranks carry about (m / n)^2 of the mass. So u = 0.5
    // gives m of about n / sqrt(2), roughly 3037000499.
    const int k = pick_linear_random_number(INT_MIN, INT_MAX, true, 0.5);
    // The offset from INT_MIN is taken in 64 bits. The tolerance of 2 absorbs rounding at a
    // magnitude near 3e9.
    EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(k) - INT_MIN), n / std::sqrt(2.0), 2.0);
}

// ---- Picker classes ---------------------------------------------------------------

TEST(PickerClasses, CallerNumbersFollowTheRules) {
    // false keeps each picker on the host path; the throw test further down shows that true
    // requests the GPU.
    UniformRandomPicker uniform(false);
    LinearRandomPicker linear(false);
    ExponentialIndexRandomPicker exponential(false);
    WeightBasedRandomPicker weighted(false);
    for (double u : {0.0, 0.25, 0.5, 0.75, kBelowOne}) {
        // Passing &u makes the picker use the caller's number, which must give exactly the free
        // rule function's result. The uniform picker gives the same index whichever end flag it
        // receives.
        EXPECT_EQ(uniform.pick_random(-5, 5, true, &u), pick_uniform_random_number(-5, 5, u));
        EXPECT_EQ(uniform.pick_random(-5, 5, false, &u), pick_uniform_random_number(-5, 5, u));
        EXPECT_EQ(linear.pick_random(0, 10, true, &u), pick_linear_random_number(0, 10, true, u));
        EXPECT_EQ(exponential.pick_random(0, 10, false, &u), pick_exponential_random_number(0, 10, false, u));
        // This vector overload takes its size, 4, from kPrefix itself.
        EXPECT_EQ(weighted.pick_random(kPrefix, 1, 4, &u), pick_weighted_random_number(kPrefix.data(), 4, 1, 4, u));
    }
}

TEST(PickerClasses, LinearFavoursTheChosenEndTenfold) {
    // Over [0, 10) the favoured end weighs 10/55, the other end 1/55.
    LinearRandomPicker linear(false);
    constexpr int kDraws = 100000;
    SeededUniform uniform(kSeed);
    int end_high = 0, start_high = 0, end_low = 0, start_low = 0;
    for (int i = 0; i < kDraws; ++i) {
        // One u feeds both calls, so the two tallies are correlated, but each is compared only
        // with its own expected share.
        double u = uniform();
        const int with_end = linear.pick_random(0, 10, true, &u);
        const int with_start = linear.pick_random(0, 10, false, &u);
        // Booleans add as 0 or 1.
        end_high += with_end == 9;
        end_low += with_end == 0;
        start_high += with_start == 0;
        start_low += with_start == 9;
    }
    // Four sigma is about 0.0049 for the favoured end and 0.0017 for the other end. Both are far
    // below the gap of about 0.164 between the two shares.
    const double p_high = 10.0 / 55, p_low = 1.0 / 55;
    const double s_high = std::sqrt(p_high * (1 - p_high) / kDraws), s_low = std::sqrt(p_low * (1 - p_low) / kDraws);
    EXPECT_NEAR(end_high / double(kDraws), p_high, 4 * s_high) << "seed " << kSeed;
    EXPECT_NEAR(end_low / double(kDraws), p_low, 4 * s_low) << "seed " << kSeed;
    EXPECT_NEAR(start_high / double(kDraws), p_high, 4 * s_high) << "seed " << kSeed;
    EXPECT_NEAR(start_low / double(kDraws), p_low, 4 * s_low) << "seed " << kSeed;
}

TEST(PickerClasses, DrawnNumbersStayInRange) {
    UniformRandomPicker uniform(false);
    LinearRandomPicker linear(false);
    ExponentialIndexRandomPicker exponential(false);
    WeightBasedRandomPicker weighted(false);
    const std::vector<double> weights = {0.2, 0.5, 1.0};
    std::map<int, int> weighted_counts;
    // Without a caller number each picker draws its own u, so only ranges, not exact values, can
    // be checked.
    for (int i = 0; i < 500; ++i) {
        // Alternating the flag covers both end settings of the uniform picker.
        const int u = uniform.pick_random(-5, 5, i % 2 == 0);
        EXPECT_TRUE(u >= -5 && u < 5) << u;
        const int l = linear.pick_random(0, 10, true);
        EXPECT_TRUE(l >= 0 && l < 10) << l;
        const int e = exponential.pick_random(3, 6, false);
        EXPECT_TRUE(e >= 3 && e < 6) << e;
        // The weights are prefix sums, so [1, 3) is normalised by 1.0 - 0.2 = 0.8. That gives
        // indices 1 and 2 the shares 0.375 and 0.625.
        ++weighted_counts[weighted.pick_random(weights, 1, 3)];
    }
    // Absolute positions: only 1 (weight 0.3) and 2 (weight 0.5) can come out.
    EXPECT_EQ(weighted_counts.count(0), 0u);
    // Together with the count check for index 0, a total of 500 rules out every other index,
    // including 3.
    EXPECT_EQ(weighted_counts[1] + weighted_counts[2], 500);
}

TEST(PickerClasses, EmptyRangesGiveMinusOne) {
    UniformRandomPicker uniform(false);
    LinearRandomPicker linear(false);
    ExponentialIndexRandomPicker exponential(false);
    WeightBasedRandomPicker weighted(false);
    double u = 0.5;
    EXPECT_EQ(uniform.pick_random(4, 4, false), -1);
    EXPECT_EQ(linear.pick_random(5, 4, true), -1);
    // An empty range gives -1 even when a caller number is supplied.
    EXPECT_EQ(exponential.pick_random(5, 4, true, &u), -1);
    const std::vector<double> none;
    EXPECT_EQ(weighted.pick_random(none, 0, 0), -1);
    // none holds nothing, so the end 1 runs past its size of 0.
    EXPECT_EQ(weighted.pick_random(none, 0, 1), -1);
    // A null array with size 0 is treated as empty and gives -1. A null array with size 4 throws
    // instead, as the next test shows.
    EXPECT_EQ(weighted.pick_random(nullptr, 0, 0, 1), -1);
    EXPECT_EQ(weighted.pick_random(kPrefix, 2, 2), -1);
    // An end of 5 exceeds the four entries of kPrefix.
    EXPECT_EQ(weighted.pick_random(kPrefix, 1, 5), -1);
    // Negative bounds widen to huge sizes.
    EXPECT_EQ(weighted.pick_random(kPrefix, -1, 2), -1);
    // The caller's number does not change the -1 for an invalid bound.
    EXPECT_EQ(weighted.pick_random(kPrefix, 0, -1, &u), -1);
}

TEST(PickerClasses, BadArgumentsAndGpuRequestsThrow) {
    UniformRandomPicker uniform(false);
    WeightBasedRandomPicker weighted(false);
    // Leaving out the number makes the picker draw its own, but an explicit null pointer is
    // refused with invalid_argument.
    EXPECT_THROW(uniform.pick_random(0, 4, false, nullptr), std::invalid_argument);
    double u = 0.5;
    // Null weights with a nonzero size are an argument error, unlike the size-0 case that returns
    // -1.
    EXPECT_THROW(weighted.pick_random(nullptr, 4, 0, 2, &u), std::invalid_argument);

    // A null number is refused on the GPU path too, before any device work.
    EXPECT_THROW(LinearRandomPicker(true).pick_random(0, 4, false, nullptr), std::invalid_argument);
    EXPECT_THROW(WeightBasedRandomPicker(true).pick_random(kPrefix, 0, 2, nullptr), std::invalid_argument);
#if !CORVANE_CUDA_ENABLED
    // A build without CUDA refuses GPU picks with a runtime error. (A CUDA build
    // runs them: test_picker_kernels covers them where a device is present.)
    EXPECT_THROW(UniformRandomPicker(true).pick_random(0, 4, false), std::runtime_error);
    // Even with a caller number, a GPU request cannot run here and still throws runtime_error.
    EXPECT_THROW(LinearRandomPicker(true).pick_random(0, 4, false, &u), std::runtime_error);
    EXPECT_THROW(ExponentialIndexRandomPicker(true).pick_random(0, 4, true), std::runtime_error);
    // The weighted picker's vector overload is refused in the same way.
    EXPECT_THROW(WeightBasedRandomPicker(true).pick_random(kPrefix, 0, 2), std::runtime_error);
#endif
}

}  // namespace
