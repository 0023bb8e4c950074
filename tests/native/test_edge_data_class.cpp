// EdgeData object: construction, appends, group queries, weights, ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error_handlers.h"
#include "proxies/EdgeData.h"
#include "stores/edge_data/edge_data.h"
#include "test_support.h"

using test_support::expect_no_cuda_refusal;
using test_support::expect_range;
using test_support::has_cuda_device;

namespace {

// Expected result of find_group_before_timestamp when groups exist but none lies strictly before
// the timestamp.
constexpr size_t kNoGroup = std::numeric_limits<size_t>::max();

// The size is asserted first so the loop never indexes past a shorter result. Each mismatch names
// its edge index.
void expect_edges(const std::vector<Edge>& got, const std::vector<Edge>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].source, want[i].source) << "edge " << i;
        EXPECT_EQ(got[i].target, want[i].target) << "edge " << i;
        EXPECT_EQ(got[i].timestamp, want[i].timestamp) << "edge " << i;
    }
}

/// Edges at 5, 5 and 7 with their groups built.
EdgeData make_5_5_7() {
    EdgeData data(false);
    data.add_edges({0, 1, 3}, {4, 2, 4}, {5, 5, 7});
    data.update_timestamp_groups();
    return data;
}

}  // namespace

// On an empty object, every search answers 0 and every group index gives the empty range 0..0.
TEST(EdgeDataClass, NewObjectAnswersEmpty) {
    const EdgeData data(false);
    EXPECT_EQ(data.size(), 0u);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(data.get_timestamp_group_count(), 0u);
    for (int64_t t : {-1, 0, 5, 1000}) {
        EXPECT_EQ(data.find_group_after_timestamp(t), 0u);
        EXPECT_EQ(data.find_group_before_timestamp(t), 0u);
    }
    expect_range(data.get_timestamp_group_range(0), 0, 0);
    expect_range(data.get_timestamp_group_range(3), 0, 0);
    EXPECT_TRUE(data.get_edges().empty());
    EXPECT_EQ(data.get_memory_used(), 0u);
}

// The timestamps 9, 2, 4 stay unsorted. The edges come back in append order, and push_back lands
// after the batch.
TEST(EdgeDataClass, AppendsKeepGivenOrderWithoutSortingOrGrouping) {
    EdgeData data(false);
    data.add_edges({3, 1}, {4, 2}, {9, 2});
    data.push_back(0, 5, 4);
    EXPECT_EQ(data.size(), 3u);
    EXPECT_FALSE(data.empty());
    EXPECT_EQ(data.get_timestamp_group_count(), 0u);  // groups wait for update_timestamp_groups
    const std::vector<Edge> want = {{3, 4, 9}, {1, 2, 2}, {0, 5, 4}};
    expect_edges(data.get_edges(), want);
    expect_edges(data.get_edges(), want);  // the block is released once per call; a second call agrees

    // An empty batch appends nothing and does not throw.
    data.add_edges({}, {}, {});
    EXPECT_EQ(data.size(), 3u);
}

// push_back leaves the groups stale (still 2) until update_timestamp_groups. The update adds group
// 2 for timestamp 9, spanning edge 3 only.
TEST(EdgeDataClass, PushBackLeavesGroupsUntilUpdate) {
    EdgeData data = make_5_5_7();
    ASSERT_EQ(data.get_timestamp_group_count(), 2u);
    data.push_back(2, 3, 9);
    EXPECT_EQ(data.size(), 4u);
    EXPECT_EQ(data.get_timestamp_group_count(), 2u);
    data.update_timestamp_groups();
    EXPECT_EQ(data.get_timestamp_group_count(), 3u);
    expect_range(data.get_timestamp_group_range(2), 3, 4);
}

// Each case makes exactly one list a different length. All must throw the same runtime_error, and
// the two stored edges must stay put.
TEST(EdgeDataClass, MismatchedListsAreRejectedBeforeAnythingIsAppended) {
    EdgeData data(false);
    data.add_edges({0, 1}, {1, 2}, {1, 2});
    const std::vector<std::vector<size_t>> bad_lengths = {{3, 3, 2}, {3, 2, 3}, {2, 3, 3}};
    for (const auto& lengths : bad_lengths) {
        const std::vector<int> sources(lengths[0], 1);
        const std::vector<int> targets(lengths[1], 2);
        const std::vector<int64_t> timestamps(lengths[2], 3);
        try {
            data.add_edges(sources, targets, timestamps);
            ADD_FAILURE() << "lists of lengths " << lengths[0] << ", " << lengths[1] << ", " << lengths[2]
                          << " were accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Vector sizes don't match for add_edges");
        }
        EXPECT_EQ(data.size(), 2u);
    }
}

// Unlike the store-level add_edges, the object checks ids first. A negative id in any position of
// either list, or in push_back, leaves the single stored edge alone.
TEST(EdgeDataClass, NegativeNodeIdsAreRejectedBeforeAnythingIsAppended) {
    EdgeData data(false);
    data.push_back(0, 1, 1);
    EXPECT_THROW(data.add_edges({2, -1}, {3, 4}, {5, 6}), std::invalid_argument);
    EXPECT_THROW(data.add_edges({2, 1}, {3, -4}, {5, 6}), std::invalid_argument);
    EXPECT_THROW(data.push_back(-3, 1, 1), std::invalid_argument);
    EXPECT_THROW(data.push_back(1, -3, 1), std::invalid_argument);
    EXPECT_EQ(data.size(), 1u);
    // Succeeding here shows no rejected edge reached the store.
    data.update_timestamp_groups();  // the store holds only valid ids
    EXPECT_EQ(data.get_timestamp_group_count(), 1u);
}

// Unique timestamps 5 and 7. For find_group_after_timestamp(5), group 0 matches exactly and is
// skipped, giving 1. For find_group_before_timestamp(5), nothing is strictly smaller, giving
// kNoGroup.
TEST(EdgeDataClass, GroupsOfTimestamps5_5_7) {
    const EdgeData data = make_5_5_7();
    EXPECT_EQ(data.get_timestamp_group_count(), 2u);
    expect_range(data.get_timestamp_group_range(0), 0, 2);
    expect_range(data.get_timestamp_group_range(1), 2, 3);  // the last group ends at the edge count
    expect_range(data.get_timestamp_group_range(2), 0, 0);
    EXPECT_EQ(data.find_group_after_timestamp(4), 0u);
    EXPECT_EQ(data.find_group_after_timestamp(5), 1u);
    EXPECT_EQ(data.find_group_after_timestamp(7), 2u);
    EXPECT_EQ(data.find_group_before_timestamp(6), 0u);
    EXPECT_EQ(data.find_group_before_timestamp(8), 1u);
    EXPECT_EQ(data.find_group_before_timestamp(5), kNoGroup);
}

struct GroupSearchCase {
    int64_t timestamp;
    size_t after;
    size_t before;
};

std::ostream& operator<<(std::ostream& os, const GroupSearchCase& c) { return os << "timestamp " << c.timestamp; }

class EdgeDataGroupSearch : public ::testing::TestWithParam<GroupSearchCase> {};

// Same cases as the store-level search, here answered through the object.
TEST_P(EdgeDataGroupSearch, BoundsAreStrictOnBothSides) {
    EdgeData data(false);
    data.add_edges({0, 1, 2, 3}, {1, 2, 3, 0}, {10, 20, 20, 30});
    data.update_timestamp_groups();
    const GroupSearchCase& c = GetParam();
    EXPECT_EQ(data.find_group_after_timestamp(c.timestamp), c.after);
    EXPECT_EQ(data.find_group_before_timestamp(c.timestamp), c.before);
}

INSTANTIATE_TEST_SUITE_P(UniqueTimestamps10_20_30, EdgeDataGroupSearch,
                         ::testing::Values(GroupSearchCase{5, 0, kNoGroup}, GroupSearchCase{10, 1, kNoGroup},
                                           GroupSearchCase{15, 1, 0}, GroupSearchCase{20, 2, 0},
                                           GroupSearchCase{25, 2, 1}, GroupSearchCase{30, 3, 1},
                                           GroupSearchCase{31, 3, 2}, GroupSearchCase{40, 3, 2}));

// set_size(1) keeps only edge 0, (0, 4, 5). The groups still count 2 because set_size does not
// rebuild them.
TEST(EdgeDataClass, SetSizeLowersTheCountOnly) {
    EdgeData data = make_5_5_7();
    data.set_size(1);
    EXPECT_EQ(data.size(), 1u);
    expect_edges(data.get_edges(), {{0, 4, 5}});
    EXPECT_EQ(data.get_timestamp_group_count(), 2u);  // derived arrays wait for the next rebuild

    // set_size only lowers: 2 is above the current count of 1, so it throws and leaves the count
    // alone.
    EXPECT_THROW(data.set_size(2), std::invalid_argument);
    EXPECT_EQ(data.size(), 1u);

    data.set_size(0);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(data.get_edges().empty());
    data.add_edges({6}, {7}, {8});  // the edge arrays start afresh with the new batch
    expect_edges(data.get_edges(), {{6, 7, 8}});
}

// Weights add two 8-byte arrays with one entry per group: 2 groups × 2 arrays gives the extra 8 ×
// (2 + 2) bytes.
TEST(EdgeDataClass, MemoryCountsArrayBytes) {
    EdgeData data = make_5_5_7();  // 3 edges, 2 groups, node ids up to 4 (5 flags), no weights
    EXPECT_EQ(data.get_memory_used(), 4u * (3 + 3 + 5) + 8u * (3 + 3 + 2));
    data.update_temporal_weights(-1.0);
    EXPECT_EQ(data.get_memory_used(), 4u * (3 + 3 + 5) + 8u * (3 + 3 + 2 + 2 + 2));
}

TEST(EdgeDataClass, WeightsOfThreeGroupsThroughAWrappedRecord) {
    // Wrapping an outside record lets the test read the arrays the object fills.
    EdgeDataStore record(false);
    EdgeData data(&record);
    data.add_edges({0, 1, 2}, {1, 2, 0}, {0, 10, 20});
    data.update_timestamp_groups();
    data.update_temporal_weights(2.0);  // scale 0.1: weights e^2, e^1, e^0 forward, reversed backward
    ASSERT_EQ(record.forward_cumulative_weights_exponential_size, 3u);
    ASSERT_EQ(record.backward_cumulative_weights_exponential_size, 3u);
    // Logs of the running sums, each in units of its own group's weight. Backward: sums from
    // the first group, 1, 1 + e^-1, 1 + e^-1 + e^-2. Forward: sums kept from the last group,
    // the mirror image.
    const double two = std::log1p(std::exp(-1.0));
    const double three = std::log(1.0 + std::exp(-1.0) + std::exp(-2.0));
    EXPECT_NEAR(record.backward_cumulative_weights_exponential[0], 0.0, 1e-12);
    EXPECT_NEAR(record.backward_cumulative_weights_exponential[1], two, 1e-12);
    EXPECT_NEAR(record.backward_cumulative_weights_exponential[2], three, 1e-12);
    EXPECT_NEAR(record.forward_cumulative_weights_exponential[0], three, 1e-12);
    EXPECT_NEAR(record.forward_cumulative_weights_exponential[1], two, 1e-12);
    EXPECT_NEAR(record.forward_cumulative_weights_exponential[2], 0.0, 1e-12);
}

// The record lives outside both objects, so neither destructor may free it or its arrays.
TEST(EdgeDataClass, WrappingObjectSharesAndNeverDeletesTheRecord) {
    EdgeDataStore record(false);
    {
        EdgeData first(&record);
        first.push_back(0, 1, 3);
        EdgeData second(false);
        second = first;  // a wrapping source is shared
        second.push_back(1, 2, 4);
        // second shares first's record, so its push_back is seen by first and by the record: 2
        // edges.
        EXPECT_EQ(first.size(), 2u);
        EXPECT_EQ(record.timestamps_size, 2u);
    }
    // Both wrappers are gone; the record and its arrays are intact.
    EXPECT_EQ(record.timestamps_size, 2u);
    EXPECT_EQ(record.timestamps[1], 4);
    // Wrapping a null record is refused with invalid_argument.
    EXPECT_THROW(EdgeData(static_cast<EdgeDataStore*>(nullptr)), std::invalid_argument);
}

// Copying from an owning object gives the target a new empty record: target's own edge is dropped
// and source's edges are not copied.
TEST(EdgeDataClass, CopyAssignmentFromAnOwnerGivesAFreshEmptyRecord) {
    const EdgeData source = make_5_5_7();
    EdgeData target(false);
    target.push_back(9, 9, 9);
    target = source;
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(source.size(), 3u);  // the source keeps its edges
    target.push_back(1, 1, 1);
    EXPECT_EQ(source.size(), 3u);  // and the two records are separate

    // Self-assignment must keep the target's single edge, not reset it to a fresh record.
    target = target;  // self-assignment changes nothing
    EXPECT_EQ(target.size(), 1u);
}

// Moving takes the record out of source; any later use of source throws runtime_error.
TEST(EdgeDataClass, MovesHandTheRecordOverOnce) {
    auto source = std::make_unique<EdgeData>(false);
    source->push_back(0, 1, 2);
    EdgeData moved(std::move(*source));
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_THROW(source->size(), std::runtime_error);
    source.reset();  // destroying the moved-from object frees nothing
    EXPECT_EQ(moved.size(), 1u);

    EdgeData other(false);
    other.push_back(3, 4, 5);
    other.push_back(3, 4, 6);
    // Move assignment first releases moved's one-edge record, then takes other's two edges. other
    // is left unusable.
    moved = std::move(other);  // moved releases its record and takes over the other one
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_THROW(other.get_edges(), std::runtime_error);
}

// The same edges go through a CPU and a GPU object, and every answer must match. Group indices run
// to 3, one past the three groups 5, 7, 9.
TEST(EdgeDataClass, GpuRecordsOnTheGpuPathOrRefused) {
#if CORVANE_CUDA_ENABLED
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    EdgeData cpu(false);
    EdgeData gpu(true);
    for (EdgeData* data : {&cpu, &gpu}) {
        EXPECT_TRUE(data->empty());
        EXPECT_EQ(data->find_group_before_timestamp(3), 0u);
        data->add_edges({0, 1, 3}, {4, 2, 4}, {5, 5, 7});
        data->push_back(2, 2, 9);
        data->update_timestamp_groups();
    }
    EXPECT_EQ(gpu.size(), cpu.size());
    EXPECT_EQ(gpu.empty(), cpu.empty());
    EXPECT_EQ(gpu.get_timestamp_group_count(), cpu.get_timestamp_group_count());
    for (size_t g = 0; g < 4; ++g) {
        expect_range(gpu.get_timestamp_group_range(g), cpu.get_timestamp_group_range(g).from,
                     cpu.get_timestamp_group_range(g).to);
    }
    for (int64_t t : {4, 5, 6, 7, 9, 10}) {
        EXPECT_EQ(gpu.find_group_after_timestamp(t), cpu.find_group_after_timestamp(t));
        EXPECT_EQ(gpu.find_group_before_timestamp(t), cpu.find_group_before_timestamp(t));
    }
    expect_edges(gpu.get_edges(), cpu.get_edges());
    EXPECT_EQ(gpu.get_memory_used(), cpu.get_memory_used());
    EdgeData gpu_copy(false);
    // Copying a GPU object gives an empty record here too, as with the CPU copy.
    gpu_copy = gpu;
    EXPECT_TRUE(gpu_copy.empty());
#else
    // Without CUDA, constructing a GPU object must be refused.
    expect_no_cuda_refusal("a GPU EdgeData", [] { EdgeData gpu(true); });
#endif
}
