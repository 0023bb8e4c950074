// NodeEdgeIndex object: lookups on fresh, rebuilt and cleared indexes, weights, ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/error_handlers.h"
#include "proxies/EdgeData.h"
#include "proxies/NodeEdgeIndex.h"
#include "stores/edge_data/edge_data.h"
#include "stores/node_edge_index/node_edge_index.h"
#include "test_support.h"

using test_support::expect_no_cuda_refusal;
using test_support::expect_range;
using test_support::has_cuda_device;

namespace {

/// The edges 0 -> 1 at 5, 0 -> 2 at 5 and 1 -> 2 at 7, in this order, with groups built.
struct SmallEdgeStore {
    // The false flag matches the host-side constructors used throughout; the tests pass this
    // record's address straight to rebuild and update_temporal_weights.
    EdgeDataStore record{false};
    SmallEdgeStore() {
        // EdgeData works on the record through a pointer, so the edges it adds stay in record
        // after data goes out of scope.
        EdgeData data(&record);
        data.add_edges({0, 0, 1}, {1, 2, 2}, {5, 5, 7});
        // The groups must be built before any rebuild reads the record; 0 -> 1 and 0 -> 2 share
        // timestamp 5, so they form one group.
        data.update_timestamp_groups();
    }
};

}  // namespace

// Each lookup is checked twice: once on a fresh index and once after clear(), including nodes -1
// and 5 that no edge names.
TEST(NodeEdgeIndexClass, FreshAndClearedIndexAnswerOutOfRange) {
    NodeEdgeIndex index(false);
    for (int pass = 0; pass < 2; ++pass) {
        for (int node : {-1, 0, 1, 5}) {
            for (bool forward : {true, false}) {
                for (bool directed : {true, false}) {
                    expect_range(index.get_edge_range(node, forward, directed), 0, 0);
                    expect_range(index.get_timestamp_group_range(node, 0, forward, directed), 0, 0);
                    EXPECT_EQ(index.get_timestamp_group_count(node, forward, directed), 0u);
                }
            }
        }
        EXPECT_EQ(index.get_memory_used(), 0u);
        // Clearing an index that holds nothing is allowed; the second pass checks that the cleared
        // state answers like the fresh one.
        index.clear();
    }
}

TEST(NodeEdgeIndexClass, DirectedRebuildLookups) {
    const SmallEdgeStore edges;
    NodeEdgeIndex index(false);
    index.rebuild(&edges.record, true);

    // Outbound slots are ordered by source, so node 0 owns slots 0 and 1; both edges are at 5,
    // giving one group that spans both.
    expect_range(index.get_edge_range(0, true, true), 0, 2);
    EXPECT_EQ(index.get_timestamp_group_count(0, true, true), 1u);
    expect_range(index.get_timestamp_group_range(0, 0, true, true), 0, 2);

    // Inbound slots are ordered by target: node 1 gets slot 0 (0 -> 1), and node 2 gets slots 1 (t
    // = 5) and 2 (t = 7), one group each. Asking for group 2, one past the count, gives (0, 0).
    expect_range(index.get_edge_range(2, false, true), 1, 3);  // inbound side
    EXPECT_EQ(index.get_timestamp_group_count(2, false, true), 2u);
    expect_range(index.get_timestamp_group_range(2, 0, false, true), 1, 2);
    expect_range(index.get_timestamp_group_range(2, 1, false, true), 2, 3);
    expect_range(index.get_timestamp_group_range(2, 2, false, true), 0, 0);

    // An empty list for a known node sits at the end of the offsets, (3, 3), rather than at (0,
    // 0), which is kept for unknown nodes.
    expect_range(index.get_edge_range(2, true, true), 3, 3);  // no outbound edges
    EXPECT_EQ(index.get_timestamp_group_count(2, true, true), 0u);
    expect_range(index.get_timestamp_group_range(2, 0, true, true), 0, 0);

    // Node 3 is one past the largest node and -1 is negative; both give (0, 0) on either side.
    for (int node : {3, -1}) {
        expect_range(index.get_edge_range(node, true, true), 0, 0);
        expect_range(index.get_edge_range(node, false, true), 0, 0);
        EXPECT_EQ(index.get_timestamp_group_count(node, false, true), 0u);
    }
    // 3 outbound + 3 inbound offsets, 3 + 3 sorted slots, 3 + 3 group prefixes, 2 + 3 groups,
    // and one timestamp per group of each side (2 + 3).
    EXPECT_EQ(index.get_memory_used(), 8u * (4 + 4 + 3 + 3 + 4 + 4 + 2 + 3 + 2 + 3));

    // clear() frees every array, so lookups go back to the out-of-range answer and the memory
    // count returns to 0.
    index.clear();
    expect_range(index.get_edge_range(0, true, true), 0, 0);
    EXPECT_EQ(index.get_memory_used(), 0u);
}

TEST(NodeEdgeIndexClass, UndirectedRebuildListsEveryEdgeUnderBothEndpoints) {
    const SmallEdgeStore edges;
    NodeEdgeIndex index(false);
    index.rebuild(&edges.record, false);
    // Undirected, each edge appears under both endpoints, giving 6 slots. Node 0 has two edges at
    // 5 (one group). Nodes 1 and 2 each have one edge at 5 and one at 7 (two groups). The lists
    // start at 0, 2 and 4.
    const std::vector<std::vector<size_t>> per_node = {{2, 1}, {2, 2}, {2, 2}};  // slots, groups
    size_t slot = 0;
    for (int node = 0; node < 3; ++node) {
        // When undirected, the forward flag is ignored and both values read the same list.
        for (bool forward : {true, false}) {  // one side for both directions
            expect_range(index.get_edge_range(node, forward, false), slot, slot + per_node[node][0]);
            EXPECT_EQ(index.get_timestamp_group_count(node, forward, false), per_node[node][1]);
        }
        slot += per_node[node][0];
    }
    // Node 2 has the edge at 5 and then the edge at 7.
    expect_range(index.get_timestamp_group_range(2, 0, true, false), 4, 5);
    // Node 2's group 1 is slot 5 whether forward is true or false.
    expect_range(index.get_timestamp_group_range(2, 1, false, false), 5, 6);
}

TEST(NodeEdgeIndexClass, WeightsRestartAtEveryNode) {
    const SmallEdgeStore edges;
    NodeEdgeIndex index(false);
    index.rebuild(&edges.record, true);
    const size_t before = index.get_memory_used();
    // The added arrays are sized by group count per side. Outbound has one group each for nodes 0
    // and 1. Inbound has one for node 1 and two for node 2.
    index.update_temporal_weights(&edges.record, -1.0);
    const NodeEdgeIndexStore* record = index.get_store();
    ASSERT_EQ(record->outbound_forward_cumulative_weights_exponential_size, 2u);  // groups of nodes 0, 1
    ASSERT_EQ(record->outbound_backward_cumulative_weights_exponential_size, 2u);
    ASSERT_EQ(record->inbound_backward_cumulative_weights_exponential_size, 3u);  // nodes 1, 2, 2
    // Seven new entries of 8 bytes each add 56 bytes to the earlier total.
    EXPECT_EQ(index.get_memory_used(), before + 8u * (2 + 2 + 3));
    // The arrays hold logs of the running sums, each in units of its own group's weight.
    // Single-group nodes hold their own weight alone (log 1 = 0) on every array; node 2's
    // inbound groups (t = 5, 7) start afresh at its first group.
    for (size_t g = 0; g < 2; ++g) {
        EXPECT_NEAR(record->outbound_forward_cumulative_weights_exponential[g], 0.0, 1e-12);
        EXPECT_NEAR(record->outbound_backward_cumulative_weights_exponential[g], 0.0, 1e-12);
    }
    EXPECT_NEAR(record->inbound_backward_cumulative_weights_exponential[0], 0.0, 1e-12);
    // Node 2's first inbound group begins a new running sum, so its value is exactly zero, not
    // merely near it.
    EXPECT_EQ(record->inbound_backward_cumulative_weights_exponential[1], 0.0);
    // the earlier group weighs e^-2 of the later one: the later one's sum is 1 + e^-2
    EXPECT_NEAR(record->inbound_backward_cumulative_weights_exponential[2], std::log1p(std::exp(-2.0)), 1e-12);
}

TEST(NodeEdgeIndexClass, MissingOrMismatchedEdgeStoreIsRejected) {
    NodeEdgeIndex index(false);
    // A null edge store is rejected with invalid_argument before anything is allocated.
    EXPECT_THROW(index.rebuild(nullptr, true), std::invalid_argument);
    EXPECT_THROW(index.update_temporal_weights(nullptr, 1.0), std::invalid_argument);
    // A record built with the flag set to true is also rejected by a host index. This check runs
    // even in builds without CUDA.
    const EdgeDataStore device_side(true);  // a record only; it holds no arrays
    EXPECT_THROW(index.rebuild(&device_side, true), std::invalid_argument);
    EXPECT_THROW(index.update_temporal_weights(&device_side, 1.0), std::invalid_argument);
    // Rejected calls leave the index holding nothing.
    EXPECT_EQ(index.get_memory_used(), 0u);
}

TEST(NodeEdgeIndexClass, GetStoreAndOwnership) {
    NodeEdgeIndexStore record(false);
    const SmallEdgeStore edges;
    {
        // An index built from a pointer uses that record without taking ownership of it.
        NodeEdgeIndex wrapper(&record);
        EXPECT_EQ(wrapper.get_store(), &record);
        NodeEdgeIndex owner(false);
        EXPECT_NE(owner.get_store(), nullptr);

        NodeEdgeIndex shared(false);
        // Copy-assigning from a wrapping index shares the same record, so a rebuild through shared
        // is visible through wrapper: node 2 has two inbound groups.
        shared = wrapper;  // a wrapping source is shared
        EXPECT_EQ(shared.get_store(), &record);
        shared.rebuild(&edges.record, true);
        EXPECT_EQ(wrapper.get_timestamp_group_count(2, false, true), 2u);

        NodeEdgeIndex fresh(false);
        owner.rebuild(&edges.record, true);
        // Copy-assigning from an owning index does not copy the data. The target gets a new empty
        // host record, and the source keeps its groups.
        fresh = owner;  // an owning source gives a new empty index
        EXPECT_NE(fresh.get_store(), owner.get_store());
        EXPECT_EQ(fresh.get_store()->use_gpu, false);
        EXPECT_EQ(fresh.get_memory_used(), 0u);
        EXPECT_EQ(owner.get_timestamp_group_count(0, true, true), 1u);

        NodeEdgeIndexStore* const before = fresh.get_store();
        // Self-assignment keeps the same record pointer.
        fresh = fresh;
        EXPECT_EQ(fresh.get_store(), before);
    }
    // The wrappers are gone; the record is intact.
    EXPECT_EQ(record.node_group_inbound_offsets_size, 4u);
    // Wrapping a null record throws instead of creating an index with nothing behind it.
    EXPECT_THROW(NodeEdgeIndex(static_cast<NodeEdgeIndexStore*>(nullptr)), std::invalid_argument);
}

TEST(NodeEdgeIndexClass, MovesHandTheRecordOverOnce) {
    const SmallEdgeStore edges;
    auto source = std::make_unique<NodeEdgeIndex>(false);
    source->rebuild(&edges.record, false);
    NodeEdgeIndexStore* const record = source->get_store();
    // The move takes the record pointer. The source is left with a null store, and its lookups
    // throw runtime_error.
    NodeEdgeIndex moved(std::move(*source));
    EXPECT_EQ(moved.get_store(), record);
    EXPECT_EQ(source->get_store(), nullptr);
    EXPECT_THROW(source->get_edge_range(0, true, false), std::runtime_error);
    // Destroying the moved-from source must leave the record usable, as the next lookup checks.
    source.reset();
    expect_range(moved.get_edge_range(0, true, false), 0, 2);

    NodeEdgeIndex other(false);
    // Move assignment replaces the target's data with the empty record of other.
    moved = std::move(other);
    EXPECT_EQ(moved.get_memory_used(), 0u);
}

TEST(NodeEdgeIndexClass, GpuRecordsOnTheGpuPathOrRefused) {
#if CORVANE_CUDA_ENABLED
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    EdgeDataStore gpu_edges(true);
    {
        EdgeData data(&gpu_edges);
        data.add_edges({0, 0, 1}, {1, 2, 2}, {5, 5, 7});
        data.update_timestamp_groups();
    }
    const SmallEdgeStore cpu_edges;
    for (bool directed : {true, false}) {
        NodeEdgeIndex cpu(false);
        NodeEdgeIndex gpu(true);
        // A GPU index that has not been rebuilt answers 0 groups, like a fresh host index.
        EXPECT_EQ(gpu.get_timestamp_group_count(0, true, directed), 0u);
        cpu.rebuild(&cpu_edges.record, directed);
        gpu.rebuild(&gpu_edges, directed);
        // Nodes -1 and 3 cover both out-of-range cases, and g = 2 covers a group past every count.
        for (int node = -1; node <= 3; ++node) {
            for (bool forward : {true, false}) {
                const SizeRange c = cpu.get_edge_range(node, forward, directed);
                expect_range(gpu.get_edge_range(node, forward, directed), c.from, c.to);
                EXPECT_EQ(gpu.get_timestamp_group_count(node, forward, directed),
                          cpu.get_timestamp_group_count(node, forward, directed));
                for (size_t g = 0; g < 3; ++g) {
                    const SizeRange cg = cpu.get_timestamp_group_range(node, g, forward, directed);
                    expect_range(gpu.get_timestamp_group_range(node, g, forward, directed), cg.from, cg.to);
                }
            }
        }
        // Both paths must report the same byte count for the same edges.
        EXPECT_EQ(gpu.get_memory_used(), cpu.get_memory_used());
        gpu.clear();
        EXPECT_EQ(gpu.get_memory_used(), 0u);
    }
#else
    // Builds without CUDA only check that asking for a GPU index is refused. The next line
    // references has_cuda_device so its using-declaration stays used.
    expect_no_cuda_refusal("a GPU NodeEdgeIndex", [] { NodeEdgeIndex gpu(true); });
    (void)has_cuda_device;
#endif
}
