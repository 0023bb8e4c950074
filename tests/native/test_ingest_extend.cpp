// A batch that continues the stored timeline extends the derived arrays
// instead of rebuilding them; the result must be the rebuild's, bit for bit.
//
// Each case feeds one random stream of batches to two graphs with the same
// settings: one through add_multiple_edges_std, the other through the
// ingestion that rebuilds everything for every batch. After every batch the
// two are compared array by array, weights included. The streams mix batches
// that continue the timeline (starting at the latest stored timestamp or
// after it, or all on that one timestamp), batches reaching back before it,
// batches that jump past the window and drop every stored edge, node ids that
// grow and ids that stop occurring (so the window can shrink the node count),
// and the separate window step between batches, which changes the edges
// without their derived arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "batch_test_helpers.h"
#include "common/large_arrays.h"
#include "store_snapshot.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "stores/temporal_graph/temporal_graph_append.h"
#include "test_support.h"

namespace {

using batch_test::Batch;
using batch_test::random_edges;

struct StreamCase {
    const char* name;
    bool directed;
    int64_t window;  // 0: no window
    bool weights;
    double timescale_bound;
    size_t batches;
    size_t max_batch;  // edges per batch: 1 .. max_batch
    int max_node;      // node ids grow up to this
    int64_t step;      // typical time advance per batch
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

enum class Kind { kFromLatest, kAfterLatest, kOnLatest, kReachingBack, kPastTheWindow };

Batch random_batch(std::mt19937_64& rng, const StreamCase& c, int64_t latest, size_t index, Kind kind) {
    const size_t n = 1 + rng() % c.max_batch;
    // Ids grow with the stream; every fourth batch uses low ids only, so that high
    // ids can leave the window.
    const int ids = index % 4 == 3 ? 8 : 8 + static_cast<int>((c.max_node - 8) * (index + 1) / c.batches);
    const int64_t span = 1 + c.step;
    return random_edges(rng, n, static_cast<uint64_t>(ids), [&](size_t) {
        int64_t t = latest;
        switch (kind) {
            case Kind::kFromLatest: t = latest + static_cast<int64_t>(rng() % span); break;
            case Kind::kAfterLatest: t = latest + 1 + static_cast<int64_t>(rng() % span); break;
            case Kind::kOnLatest: t = latest; break;
            case Kind::kReachingBack:
                t = std::max<int64_t>(0, latest - static_cast<int64_t>(rng() % (2 * span))) +
                    static_cast<int64_t>(rng() % 2);
                break;
            case Kind::kPastTheWindow: t = latest + 2 * c.window + 1 + static_cast<int64_t>(rng() % span); break;
        }
        return t;
    });
}

class ExtendedEqualsRebuilt : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ExtendedEqualsRebuilt, AfterEveryBatch) {
    const StreamCase& c = GetParam();
    // Two threads run the parallel loops of the large cases and stay quick on a busy machine.
    const test_support::ThreadCount team(2);
    std::mt19937_64 rng(20261215u);
    TemporalGraphStore extended(c.directed, false, c.window, c.weights, c.timescale_bound);
    TemporalGraphStore rebuilt(c.directed, false, c.window, c.weights, c.timescale_bound);
    int64_t latest = 0;
    for (size_t k = 0; k < c.batches; ++k) {
        const unsigned roll = static_cast<unsigned>(rng() % 20);
        Kind kind = roll < 9    ? Kind::kFromLatest
                    : roll < 14 ? Kind::kAfterLatest
                    : roll < 16 ? Kind::kOnLatest
                                : Kind::kReachingBack;
        if (roll == 19 && c.window > 0) kind = Kind::kPastTheWindow;
        const Batch b = random_batch(rng, c, latest, k, kind);
        temporal_graph::add_multiple_edges_std(&extended, b.sources.data(), b.targets.data(), b.timestamps.data(),
                                               b.timestamps.size());
        temporal_graph::detail::add_multiple_edges_rebuild_std(&rebuilt, b.sources.data(), b.targets.data(),
                                                               b.timestamps.data(), b.timestamps.size());
        latest = extended.latest_timestamp;
        SCOPED_TRACE("batch " + std::to_string(k) + " of kind " + std::to_string(static_cast<int>(kind)));
        expect_same_store(take_snapshot(extended), take_snapshot(rebuilt));
        expect_same_group_timestamps(extended, rebuilt);
        if (::testing::Test::HasFailure()) return;
        if (c.window > 0 && k % 17 == 16) {
            // The window step alone, after the clock has moved on: the edges change, their
            // derived arrays do not, and the next batch must not extend those.
            for (TemporalGraphStore* g : {&extended, &rebuilt}) {
                g->latest_timestamp += c.window / 2;
                temporal_graph::delete_old_edges_std(g);
            }
            latest = extended.latest_timestamp;
        }
    }
    EXPECT_GT(temporal_graph::get_total_edges(&extended), 0u);
}

const StreamCase kCases[] = {
    // name                         dir    window weights bound batches max  nodes step
    {"Undirected", false, 0, false, -1.0, 120, 30, 60, 3},
    {"Directed", true, 0, false, -1.0, 120, 30, 60, 3},
    {"UndirectedWindow", false, 40, false, -1.0, 160, 30, 60, 4},
    {"DirectedWindow", true, 40, false, -1.0, 160, 30, 60, 4},
    {"UndirectedWeights", false, 0, true, -1.0, 120, 30, 60, 3},
    {"DirectedWeights", true, 0, true, -1.0, 120, 30, 60, 3},
    {"UndirectedWindowWeights", false, 40, true, -1.0, 160, 30, 60, 4},
    {"DirectedWindowWeights", true, 40, true, -1.0, 160, 30, 60, 4},
    {"DirectedWindowBoundedScale", true, 40, true, 7.5, 160, 30, 60, 4},
    {"UndirectedBoundedScale", false, 0, true, 3.0, 120, 30, 60, 3},
    // Large enough for the parallel loops: stores of tens of thousands of edges and nodes.
    {"LargeUndirectedWindowWeights", false, 2000, true, -1.0, 40, 6000, 60000, 300},
    {"LargeDirectedWindowWeights", true, 2000, true, -1.0, 40, 6000, 60000, 300},
    {"LargeDirected", true, 0, false, -1.0, 30, 6000, 60000, 300},
};

INSTANTIATE_TEST_SUITE_P(Streams, ExtendedEqualsRebuilt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A store whose arrays pass the huge-page size: each batch builds its arrays in the
// blocks the batch before retired. The records must still be the rebuild's, the
// blocks must really come back, and the memory a store reports stays its contents.
TEST(ExtendedIntoRetiredArrays, EqualsRebuilt) {
    const test_support::ThreadCount team(2);
    release_retired_large_blocks();
    std::mt19937_64 rng(7u);
    TemporalGraphStore extended(false, false, 30, true, -1.0);
    TemporalGraphStore rebuilt(false, false, 30, true, -1.0);
    // 200k edges over 40 time units: the undirected slots take 3.2 MB.
    const Batch first = random_edges(rng, 200000, 50000, [](size_t i) { return static_cast<int64_t>(i / 5000); });
    std::vector<const void*> seen;  // the slot arrays the graphs have had
    size_t reused = 0;
    for (size_t k = 0; k < 8; ++k) {
        const Batch b = k == 0 ? first : random_edges(rng, 3000, 50000, [&](size_t i) {
            return 39 + static_cast<int64_t>(k) + static_cast<int64_t>(i % 2);
        });
        // The blocks wait for whichever batch comes next: the rebuild's batch goes first,
        // so the extending one builds in the blocks that batch retired.
        temporal_graph::detail::add_multiple_edges_rebuild_std(&rebuilt, b.sources.data(), b.targets.data(),
                                                               b.timestamps.data(), b.timestamps.size());
        seen.push_back(rebuilt.node_edge_index->node_ts_sorted_outbound_indices);
        temporal_graph::add_multiple_edges_std(&extended, b.sources.data(), b.targets.data(), b.timestamps.data(),
                                               b.timestamps.size());
        SCOPED_TRACE("batch " + std::to_string(k));
        expect_same_store(take_snapshot(extended), take_snapshot(rebuilt));
        expect_same_group_timestamps(extended, rebuilt);
        EXPECT_EQ(temporal_graph::get_memory_used(&extended), temporal_graph::get_memory_used(&rebuilt));
        const void* slots = extended.node_edge_index->node_ts_sorted_outbound_indices;
        for (const void* p : seen) reused += p == slots ? 1 : 0;
        seen.push_back(slots);
    }
    EXPECT_GT(reused, 3u);
    EXPECT_GT(retired_large_block_bytes(), 0u);
    release_retired_large_blocks();
}

// A store without a window grows by batches that continue its timeline: while the
// edge blocks have room, each batch is written after the stored edges in the graph's
// own blocks, and when they run out the edges move to new blocks with room again.
// Either way the records must be the rebuild's.
TEST(ExtendedIntoTheRoomOfTheEdgeBlocks, EqualsRebuilt) {
    const test_support::ThreadCount team(2);
    for (const bool directed : {false, true}) {
        SCOPED_TRACE(directed ? "directed, weights" : "undirected");
        std::mt19937_64 rng(11u);
        TemporalGraphStore extended(directed, false, 0, directed, -1.0);
        TemporalGraphStore rebuilt(directed, false, 0, directed, -1.0);
        // 600k edges: the timestamps take 4.8 MB, in a block with room for some 180k more
        // (how much more depends on the block the allocator hands out). The stream goes on
        // until the edges have moved once and gone into the room of the new blocks.
        size_t in_room = 0, moved = 0, in_room_after_move = 0;
        for (size_t k = 0; k < 40 && in_room_after_move < 2; ++k) {
            const size_t n = k == 0 ? 600000 : 40000;
            Batch b =
                random_edges(rng, n, 40000, [&](size_t) { return static_cast<int64_t>(k * 1000 + rng() % 1000); });
            // Later batches start on the latest stored timestamp and may grow the ids.
            if (k > 0 && k % 4 == 0) b.sources[n / 2] = 40000 + static_cast<int>(k);
            b.timestamps[0] = extended.latest_timestamp;
            const int* blocks = extended.edge_data->sources;
            temporal_graph::add_multiple_edges_std(&extended, b.sources.data(), b.targets.data(), b.timestamps.data(),
                                                   b.timestamps.size());
            temporal_graph::detail::add_multiple_edges_rebuild_std(&rebuilt, b.sources.data(), b.targets.data(),
                                                                   b.timestamps.data(), b.timestamps.size());
            if (k > 0 && extended.edge_data->sources == blocks) {
                ++in_room;
                in_room_after_move += moved > 0 ? 1 : 0;
            } else if (k > 0) {
                ++moved;
            }
            SCOPED_TRACE("batch " + std::to_string(k));
            expect_same_store(take_snapshot(extended), take_snapshot(rebuilt));
            expect_same_group_timestamps(extended, rebuilt);
            EXPECT_EQ(temporal_graph::get_memory_used(&extended), temporal_graph::get_memory_used(&rebuilt));
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GE(in_room, 4u);
        EXPECT_EQ(in_room_after_move, 2u);
    }
    release_retired_large_blocks();
}

}  // namespace
