// Temporal walks on the CPU: every combination of directedness, direction and
// the two biases against the serial checker (walk_checker.h), the start and
// step rules on small graphs made to expose them, and pick distributions
// against their exact expectations with fixed random numbers.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/corvane.h"
#include "test_support.h"
#include "walk_checker.h"
#include "walk_fixtures.h"

using test_support::ThreadCount;
using walk_checker::check_walk_set;
using walk_checker::check_walks_maximal;
using walk_checker::EdgeList;
using walk_checker::Entry;
using walk_checker::GraphView;
using walk_checker::walk_order;
using namespace walk_fixtures;

namespace {

/// First and Last take the earliest and the latest eligible timestamp, at the
/// start (all edges, or the start node's edges) and at every step.
::testing::AssertionResult check_first_last(const WalkSet& ws, const GraphView& graph, bool forward,
                                            RandomPickerType walk_bias, RandomPickerType start_bias,
                                            bool from_start_nodes) {
    for (size_t w = 0; w < ws.num_walks; ++w) {
        const std::vector<Entry> walk = walk_order(ws, w, forward);
        if (walk.size() < 2) continue;
        if (start_bias == First || start_bias == Last) {
            const std::vector<int64_t> cand =
                from_start_nodes ? graph.eligible_times(walk[0].node, forward, false, 0) : graph.all_times();
            const int64_t expected = start_bias == First ? min_of(cand) : max_of(cand);
            if (walk[1].time != expected) {
                return ::testing::AssertionFailure() << walk_checker::describe(ws, w) << ": start edge at "
                                                     << walk[1].time << ", expected " << expected;
            }
        }
        if (walk_bias == First || walk_bias == Last) {
            for (size_t i = 1; i + 1 < walk.size(); ++i) {
                const std::vector<int64_t> cand = graph.eligible_times(walk[i].node, forward, true, walk[i].time);
                const int64_t expected = walk_bias == First ? min_of(cand) : max_of(cand);
                if (walk[i + 1].time != expected) {
                    return ::testing::AssertionFailure() << walk_checker::describe(ws, w) << ": step " << i << " at "
                                                         << walk[i + 1].time << ", expected " << expected;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Every combination ------------------------------------------------------

class WalkCombinations : public ::testing::TestWithParam<WalkInstance> {};

TEST_P(WalkCombinations, TotalAndAllNodesRequestsKeepTheInvariant) {
    const WalkInstance c = GetParam();
    const uint32_t graph_seed = 20240611;
    std::cout << "[ case ] " << c << ", random graph seed " << graph_seed << std::endl;
    const std::vector<EdgeList> fixtures = {kMixedGraph, random_graph(graph_seed, 25, 150, -10, 10)};
    const WalkDirection direction = direction_of(c.forward);
    constexpr int kTotal = 300;
    constexpr int kPerNode = 3;

    for (size_t f = 0; f < fixtures.size(); ++f) {
        SCOPED_TRACE("fixture " + std::to_string(f));
        const auto store = make_store(c.directed, fixtures[f], true, -7);
        const GraphView graph(fixtures[f], c.directed);
        for (int L : {1, 2, 6}) {
            SCOPED_TRACE("max_walk_len " + std::to_string(L));
            const size_t len_cap = static_cast<size_t>(L);

            // Total request: every walk finds a start edge in a non-empty graph.
            const WalkSet total =
                corvane::get_random_walks_and_times_std(store.get(), L, c.walk_bias, kTotal, &c.start_bias, direction);
            ASSERT_EQ(total.num_walks, static_cast<size_t>(kTotal));
            ASSERT_TRUE(check_walk_set(total, graph, c.forward, len_cap, -7));
            EXPECT_TRUE(check_walks_maximal(total, graph, c.forward, len_cap));
            EXPECT_TRUE(check_first_last(total, graph, c.forward, c.walk_bias, c.start_bias, false));
            for (size_t w = 0; w < total.num_walks; ++w) {
                ASSERT_GE(total.walk_lens[w], std::min<size_t>(len_cap, 2)) << walk_checker::describe(total, w);
            }

            // All-nodes request: each node with an edge on the walk's side starts
            // exactly kPerNode walks; the other active nodes give empty walks.
            const WalkSet all = corvane::get_random_walks_and_times_for_all_nodes_std(
                store.get(), L, c.walk_bias, kPerNode, &c.start_bias, direction);
            const std::set<int> active = graph.active_nodes();
            const std::set<int> starters = graph.nodes_with_side_edges(c.forward);
            ASSERT_EQ(all.num_walks, active.size() * kPerNode);
            ASSERT_TRUE(check_walk_set(all, graph, c.forward, len_cap, -7));
            EXPECT_TRUE(check_walks_maximal(all, graph, c.forward, len_cap));
            EXPECT_TRUE(check_first_last(all, graph, c.forward, c.walk_bias, c.start_bias, true));
            std::map<int, int> starts;
            size_t empty = 0;
            for (size_t w = 0; w < all.num_walks; ++w) {
                if (all.walk_lens[w] == 0) {
                    ++empty;
                    continue;
                }
                ASSERT_GE(all.walk_lens[w], std::min<size_t>(len_cap, 2)) << walk_checker::describe(all, w);
                ++starts[walk_order(all, w, c.forward).front().node];
            }
            EXPECT_EQ(empty, (active.size() - starters.size()) * kPerNode);
            ASSERT_EQ(starts.size(), starters.size());
            for (int node : starters) EXPECT_EQ(starts[node], kPerNode) << "start node " << node;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllInstances, WalkCombinations, ::testing::ValuesIn(all_walk_instances()),
                         [](const ::testing::TestParamInfo<WalkInstance>& info) { return instance_name(info.param); });

// ---- Time bounds inside a walk ----------------------------------------------

class TimeBoundPerBias : public ::testing::TestWithParam<RandomPickerType> {};

// An edge at time -1 is an ordinary edge: a walk reaching it goes on, and
// only strictly later (earlier) edges follow it, never the ones before it.
TEST_P(TimeBoundPerBias, EdgeAtMinusOneIsWalkedAndBoundsTheNextStep) {
    const RandomPickerType bias = GetParam();
    // Forward from 5: 5 -(-7)-> 0 -(-1)-> 1 -(3)-> 2; the edge 1 -> 2 at -5 lies before -1.
    const EdgeList fwd = {{5, 0, -7}, {0, 1, -1}, {1, 2, 3}, {1, 2, -5}};
    // Backward from 5: 2 -(-5)-> 1 -(-1)-> 0 -(4)-> 5; the edge 2 -> 1 at 5 lies after -1.
    const EdgeList bwd = {{0, 5, 4}, {1, 0, -1}, {2, 1, -5}, {2, 1, 5}};
    for (bool directed : {true, false}) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::string(directed ? "directed " : "undirected ") + (forward ? "forward" : "backward"));
            const EdgeList& edges = forward ? fwd : bwd;
            const auto store = make_store(directed, edges);
            const std::vector<int> starts(200, 5);
            const std::vector<double> numbers = seeded_numbers(starts.size() * 11, 7);
            const WalkSet ws = run_fixed(*store, 5, starts, numbers, bias, bias, forward);
            ASSERT_TRUE(check_walk_set(ws, GraphView(edges, directed), forward, 5, -1, &starts));
            const std::vector<int64_t> expected_times =
                forward ? std::vector<int64_t>{INT64_MIN, -7, -1, 3} : std::vector<int64_t>{-5, -1, 4, INT64_MAX};
            const std::vector<int> expected_nodes =
                forward ? std::vector<int>{5, 0, 1, 2} : std::vector<int>{2, 1, 0, 5};
            for (size_t w = 0; w < ws.num_walks; ++w) {
                ASSERT_EQ(ws.walk_lens[w], 4u) << walk_checker::describe(ws, w);
                for (size_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(ws.nodes[w * 5 + k], expected_nodes[k]) << walk_checker::describe(ws, w);
                    EXPECT_EQ(ws.timestamps[w * 5 + k], expected_times[k]) << walk_checker::describe(ws, w);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllBiases, TimeBoundPerBias, ::testing::ValuesIn(kAllBiases),
                         [](const ::testing::TestParamInfo<RandomPickerType>& info) {
                             return std::string(bias_name(info.param));
                         });

// All timestamps negative, with repeats: the public requests still give
// strictly rising rows that walk as far as the graph allows.
TEST(TimeBounds, NegativeTimestampGraphs) {
    const EdgeList edges = random_graph(99, 12, 80, -40, -1);
    for (bool directed : {true, false}) {
        for (bool forward : {true, false}) {
            const auto store = make_store(directed, edges);
            const WalkSet ws =
                corvane::get_random_walks_and_times_std(store.get(), 8, Uniform, 500, nullptr, direction_of(forward));
            const GraphView graph(edges, directed);
            EXPECT_TRUE(check_walk_set(ws, graph, forward, 8, -1));
            EXPECT_TRUE(check_walks_maximal(ws, graph, forward, 8));
        }
    }
}

// ---- Start rules --------------------------------------------------------------

TEST(StartRules, DirectedStartEdgeEnds) {
    const EdgeList edges = {{3, 8, 10}};
    const auto store = make_store(true, edges);
    const WalkSet fwd = corvane::get_random_walks_and_times_std(store.get(), 3, Uniform, 10, nullptr, Forward_In_Time);
    const WalkSet bwd = corvane::get_random_walks_and_times_std(store.get(), 3, Uniform, 10, nullptr, Backward_In_Time);
    for (size_t w = 0; w < 10; ++w) {
        ASSERT_EQ(fwd.walk_lens[w], 2u);
        EXPECT_EQ(fwd.nodes[w * 3], 3);  // forward: begins at the source
        EXPECT_EQ(fwd.nodes[w * 3 + 1], 8);
        EXPECT_EQ(fwd.timestamps[w * 3 + 1], 10);
        ASSERT_EQ(bwd.walk_lens[w], 2u);
        EXPECT_EQ(bwd.nodes[w * 3], 3);  // backward: stored with the target last
        EXPECT_EQ(bwd.timestamps[w * 3], 10);
        EXPECT_EQ(bwd.nodes[w * 3 + 1], 8);
        EXPECT_EQ(bwd.timestamps[w * 3 + 1], INT64_MAX);
    }
}

// The endpoint coin r[2]: 0.5 and above begins at the source, below at the target.
TEST(StartRules, UndirectedEndpointCoinWithFixedNumbers) {
    const auto store = make_store(false, {{4, 9, 6}});
    const std::vector<int> starts = {-1, -1, -1, -1};
    std::vector<double> numbers(4 * 5, 0.25);
    numbers[0 * 5 + 2] = 0.5;
    numbers[1 * 5 + 2] = std::nextafter(0.5, 0.0);
    numbers[2 * 5 + 2] = 0.0;
    numbers[3 * 5 + 2] = 0.999;
    const WalkSet ws = run_fixed(*store, 2, starts, numbers, Uniform, Uniform, true);
    const int expected_first[] = {4, 9, 9, 4};
    for (size_t w = 0; w < 4; ++w) {
        ASSERT_EQ(ws.walk_lens[w], 2u);
        EXPECT_EQ(ws.nodes[w * 2], expected_first[w]) << "walk " << w;
        EXPECT_EQ(ws.nodes[w * 2 + 1], expected_first[w] == 4 ? 9 : 4);
    }
}

// Both ends of an undirected edge start walks about equally often.
TEST(StartRules, UndirectedEndpointCoinIsFair) {
    const uint64_t seed = 31337;
    std::cout << "seed " << seed << std::endl;
    const auto store = make_store(false, {{4, 9, 6}});
    const size_t n = 20000;
    const std::vector<int> starts(n, -1);
    const WalkSet ws = run_fixed(*store, 2, starts, seeded_numbers(n * 5, seed), Uniform, Uniform, true);
    size_t at_source = 0;
    for (size_t w = 0; w < n; ++w) at_source += ws.nodes[w * 2] == 4 ? 1 : 0;
    const double sigma = std::sqrt(0.25 / n);
    EXPECT_NEAR(static_cast<double>(at_source) / n, 0.5, 4 * sigma);

    // The public request (its source cannot be seeded) takes both ends too.
    const WalkSet pub = corvane::get_random_walks_and_times_std(store.get(), 2, Uniform, 2000);
    size_t pub_source = 0;
    for (size_t w = 0; w < pub.num_walks; ++w) pub_source += pub.nodes[w * 2] == 4 ? 1 : 0;
    EXPECT_GT(pub_source, 0u);
    EXPECT_LT(pub_source, pub.num_walks);
}

// An undirected walk from a start node begins there, whichever end of the start edge
// it is, and a step takes an edge stored in either orientation.
TEST(StartRules, UndirectedStartNodeAndStepOrientation) {
    const EdgeList edges = {{0, 1, 1}, {2, 1, 2}, {2, 2, 3}};
    const auto store = make_store(false, edges);
    const std::vector<int> starts(50, 0);
    std::vector<double> numbers = seeded_numbers(50 * 9, 5);
    for (size_t w = 0; w < 50; ++w) numbers[w * 9 + 2] = 0.0;  // the coin would pick the target
    const WalkSet ws = run_fixed(*store, 4, starts, numbers, Uniform, Uniform, true);
    for (size_t w = 0; w < 50; ++w) {
        ASSERT_EQ(ws.walk_lens[w], 4u) << walk_checker::describe(ws, w);
        // 0 -(1)-> 1 -(2, stored 2 -> 1)-> 2 -(3, self-loop)-> 2
        EXPECT_EQ(ws.nodes[w * 4 + 0], 0);
        EXPECT_EQ(ws.nodes[w * 4 + 1], 1);
        EXPECT_EQ(ws.nodes[w * 4 + 2], 2);
        EXPECT_EQ(ws.nodes[w * 4 + 3], 2);
        EXPECT_EQ(ws.timestamps[w * 4 + 3], 3);
    }
}

// Start ids that are no active node give empty rows that keep the padding.
TEST(StartRules, InvalidStartNodesGiveEmptyWalks) {
    const EdgeList edges = {{0, 1, 1}, {1, 3, 2}};
    const auto store = make_store(true, edges, true, 42);
    const std::vector<int> starts = {-2, 2, 100, std::numeric_limits<int>::max(), 3, 0};
    const WalkSet ws = run_fixed(*store, 3, starts, seeded_numbers(starts.size() * 7, 1), Uniform, Uniform, true);
    for (size_t w = 0; w < 5; ++w) {
        EXPECT_EQ(ws.walk_lens[w], 0u) << "start " << starts[w];  // node 3 has no outgoing edge
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(ws.nodes[w * 3 + k], 42);
            EXPECT_EQ(ws.timestamps[w * 3 + k], -1);
        }
    }
    EXPECT_EQ(ws.walk_lens[5], 3u);
    EXPECT_TRUE(check_walk_set(ws, GraphView(edges, true), true, 3, 42, &starts));
}

// A walk that runs out of later edges ends early; its row keeps the padding.
TEST(StartRules, EarlyEndKeepsPadding) {
    const EdgeList edges = {{0, 1, 5}, {1, 2, 3}, {1, 3, 6}};
    const auto store = make_store(true, edges, true, -9);
    const std::vector<int> starts(100, 0);
    const WalkSet ws = run_fixed(*store, 6, starts, seeded_numbers(100 * 13, 3), Uniform, Uniform, true);
    ASSERT_TRUE(check_walk_set(ws, GraphView(edges, true), true, 6, -9, &starts));
    for (size_t w = 0; w < 100; ++w) {
        ASSERT_EQ(ws.walk_lens[w], 3u);  // 0 -> 1 at 5 -> 3 at 6; 1 -> 2 at 3 is too early
        EXPECT_EQ(ws.nodes[w * 6 + 2], 3);
        EXPECT_EQ(ws.nodes[w * 6 + 3], -9);
        EXPECT_EQ(ws.timestamps[w * 6 + 5], -1);
    }
}

// Results depend only on the graph, the start nodes and the numbers, not on the team size.
TEST(StartRules, SameNumbersSameWalksWhateverTheTeam) {
    const EdgeList edges = random_graph(4, 30, 300, 0, 50);
    const auto store = make_store(false, edges);
    const size_t n = 3000;
    std::vector<int> starts(n, -1);
    for (size_t w = 0; w < n; w += 3) starts[w] = static_cast<int>(w % 30);
    const std::vector<double> numbers = seeded_numbers(n * 21, 11);
    auto run_on = [&](int threads) {
        const ThreadCount team(threads);
        return run_fixed(*store, 10, starts, numbers, Linear, ExponentialWeight, false);
    };
    const WalkSet one = run_on(1);
    const WalkSet many = run_on(std::max(4, omp_get_max_threads()));
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(one.walk_lens[i], many.walk_lens[i]);
    for (size_t i = 0; i < n * 10; ++i) {
        ASSERT_EQ(one.nodes[i], many.nodes[i]);
        ASSERT_EQ(one.timestamps[i], many.timestamps[i]);
    }
}

// ---- Distributions --------------------------------------------------------------

struct DistributionCase {
    RandomPickerType bias;
    bool forward;
};

std::ostream& operator<<(std::ostream& os, const DistributionCase& c) {
    return os << bias_name(c.bias) << (c.forward ? "/forward" : "/backward");
}

/// Exact probabilities of the three groups at times 1, 2, 3 (index = time - 1)
/// for a pick without bound (forward) or below 4 (backward).
std::vector<double> expected_group_probabilities(RandomPickerType bias, bool forward) {
    const double e = std::exp(1.0);
    std::vector<double> p;  // by time, for a forward pick (the earliest favoured)
    switch (bias) {
        case Uniform: p = {1.0 / 3, 1.0 / 3, 1.0 / 3}; break;
        case Linear: p = {3.0 / 6, 2.0 / 6, 1.0 / 6}; break;
        case ExponentialIndex:
        case ExponentialWeight: {
            // Index rank and unscaled time weights coincide for times one apart.
            const double z = 1 + 1 / e + 1 / (e * e);
            p = {1 / z, 1 / (e * z), 1 / (e * e * z)};
            break;
        }
        case First: return {1, 0, 0};  // the earliest eligible group, either direction
        case Last: return {0, 0, 1};   // the latest eligible group
    }
    if (!forward) std::reverse(p.begin(), p.end());
    return p;
}

class PickDistribution : public ::testing::TestWithParam<DistributionCase> {};

// Node 0 has edges at times 1, 2, 3 (to or from nodes 1, 2, 3). The start pick
// from node 0 and a step through node 0 (entered from node 9) must follow the
// bias' exact group probabilities.
TEST_P(PickDistribution, StartAndStepPicksMatchExpectation) {
    const DistributionCase c = GetParam();
    const uint64_t seed = 987654321;
    std::cout << "seed " << seed << std::endl;
    const EdgeList edges = c.forward ? EdgeList{{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {9, 0, 0}}
                                     : EdgeList{{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {0, 9, 4}};
    const auto store = make_store(true, edges);
    const std::vector<double> expected = expected_group_probabilities(c.bias, c.forward);
    const size_t n = 20000;
    for (int start : {0, 9}) {
        SCOPED_TRACE("start node " + std::to_string(start));
        const int L = start == 0 ? 2 : 3;
        const std::vector<int> starts(n, start);
        const WalkSet ws =
            run_fixed(*store, L, starts, seeded_numbers(n * (2 * L + 1), seed + start), c.bias, c.bias, c.forward);
        std::vector<size_t> hits(3, 0);
        for (size_t w = 0; w < n; ++w) {
            ASSERT_EQ(ws.walk_lens[w], static_cast<size_t>(L));
            const int64_t t = walk_order(ws, w, c.forward).back().time;
            ASSERT_GE(t, 1);
            ASSERT_LE(t, 3);
            ++hits[static_cast<size_t>(t - 1)];
        }
        for (size_t g = 0; g < 3; ++g) {
            const double p = expected[g];
            const double sigma = std::sqrt(p * (1 - p) / n);
            EXPECT_NEAR(static_cast<double>(hits[g]) / n, p, 4 * sigma + 1e-12) << "time " << g + 1;
            EXPECT_LT(4 * sigma, 0.015);  // tight enough to tell the biases apart
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Biases, PickDistribution,
                         ::testing::Values(DistributionCase{Uniform, true}, DistributionCase{Linear, true},
                                           DistributionCase{ExponentialIndex, true},
                                           DistributionCase{ExponentialWeight, true}, DistributionCase{First, true},
                                           DistributionCase{Last, true}, DistributionCase{Uniform, false},
                                           DistributionCase{Linear, false}, DistributionCase{ExponentialIndex, false},
                                           DistributionCase{ExponentialWeight, false}, DistributionCase{First, false},
                                           DistributionCase{Last, false}),
                         [](const ::testing::TestParamInfo<DistributionCase>& info) {
                             return std::string(bias_name(info.param.bias)) +
                                    (info.param.forward ? "Forward" : "Backward");
                         });

}  // namespace
