// The one-walk CPU entry points of walk_one_std.h: generate_walk_std (one walk
// of a given instance) and dispatch_walk_std (one walk of run-time biases) draw,
// walk by walk, exactly the rows the CPU walk loop draws from the same start
// nodes and numbers, for all 144 instances; unknown biases and lengths below 1
// write nothing. Every walk drawn is checked against the temporal invariant.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "common/flag_switch.h"
#include "core/corvane.h"
#include "core/walk_one_std.h"
#include "core/walk_request.h"
#include "walk_checker.h"
#include "walk_fixtures.h"

using walk_checker::check_walk_set;
using walk_checker::count_steps;
using walk_checker::EdgeList;
using walk_checker::GraphView;
using walk_checker::same_walks;
using namespace walk_fixtures;

namespace {

/// Every walk of the start list through generate_walk_std, its instance chosen as
/// the requests choose theirs, into a pre-filled host walk set.
WalkSet by_instance(const CorvaneStore& store, int max_walk_len, const std::vector<int>& starts,
                    const std::vector<double>& numbers, const WalkInstance& c) {
    WalkSet ws(starts.size(), static_cast<size_t>(max_walk_len), store.walk_padding_value, false);
    const corvane::WalkRequest request =
        corvane::WalkRequest::of(corvane::WalkCount::Total, static_cast<int>(starts.size()), max_walk_len, c.walk_bias,
                                 &c.start_bias, direction_of(c.forward));
    const bool selected = corvane::select_walk_instance(
        store.is_directed, request, [&](auto directed, auto forward, auto edge, auto start) {
            for (size_t w = 0; w < starts.size(); ++w) {
                corvane::generate_walk_std<decltype(directed)::value, decltype(forward)::value, decltype(edge)::value,
                                           decltype(start)::value>(store.temporal_graph, static_cast<int>(w), &ws,
                                                                   max_walk_len, starts.data(), numbers.data());
            }
        });
    EXPECT_TRUE(selected);
    return ws;
}

/// Every walk of the start list through dispatch_walk_std with the biases as values.
WalkSet by_biases(const CorvaneStore& store, int max_walk_len, const std::vector<int>& starts,
                  const std::vector<double>& numbers, RandomPickerType walk_bias, RandomPickerType start_bias,
                  bool forward) {
    WalkSet ws(starts.size(), static_cast<size_t>(max_walk_len), store.walk_padding_value, false);
    with_flag(store.is_directed, [&](auto directed) {
        with_flag(forward, [&](auto fwd) {
            for (size_t w = 0; w < starts.size(); ++w) {
                corvane::dispatch_walk_std<decltype(directed)::value, decltype(fwd)::value>(
                    store.temporal_graph, static_cast<int>(w), &ws, max_walk_len, starts.data(), numbers.data(),
                    walk_bias, start_bias);
            }
        });
    });
    return ws;
}

class WalkOneStd : public ::testing::TestWithParam<WalkInstance> {};

}  // namespace

// On a hand-made graph and a random one, from whole-graph starts, node starts and
// starts that give no walk: each entry point writes the loop's rows.
TEST_P(WalkOneStd, EntryPointsDrawTheWalksOfTheLoop) {
    const WalkInstance c = GetParam();
    const uint64_t seed = 2718;
    std::cout << "number seed " << seed << ", random graph seed 31337" << std::endl;
    const EdgeList random_edges = random_graph(31337, 40, 600, -20, 200);
    struct Fixture {
        const EdgeList* edges;
        int nodes;
    };
    for (const Fixture& fx : {Fixture{&kMixedGraph, 7}, Fixture{&random_edges, 40}}) {
        const auto store = make_store(c.directed, *fx.edges, true, -2);
        const GraphView graph(*fx.edges, c.directed);
        const std::vector<int> starts = mixed_starts(200, fx.nodes, static_cast<uint32_t>(seed + fx.nodes));
        for (int L : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(fx.edges->size()) + " edges, max_walk_len " + std::to_string(L));
            const std::vector<double> numbers =
                seeded_numbers(starts.size() * (2 * static_cast<size_t>(L) + 1), seed + L);
            const WalkSet loop = run_fixed(*store, L, starts, numbers, c.walk_bias, c.start_bias, c.forward);
            const WalkSet one = by_instance(*store, L, starts, numbers, c);
            ASSERT_TRUE(same_walks(one, loop));
            ASSERT_TRUE(same_walks(by_biases(*store, L, starts, numbers, c.walk_bias, c.start_bias, c.forward), loop));
            ASSERT_TRUE(check_walk_set(one, graph, c.forward, static_cast<size_t>(L), -2, &starts));
            if (L > 2) EXPECT_GT(count_steps(one), starts.size() / 4);  // the walks do go somewhere
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllInstances, WalkOneStd, ::testing::ValuesIn(all_walk_instances()),
                         [](const ::testing::TestParamInfo<WalkInstance>& info) { return instance_name(info.param); });

// A bias outside 0..5 in either place reaches no instance, and a length below 1 is
// no walk: the pre-filled rows stay as they are.
TEST(WalkOneStdRefusals, UnknownBiasesAndEmptyLengthsWriteNothing) {
    const auto store = make_store(true, kMixedGraph, true, -5);
    const std::vector<int> starts = {-1, 0, 1, 3};
    const std::vector<double> numbers = seeded_numbers(starts.size() * 9, 17);
    const auto bad = static_cast<RandomPickerType>(6);
    const auto negative = static_cast<RandomPickerType>(-1);
    const struct {
        RandomPickerType walk_bias;
        RandomPickerType start_bias;
    } pairs[] = {{bad, Uniform}, {Uniform, negative}, {negative, bad}};
    for (const auto& p : pairs) {
        for (bool forward : {true, false}) {
            const WalkSet ws = by_biases(*store, 4, starts, numbers, p.walk_bias, p.start_bias, forward);
            ASSERT_TRUE(check_walk_set(ws, GraphView(kMixedGraph, true), forward, 4, -5));
            EXPECT_EQ(count_steps(ws), 0u) << p.walk_bias << " " << p.start_bias;
            for (size_t w = 0; w < starts.size(); ++w) EXPECT_EQ(ws.walk_lens[w], 0u);
        }
    }
    for (int L : {0, -3}) {
        WalkSet ws(starts.size(), 1, -5, false);  // a row of 1: a walk that were drawn would show
        for (size_t w = 0; w < starts.size(); ++w) {
            corvane::generate_walk_std<true, true, Uniform, Uniform>(store->temporal_graph, static_cast<int>(w), &ws, L,
                                                                     starts.data(), numbers.data());
            EXPECT_EQ(ws.walk_lens[w], 0u) << L;
            EXPECT_EQ(ws.nodes[w], -5) << L;
        }
    }
}
