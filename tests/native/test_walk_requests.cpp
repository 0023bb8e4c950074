// Walk requests on the CPU: zero and empty requests, the resolution of the
// start bias and the direction, refused arguments and impossible sizes, the
// start list, the team sizes, and the store operations the requests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "common/backend.h"
#include "common/parallel.h"
#include "core/corvane.h"
#include "core/start_lists.h"
#include "test_support.h"
#include "walk_checker.h"
#include "walk_fixtures.h"

using walk_checker::EdgeList;
using namespace walk_fixtures;

namespace {

// ---- Request arguments ----------------------------------------------------------

TEST(Requests, ZeroWalksGiveAnEmptySetSilently) {
    const auto store = make_store(true, {{0, 1, 1}});
    const auto empty_store = make_store(true, {});
    testing::internal::CaptureStderr();
    const WalkSet a = corvane::get_random_walks_and_times_std(store.get(), 5, Uniform, 0);
    const WalkSet b = corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 5, Uniform, 0);
    const WalkSet c = corvane::get_random_walks_and_times_for_all_nodes_std(empty_store.get(), 4, Linear, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    for (const WalkSet* ws : {&a, &b, &c}) {
        EXPECT_EQ(ws->num_walks, 0u);
        EXPECT_EQ(ws->nodes, nullptr);
        EXPECT_EQ(ws->walk_lens, nullptr);
        EXPECT_EQ(ws->total_len, 0u);
    }
    EXPECT_EQ(a.max_walk_len, 5u);
    EXPECT_EQ(c.max_walk_len, 4u);
}

TEST(Requests, EmptyGraphTotalRequestGivesEmptyWalks) {
    const auto store = make_store(false, {}, true, 3);
    const WalkSet ws = corvane::get_random_walks_and_times_std(store.get(), 4, Uniform, 6);
    ASSERT_EQ(ws.num_walks, 6u);
    for (size_t w = 0; w < 6; ++w) EXPECT_EQ(ws.walk_lens[w], 0u);
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(ws.nodes[i], 3);
}

// Values outside 0..5 reach no walk instance: every walk stays empty.
TEST(Requests, UnknownBiasGivesEmptyWalks) {
    const auto store = make_store(true, {{0, 1, 1}, {1, 2, 2}});
    const auto bad = static_cast<RandomPickerType>(6);
    const WalkSet a = corvane::get_random_walks_and_times_std(store.get(), 3, bad, 20);
    const RandomPickerType neg = static_cast<RandomPickerType>(-1);
    const WalkSet b = corvane::get_random_walks_and_times_std(store.get(), 3, Uniform, 20, &neg);
    for (size_t w = 0; w < 20; ++w) {
        EXPECT_EQ(a.walk_lens[w], 0u);
        EXPECT_EQ(b.walk_lens[w], 0u);
    }
}

// Without an explicit start bias the walk bias chooses the start edge; with
// one, the start bias does; a direction other than 1 walks forward.
TEST(Requests, StartBiasAndDirectionResolution) {
    const EdgeList edges = {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 4, 4}};
    const auto store = make_store(true, edges);
    const RandomPickerType last = Last;
    const WalkSet own = corvane::get_random_walks_and_times_std(store.get(), 2, First, 50, nullptr);
    const WalkSet given = corvane::get_random_walks_and_times_std(store.get(), 2, First, 50, &last);
    const WalkSet odd =
        corvane::get_random_walks_and_times_std(store.get(), 2, First, 50, nullptr, static_cast<WalkDirection>(2));
    for (size_t w = 0; w < 50; ++w) {
        EXPECT_EQ(own.timestamps[w * 2 + 1], 1);
        EXPECT_EQ(given.timestamps[w * 2 + 1], 4);
        EXPECT_EQ(odd.timestamps[w * 2], INT64_MIN);
    }
}

TEST(Requests, BadArgumentsAreRefused) {
    const auto store = make_store(true, {{0, 1, 1}});
    EXPECT_THROW(corvane::get_random_walks_and_times_std(store.get(), 0, Uniform, 5), std::invalid_argument);
    EXPECT_THROW(corvane::get_random_walks_and_times_std(store.get(), -3, Uniform, 5), std::invalid_argument);
    EXPECT_THROW(corvane::get_random_walks_and_times_std(store.get(), 4, Uniform, -1), std::invalid_argument);
    EXPECT_THROW(corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 0, Uniform, 1),
                 std::invalid_argument);
    EXPECT_THROW(corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 4, Uniform, -2),
                 std::invalid_argument);
    try {
        corvane::get_random_walks_and_times_std(store.get(), 0, Uniform, 5);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("max_walk_len"), std::string::npos) << e.what();
    }
    try {
        corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 3, Uniform, -2);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("num_walks_per_node"), std::string::npos) << e.what();
    }
}

// 2^31 walks or more do not fit the walk index: refused before any memory is taken.
TEST(Requests, TooManyWalksAreRefused) {
    const auto store = make_store(true, {{0, 1, 1}, {2, 3, 2}});  // 4 active nodes
    EXPECT_THROW(corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 80, Uniform, 1 << 29),
                 std::invalid_argument);
    EXPECT_THROW(
        corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 1, Uniform, std::numeric_limits<int>::max()),
        std::invalid_argument);
    WalkSet ws;
    EXPECT_THROW(corvane::generate_random_walks_std(store->temporal_graph, &ws, 2, nullptr, nullptr, size_t{1} << 31,
                                                    Uniform, Uniform, true, true),
                 std::invalid_argument);
}

// A request larger than the address space (rows beyond 2^47 bytes) fails with
// std::bad_alloc, and
// whatever it had acquired is released on the way out.
TEST(Requests, ImpossibleRequestThrowsBadAlloc) {
    const auto store = make_store(true, {{0, 1, 1}});
    testing::internal::CaptureStderr();
    EXPECT_THROW(
        corvane::get_random_walks_and_times_std(store.get(), 1 << 22, Uniform, std::numeric_limits<int>::max()),
        std::bad_alloc);
    EXPECT_THROW(corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), std::numeric_limits<int>::max(),
                                                                       Uniform, 1 << 14),
                 std::bad_alloc);
    testing::internal::GetCapturedStderr();
    // The store still serves requests.
    const WalkSet ws = corvane::get_random_walks_and_times_std(store.get(), 2, Uniform, 3);
    EXPECT_EQ(ws.walk_lens[2], 2u);
}

TEST(Requests, ExponentialWeightNeedsWeights) {
    const auto store = make_store(false, {{0, 1, 1}, {1, 2, 2}}, /*weights=*/false);
    const RandomPickerType weighted = ExponentialWeight;
    const RandomPickerType uniform = Uniform;
    for (int variant = 0; variant < 3; ++variant) {
        try {
            if (variant == 0) corvane::get_random_walks_and_times_std(store.get(), 3, ExponentialWeight, 5);
            if (variant == 1) corvane::get_random_walks_and_times_std(store.get(), 3, Uniform, 5, &weighted);
            if (variant == 2) {
                corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 3, ExponentialWeight, 1, &uniform);
            }
            FAIL() << "variant " << variant << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "ExponentialWeight bias requires enable_weight_computation=True");
        }
    }
    // Other biases work without weights.
    const WalkSet ws = corvane::get_random_walks_and_times_std(store.get(), 3, Linear, 5);
    for (size_t w = 0; w < 5; ++w) EXPECT_GE(ws.walk_lens[w], 2u);
}

TEST(Requests, GpuFormsRefuseOnThisBuild) {
    // The GPU forms exist only in builds with CUDA; a GPU request reaches them (or, in a
    // build without CUDA, the refusal) the way the walk object chooses them.
    const auto store = make_store(true, {{0, 1, 1}});
    const auto total = [&] {
        return dispatch(
            true, [&] { return corvane::get_random_walks_and_times_std(store.get(), 3, Uniform, 5); },
            CORVANE_GPU_FORM(corvane::get_random_walks_and_times_cuda(store.get(), 3, Uniform, 5)));
    };
    const auto all_nodes = [&] {
        return dispatch(
            true, [&] { return corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 3, Uniform, 1); },
            CORVANE_GPU_FORM(corvane::get_random_walks_and_times_for_all_nodes_cuda(store.get(), 3, Uniform, 1)));
    };
#if CORVANE_CUDA_ENABLED
    // The GPU forms refuse a store whose graph lives in host memory.
    EXPECT_THROW(total(), std::invalid_argument);
    EXPECT_THROW(all_nodes(), std::invalid_argument);
#else
    EXPECT_THROW(total(), std::runtime_error);
    EXPECT_THROW(all_nodes(), std::runtime_error);
#endif
}

// ---- Team sizes ------------------------------------------------------------------

// No more threads than pieces of work: a request of a few walks, or a loop over a
// small batch, runs on the calling thread; large ones get the whole team, and a
// smaller default team caps them. A request of 10^4 walks gets the whole team on an
// idle machine and runs on the calling thread on an oversubscribed one.
TEST(TeamSizes, SmallWorkRunsOnTheCallingThread) {
    for (int threads : {8, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const test_support::ThreadCount team(threads);
        for (size_t walks : {0, 1, 100, 300}) EXPECT_EQ(corvane::walk_team_size(walks), 1) << walks << " walks";
        const int mid = corvane::walk_team_size(10000);
        EXPECT_TRUE(mid == threads || mid == 1) << mid;
        EXPECT_EQ(corvane::walk_team_size(size_t{1} << 30), threads);
        for (size_t items : {0, 1, 10000, 20000}) EXPECT_EQ(corvane_parallel::team_size(items), 1) << items;
        EXPECT_EQ(corvane_parallel::team_size(size_t{1} << 20), threads);
        // Each thread of a loop gets at least the grain.
        for (size_t items = 0; items < 10 * corvane_parallel::kParallelGrain; items += 4099) {
            EXPECT_LE(static_cast<size_t>(corvane_parallel::team_size(items)),
                      std::max<size_t>(1, items / corvane_parallel::kParallelGrain))
                << items;
        }
    }
}

// ---- Start lists and the store ------------------------------------------------

TEST(StartList, RepeatElementsKeepsOrderAndCounts) {
    DataBlock<int> ids(3, false);
    ids.data[0] = 2;
    ids.data[1] = 5;
    ids.data[2] = 7;
    const DataBlock<int> rep = repeat_elements(ids, 2, false);
    ASSERT_EQ(rep.size, 6u);
    const int expected[] = {2, 2, 5, 5, 7, 7};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rep.data[i], expected[i]);
    EXPECT_EQ(repeat_elements(ids, 0, false).size, 0u);
    EXPECT_EQ(repeat_elements(DataBlock<int>(0, false), 4, false).size, 0u);
    EXPECT_THROW(repeat_elements(ids, -1, false), std::invalid_argument);
}

TEST(Store, ClearKeepsSettingsAndStartsAfresh) {
    auto store = make_store(true, {{0, 1, 5}, {1, 2, 9}}, true, 11);
    ASSERT_EQ(corvane::get_edge_count(store.get()), 2u);
    corvane::clear(store.get());
    corvane::clear(store.get());
    EXPECT_EQ(corvane::get_node_count(store.get()), 0u);
    EXPECT_EQ(corvane::get_edge_count(store.get()), 0u);
    EXPECT_EQ(corvane::get_memory_used(store.get()), 0u);
    EXPECT_EQ(corvane::get_node_ids(store.get()).size, 0u);
    EXPECT_EQ(corvane::get_edges(store.get()).size, 0u);
    EXPECT_TRUE(corvane::is_directed(store.get()));
    EXPECT_EQ(store->walk_padding_value, 11);
    EXPECT_TRUE(store->temporal_graph->is_directed);
    EXPECT_TRUE(store->temporal_graph->enable_weight_computation);
    EXPECT_EQ(store->temporal_graph->latest_timestamp, 0);
    const int s = 3, t = 4;
    const int64_t ts = 1;
    corvane::add_multiple_edges(store.get(), &s, &t, &ts, 1);
    EXPECT_EQ(corvane::get_node_count(store.get()), 2u);
    const DataBlock<Edge> edges = corvane::get_edges(store.get());
    ASSERT_EQ(edges.size, 1u);
    EXPECT_EQ(edges.data[0].source, 3);
}

TEST(Store, DefaultAndCpuStores) {
    const CorvaneStore plain;
    EXPECT_EQ(plain.temporal_graph, nullptr);
    EXPECT_EQ(plain.device_prop, nullptr);
    EXPECT_EQ(plain.max_time_capacity, -1);
    EXPECT_EQ(plain.walk_padding_value, -1);
    const CorvaneStore cpu(false, false, 10, false, 2.5, -1);
    ASSERT_NE(cpu.temporal_graph, nullptr);
    EXPECT_EQ(cpu.temporal_graph->max_time_capacity, 10);
    EXPECT_EQ(cpu.temporal_graph->timescale_bound, 2.5);
    EXPECT_FALSE(cpu.temporal_graph->use_gpu);
#if CORVANE_CUDA_ENABLED
    ASSERT_NE(cpu.device_prop, nullptr);  // zero-filled when no device answers
#else
    EXPECT_EQ(cpu.device_prop, nullptr);
#endif
    EXPECT_NO_THROW(corvane::free_device_copy(nullptr));
}

}  // namespace
