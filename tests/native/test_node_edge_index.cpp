// Node-edge index: lookups on fresh and built records, the CPU rebuild on small
// golden graphs and against a serial reference at several thread counts,
// clear / second rebuild / empty stores, refusal of bad input (old index kept),
// and the record operations (memory, non-owning copies, device copy).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/backend.h"
#include "index_test_helpers.h"
#include "stores/node_edge_index/node_edge_index.h"
#include "test_support.h"

#if CORVANE_CUDA_ENABLED
#include <cuda_runtime.h>
#endif

using index_test::make_edge_store;
using test_support::expect_no_cuda_refusal;
using test_support::expect_range;
using test_support::has_cuda_device;
using test_support::SparseHostArray;
using test_support::ThreadCount;
using test_support::to_vector;
using V = std::vector<size_t>;

namespace {

/// Every array of one side equals the serial reference.
void expect_side_matches(const NodeEdgeIndexStore& idx, const index_test::SideReference& ref, bool inbound) {
    // One side is four arrays: per-node slot offsets, slot-to-edge indices, per-node prefix of
    // group counts, and the first slot of each group. The inbound arrays are checked only when
    // `inbound` is set.
    if (inbound) {
        EXPECT_EQ(to_vector(idx.node_group_inbound_offsets, idx.node_group_inbound_offsets_size), ref.node_offsets);
        EXPECT_EQ(to_vector(idx.node_ts_sorted_inbound_indices, idx.node_ts_sorted_inbound_indices_size), ref.slots);
        EXPECT_EQ(to_vector(idx.count_ts_group_per_node_inbound, idx.count_ts_group_per_node_inbound_size),
                  ref.group_prefix);
        EXPECT_EQ(to_vector(idx.node_ts_group_inbound_offsets, idx.node_ts_group_inbound_offsets_size),
                  ref.group_offsets);
    } else {
        EXPECT_EQ(to_vector(idx.node_group_outbound_offsets, idx.node_group_outbound_offsets_size), ref.node_offsets);
        EXPECT_EQ(to_vector(idx.node_ts_sorted_outbound_indices, idx.node_ts_sorted_outbound_indices_size), ref.slots);
        EXPECT_EQ(to_vector(idx.count_ts_group_per_node_outbound, idx.count_ts_group_per_node_outbound_size),
                  ref.group_prefix);
        EXPECT_EQ(to_vector(idx.node_ts_group_outbound_offsets, idx.node_ts_group_outbound_offsets_size),
                  ref.group_offsets);
    }
}

/// Timestamp of each reference group: that of the edge in the group's first slot.
std::vector<int64_t> reference_group_times(const index_test::SideReference& ref, const std::vector<Edge>& edges) {
    std::vector<int64_t> times;
    // group_offsets gives each group's first slot and slots maps a slot to an edge index, so the
    // group's time is read through both.
    for (size_t first_slot : ref.group_offsets) times.push_back(edges[ref.slots[first_slot]].timestamp);
    return times;
}

// The outbound side is always checked, with its group timestamps. The inbound side is checked only
// for directed graphs, because an undirected rebuild lists both ends of each edge under outbound.
void expect_matches_reference(const NodeEdgeIndexStore& idx, const std::vector<Edge>& edges, size_t num_nodes,
                              bool is_directed) {
    const auto outbound = index_test::reference_side(edges, num_nodes, is_directed, false);
    expect_side_matches(idx, outbound, false);
    EXPECT_EQ(to_vector(idx.node_ts_group_outbound_timestamps, idx.node_ts_group_outbound_timestamps_size),
              reference_group_times(outbound, edges));
    if (is_directed) {
        const auto inbound = index_test::reference_side(edges, num_nodes, true, true);
        expect_side_matches(idx, inbound, true);
        EXPECT_EQ(to_vector(idx.node_ts_group_inbound_timestamps, idx.node_ts_group_inbound_timestamps_size),
                  reference_group_times(inbound, edges));
    }
}

}  // namespace

// Before any rebuild every array is empty, so every lookup returns the empty range 0..0 and a
// group count of 0, even for node -1 and either direction, and the record reports no memory used.
TEST(NodeEdgeIndexRecord, FreshRecordAnswersEmpty) {
    NodeEdgeIndexStore idx(false);
    for (int node : {0, 1, -1}) {
        for (bool forward : {true, false}) {
            for (bool directed : {true, false}) {
                expect_range(node_edge_index::get_edge_range(&idx, node, forward, directed), 0, 0);
                expect_range(node_edge_index::get_timestamp_group_range(&idx, node, 0, forward, directed), 0, 0);
                EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, node, forward, directed), 0u);
            }
        }
    }
    EXPECT_EQ(node_edge_index::get_memory_used(&idx), 0u);
}

// The lookups at the largest id, 2^31 - 1, read the per-node entries 2^31 - 1 and 2^31; no
// int holds the second index. The per-node arrays span 2^31 + 1 entries of address space
// that takes memory only where the test writes.
TEST(NodeEdgeIndexRecord, LargestNodeIdIsIndexedIn64Bits) {
    // Two arrays of 2^31 + 1 size_t entries reserve about 32 GiB of address space. Only entries
    // INT_MAX and 2^31 are written, so only those pages take memory.
    const size_t end = size_t{1} << 31;  // the node count, and the entry after the largest id
    SparseHostArray<size_t> offsets(end + 1);
    SparseHostArray<size_t> prefix(end + 1);
    if (!offsets.ok() || !prefix.ok()) {
        GTEST_SKIP() << "the system refuses 32 GiB of address space without memory behind it";
    }
    // The node's slots 5 and 6 form its groups 3 and 4 (one slot each) on either side.
    offsets[INT_MAX] = 5;
    offsets[end] = 7;
    prefix[INT_MAX] = 3;
    prefix[end] = 5;
    size_t group_offsets[] = {0, 1, 3, 5, 6};
    for (bool directed : {true, false}) {
        NodeEdgeIndexStore idx(false);
        // The arrays belong to the test (sparse arrays and a stack array), so the record must not
        // release them.
        idx.owns_data = false;
        // A backward lookup reads the inbound arrays when directed; undirected, both directions
        // read the outbound arrays, so the same data is placed on whichever side will be read.
        const bool inbound = directed;  // the side a backward walk reads
        (inbound ? idx.node_group_inbound_offsets : idx.node_group_outbound_offsets) = offsets.get();
        (inbound ? idx.node_group_inbound_offsets_size : idx.node_group_outbound_offsets_size) = end + 1;
        (inbound ? idx.count_ts_group_per_node_inbound : idx.count_ts_group_per_node_outbound) = prefix.get();
        (inbound ? idx.count_ts_group_per_node_inbound_size : idx.count_ts_group_per_node_outbound_size) = end + 1;
        (inbound ? idx.node_ts_group_inbound_offsets : idx.node_ts_group_outbound_offsets) = group_offsets;
        (inbound ? idx.node_ts_group_inbound_offsets_size : idx.node_ts_group_outbound_offsets_size) = 5;
        SCOPED_TRACE(directed ? "directed, inbound side" : "undirected");
        expect_range(node_edge_index::get_edge_range(&idx, INT_MAX, false, directed), 5, 7);
        EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, INT_MAX, false, directed), 2u);
        expect_range(node_edge_index::get_timestamp_group_range(&idx, INT_MAX, 0, false, directed), 5, 6);
        expect_range(node_edge_index::get_timestamp_group_range(&idx, INT_MAX, 1, false, directed), 6, 7);
        // Group index 2 is past the node's two groups, so the range is empty.
        expect_range(node_edge_index::get_timestamp_group_range(&idx, INT_MAX, 2, false, directed), 0, 0);
    }
}

// ---- Rebuild at several OpenMP team sizes -------------------------------------------------
class NodeEdgeIndexRebuild : public ::testing::TestWithParam<int> {
protected:
    // Each test runs with the team size given by the parameter: 1, 3 or 8.
    ThreadCount threads_{GetParam()};
};

TEST_P(NodeEdgeIndexRebuild, DirectedSingleEdge) {
    // Edge 2 -> 5 at t = 10. The per-node arrays have 7 entries (node count 6, plus one): outbound
    // counts step up after node 2, inbound counts after node 5.
    auto edges = make_edge_store({{2, 5, 10}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, edges.get(), true);
    EXPECT_EQ(to_vector(idx.node_group_outbound_offsets, idx.node_group_outbound_offsets_size),
              (V{0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(to_vector(idx.node_group_inbound_offsets, idx.node_group_inbound_offsets_size), (V{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(to_vector(idx.node_ts_group_outbound_offsets, idx.node_ts_group_outbound_offsets_size), (V{0}));
    EXPECT_EQ(to_vector(idx.node_ts_group_inbound_offsets, idx.node_ts_group_inbound_offsets_size), (V{0}));
    EXPECT_EQ(to_vector(idx.count_ts_group_per_node_outbound, idx.count_ts_group_per_node_outbound_size),
              (V{0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(to_vector(idx.count_ts_group_per_node_inbound, idx.count_ts_group_per_node_inbound_size),
              (V{0, 0, 0, 0, 0, 0, 1}));
    // Node N-1 = 5 is answered, N = 6 and -1 are not.
    expect_range(node_edge_index::get_edge_range(&idx, 5, false, true), 0, 1);
    expect_range(node_edge_index::get_edge_range(&idx, 6, false, true), 0, 0);
    expect_range(node_edge_index::get_edge_range(&idx, -1, true, true), 0, 0);
}

TEST_P(NodeEdgeIndexRebuild, UndirectedSelfLoopListedTwiceAdjacently) {
    // Undirected, each edge is listed under both ends, so 3 edges give 6 slots. Node 1 holds slots
    // 1..4: edge 0 (t 1), edge 1 (t 1), and self-loop 2 twice (t 2), which gives groups [1, 3) and
    // [3, 5). Node 0 has slot 0 and node 2 has slot 5.
    auto edges = make_edge_store({{0, 1, 1}, {1, 2, 1}, {1, 1, 2}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, edges.get(), false);
    EXPECT_EQ(idx.node_ts_sorted_outbound_indices_size, 6u);
    expect_range(node_edge_index::get_edge_range(&idx, 1, true, false), 1, 5);
    EXPECT_EQ(to_vector(idx.node_ts_sorted_outbound_indices, 6), (V{0, 0, 1, 2, 2, 1}));
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 1, true, false), 2u);
    expect_range(node_edge_index::get_timestamp_group_range(&idx, 1, 0, true, false), 1, 3);
    expect_range(node_edge_index::get_timestamp_group_range(&idx, 1, 1, true, false), 3, 5);
    // One timestamp per group: node 0 {1}, node 1 {1, 2}, node 2 {1}.
    EXPECT_EQ(to_vector(idx.node_ts_group_outbound_timestamps, idx.node_ts_group_outbound_timestamps_size),
              (std::vector<int64_t>{1, 1, 2, 1}));
    // An undirected rebuild builds no inbound arrays: timestamps null, offsets of size 0, sorted
    // indices null.
    EXPECT_EQ(idx.node_ts_group_inbound_timestamps, nullptr);
    // Undirected: both directions read the outbound side.
    expect_range(node_edge_index::get_edge_range(&idx, 2, false, false), 5, 6);
    EXPECT_EQ(idx.node_group_inbound_offsets_size, 0u);
    EXPECT_EQ(idx.node_ts_sorted_inbound_indices, nullptr);
}

TEST_P(NodeEdgeIndexRebuild, DirectedLookupsOnBothSides) {
    // Node 0 sends edges 0 and 1 at t 5 and edge 2 at t 7, so its outbound groups are slots [0, 2)
    // and [2, 3). Group index 2 is out of range and gives an empty range.
    auto edges = make_edge_store({{0, 1, 5}, {0, 2, 5}, {0, 1, 7}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, edges.get(), true);
    expect_range(node_edge_index::get_edge_range(&idx, 0, true, true), 0, 3);
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 0, true, true), 2u);
    expect_range(node_edge_index::get_timestamp_group_range(&idx, 0, 0, true, true), 0, 2);
    expect_range(node_edge_index::get_timestamp_group_range(&idx, 0, 1, true, true), 2, 3);
    expect_range(node_edge_index::get_timestamp_group_range(&idx, 0, 2, true, true), 0, 0);
    // Outbound groups: node 0 at 5 and 7. Inbound groups: node 1 at 5 and 7, node 2 at 5.
    EXPECT_EQ(to_vector(idx.node_ts_group_outbound_timestamps, idx.node_ts_group_outbound_timestamps_size),
              (std::vector<int64_t>{5, 7}));
    EXPECT_EQ(to_vector(idx.node_ts_group_inbound_timestamps, idx.node_ts_group_inbound_timestamps_size),
              (std::vector<int64_t>{5, 7, 5}));

    // Node 0 receives no edges, so its inbound range is empty. Node 1 receives edges 0 and 2,
    // listed in edge-store order, and node 2 receives only edge 1.
    expect_range(node_edge_index::get_edge_range(&idx, 0, false, true), 0, 0);
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 0, false, true), 0u);
    const SizeRange node1 = node_edge_index::get_edge_range(&idx, 1, false, true);
    ASSERT_EQ(node1.to - node1.from, 2u);
    EXPECT_EQ(idx.node_ts_sorted_inbound_indices[node1.from], 0u);
    EXPECT_EQ(idx.node_ts_sorted_inbound_indices[node1.from + 1], 2u);
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 1, false, true), 2u);
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 2, false, true), 1u);

    // The pair's first member is the group-count prefix array. Only a backward directed lookup
    // gets the inbound one; the other three combinations get the outbound one.
    auto inbound = node_edge_index::get_timestamp_offset_vector(&idx, false, true);
    EXPECT_EQ(inbound.first, idx.count_ts_group_per_node_inbound);
    for (auto [forward, directed] : {std::pair{true, true}, {true, false}, {false, false}}) {
        EXPECT_EQ(node_edge_index::get_timestamp_offset_vector(&idx, forward, directed).first,
                  idx.count_ts_group_per_node_outbound);
    }
}

TEST_P(NodeEdgeIndexRebuild, GroupsSplitByNodeAndTimestamp) {
    // Nodes 0 and 1 share t=3 (separate groups); node 2 has three edges at t=4 (one group);
    // node 3 lies below N but has no edges.
    auto edges = make_edge_store({{0, 4, 3}, {1, 4, 3}, {2, 4, 4}, {2, 5, 4}, {2, 4, 4}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, edges.get(), true);
    EXPECT_EQ(idx.node_ts_group_outbound_offsets_size, 3u);
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 2, true, true), 1u);
    expect_range(node_edge_index::get_timestamp_group_range(&idx, 2, 0, true, true), 2, 5);
    expect_range(node_edge_index::get_edge_range(&idx, 3, true, true), 5, 5);
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 3, true, true), 0u);
    // Node 3 has no edges, so the prefix does not rise between entries 3 and 4 and its slot range
    // is empty at 5..5.
    EXPECT_EQ(idx.count_ts_group_per_node_outbound[3], idx.count_ts_group_per_node_outbound[4]);
    // Inbound node 4: t=3, t=3, t=4, t=4 from two source nodes -> two groups.
    EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, 4, false, true), 2u);
}

TEST_P(NodeEdgeIndexRebuild, EmptyEdgeStores) {
    // For N = 0 and N = 4 the per-node arrays are N + 1 zeros, and the per-slot and per-group
    // arrays stay null with size 0. Every lookup is empty, including node 4, which is not below N
    // = 4.
    for (size_t num_nodes : {size_t{0}, size_t{4}}) {
        SCOPED_TRACE("N = " + std::to_string(num_nodes));
        auto edges = make_edge_store({}, num_nodes);
        NodeEdgeIndexStore idx(false);
        node_edge_index::rebuild(&idx, edges.get(), true);
        const V zeros(num_nodes + 1, 0);
        EXPECT_EQ(to_vector(idx.node_group_outbound_offsets, idx.node_group_outbound_offsets_size), zeros);
        EXPECT_EQ(to_vector(idx.node_group_inbound_offsets, idx.node_group_inbound_offsets_size), zeros);
        EXPECT_EQ(to_vector(idx.count_ts_group_per_node_outbound, idx.count_ts_group_per_node_outbound_size), zeros);
        EXPECT_EQ(to_vector(idx.count_ts_group_per_node_inbound, idx.count_ts_group_per_node_inbound_size), zeros);
        EXPECT_EQ(idx.node_ts_sorted_outbound_indices_size, 0u);
        EXPECT_EQ(idx.node_ts_group_outbound_offsets_size, 0u);
        EXPECT_EQ(idx.node_ts_group_outbound_offsets, nullptr);
        EXPECT_EQ(idx.node_ts_group_inbound_offsets, nullptr);
        EXPECT_EQ(idx.node_ts_group_outbound_timestamps, nullptr);
        EXPECT_EQ(idx.node_ts_group_inbound_timestamps_size, 0u);
        for (int node : {0, 3, 4}) {
            expect_range(node_edge_index::get_edge_range(&idx, node, true, true), 0, 0);
            EXPECT_EQ(node_edge_index::get_timestamp_group_count(&idx, node, false, true), 0u);
        }
    }
}

// Random graphs with heavy timestamp ties and self-loops: every array equals the serial
// reference, which also checks that equal timestamps of a node keep edge-store order.
TEST_P(NodeEdgeIndexRebuild, MatchesSerialReference) {
    for (bool directed : {true, false}) {
        const unsigned seed = 20240611u + (directed ? 1u : 0u);
        // The seed is printed so that a failing graph can be rebuilt.
        std::cout << "seed " << seed << (directed ? " (directed)" : " (undirected)") << std::endl;
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> node(0, 299);
        std::uniform_int_distribution<int> step(0, 3);
        std::vector<Edge> edges;
        int64_t t = -50;
        for (int k = 0; k < 20000; ++k) {
            // Time rises by 1 on a quarter of the edges, so long runs of equal timestamps test
            // whether ties keep edge-store order. Every 97th edge is a self-loop.
            t += step(rng) == 0 ? 1 : 0;
            const int s = node(rng);
            edges.emplace_back(s, k % 97 == 0 ? s : node(rng), t);
        }
        // With a node count of 310, the per-node arrays must cover ids that no edge uses.
        auto store = make_edge_store(edges, 310);  // ids 300..309 have no edges
        NodeEdgeIndexStore idx(false);
        node_edge_index::rebuild(&idx, store.get(), directed);
        SCOPED_TRACE(directed ? "directed" : "undirected");
        expect_matches_reference(idx, edges, 310, directed);
    }
}

// Node ids spread over a million (the index splits them into many ranges of up to 64K
// ids) with one hub that holds a third of all edge ends, and runs of equal timestamps.
TEST_P(NodeEdgeIndexRebuild, SparseIdsAndAHubMatchSerialReference) {
    // A node count of 1.1 million spread over only 30000 edges leaves most ids empty.
    constexpr int kNodes = 1100000;
    constexpr int kHub = 777777;
    for (bool directed : {true, false}) {
        const unsigned seed = 20240613u + (directed ? 1u : 0u);
        std::cout << "seed " << seed << (directed ? " (directed)" : " (undirected)") << std::endl;
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> node(0, kNodes - 1);
        std::vector<Edge> edges;
        int64_t t = 0;
        for (int k = 0; k < 30000; ++k) {
            t += rng() % 3 == 0 ? 1 : 0;
            // Each end is the hub with probability 1/3, so the hub's own slot range is much larger
            // than any other node's.
            const int s = rng() % 3 == 0 ? kHub : node(rng);
            const int d = rng() % 3 == 0 ? kHub : node(rng);
            edges.emplace_back(s, d, t);
        }
        auto store = make_edge_store(edges, kNodes);
        NodeEdgeIndexStore idx(false);
        node_edge_index::rebuild(&idx, store.get(), directed);
        SCOPED_TRACE(directed ? "directed" : "undirected");
        expect_matches_reference(idx, edges, kNodes, directed);
    }
}

// The separate steps (offsets, sorted indices with the node of every slot, groups) give
// the arrays of a whole rebuild.
TEST_P(NodeEdgeIndexRebuild, StepsGiveTheRebuildArrays) {
    // The seed is fixed and printed so that a failing graph can be rebuilt.
    std::mt19937 rng(20240614u);
    std::cout << "seed 20240614" << std::endl;
    std::vector<Edge> edges;
    int64_t t = 0;
    for (int k = 0; k < 20000; ++k) {
        t += rng() % 4 == 0 ? 1 : 0;
        const int s = static_cast<int>(rng() % 500);
        edges.emplace_back(s, k % 50 == 0 ? s : static_cast<int>(rng() % 500), t);
    }
    auto store = make_edge_store(edges);
    // The node count is taken from the edge store so that the steps size their arrays as the
    // rebuild does.
    const size_t num_nodes = store->active_node_ids_size;
    for (bool directed : {true, false}) {
        SCOPED_TRACE(directed ? "directed" : "undirected");
        NodeEdgeIndexStore whole(false);
        node_edge_index::rebuild(&whole, store.get(), directed);

        // The steps run in this order because each reads what the previous one wrote: the slot
        // offsets, then the sorted indices (which also fill the per-slot node keys), then the
        // groups built from those keys.
        NodeEdgeIndexStore steps(false);
        // Undirected, each edge fills a slot under both of its ends, so there are 2E outbound
        // slots. Inbound keys are needed only when the graph is directed.
        const size_t outbound_size = directed ? edges.size() : 2 * edges.size();
        node_edge_index::allocate_node_group_offsets(&steps, num_nodes, directed);
        node_edge_index::compute_node_group_offsets_std(&steps, store.get(), directed);
        node_edge_index::allocate_node_ts_sorted_indices(&steps, directed);
        std::vector<int> outbound_keys(outbound_size), inbound_keys(directed ? edges.size() : 0);
        node_edge_index::compute_node_ts_sorted_indices_std(&steps, store.get(), directed, outbound_size,
                                                            outbound_keys.data(), inbound_keys.data());
        node_edge_index::allocate_and_compute_node_ts_group_counts_and_offsets_std(
            &steps, store.get(), num_nodes, directed, outbound_keys.data(), inbound_keys.data());

        expect_matches_reference(steps, edges, num_nodes, directed);
        EXPECT_EQ(to_vector(steps.node_ts_sorted_outbound_indices, steps.node_ts_sorted_outbound_indices_size),
                  to_vector(whole.node_ts_sorted_outbound_indices, whole.node_ts_sorted_outbound_indices_size));
        EXPECT_EQ(to_vector(steps.node_ts_group_outbound_timestamps, steps.node_ts_group_outbound_timestamps_size),
                  to_vector(whole.node_ts_group_outbound_timestamps, whole.node_ts_group_outbound_timestamps_size));
        // Each key is the node whose slot range holds the slot.
        for (size_t v = 0; v < num_nodes; ++v) {
            // The key of every slot in node v's range must be v, so a key can stand in for the
            // node offsets when the groups are computed.
            for (size_t i = steps.node_group_outbound_offsets[v]; i < steps.node_group_outbound_offsets[v + 1]; ++i) {
                ASSERT_EQ(outbound_keys[i], static_cast<int>(v)) << "outbound slot " << i;
            }
            if (!directed) continue;
            for (size_t i = steps.node_group_inbound_offsets[v]; i < steps.node_group_inbound_offsets[v + 1]; ++i) {
                ASSERT_EQ(inbound_keys[i], static_cast<int>(v)) << "inbound slot " << i;
            }
        }
    }
}

// The instances are named t1, t3 and t8 after their team size.
INSTANTIATE_TEST_SUITE_P(Threads, NodeEdgeIndexRebuild, ::testing::Values(1, 3, 8),
                         [](const auto& info) { return "t" + std::to_string(info.param); });

// ---- Lifecycle ---------------------------------------------------------------------------
TEST(NodeEdgeIndexLifecycle, ClearThenRebuild) {
    std::vector<Edge> list = {{0, 1, 5}, {0, 2, 5}, {0, 1, 7}};
    auto edges = make_edge_store(list);
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, edges.get(), true);
    // clear releases every array and leaves the lookups empty. It keeps use_gpu false and
    // owns_data true, so the same record can be rebuilt and must then match the reference again.
    node_edge_index::clear(&idx);
    EXPECT_EQ(node_edge_index::get_memory_used(&idx), 0u);
    EXPECT_EQ(idx.node_group_outbound_offsets, nullptr);
    EXPECT_EQ(idx.node_ts_sorted_inbound_indices, nullptr);
    EXPECT_EQ(idx.count_ts_group_per_node_inbound, nullptr);
    EXPECT_EQ(idx.node_ts_group_outbound_timestamps, nullptr);
    EXPECT_EQ(idx.node_ts_group_inbound_timestamps, nullptr);
    EXPECT_EQ(idx.node_ts_group_outbound_timestamps_size + idx.node_ts_group_inbound_timestamps_size, 0u);
    expect_range(node_edge_index::get_edge_range(&idx, 0, true, true), 0, 0);
    EXPECT_FALSE(idx.use_gpu);
    EXPECT_TRUE(idx.owns_data);
    node_edge_index::rebuild(&idx, edges.get(), true);
    expect_matches_reference(idx, list, 3, true);
}

TEST(NodeEdgeIndexLifecycle, SecondRebuildReplacesAndShrinks) {
    // The largest id, 9, gives 11 per-node entries; after rebuilding from the smaller store
    // (largest id 3) every per-node array must shrink to 5.
    auto big = make_edge_store({{0, 9, 1}, {3, 4, 2}, {9, 2, 3}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, big.get(), true);
    ASSERT_EQ(idx.node_group_outbound_offsets_size, 11u);
    std::vector<Edge> small_list = {{3, 1, 4}, {1, 3, 4}, {2, 3, 6}};
    auto small = make_edge_store(small_list);
    node_edge_index::rebuild(&idx, small.get(), true);
    EXPECT_EQ(idx.node_group_outbound_offsets_size, 5u);
    EXPECT_EQ(idx.count_ts_group_per_node_outbound_size, 5u);
    EXPECT_EQ(idx.count_ts_group_per_node_inbound_size, 5u);
    expect_matches_reference(idx, small_list, 4, true);
    // Four arrays of N + 1 = 5, two of E = 3 slots, and per side two arrays of one entry per
    // group (group offsets and group timestamps; 3 groups each side): 8 * (20 + 6 + 2 * (3 + 3)).
    EXPECT_EQ(idx.node_ts_group_outbound_offsets_size, 3u);
    EXPECT_EQ(idx.node_ts_group_inbound_offsets_size, 3u);
    EXPECT_EQ(node_edge_index::get_memory_used(&idx), 304u);
}

TEST(NodeEdgeIndexLifecycle, RebuildKeepsWeightsAndUndirectedInbound) {
    auto edges = make_edge_store({{0, 1, 5}, {1, 2, 6}});
    NodeEdgeIndexStore idx(false);
    // The cumulative weights are set up by hand before the rebuild.
    allocate_memory(&idx.outbound_forward_cumulative_weights_exponential, 2, false);
    idx.outbound_forward_cumulative_weights_exponential_size = 2;
    idx.outbound_forward_cumulative_weights_exponential[0] = 0.25;
    double* weights = idx.outbound_forward_cumulative_weights_exponential;
    // The rebuild must leave the weight array alone: same pointer, same size, same first value.
    node_edge_index::rebuild(&idx, edges.get(), false);
    EXPECT_EQ(idx.outbound_forward_cumulative_weights_exponential, weights);
    EXPECT_EQ(idx.outbound_forward_cumulative_weights_exponential_size, 2u);
    EXPECT_EQ(weights[0], 0.25);
    // Undirected, the rebuild builds no inbound side at all.
    EXPECT_EQ(idx.node_group_inbound_offsets_size, 0u);
    EXPECT_EQ(idx.node_ts_group_inbound_offsets_size, 0u);
}

TEST(NodeEdgeIndexLifecycle, RefusesBadEdgeStoresAndKeepsTheIndex) {
    std::vector<Edge> good_list = {{0, 1, 5}, {1, 2, 6}};
    auto good = make_edge_store(good_list);
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, good.get(), true);

    // The four stores each break one input rule: a target beyond the node count, a negative
    // source, a timestamp that goes down (4 after 5), and a store flagged as GPU. Each must throw
    // std::invalid_argument, and the earlier index must still match its reference.
    auto out_of_range = make_edge_store({{0, 1, 5}, {1, 2, 6}});
    out_of_range->targets[1] = 7;  // beyond the 3 node flags
    auto negative = make_edge_store({{0, 1, 5}, {1, 2, 6}});
    negative->sources[0] = -1;
    auto unordered = make_edge_store({{0, 1, 5}, {1, 2, 6}});
    unordered->timestamps[1] = 4;
    auto on_gpu = make_edge_store({{0, 1, 5}});
    on_gpu->use_gpu = true;
    for (EdgeDataStore* bad : {out_of_range.get(), negative.get(), unordered.get(), on_gpu.get()}) {
        EXPECT_THROW(node_edge_index::rebuild(&idx, bad, true), std::invalid_argument);
        expect_matches_reference(idx, good_list, 3, true);
    }
    // The flag is reset so that the store's own cleanup treats its arrays as host memory.
    on_gpu->use_gpu = false;  // its arrays are host memory
}

TEST(NodeEdgeIndexLifecycle, NonOwningCopyReleasesNothing) {
    std::vector<Edge> list = {{0, 1, 5}, {1, 2, 6}};
    auto edges = make_edge_store(list);
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, edges.get(), true);
    {
        // The copy shares the arrays. With owns_data false its destruction at the end of the block
        // must release none of them, which is why the original still matches afterwards.
        NodeEdgeIndexStore view = idx;
        view.owns_data = false;
    }
    expect_matches_reference(idx, list, 3, true);
}

// ---- Device paths ------------------------------------------------------------------------
TEST(NodeEdgeIndexDevice, GpuRequestsWithoutCudaAreRefused) {
#if CORVANE_CUDA_ENABLED
    GTEST_SKIP() << "CUDA build: the refusal applies to CPU-only builds";
#else
    // In a CPU-only build, a GPU rebuild, a device copy and a weight update routed to the GPU form
    // by dispatch(true, ...) are all refused.
    EdgeDataStore edges(true);
    NodeEdgeIndexStore idx(true);
    expect_no_cuda_refusal("the rebuild of a GPU index", [&] { node_edge_index::rebuild(&idx, &edges, true); });
    EXPECT_THROW(node_edge_index::copy_to_device(&idx), std::runtime_error);
    EXPECT_THROW(dispatch(
                     true, [&] { node_edge_index::update_temporal_weights_std(&idx, &edges, -1.0); },
                     CORVANE_GPU_FORM(node_edge_index::update_temporal_weights_cuda(&idx, &edges, -1.0))),
                 std::runtime_error);
#endif
}

TEST(NodeEdgeIndexDevice, CopyOfHostIndexOwnsDeviceArrays) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
#if CORVANE_CUDA_ENABLED
    auto edges = make_edge_store({{0, 1, 5}, {1, 2, 6}});
    NodeEdgeIndexStore idx(false);
    node_edge_index::rebuild(&idx, edges.get(), true);
    // The result is a device pointer to a record. Reading its bytes back shows use_gpu and
    // owns_data set, and array pointers that differ from the host's while holding the same values.
    NodeEdgeIndexStore* d_copy = node_edge_index::copy_to_device(&idx);
    NodeEdgeIndexStore back(false);
    ASSERT_EQ(cudaMemcpy(&back, d_copy, sizeof(NodeEdgeIndexStore), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(back.use_gpu);
    EXPECT_TRUE(back.owns_data);
    EXPECT_EQ(back.node_ts_sorted_outbound_indices_size, 2u);
    EXPECT_NE(back.node_ts_sorted_outbound_indices, idx.node_ts_sorted_outbound_indices);
    std::vector<size_t> slots(2);
    ASSERT_EQ(
        cudaMemcpy(slots.data(), back.node_ts_sorted_outbound_indices, 2 * sizeof(size_t), cudaMemcpyDeviceToHost),
        cudaSuccess);
    EXPECT_EQ(slots, to_vector(idx.node_ts_sorted_outbound_indices, 2));
    // Inbound groups are node 1 at 5 and node 2 at 6.
    ASSERT_EQ(back.node_ts_group_inbound_timestamps_size, 2u);
    std::vector<int64_t> times(2);
    ASSERT_EQ(
        cudaMemcpy(times.data(), back.node_ts_group_inbound_timestamps, 2 * sizeof(int64_t), cudaMemcpyDeviceToHost),
        cudaSuccess);
    EXPECT_EQ(times, (std::vector<int64_t>{5, 6}));
    // `back` (owns_data set, use_gpu set) releases the device arrays of the copy.
    cudaFree(d_copy);
#endif
}

TEST(NodeEdgeIndexDevice, GpuRebuildRefusesBadEdgesBeforeChangingTheIndex) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    EdgeDataStore edges(true);
    edges.active_node_ids_size = 2;
    // The edge arrays of unequal length must be refused before anything is allocated, which is why
    // the offsets are still null after the throw.
    edges.sources_size = 1;  // the three edge arrays differ in length
    NodeEdgeIndexStore idx(true);
    EXPECT_THROW(node_edge_index::rebuild(&idx, &edges, true), std::invalid_argument);
    EXPECT_EQ(idx.node_group_outbound_offsets, nullptr);
    // With no edges over two ids, the rebuild makes 3 zero node offsets and no inbound slots.
    edges.sources_size = 0;
    node_edge_index::rebuild(&idx, &edges, true);  // no edges over two node ids
    EXPECT_EQ(idx.node_group_outbound_offsets_size, 3u);
    EXPECT_EQ(idx.node_ts_sorted_inbound_indices_size, 0u);
}
