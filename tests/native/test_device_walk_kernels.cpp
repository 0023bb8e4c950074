// The GPU walk kernels' per-thread bodies, run on the host for every thread of
// the grid (compiled with the host compiler here; the kernels themselves are
// compiled with nvcc and have not run on a GPU):
//   - the walk kernel's body over a request's positional stream draws exactly the
//     CPU request's walks, for all 144 instances, total and all-nodes requests;
//   - the step-wise bodies (start, intermediate for steps 1 .. L - 2, reversal of
//     backward walks) write the walk kernel's rows from the same buffer of numbers;
//   - the selection of one of the 144 instances and the grid size of a launch.
// Every walk drawn is checked against the temporal invariant.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/corvane.h"
#include "core/walk_instance_selection.h"
#include "core/walk_kernel_bodies.h"
#include "core/walk_request.h"
#include "core/walk_request_rules.h"
#include "walk_checker.h"
#include "walk_fixtures.h"

using walk_checker::check_walk_set;
using walk_checker::count_steps;
using walk_checker::EdgeList;
using walk_checker::GraphView;
using walk_checker::same_walks;
using namespace walk_fixtures;

namespace {

constexpr uint32_t kBlockThreads = 256;

/// Every thread index of the grid a launch of num_walks walks gets (surplus threads
/// included: they must write nothing).
uint32_t grid_threads(size_t num_walks) {
    return corvane::walk_grid_blocks(0, num_walks, kBlockThreads) * kBlockThreads;
}

/// The request of a launch with these values (the launch does not read its count).
corvane::WalkRequest launch_request(int max_walk_len, WalkDirection direction, RandomPickerType walk_bias,
                                    RandomPickerType start_bias) {
    return corvane::WalkRequest::of(corvane::WalkCount::Total, 0, max_walk_len, walk_bias, &start_bias, direction);
}

/// The walk kernel's body for every thread of the grid, over a pre-filled host walk
/// set, with the instance the launcher selects for these values.
template <typename Numbers>
WalkSet run_walk_kernel_body(const CorvaneStore& store, int max_walk_len, const std::vector<int>& starts,
                             RandomPickerType walk_bias, RandomPickerType start_bias, bool forward, Numbers numbers) {
    const size_t n = starts.size();
    WalkSet ws(n, static_cast<size_t>(max_walk_len), store.walk_padding_value, false);
    const bool selected = corvane::select_walk_instance(
        store.is_directed, launch_request(max_walk_len, direction_of(forward), walk_bias, start_bias),
        [&](auto directed, auto fwd, auto edge, auto start) {
            for (uint32_t t = 0; t < grid_threads(n); ++t) {
                corvane::random_walk_thread<decltype(directed)::value, decltype(fwd)::value, decltype(edge)::value,
                                            decltype(start)::value>(&ws, store.temporal_graph, starts.data(),
                                                                    max_walk_len, n, numbers, t);
            }
        });
    EXPECT_TRUE(selected);
    return ws;
}

/// The step-wise bodies in launch order over a pre-filled host walk set: start,
/// intermediate for steps 1 .. L - 2 and, for backward walks, the reversal. Before
/// the reversal, intermediate launches that must change nothing: steps L - 1 and L
/// (no room), 0 and -1 (no such step).
WalkSet run_step_bodies(const CorvaneStore& store, int max_walk_len, const std::vector<int>& starts,
                        const std::vector<double>& numbers, RandomPickerType walk_bias, RandomPickerType start_bias,
                        bool forward) {
    const size_t n = starts.size();
    WalkSet ws(n, static_cast<size_t>(max_walk_len), store.walk_padding_value, false);
    const TemporalGraphStore* graph = store.temporal_graph;
    const uint32_t threads = grid_threads(n);
    corvane::select_walk_instance(store.is_directed,
                                  launch_request(max_walk_len, direction_of(forward), walk_bias, start_bias),
                                  [&](auto directed, auto fwd, auto edge, auto start) {
                                      constexpr bool D = decltype(directed)::value;
                                      constexpr bool F = decltype(fwd)::value;
                                      const auto extend = [&](int step) {
                                          for (uint32_t t = 0; t < threads; ++t) {
                                              corvane::extend_walk_thread<D, F, decltype(edge)::value>(
                                                  graph, &ws, step, max_walk_len, n, numbers.data(), t);
                                          }
                                      };
                                      for (uint32_t t = 0; t < threads; ++t) {
                                          corvane::start_walk_thread<D, F, decltype(start)::value>(
                                              graph, &ws, starts.data(), max_walk_len, n, numbers.data(), t);
                                      }
                                      for (int step = 1; step <= max_walk_len - 2; ++step) extend(step);
                                      for (int step : {max_walk_len - 1, max_walk_len, 0, -1}) extend(step);
                                      if (!F) {
                                          for (uint32_t t = 0; t < threads; ++t)
                                              corvane::reverse_walk_thread(&ws, n, t);
                                      }
                                  });
    return ws;
}

/// A walk's start node: first entry of a forward walk, last of a backward one;
/// -2 (no walk) for an empty walk.
std::vector<int> start_nodes_of(const WalkSet& ws, bool forward) {
    std::vector<int> starts(ws.num_walks, -2);
    for (size_t w = 0; w < ws.num_walks; ++w) {
        const size_t len = ws.walk_lens[w];
        if (len > 0) starts[w] = ws.nodes[w * ws.max_walk_len + (forward ? 0 : len - 1)];
    }
    return starts;
}

const EdgeList& random_fixture() {
    static const EdgeList edges = random_graph(5551212, 60, 1500, -50, 400);
    return edges;
}

class WalkKernelBody : public ::testing::TestWithParam<WalkInstance> {};

}  // namespace

// ---- The walk kernel's body = the CPU requests -----------------------------------------

// For the same seed, the walk kernel's body draws the walks of the CPU request: a
// total request (every walk starts over the whole graph), and an all-nodes request
// with its shuffled start list (read back from the CPU walks; an empty walk had a
// start without edges on its side, as -2 has none). Surplus threads of the last
// block write nothing (the set holds only the request's rows).
TEST_P(WalkKernelBody, DrawsTheWalksOfTheCpuRequest) {
    const WalkInstance c = GetParam();
    const uint64_t seed = 90210;
    std::cout << "stream seed " << seed << ", random graph seed 5551212" << std::endl;
    const RandomPickerType start_bias = c.start_bias;
    corvane::WalkRunOptions options;
    options.fixed_seed = true;
    options.seed = seed;
    const corvane::WalkStreamNumbers stream{seed};
    for (const EdgeList* edges : {&kMixedGraph, &random_fixture()}) {
        const auto store = make_store(c.directed, *edges, true, -4);
        const GraphView graph(*edges, c.directed);
        for (int L : {1, 2, 9}) {
            SCOPED_TRACE(std::to_string(edges->size()) + " edges, max_walk_len " + std::to_string(L));
            const int n = 300;
            const WalkSet cpu = corvane::get_random_walks_and_times_std(store.get(), L, c.walk_bias, n, &start_bias,
                                                                        direction_of(c.forward), options);
            const WalkSet gpu =
                run_walk_kernel_body(*store, L, std::vector<int>(n, -1), c.walk_bias, start_bias, c.forward, stream);
            ASSERT_TRUE(same_walks(gpu, cpu));
            ASSERT_TRUE(check_walk_set(gpu, graph, c.forward, static_cast<size_t>(L), -4));
            if (L > 2) EXPECT_GT(count_steps(gpu), static_cast<size_t>(n) / 4);  // the walks do go somewhere

            const WalkSet cpu_nodes = corvane::get_random_walks_and_times_for_all_nodes_std(
                store.get(), L, c.walk_bias, 3, &start_bias, direction_of(c.forward), options);
            const std::vector<int> starts = start_nodes_of(cpu_nodes, c.forward);
            const WalkSet gpu_nodes =
                run_walk_kernel_body(*store, L, starts, c.walk_bias, start_bias, c.forward, stream);
            ASSERT_TRUE(same_walks(gpu_nodes, cpu_nodes));
            ASSERT_TRUE(check_walk_set(gpu_nodes, graph, c.forward, static_cast<size_t>(L), -4, &starts));
        }
    }
}

// ---- Step-wise bodies = the walk kernel's body --------------------------------------------

// On the same buffer of numbers and start list (whole-graph starts, nodes, and ids
// that give no walk), the step-wise launches write the walk kernel's rows. With a
// padding value that is a real node id (2), a walk that stopped early is left as
// it is by the later launches, as in the walk kernel.
TEST_P(WalkKernelBody, StepWiseLaunchesWriteTheWalkKernelRows) {
    const WalkInstance c = GetParam();
    const uint64_t seed = 1618;
    std::cout << "number seed " << seed << std::endl;
    struct Fixture {
        const EdgeList* edges;
        int nodes;
    };
    for (const Fixture& fx : {Fixture{&kMixedGraph, 7}, Fixture{&random_fixture(), 60}}) {
        for (int padding : {-1, 2}) {
            const auto store = make_store(c.directed, *fx.edges, true, padding);
            const GraphView graph(*fx.edges, c.directed);
            const std::vector<int> starts = mixed_starts(400, fx.nodes, static_cast<uint32_t>(seed + fx.nodes));
            for (int L : {2, 3, 10}) {
                SCOPED_TRACE(std::to_string(fx.edges->size()) + " edges, padding " + std::to_string(padding) +
                             ", max_walk_len " + std::to_string(L));
                const std::vector<double> numbers =
                    seeded_numbers(starts.size() * (2 * static_cast<size_t>(L) + 1), seed + L);
                const WalkSet whole = run_walk_kernel_body(*store, L, starts, c.walk_bias, c.start_bias, c.forward,
                                                           corvane::WalkBufferNumbers{numbers.data()});
                const WalkSet steps = run_step_bodies(*store, L, starts, numbers, c.walk_bias, c.start_bias, c.forward);
                ASSERT_TRUE(same_walks(steps, whole));
                ASSERT_TRUE(check_walk_set(steps, graph, c.forward, static_cast<size_t>(L), padding, &starts));
                if (L > 2) EXPECT_GT(count_steps(steps), starts.size() / 4);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllInstances, WalkKernelBody, ::testing::ValuesIn(all_walk_instances()),
                         [](const ::testing::TestParamInfo<WalkInstance>& info) { return instance_name(info.param); });

// The start launch over a graph without edges writes nothing; a directed backward
// start holds (target, INT64_MAX) then (source, time of the start edge), from a
// whole-graph start and from the target node alike.
TEST(StepWiseBodies, StartLaunch) {
    const std::vector<double> numbers = seeded_numbers(2 * 7, 3);
    {
        const auto empty = make_store(true, {});
        const std::vector<int> starts = {-1, -1};
        const WalkSet ws = run_step_bodies(*empty, 3, starts, numbers, Uniform, Uniform, true);
        ASSERT_TRUE(check_walk_set(ws, GraphView({}, true), true, 3, -1));
        EXPECT_EQ(ws.size(), 0u);
    }
    const EdgeList one_edge = {{3, 5, 7}};
    const auto store = make_store(true, one_edge);
    const std::vector<int> starts = {-1, 5};
    WalkSet ws(2, 3, -1, false);
    for (uint32_t t = 0; t < 2; ++t) {
        corvane::start_walk_thread<true, false, Uniform>(store->temporal_graph, &ws, starts.data(), 3, 2,
                                                         numbers.data(), t);
    }
    for (size_t w = 0; w < 2; ++w) {
        SCOPED_TRACE(walk_checker::describe(ws, w));
        ASSERT_EQ(ws.walk_lens[w], 2u);
        EXPECT_EQ(ws.nodes[w * 3], 5);
        EXPECT_EQ(ws.timestamps[w * 3], std::numeric_limits<int64_t>::max());
        EXPECT_EQ(ws.nodes[w * 3 + 1], 3);
        EXPECT_EQ(ws.timestamps[w * 3 + 1], 7);
    }
}

// An intermediate launch picks with the entry's full 64-bit time: cut to 32 bits,
// 4e9 and 6e9 would turn negative and let the edges at 1 (forward) or 7e9
// (backward) through. First (forward) and Last (backward) would take those.
TEST(StepWiseBodies, IntermediateLaunchUsesTheFullTimestamp) {
    struct Case {
        EdgeList edges;
        bool forward;
        int start;
        std::vector<walk_checker::Entry> expected;  // in stored order, after the reversal
    };
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    const std::vector<Case> cases = {
        {{{0, 1, 4000000000}, {1, 2, 6000000000}, {1, 2, 1}}, true, 0, {{0, kMin}, {1, 4000000000}, {2, 6000000000}}},
        {{{1, 2, 6000000000}, {0, 1, 4000000000}, {0, 1, 7000000000}},
         false,
         2,
         {{0, 4000000000}, {1, 6000000000}, {2, kMax}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forward ? "forward" : "backward");
        const auto store = make_store(true, c.edges);
        const RandomPickerType bias = c.forward ? First : Last;
        const std::vector<double> numbers = seeded_numbers(7, 11);
        const WalkSet ws = run_step_bodies(*store, 3, {c.start}, numbers, bias, bias, c.forward);
        ASSERT_TRUE(check_walk_set(ws, GraphView(c.edges, true), c.forward, 3, -1));
        ASSERT_EQ(ws.walk_lens[0], 3u) << walk_checker::describe(ws, 0);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(ws.nodes[k], c.expected[k].node) << k;
            EXPECT_EQ(ws.timestamps[k], c.expected[k].time) << k;
        }
    }
}

// The reversal leaves walks of 0 and 1 entries as they are, swaps the two entries
// of a walk of 2 and reverses longer ones; no length changes.
TEST(StepWiseBodies, ReversalLaunch) {
    WalkSet ws(4, 3, -1, false);
    const std::vector<std::vector<walk_checker::Entry>> rows = {
        {}, {{4, 9}}, {{1, 2}, {3, 5}}, {{7, 1}, {8, 2}, {9, 3}}};
    for (size_t w = 0; w < rows.size(); ++w) {
        ws.walk_lens[w] = rows[w].size();
        for (size_t k = 0; k < rows[w].size(); ++k) {
            ws.nodes[w * 3 + k] = rows[w][k].node;
            ws.timestamps[w * 3 + k] = rows[w][k].time;
        }
    }
    for (uint32_t t = 0; t < kBlockThreads; ++t) corvane::reverse_walk_thread(&ws, rows.size(), t);
    for (size_t w = 0; w < rows.size(); ++w) {
        SCOPED_TRACE(walk_checker::describe(ws, w));
        ASSERT_EQ(ws.walk_lens[w], rows[w].size());
        const size_t len = rows[w].size();
        for (size_t k = 0; k < len; ++k) {
            EXPECT_EQ(ws.nodes[w * 3 + k], rows[w][len - 1 - k].node);
            EXPECT_EQ(ws.timestamps[w * 3 + k], rows[w][len - 1 - k].time);
        }
        for (size_t k = len; k < 3; ++k) {
            EXPECT_EQ(ws.nodes[w * 3 + k], -1);
            EXPECT_EQ(ws.timestamps[w * 3 + k], -1);
        }
    }
}

// ---- Selection and grid --------------------------------------------------------------

namespace {

using Selected = std::tuple<bool, bool, RandomPickerType, RandomPickerType>;

/// The instances the selection calls for these values, as recorded by the callback.
std::vector<Selected> selected(bool is_directed, int direction, int walk_bias, int start_bias) {
    std::vector<Selected> calls;
    const bool reported = corvane::select_walk_instance(
        is_directed,
        launch_request(1, static_cast<WalkDirection>(direction), static_cast<RandomPickerType>(walk_bias),
                       static_cast<RandomPickerType>(start_bias)),
        [&](auto directed, auto forward, auto edge, auto start) {
            calls.emplace_back(decltype(directed)::value, decltype(forward)::value, decltype(edge)::value,
                               decltype(start)::value);
        });
    EXPECT_EQ(reported, !calls.empty());
    return calls;
}

}  // namespace

// Each request selects exactly the instance <is_directed, direction != 1, walk bias,
// start bias>; directions 0 and 2 walk forward, 1 backward; the 144 combinations reach
// 144 different instances.
TEST(WalkKernelSelection, EveryCombinationReachesItsOwnInstance) {
    std::set<Selected> reached;
    for (bool directed : {true, false}) {
        for (int direction : {0, 1, 2}) {
            for (int wb = 0; wb <= 5; ++wb) {
                for (int sb = 0; sb <= 5; ++sb) {
                    const std::vector<Selected> calls = selected(directed, direction, wb, sb);
                    const Selected expected{directed, direction != 1, static_cast<RandomPickerType>(wb),
                                            static_cast<RandomPickerType>(sb)};
                    ASSERT_EQ(calls, std::vector<Selected>{expected})
                        << directed << " " << direction << " " << wb << " " << sb;
                    reached.insert(calls.front());
                }
            }
        }
    }
    EXPECT_EQ(reached.size(), 144u);
    // A Last start with Uniform steps, directed, forward in time.
    EXPECT_EQ(selected(true, 0, 0, 5), std::vector<Selected>{Selected(true, true, Uniform, Last)});
}

// A bias outside 0 to 5, in either place and negative values too, selects nothing.
TEST(WalkKernelSelection, UnknownBiasesSelectNothing) {
    for (int bad : {6, -1, 1 << 30, std::numeric_limits<int>::min()}) {
        for (int good : {0, 5}) {
            for (int direction : {0, 1, 2}) {
                EXPECT_TRUE(selected(true, direction, bad, good).empty()) << bad;
                EXPECT_TRUE(selected(false, direction, good, bad).empty()) << bad;
                EXPECT_TRUE(selected(true, direction, bad, bad).empty()) << bad;
            }
        }
    }
}

// grid.x 0 asks for ceil(walks / threads per block) blocks, in 64-bit arithmetic; a
// given grid.x stays; a block of 0 threads leaves grid.x as given.
TEST(WalkKernelSelection, GridSize) {
    struct Case {
        uint32_t grid_x;
        size_t walks;
        uint32_t block_x;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 1000, 256, 4},
        {0, 1024, 256, 4},
        {0, 1025, 256, 5},
        {0, 1, 256, 1},
        {0, 0, 256, 0},
        {80, 1, 256, 80},
        {7, 5000, 256, 7},
        {0, 4294967295u, 256, 16777216},
        {0, 2147483647, 1, 2147483647u},
        {0, 10, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(corvane::walk_grid_blocks(c.grid_x, c.walks, c.block_x), c.expected)
            << c.grid_x << " " << c.walks << " " << c.block_x;
    }
}
