// Edge store: record lifetime and ownership, appending, sizes, memory
// accounting, the edge list, the inline group searches, and the CPU rebuilds
// of the timestamp groups and node flags (checked against a serial reference
// under several OpenMP team sizes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/backend.h"
#include "stores/edge_data/edge_data.h"
#include "test_support.h"

using test_support::ThreadCount;
using test_support::to_vector;

namespace {

// Value that find_group_before_timestamp returns when groups exist but none has a timestamp
// strictly below the one asked for.
constexpr size_t kNoGroup = static_cast<size_t>(-1);

/// A host store holding the given edges (already in timestamp order) with groups and flags rebuilt.
struct BuiltStore {
    // The false argument makes a host-memory store; the tests below build GPU stores with true.
    EdgeDataStore store{false};

    // The edge count is taken from ts.size(), so s and t must hold at least that many entries.
    // Flags and groups are rebuilt once, after the whole batch is in.
    BuiltStore(const std::vector<int>& s, const std::vector<int>& t, const std::vector<int64_t>& ts) {
        edge_data::add_edges(&store, s.data(), t.data(), ts.data(), ts.size());
        edge_data::populate_active_nodes_std(&store);
        edge_data::update_timestamp_groups_std(&store);
    }
};

// Copies the store's active-id block into a vector; the ids come out in increasing order, e.g. {0,
// 3, 7} in FlagsCountAndIds.
std::vector<int> node_ids(const EdgeDataStore* store) {
    DataBlock<int> ids = edge_data::get_active_node_ids(store);
    return to_vector(ids.data, ids.size);
}

}  // namespace

// A store starts owning its (still null) arrays. With no groups at all, both searches answer 0.
// That is not kNoGroup, which only appears once groups exist.
TEST(EdgeDataStore, NewStoreIsEmpty) {
    EdgeDataStore store(false);
    EXPECT_TRUE(store.owns_data);
    EXPECT_EQ(edge_data::size(&store), 0u);
    EXPECT_TRUE(edge_data::empty(&store));
    EXPECT_EQ(edge_data::get_timestamp_group_count(&store), 0u);
    EXPECT_EQ(edge_data::get_memory_used(&store), 0u);
    DataBlock<Edge> edges = edge_data::get_edges(&store);
    EXPECT_EQ(edges.data, nullptr);
    EXPECT_EQ(edges.size, 0u);
    EXPECT_EQ(edge_data::find_group_after_timestamp(&store, 5), 0u);
    EXPECT_EQ(edge_data::find_group_before_timestamp(&store, 5), 0u);
    // Covers a negative id, the first valid id and ids far past any flag, none of which may count
    // as active.
    for (int id : {-1, 0, 1, 100}) EXPECT_FALSE(edge_data::is_node_active(&store, id)) << id;
    EXPECT_EQ(edge_data::active_node_count(&store), 0u);
    DataBlock<int> ids = edge_data::get_active_node_ids(&store);
    EXPECT_EQ(ids.data, nullptr);
    EXPECT_EQ(ids.size, 0u);
}

// after is the expected index of the first group whose timestamp is strictly greater, or the group
// count if there is none. before is the index of the last group strictly smaller, or kNoGroup.
struct GroupSearchCase {
    int64_t timestamp;
    size_t after;
    size_t before;
};

std::ostream& operator<<(std::ostream& os, const GroupSearchCase& c) { return os << "timestamp " << c.timestamp; }

class GroupSearch : public testing::TestWithParam<GroupSearchCase> {};

// Unique timestamps 10, 20, 30 give groups 0, 1, 2. For 20, the first group above is 30 (index 2)
// and the last below is 10 (index 0), so {20, 2, 0}.
TEST_P(GroupSearch, OnTenTwentyThirty) {
    // Two edges at 20 so that the groups and the edges differ in number.
    BuiltStore built({0, 1, 2, 3}, {1, 2, 3, 0}, {10, 20, 20, 30});
    const GroupSearchCase& c = GetParam();
    EXPECT_EQ(edge_data::find_group_after_timestamp(&built.store, c.timestamp), c.after);
    EXPECT_EQ(edge_data::find_group_before_timestamp(&built.store, c.timestamp), c.before);
}

// An exact match is excluded on both sides. At 10, after skips group 0 and before finds nothing.
// At 30, after runs past the end to 3.
INSTANTIATE_TEST_SUITE_P(
    EdgeData, GroupSearch,
    testing::ValuesIn(std::vector<GroupSearchCase>{
        {5, 0, kNoGroup}, {10, 1, kNoGroup}, {15, 1, 0}, {20, 2, 0}, {25, 2, 1}, {30, 3, 1}, {31, 3, 2}, {40, 3, 2}}));

// Group g spans edges [offsets[g], offsets[g+1]), with offsets {0, 1, 3, 4}. An index past the
// last group gives the empty range {0, 0} rather than reading past the offsets.
TEST(EdgeDataStore, GroupRanges) {
    BuiltStore built({0, 1, 2, 3}, {1, 2, 3, 0}, {10, 20, 20, 30});
    const SizeRange middle = edge_data::get_timestamp_group_range(&built.store, 1);
    EXPECT_EQ(middle.from, 1u);
    EXPECT_EQ(middle.to, 3u);
    const SizeRange last = edge_data::get_timestamp_group_range(&built.store, 2);
    EXPECT_EQ(last.from, 3u);
    EXPECT_EQ(last.to, 4u);  // the edge count
    const SizeRange beyond = edge_data::get_timestamp_group_range(&built.store, 3);
    EXPECT_EQ(beyond.from, 0u);
    EXPECT_EQ(beyond.to, 0u);
}

// Both ids lie outside [0, 3), so the bounds check must answer false before the null array is
// touched.
TEST(EdgeDataStore, IsNodeActiveNeverReadsOutsideTheFlags) {
    // A null flag array with a count: any read would crash.
    EdgeDataStore store(false);
    store.active_node_ids_size = 3;
    EXPECT_FALSE(edge_data::is_node_active(&store, -1));
    EXPECT_FALSE(edge_data::is_node_active(&store, 3));
    // Restores the count to match the null array, so the record is back in its empty state when it
    // is destroyed.
    store.active_node_ids_size = 0;
}

// A zero-count append must not even allocate, so sources stays null.
TEST(EdgeDataStore, AddEdgesAppendsAndZeroChangesNothing) {
    EdgeDataStore store(false);
    const int s[] = {1, 2};
    const int t[] = {3, 4};
    const int64_t ts[] = {7, 8};
    edge_data::add_edges(&store, s, t, ts, 0);
    EXPECT_EQ(store.sources, nullptr);
    EXPECT_EQ(edge_data::size(&store), 0u);

    edge_data::add_edges(&store, s, t, ts, 2);
    // Appends one edge with sources and targets swapped, so edge 2 is (3, 1, 7). Edge 1 still
    // holding source 2 shows the first batch was not overwritten.
    edge_data::add_edges(&store, t, s, ts, 1);
    ASSERT_EQ(edge_data::size(&store), 3u);
    EXPECT_EQ(store.sources_size, 3u);
    EXPECT_EQ(store.targets_size, 3u);
    DataBlock<Edge> edges = edge_data::get_edges(&store);
    ASSERT_EQ(edges.size, 3u);
    EXPECT_EQ(edges.data[2].source, 3);
    EXPECT_EQ(edges.data[2].target, 1);
    EXPECT_EQ(edges.data[2].timestamp, 7);
    EXPECT_EQ(edges.data[1].source, 2);
}

// A count of SIZE_MAX / 64 makes growth impossible, so add_edges throws bad_alloc. stderr is
// captured to keep any message out of the test output. Afterwards every array still holds exactly
// the one earlier edge, so sizes must only change after growth succeeds.
TEST(EdgeDataStore, AddEdgesFailureLeavesStoreUnchanged) {
    EdgeDataStore store(false);
    const int s[] = {1};
    const int64_t ts[] = {7};
    edge_data::add_edges(&store, s, s, ts, 1);
    testing::internal::CaptureStderr();
    EXPECT_THROW(edge_data::add_edges(&store, s, s, ts, static_cast<size_t>(-1) / 64), std::bad_alloc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.sources_size, 1u);
    EXPECT_EQ(store.targets_size, 1u);
    EXPECT_EQ(store.timestamps_size, 1u);
    EXPECT_EQ(store.sources[0], 1);
}

// set_size(0) only lowers the count: the sources buffer pointer is unchanged. The two unique
// timestamps and the three flags (ids 0..2) survive until rebuilt.
TEST(EdgeDataStore, SetSizeZeroKeepsArraysUntilRebuild) {
    BuiltStore built({0, 1}, {1, 2}, {5, 6});
    EdgeDataStore& store = built.store;
    int* sources_block = store.sources;
    edge_data::set_size(&store, 0);
    EXPECT_EQ(store.sources, sources_block);
    EXPECT_EQ(edge_data::size(&store), 0u);
    EXPECT_TRUE(edge_data::empty(&store));
    EXPECT_EQ(edge_data::get_edges(&store).size, 0u);
    // Derived arrays stay until the next rebuild.
    EXPECT_EQ(store.unique_timestamps_size, 2u);
    EXPECT_EQ(edge_data::active_node_count(&store), 3u);

    const int s[] = {9};
    const int64_t ts[] = {1};
    // With the count at 0, the next append writes from index 0 into the kept buffer.
    edge_data::add_edges(&store, s, s, ts, 1);  // starts afresh with the batch
    DataBlock<Edge> edges = edge_data::get_edges(&store);
    ASSERT_EQ(edges.size, 1u);
    EXPECT_EQ(edges.data[0].source, 9);
    EXPECT_EQ(edges.data[0].timestamp, 1);
}

// Memory is counted by element count, not capacity: 4 bytes × (3 sources + 3 targets + 5 flags) =
// 44, plus 8 bytes × (3 timestamps + 2 unique + 3 offsets) = 64, which gives 108.
TEST(EdgeDataStore, MemoryUsedCountsArraysByTheirCounts) {
    // 3 edges in 2 groups with node ids up to 4 (5 flags), no weights.
    BuiltStore built({0, 1, 2}, {4, 2, 3}, {1, 1, 2});
    ASSERT_EQ(built.store.unique_timestamps_size, 2u);
    ASSERT_EQ(built.store.active_node_ids_size, 5u);
    EXPECT_EQ(edge_data::get_memory_used(&built.store), 108u);
}

// Ownership decides release: a record frees its arrays only while owns_data is true.
TEST(EdgeDataStore, NonOwningRecordReleasesNothing) {
    auto* owner = new EdgeDataStore(false);
    const int s[] = {1, 2};
    const int64_t ts[] = {3, 4};
    edge_data::add_edges(owner, s, s, ts, 2);
    edge_data::update_timestamp_groups_std(owner);

    // A byte copy that does not own the arrays, as device records and views are.
    auto* view = new EdgeDataStore(*owner);
    view->owns_data = false;
    delete view;  // must not release the shared arrays
    EXPECT_EQ(owner->sources[1], 2);
    EXPECT_EQ(owner->unique_timestamps[1], 4);

    // A record that does not own its arrays leaves every one of them alive; an owning
    // byte copy then releases them all.
    EdgeDataStore arrays(*owner);
    owner->owns_data = false;
    delete owner;
    EXPECT_EQ(arrays.sources[0], 1);  // still ours to release
    EXPECT_EQ(arrays.timestamp_group_offsets[1], 1u);
}

// Runs of equal timestamps form groups: 5,5 | 7 | 9,9,9 gives starts 0, 2, 3, with the edge count
// 6 closing the last group.
TEST(TimestampGroups, RebuildFromSortedTimestamps) {
    BuiltStore built({0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {5, 5, 7, 9, 9, 9});
    EXPECT_EQ(to_vector(built.store.unique_timestamps, built.store.unique_timestamps_size),
              (std::vector<int64_t>{5, 7, 9}));
    EXPECT_EQ(to_vector(built.store.timestamp_group_offsets, built.store.timestamp_group_offsets_size),
              (std::vector<size_t>{0, 2, 3, 6}));

    // A single edge makes one group with offsets {0, 1}.
    BuiltStore one({2}, {3}, {42});
    EXPECT_EQ(to_vector(one.store.timestamp_group_offsets, one.store.timestamp_group_offsets_size),
              (std::vector<size_t>{0, 1}));
    EXPECT_EQ(to_vector(one.store.unique_timestamps, one.store.unique_timestamps_size), (std::vector<int64_t>{42}));
}

// Rebuilding from unchanged edges must reproduce the same offsets and unique timestamps. It must
// also leave the node flags untouched.
TEST(TimestampGroups, SecondUpdateGivesSameArrays) {
    BuiltStore built({0, 1, 2, 3}, {1, 2, 3, 4}, {1, 1, 4, 8});
    const auto offsets = to_vector(built.store.timestamp_group_offsets, built.store.timestamp_group_offsets_size);
    const auto unique = to_vector(built.store.unique_timestamps, built.store.unique_timestamps_size);
    const auto flags = to_vector(built.store.active_node_ids, built.store.active_node_ids_size);
    edge_data::update_timestamp_groups_std(&built.store);
    EXPECT_EQ(to_vector(built.store.timestamp_group_offsets, built.store.timestamp_group_offsets_size), offsets);
    EXPECT_EQ(to_vector(built.store.unique_timestamps, built.store.unique_timestamps_size), unique);
    EXPECT_EQ(to_vector(built.store.active_node_ids, built.store.active_node_ids_size), flags);
}

// The flag array has one slot per id up to the largest (7), so its size is 8. Only the endpoints
// 0, 3 and 7 are set.
TEST(ActiveNodes, FlagsCountAndIds) {
    BuiltStore built({0, 3}, {3, 7}, {1, 2});
    EXPECT_EQ(built.store.active_node_ids_size, 8u);
    EXPECT_EQ(to_vector(built.store.active_node_ids, 8), (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(edge_data::active_node_count(&built.store), 3u);
    EXPECT_EQ(node_ids(&built.store), (std::vector<int>{0, 3, 7}));
    for (int id : {0, 3, 7}) EXPECT_TRUE(edge_data::is_node_active(&built.store, id));
    for (int id : {1, 6, 8}) EXPECT_FALSE(edge_data::is_node_active(&built.store, id));

    // A self-loop sets one flag, so the count is 1 while the array still spans ids 0..4.
    BuiltStore loop({4}, {4}, {1});
    EXPECT_EQ(loop.store.active_node_ids_size, 5u);
    EXPECT_EQ(edge_data::active_node_count(&loop.store), 1u);
    EXPECT_EQ(node_ids(&loop.store), (std::vector<int>{4}));
}

// With a count of 0, both rebuilds free their arrays, set them to null and zero their sizes. The
// data left in the buffers is ignored.
TEST(ActiveNodes, NoEdgesLeftEmptiesFlagsAndGroups) {
    BuiltStore built({0, 3}, {3, 7}, {1, 2});
    edge_data::set_size(&built.store, 0);
    edge_data::populate_active_nodes_std(&built.store);
    edge_data::update_timestamp_groups_std(&built.store);
    EXPECT_EQ(built.store.timestamp_group_offsets, nullptr);
    EXPECT_EQ(built.store.timestamp_group_offsets_size, 0u);
    EXPECT_EQ(built.store.unique_timestamps, nullptr);
    EXPECT_EQ(built.store.unique_timestamps_size, 0u);
    // No edges, no active nodes.
    EXPECT_EQ(built.store.active_node_ids_size, 0u);
    EXPECT_EQ(edge_data::active_node_count(&built.store), 0u);
    DataBlock<int> ids = edge_data::get_active_node_ids(&built.store);
    EXPECT_EQ(ids.size, 0u);
    EXPECT_EQ(ids.data, nullptr);
    EXPECT_FALSE(edge_data::is_node_active(&built.store, 3));
}

// The store-level add_edges accepts the negative source. The check comes later, in the rebuilds.
TEST(ActiveNodes, NegativeIdIsRefusedWithoutChange) {
    BuiltStore built({0, 1}, {1, 2}, {1, 2});
    const int s[] = {-4};
    const int t[] = {1};
    const int64_t ts[] = {3};
    edge_data::add_edges(&built.store, s, t, ts, 1);
    // Taken after the append but before any rebuild, so these still describe the two valid edges.
    const auto flags = to_vector(built.store.active_node_ids, built.store.active_node_ids_size);
    const auto offsets = to_vector(built.store.timestamp_group_offsets, built.store.timestamp_group_offsets_size);
    // Each rebuild throws invalid_argument before changing its arrays, so the earlier flags and
    // offsets stay in place.
    EXPECT_THROW(edge_data::populate_active_nodes_std(&built.store), std::invalid_argument);
    EXPECT_THROW(edge_data::update_timestamp_groups_std(&built.store), std::invalid_argument);
    EXPECT_EQ(to_vector(built.store.active_node_ids, built.store.active_node_ids_size), flags);
    EXPECT_EQ(to_vector(built.store.timestamp_group_offsets, built.store.timestamp_group_offsets_size), offsets);
}

// The parallel prefix sum and the flag rebuild give the serial answer whatever the team size.
class RebuildThreads : public testing::TestWithParam<int> {};

// team holds the parameter's team size for the whole loop. Sizes go from a single edge up to one
// large enough to split unevenly across every team.
TEST_P(RebuildThreads, MatchesSerialReference) {
    const ThreadCount team(GetParam());
    for (const size_t n : {1u, 2u, 7u, 1000u, 100003u}) {
        // The seed depends only on n and is printed, so a failing case can be reproduced.
        const unsigned seed = 1234u + static_cast<unsigned>(n);
        std::cout << "seed " << seed << " n " << n << " threads " << GetParam() << "\n";
        std::mt19937 rng(seed);
        std::vector<int> s(n), t(n);
        std::vector<int64_t> ts(n);
        for (size_t i = 0; i < n; ++i) {
            s[i] = static_cast<int>(rng() % 5000);
            t[i] = static_cast<int>(rng() % 5000);
            // Timestamps fall in [-50, n/3 - 50], so they repeat heavily and include negatives.
            // For n = 7, rng() % 3 gives -50..-48.
            ts[i] = static_cast<int64_t>(rng() % (n / 3 + 1)) - 50;
        }
        // Only timestamps are sorted: the store expects them in time order, while sources and
        // targets stay random.
        std::sort(ts.begin(), ts.end());
        BuiltStore built(s, t, ts);

        std::vector<size_t> offsets;
        std::vector<int64_t> unique;
        // Serial reference: a group starts at 0 and wherever a timestamp differs from the one
        // before. The closing n is appended after the loop.
        for (size_t i = 0; i < n; ++i) {
            if (i == 0 || ts[i] != ts[i - 1]) {
                offsets.push_back(i);
                unique.push_back(ts[i]);
            }
        }
        offsets.push_back(n);
        const int largest = std::max(*std::max_element(s.begin(), s.end()), *std::max_element(t.begin(), t.end()));
        // One flag per id from 0 to the largest endpoint, set for every id that appears as a
        // source or target.
        std::vector<int> flags(static_cast<size_t>(largest) + 1, 0);
        for (size_t i = 0; i < n; ++i) flags[s[i]] = flags[t[i]] = 1;

        EXPECT_EQ(to_vector(built.store.timestamp_group_offsets, built.store.timestamp_group_offsets_size), offsets);
        EXPECT_EQ(to_vector(built.store.unique_timestamps, built.store.unique_timestamps_size), unique);
        EXPECT_EQ(to_vector(built.store.active_node_ids, built.store.active_node_ids_size), flags);
        EXPECT_EQ(edge_data::active_node_count(&built.store),
                  static_cast<size_t>(std::count(flags.begin(), flags.end(), 1)));
    }
}

// Team sizes 1, 2, 3 and 8. The 3 divides none of the powers of two among the edge counts.
INSTANTIATE_TEST_SUITE_P(EdgeData, RebuildThreads, testing::Values(1, 2, 3, 8));

#if CORVANE_CUDA_ENABLED

// Handing a host store to the device rebuilds must throw invalid_argument with the exact message
// below, before any device work.
TEST(EdgeDataGpu, DeviceRebuildsRefuseAHostStore) {
    // The device rebuilds exist (test_device_edge_store runs their algorithms); handed a
    // host store they refuse it instead of running device code over host arrays.
    EdgeDataStore store(false);
    try {
        edge_data::populate_active_nodes_cuda(&store);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "edge_data::populate_active_nodes_cuda: the store lives in host memory; use the CPU form");
    }
    EXPECT_THROW(edge_data::update_timestamp_groups_cuda(&store), std::invalid_argument);
}

// An empty GPU store (true) must answer count, ids and edges as 0 without touching a device.
TEST(EdgeDataGpu, EmptyGpuStoreQueriesNeedNoDevice) {
    EdgeDataStore store(true);
    EXPECT_EQ(edge_data::active_node_count(&store), 0u);
    EXPECT_EQ(edge_data::get_active_node_ids(&store).size, 0u);
    EXPECT_EQ(edge_data::get_edges(&store).size, 0u);
}

#else

// Without CUDA, any request on a GPU store, and any copy to the device, throws runtime_error.
TEST(EdgeDataNoCuda, GpuStoreRequestsThrow) {
    EdgeDataStore store(true);
    EXPECT_THROW(edge_data::active_node_count(&store), std::runtime_error);
    EXPECT_THROW(edge_data::get_active_node_ids(&store), std::runtime_error);
    EXPECT_THROW(edge_data::get_edges(&store), std::runtime_error);
    EdgeDataStore host(false);
    EXPECT_THROW(edge_data::copy_to_device(&host), std::runtime_error);
    // The GPU forms exist only in CUDA builds; asked for through the CPU/GPU choice they are refused.
    EXPECT_THROW(dispatch(
                     true, [&] { edge_data::populate_active_nodes_std(&host); },
                     CORVANE_GPU_FORM(edge_data::populate_active_nodes_cuda(&host))),
                 std::runtime_error);
    EXPECT_THROW(dispatch(
                     true, [&] { edge_data::update_timestamp_groups_std(&host); },
                     CORVANE_GPU_FORM(edge_data::update_timestamp_groups_cuda(&host))),
                 std::runtime_error);
}

#endif
