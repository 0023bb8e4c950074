// TemporalGraph object: ingestion, counts, merge and window steps, edge queries
// with given and with drawn numbers, weights, ownership.
//
// Queries that draw their own numbers read the host source; its seeds come from
// a fixed sequence in those tests (test_support::FixedSeedSource), which compare
// frequencies with the exact probabilities within 4 standard errors,
// sigma = sqrt(p(1-p)/n).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/error_handlers.h"
#include "proxies/EdgeData.h"
#include "proxies/TemporalGraph.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "test_support.h"

#if CORVANE_CUDA_ENABLED
#include <cuda_runtime_api.h>
#endif

using test_support::expect_no_cuda_refusal;
using test_support::has_cuda_device;

namespace {

// Draws per drawn-numbers case. With n = 2000 the four-sigma band for p = 1/6 is 4 *
// sqrt((1/6)(5/6)/2000), about 0.033, and for p = 0.5 it is about 0.045.
constexpr int kDraws = 2000;

using EdgeKey = std::tuple<int, int, int64_t>;

// Edges are compared by source, target and timestamp only. As a tuple the key orders
// lexicographically, which lets it index the std::map hit counters below.
EdgeKey key_of(const Edge& e) { return EdgeKey{e.source, e.target, e.timestamp}; }

// The graph's empty result has all three fields set to -1. An edge with only some fields at -1 is
// not treated as empty.
bool is_no_edge(const Edge& e) { return e.source == -1 && e.target == -1 && e.timestamp == -1; }

// Order matters: the same edges in a different order compare unequal, so callers can check the
// time-sorted order that get_edges returns.
bool same_edges(const std::vector<Edge>& a, const std::vector<Edge>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (key_of(a[i]) != key_of(b[i])) return false;
    }
    return true;
}

/// A returned edge must be one of the graph's stored edges and lie strictly on the asked side of timestamp.
::testing::AssertionResult is_valid_pick(const std::vector<Edge>& graph_edges, const Edge& e, int64_t timestamp,
                                         bool forward) {
    bool stored = false;
    // Linear scan by key. The graphs here hold at most seven edges, so no index is needed.
    for (const Edge& s : graph_edges) stored = stored || key_of(s) == key_of(e);
    if (!stored) {
        return ::testing::AssertionFailure()
               << "edge (" << e.source << ", " << e.target << ", " << e.timestamp << ") is not in the graph";
    }
    // A timestamp of -1 means no bound. Otherwise forward needs a strictly later edge and backward
    // a strictly earlier one, so with bound 10 an edge at 10 fails in both directions.
    if (timestamp != -1 && (forward ? e.timestamp <= timestamp : e.timestamp >= timestamp)) {
        return ::testing::AssertionFailure()
               << "edge at " << e.timestamp << " breaks the bound " << (forward ? "> " : "< ") << timestamp;
    }
    return ::testing::AssertionSuccess();
}

/// Positions 0..5: (0,1,10) (1,2,10) (2,3,20) (3,4,30) (4,0,30) (0,3,30); one batch per edge,
/// so that equal timestamps keep this order (older batches first).
const std::vector<Edge> kSixEdges = {{0, 1, 10}, {1, 2, 10}, {2, 3, 20}, {3, 4, 30}, {4, 0, 30}, {0, 3, 30}};

void add_one_by_one(TemporalGraph& graph, const std::vector<Edge>& edges) {
    // Each edge goes in as its own one-element batch, through the parallel-list form of
    // add_multiple_edges.
    for (const Edge& e : edges) graph.add_multiple_edges({e.source}, {e.target}, {e.timestamp});
}

/// Node 0 sends at 10 (twice), 20 and 30 and receives at 15 and 25; nodes 5 and 6 are inactive ids.
const std::vector<Edge> kStarEdges = {{0, 1, 10}, {0, 2, 10}, {0, 3, 20}, {0, 4, 30},
                                      {1, 0, 15}, {2, 0, 25}, {7, 8, 40}};

}  // namespace

// A fresh directed graph: every count is zero, get_latest_timestamp reports 0, and each edge query
// returns the empty edge, whether it uses given numbers, drawn numbers or a node.
TEST(TemporalGraphClass, NewObjectIsEmpty) {
    const TemporalGraph graph(true);
    EXPECT_EQ(graph.get_total_edges(), 0u);
    EXPECT_EQ(graph.get_latest_timestamp(), 0);
    EXPECT_TRUE(graph.get_node_ids().empty());
    EXPECT_TRUE(graph.get_edges().empty());
    EXPECT_EQ(graph.get_memory_used(), 0u);
    EXPECT_EQ(graph.count_timestamps_less_than(100), 0u);
    // A negative bound on node 0 still counts nothing, since the graph holds no groups at all.
    EXPECT_EQ(graph.count_node_timestamps_greater_than(0, -5), 0u);
    const double numbers[2] = {0.5, 0.5};
    EXPECT_TRUE(is_no_edge(graph.get_edge_at(Uniform, numbers, -1, true)));
    EXPECT_TRUE(is_no_edge(graph.get_edge_at(Last, -1, false)));
    EXPECT_TRUE(is_no_edge(graph.get_node_edge_at(0, Uniform, -1, true)));
}

// The parallel-list form and the Edge-vector form of add_multiple_edges get the same three edges
// in the same unsorted order, and both must end in identical state.
TEST(TemporalGraphClass, BothBatchFormsBuildTheSameGraph) {
    TemporalGraph lists(false);
    TemporalGraph edges(false);
    lists.add_multiple_edges({3, 0, 5}, {1, 2, 0}, {30, 10, 20});
    edges.add_multiple_edges(std::vector<Edge>{{3, 1, 30}, {0, 2, 10}, {5, 0, 20}});
    for (const TemporalGraph* graph : {&lists, &edges}) {
        // Input times 30, 10, 20 come back as 10, 20, 30, because stored edges are kept sorted by
        // timestamp.
        EXPECT_TRUE(same_edges(graph->get_edges(), {{0, 2, 10}, {5, 0, 20}, {3, 1, 30}}));
        // Node ids come back ascending and hold only ids that appear in some edge; 4 is absent
        // although 5 is present.
        EXPECT_EQ(graph->get_node_ids(), (std::vector<int>{0, 1, 2, 3, 5}));
        EXPECT_EQ(graph->get_total_edges(), 3u);
        EXPECT_EQ(graph->get_latest_timestamp(), 30);
    }
    // Memory is recorded here so the empty batches below can be shown to allocate nothing.
    const size_t memory = lists.get_memory_used();
    EXPECT_GT(memory, 0u);
    // Empty batches are accepted and leave the count, the latest timestamp and the memory as they
    // were.
    lists.add_multiple_edges({}, {}, {});
    edges.add_multiple_edges(std::vector<Edge>{});
    EXPECT_EQ(lists.get_total_edges(), 3u);
    EXPECT_EQ(edges.get_total_edges(), 3u);
    EXPECT_EQ(lists.get_latest_timestamp(), 30);
    EXPECT_EQ(lists.get_memory_used(), memory);
}

// A length mismatch between any two of the three lists is refused with std::runtime_error, and the
// refused batch adds nothing.
TEST(TemporalGraphClass, MismatchedListsAreRejected) {
    TemporalGraph graph(true);
    graph.add_multiple_edges({0}, {1}, {5});
    try {
        // Three sources against two targets. The exact message is checked here; the other
        // mismatches are checked only by exception type.
        graph.add_multiple_edges({0, 1, 2}, {1, 2}, {5, 6, 7});
        ADD_FAILURE() << "lists of different lengths were accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Vector sizes don't match for add_multiple_edges");
    }
    // A short timestamps list, then a long targets list.
    EXPECT_THROW(graph.add_multiple_edges({0, 1}, {1, 2}, {5}), std::runtime_error);
    EXPECT_THROW(graph.add_multiple_edges({0, 1}, {1, 2, 3}, {5, 6}), std::runtime_error);
    // The edge added before the refused calls is the only one left, and the latest timestamp stays
    // at 5.
    EXPECT_TRUE(same_edges(graph.get_edges(), {{0, 1, 5}}));
    EXPECT_EQ(graph.get_latest_timestamp(), 5);
}

// Counts are of distinct timestamps, not of edges: the times 20, 10, 30, 20 form the groups 10, 20
// and 30.
TEST(TemporalGraphClass, GraphWideCounts) {
    TemporalGraph graph(false);
    graph.add_multiple_edges({0, 1, 2, 3}, {1, 2, 3, 0}, {20, 10, 30, 20});
    EXPECT_EQ(graph.count_timestamps_less_than(20), 1u);
    // The groups 10 and 20 lie below 21, so the count is 2, although three edges lie below 21.
    EXPECT_EQ(graph.count_timestamps_less_than(21), 2u);
    // Both bounds are strict: the group at 20 is not counted as greater than 20, while a bound of
    // 9 leaves all three groups.
    EXPECT_EQ(graph.count_timestamps_greater_than(20), 1u);
    EXPECT_EQ(graph.count_timestamps_greater_than(9), 3u);
    EXPECT_EQ(graph.count_timestamps_greater_than(30), 0u);
}

// In a directed graph, count_node_timestamps_less_than counts a node's inbound groups and
// count_node_timestamps_greater_than counts its outbound groups. In an undirected graph, each edge
// counts for both of its endpoints.
TEST(TemporalGraphClass, NodeCountsFollowTheSidesOfAStep) {
    TemporalGraph directed(true);
    TemporalGraph undirected(false);
    for (TemporalGraph* graph : {&directed, &undirected}) graph->add_multiple_edges({1}, {2}, {5});
    EXPECT_EQ(directed.count_node_timestamps_less_than(1, 10), 0u);  // no inbound groups
    // Node 2 receives the edge at 5, so it has one inbound group before 10.
    EXPECT_EQ(directed.count_node_timestamps_less_than(2, 10), 1u);
    // Node 1 sends at 5, so it has one outbound group after 0; node 2 sends nothing.
    EXPECT_EQ(directed.count_node_timestamps_greater_than(1, 0), 1u);
    EXPECT_EQ(directed.count_node_timestamps_greater_than(2, 0), 0u);
    for (int node : {1, 2}) {
        EXPECT_EQ(undirected.count_node_timestamps_less_than(node, 10), 1u);
        EXPECT_EQ(undirected.count_node_timestamps_greater_than(node, 0), 1u);
        EXPECT_EQ(undirected.count_node_timestamps_less_than(node, 5), 0u);  // equal times count on neither side
        EXPECT_EQ(undirected.count_node_timestamps_greater_than(node, 5), 0u);
    }
    // Id 0 is in range but touches no edge, 3 and 100 lie above the largest id (2), and -1 is
    // negative; each gives 0 rather than an error.
    for (int node : {-1, 0, 3, 100}) {  // out of range or inactive
        EXPECT_EQ(directed.count_node_timestamps_less_than(node, 10), 0u);
        EXPECT_EQ(undirected.count_node_timestamps_greater_than(node, 0), 0u);
    }
}

// A TemporalGraphStore record is built directly and wrapped, so the test can append to its edge
// data and set its fields by hand, then run the merge and window steps one at a time.
TEST(TemporalGraphClass, MergeAndWindowStepsOnTheirOwn) {
    TemporalGraphStore record(true, false, 10, false, -1.0);
    TemporalGraph graph(&record);
    // Ten one-edge batches at times 11..20, all between nodes 1 and 2.
    for (int64_t t = 11; t <= 20; ++t) graph.add_multiple_edges({1}, {2}, {t});
    ASSERT_EQ(graph.get_total_edges(), 10u);  // cutoff 20 - 10 = 10 keeps 11..20

    // Unsorted tail appended behind the stored edges, then merged in time order.
    EdgeData tail(record.edge_data);
    // These go straight into the shared edge data: three edges at 25, 13 and 20 land unsorted at
    // positions 10..12, behind the ten stored ones.
    tail.add_edges({7, 3, 4}, {8, 3, 4}, {25, 13, 20});
    // The argument is where the unsorted tail starts. 14, which lies past the 13 edges now held,
    // is rejected with std::invalid_argument, while 10 is the true start.
    EXPECT_THROW(graph.sort_and_merge_edges(14), std::invalid_argument);
    graph.sort_and_merge_edges(10);
    std::vector<Edge> edges = graph.get_edges();
    ASSERT_EQ(edges.size(), 13u);
    // After the merge, all 13 edges are in nondecreasing time order.
    for (size_t i = 1; i < edges.size(); ++i) EXPECT_LE(edges[i - 1].timestamp, edges[i].timestamp);
    // The sorted stored times run 11, 12, 13, ..., so position 2 holds the stored edge at 13, and
    // the appended edge at 13 follows it at position 3.
    EXPECT_TRUE(key_of(edges[2]) == key_of(Edge{1, 2, 13}));  // a stored edge before a new one of equal time
    EXPECT_TRUE(key_of(edges[3]) == key_of(Edge{3, 3, 13}));

    // The window step measures from the latest timestamp: 25 - 10 drops 11..15.
    record.latest_timestamp = 25;
    // The cutoff 25 - 10 = 15 drops the six edges at 11, 12, 13, 13, 14 and 15, leaving seven:
    // 16..20, 20 and 25.
    graph.delete_old_edges();
    edges = graph.get_edges();
    ASSERT_EQ(edges.size(), 7u);
    EXPECT_EQ(edges.front().timestamp, 16);
    EXPECT_EQ(edges.back().timestamp, 25);
    EXPECT_EQ(graph.get_total_edges(), 7u);
}

// The record's weight setting is off, so ingestion computes no cumulative weights, yet an explicit
// update_temporal_weights call computes them anyway.
TEST(TemporalGraphClass, UpdateTemporalWeightsIgnoresTheSetting) {
    TemporalGraphStore record(true, false, 0, false, 2.0);
    TemporalGraph graph(&record);
    graph.add_multiple_edges({0, 0, 1}, {1, 2, 2}, {5, 5, 7});
    EXPECT_EQ(record.edge_data->forward_cumulative_weights_exponential_size, 0u);
    EXPECT_EQ(record.node_edge_index->inbound_backward_cumulative_weights_exponential_size, 0u);
    const double numbers[2] = {0.5, 0.5};
    // ExponentialWeight has no cumulative weights to read, so it returns the empty edge.
    EXPECT_TRUE(is_no_edge(graph.get_edge_at(ExponentialWeight, numbers, -1, true)));  // no weights yet

    graph.update_temporal_weights();
    // Edge times 5 and 7 form two groups, so each graph-wide cumulative array has two entries.
    EXPECT_EQ(record.edge_data->forward_cumulative_weights_exponential_size, 2u);
    EXPECT_EQ(record.edge_data->backward_cumulative_weights_exponential_size, 2u);
    // The outbound groups are node 0 at 5 and node 1 at 7, two in all.
    EXPECT_EQ(record.node_edge_index->outbound_forward_cumulative_weights_exponential_size, 2u);
    // The inbound groups are node 1 at 5 and node 2 at 5 and at 7, three in all.
    EXPECT_EQ(record.node_edge_index->inbound_backward_cumulative_weights_exponential_size, 3u);
    // With weights present, the same numbers now yield a stored edge.
    EXPECT_TRUE(is_valid_pick(graph.get_edges(), graph.get_edge_at(ExponentialWeight, numbers, -1, true), -1, true));
}

// One get_edge_at call with given numbers: group_u chooses the timestamp group, edge_u chooses the
// edge inside it, and position is the expected index in kSixEdges.
struct GivenNumbersCase {
    RandomPickerType picker;
    bool forward;
    int64_t timestamp;
    double group_u;
    double edge_u;
    int position;  // in kSixEdges; -1 for no edge
};

// Lets gtest print a failing case; the picker shows as its integer value.
std::ostream& operator<<(std::ostream& os, const GivenNumbersCase& c) {
    return os << "picker " << static_cast<int>(c.picker) << (c.forward ? " forward" : " backward") << " after "
              << c.timestamp << " u=(" << c.group_u << ", " << c.edge_u << ")";
}

class TemporalGraphGivenNumbers : public ::testing::TestWithParam<GivenNumbersCase> {};

TEST_P(TemporalGraphGivenNumbers, StartEdgeReadsGroupThenEdgeNumber) {
    TemporalGraph graph(true);
    add_one_by_one(graph, kSixEdges);
    // Checks that the six one-edge batches kept their listed order, so the positions in the cases
    // index the stored edges.
    ASSERT_TRUE(same_edges(graph.get_edges(), kSixEdges));
    const GivenNumbersCase& c = GetParam();
    // The group number goes first and the edge number second, the order in which get_edge_at reads
    // them.
    const double numbers[2] = {c.group_u, c.edge_u};
    const Edge e = graph.get_edge_at(c.picker, numbers, c.timestamp, c.forward);
    if (c.position < 0) {
        EXPECT_TRUE(is_no_edge(e));
    } else {
        EXPECT_TRUE(key_of(e) == key_of(kSixEdges[c.position]))
            << "got (" << e.source << ", " << e.target << ", " << e.timestamp << ")";
        EXPECT_TRUE(is_valid_pick(graph.get_edges(), e, c.timestamp, c.forward));
    }
}

// The groups are 10 (positions 0 and 1), 20 (position 2) and 30 (positions 3, 4 and 5). Last
// forward with edge_u 0.5 lands halfway through the three edges at 30, on position 4. Uniform
// forward after 10 with group_u 0.75 lands in the second of the eligible groups 20 and 30. For
// Linear and ExponentialIndex, a group number near 0 lands on the least favoured group and one
// near 1 on the most favoured.
INSTANTIATE_TEST_SUITE_P(
    SixEdges, TemporalGraphGivenNumbers,
    ::testing::Values(
        // First and Last ignore the group number; the edge number picks inside the group.
        GivenNumbersCase{First, true, -1, 0.9, 0.0, 0}, GivenNumbersCase{First, true, -1, 0.9, 0.99, 1},
        GivenNumbersCase{Last, true, -1, 0.1, 0.0, 3}, GivenNumbersCase{Last, true, -1, 0.1, 0.5, 4},
        GivenNumbersCase{Last, true, -1, 0.1, 0.99, 5}, GivenNumbersCase{First, false, 25, 0.5, 0.0, 0},
        GivenNumbersCase{Last, false, 25, 0.5, 0.0, 2}, GivenNumbersCase{Last, false, 20, 0.5, 0.6, 1},
        GivenNumbersCase{First, true, 10, 0.5, 0.0, 2},
        // Uniform over the eligible groups; strict bounds on both sides.
        GivenNumbersCase{Uniform, true, 10, 0.0, 0.0, 2}, GivenNumbersCase{Uniform, true, 10, 0.75, 0.0, 3},
        GivenNumbersCase{Uniform, false, -1, 0.5, 0.0, 2}, GivenNumbersCase{Uniform, true, 30, 0.5, 0.5, -1},
        GivenNumbersCase{Uniform, false, 10, 0.5, 0.5, -1}, GivenNumbersCase{Uniform, true, 29, 0.0, 0.4, 4},
        // Rank biases: forward favours the earliest groups, backward the latest.
        GivenNumbersCase{Linear, true, -1, 0.0, 0.0, 3}, GivenNumbersCase{Linear, true, -1, 0.99, 0.0, 0},
        GivenNumbersCase{Linear, false, -1, 0.0, 0.0, 0}, GivenNumbersCase{Linear, false, -1, 0.99, 0.0, 3},
        GivenNumbersCase{ExponentialIndex, false, -1, 0.0, 0.0, 0},
        GivenNumbersCase{ExponentialIndex, false, -1, 0.99, 0.0, 3},
        GivenNumbersCase{ExponentialIndex, true, -1, 0.99, 0.0, 0},
        // Without computed weights the weight bias finds nothing; values outside 0-5 select nothing.
        GivenNumbersCase{ExponentialWeight, true, -1, 0.5, 0.5, -1},
        GivenNumbersCase{static_cast<RandomPickerType>(6), true, -1, 0.5, 0.5, -1},
        GivenNumbersCase{static_cast<RandomPickerType>(-1), false, -1, 0.5, 0.5, -1}));

// An unknown picker value returns the empty edge before any numbers are read, so a null pointer
// passes. A known picker given null throws std::invalid_argument.
TEST(TemporalGraphClass, InvalidPickerNeedsNoNumbersAndNullNumbersAreRejected) {
    TemporalGraph graph(true);
    add_one_by_one(graph, kSixEdges);
    EXPECT_TRUE(is_no_edge(graph.get_edge_at(static_cast<RandomPickerType>(9), nullptr, -1, true)));
    EXPECT_THROW(graph.get_edge_at(Uniform, nullptr, -1, true), std::invalid_argument);
    // The overloads without a numbers argument draw their own numbers and also return the empty
    // edge for an unknown picker, both graph-wide and per node.
    EXPECT_TRUE(is_no_edge(graph.get_edge_at(static_cast<RandomPickerType>(9), -1, true)));
    EXPECT_TRUE(is_no_edge(graph.get_node_edge_at(0, static_cast<RandomPickerType>(42), -1, true)));
}

// One sweep of the weight picker. The group_weights are relative and the test normalises them; a
// group that the bound excludes gets 0.
struct WeightGridCase {
    bool forward;
    int64_t timestamp;
    std::vector<double> group_weights;  // unnormalised, for the groups at 10, 20, 30
};

std::ostream& operator<<(std::ostream& os, const WeightGridCase& c) {
    return os << (c.forward ? "forward" : "backward") << " after " << c.timestamp;
}

class TemporalGraphWeightGrid : public ::testing::TestWithParam<WeightGridCase> {};

// Sweeps the group number over 2000 evenly spaced midpoints, with the edge number fixed at 0.5,
// and counts picks per timestamp group. Forward and unbounded, the total weight is 1 + 0.368 +
// 0.135 = 1.503, so the groups at 10, 20 and 30 expect about 1330.5, 489.5 and 180.1 hits.
TEST_P(TemporalGraphWeightGrid, GroupShareMatchesTheExponentialWeights) {
    // Groups at 10, 20, 30 with timescale_bound 2: scale 0.1, weights e^0, e^-1, e^-2 forward.
    TemporalGraph graph(true, false, -1, true, 2.0);
    add_one_by_one(graph, kSixEdges);
    const WeightGridCase& c = GetParam();
    constexpr int kGrid = 2000;
    const std::vector<Edge> stored = graph.get_edges();
    // Keyed by timestamp, so the three edges of the group at 30 add to one counter.
    std::map<int64_t, int> hits;
    for (int i = 0; i < kGrid; ++i) {
        const double numbers[2] = {(i + 0.5) / kGrid, 0.5};
        const Edge e = graph.get_edge_at(ExponentialWeight, numbers, c.timestamp, c.forward);
        // The ASSERT stops the sweep at the first invalid pick instead of reporting all 2000.
        ASSERT_TRUE(is_valid_pick(stored, e, c.timestamp, c.forward));
        ++hits[e.timestamp];
    }
    double total = 0.0;
    for (double w : c.group_weights) total += w;
    for (size_t g = 0; g < 3; ++g) {
        // A grid of evenly spaced numbers hits an interval of length p about p * kGrid times.
        EXPECT_NEAR(hits[10 * static_cast<int64_t>(g + 1)], kGrid * c.group_weights[g] / total, 2.0)
            << "group at " << 10 * (g + 1);
    }
}

// With a bound, the excluded group gets weight 0 and the other two keep their ratio e^-1 : e^-2.
// So forward after 10, the group at 20 expects about 2000 * 0.731 = 1462 hits.
INSTANTIATE_TEST_SUITE_P(ThreeGroups, TemporalGraphWeightGrid,
                         ::testing::Values(WeightGridCase{true, -1, {1.0, std::exp(-1.0), std::exp(-2.0)}},
                                           WeightGridCase{false, -1, {std::exp(-2.0), std::exp(-1.0), 1.0}},
                                           WeightGridCase{true, 10, {0.0, std::exp(-1.0), std::exp(-2.0)}},
                                           WeightGridCase{false, 30, {std::exp(-2.0), std::exp(-1.0), 0.0}}));

// One drawn-numbers case, with a name that gtest uses for the case. The expected map lists every
// permitted edge, so a draw outside it fails at once.
struct DrawnNumbersCase {
    std::string name;
    bool start_edge;  // start edge over the graph, else the next edge of node 0
    bool directed;
    bool weights;
    RandomPickerType picker;
    bool forward;
    int64_t timestamp;
    std::map<EdgeKey, double> expected;  // every edge that may come back, with its probability
};

std::ostream& operator<<(std::ostream& os, const DrawnNumbersCase& c) { return os << c.name; }

class TemporalGraphDrawnNumbers : public ::testing::TestWithParam<DrawnNumbersCase> {};

// Each draw must be a stored edge on the asked side of the bound and must appear in expected. Then
// each listed edge's share of the 2000 draws must lie within four standard errors of its
// probability.
TEST_P(TemporalGraphDrawnNumbers, FrequenciesWithinFourSigma) {
    const DrawnNumbersCase& c = GetParam();
    const test_support::FixedSeedSource seeds(20261215);
    // Every case runs on the CPU with no window; the case sets the direction and the weight
    // setting, and timescale_bound is 2.
    TemporalGraph graph(c.directed, false, -1, c.weights, 2.0);
    add_one_by_one(graph, c.start_edge ? kSixEdges : kStarEdges);
    const std::vector<Edge> stored = graph.get_edges();
    std::map<EdgeKey, int> hits;
    for (int i = 0; i < kDraws; ++i) {
        const Edge e = c.start_edge ? graph.get_edge_at(c.picker, c.timestamp, c.forward)
                                    : graph.get_node_edge_at(0, c.picker, c.timestamp, c.forward);
        ASSERT_TRUE(is_valid_pick(stored, e, c.timestamp, c.forward));
        ASSERT_EQ(c.expected.count(key_of(e)), 1u)
            << "unexpected edge (" << e.source << ", " << e.target << ", " << e.timestamp << ")";
        ++hits[key_of(e)];
    }
    for (const auto& [edge, p] : c.expected) {
        // For p = 1, sigma is 0, so a certain edge must come back in all 2000 draws; the
        // membership assert already enforces this.
        const double sigma = std::sqrt(p * (1.0 - p) / kDraws);
        EXPECT_NEAR(static_cast<double>(hits[edge]) / kDraws, p, 4.0 * sigma)
            << "edge (" << std::get<0>(edge) << ", " << std::get<1>(edge) << ", " << std::get<2>(edge) << ")";
    }
}

namespace {

// Euler's number, used to write the ExponentialIndex shares in closed form.
const double kE = std::exp(1.0);
// ExponentialIndex over three groups, forward from the earliest: offsets weigh e^2, e^1, e^0.
const double kExp0 = (kE * kE * kE - kE * kE) / (kE * kE * kE - 1.0);
const double kExp1 = (kE * kE - kE) / (kE * kE * kE - 1.0);
const double kExp2 = (kE - 1.0) / (kE * kE * kE - 1.0);
// ExponentialWeight over node 0's groups at 10, 20, 30 with timescale_bound 2.
const double kW0 = 1.0 / (1.0 + std::exp(-1.0) + std::exp(-2.0));

}  // namespace

// Uniform splits equally across the eligible groups and then across the edges in a group, so
// StartUniformForward gives 1/3 per group and 1/9 to each of the three edges at 30. Linear
// backward before 30 weighs the groups at 10 and 20 as 1 : 2. Undirected node 0 before 20 has the
// groups 10 (two sent edges) and 15 (one received edge), half each.
INSTANTIATE_TEST_SUITE_P(
    OwnNumbers, TemporalGraphDrawnNumbers,
    ::testing::Values(
        DrawnNumbersCase{"StartUniformForward",
                         true,
                         true,
                         false,
                         Uniform,
                         true,
                         -1,
                         {{{0, 1, 10}, 1.0 / 6},
                          {{1, 2, 10}, 1.0 / 6},
                          {{2, 3, 20}, 1.0 / 3},
                          {{3, 4, 30}, 1.0 / 9},
                          {{4, 0, 30}, 1.0 / 9},
                          {{0, 3, 30}, 1.0 / 9}}},
        DrawnNumbersCase{"StartLinearBackwardBefore30",
                         true,
                         true,
                         false,
                         Linear,
                         false,
                         30,
                         {{{0, 1, 10}, 1.0 / 6}, {{1, 2, 10}, 1.0 / 6}, {{2, 3, 20}, 2.0 / 3}}},
        DrawnNumbersCase{"StartLastBackwardBefore30", true, false, false, Last, false, 30, {{{2, 3, 20}, 1.0}}},
        DrawnNumbersCase{"NodeUniformForward",
                         false,
                         true,
                         false,
                         Uniform,
                         true,
                         -1,
                         {{{0, 1, 10}, 1.0 / 6}, {{0, 2, 10}, 1.0 / 6}, {{0, 3, 20}, 1.0 / 3}, {{0, 4, 30}, 1.0 / 3}}},
        DrawnNumbersCase{
            "NodeUniformForwardAfter10", false, true, false, Uniform, true, 10, {{{0, 3, 20}, 0.5}, {{0, 4, 30}, 0.5}}},
        DrawnNumbersCase{"NodeUniformBackwardInbound",
                         false,
                         true,
                         false,
                         Uniform,
                         false,
                         -1,
                         {{{1, 0, 15}, 0.5}, {{2, 0, 25}, 0.5}}},
        DrawnNumbersCase{"NodeExponentialIndexForward",
                         false,
                         true,
                         false,
                         ExponentialIndex,
                         true,
                         -1,
                         {{{0, 1, 10}, kExp0 / 2}, {{0, 2, 10}, kExp0 / 2}, {{0, 3, 20}, kExp1}, {{0, 4, 30}, kExp2}}},
        DrawnNumbersCase{"NodeExponentialWeightForward",
                         false,
                         true,
                         true,
                         ExponentialWeight,
                         true,
                         -1,
                         {{{0, 1, 10}, kW0 / 2},
                          {{0, 2, 10}, kW0 / 2},
                          {{0, 3, 20}, std::exp(-1.0) * kW0},
                          {{0, 4, 30}, std::exp(-2.0) * kW0}}},
        DrawnNumbersCase{"NodeLastForward", false, true, false, Last, true, -1, {{{0, 4, 30}, 1.0}}},
        DrawnNumbersCase{"NodeFirstBackwardBefore30", false, true, false, First, false, 30, {{{1, 0, 15}, 1.0}}},
        DrawnNumbersCase{"UndirectedNodeUniformBackwardBefore20",
                         false,
                         false,
                         false,
                         Uniform,
                         false,
                         20,
                         {{{0, 1, 10}, 0.25}, {{0, 2, 10}, 0.25}, {{1, 0, 15}, 0.5}}},
        DrawnNumbersCase{"UndirectedNodeUniformForwardAfter20",
                         false,
                         false,
                         false,
                         Uniform,
                         true,
                         20,
                         {{{2, 0, 25}, 0.5}, {{0, 4, 30}, 0.5}}}),
    [](const ::testing::TestParamInfo<DrawnNumbersCase>& info) { return info.param.name; });

// Per-node queries return the empty edge, not an error, in four cases: ids out of range, ids
// without edges, no group beyond the bound, and the weight picker when weights were never
// computed.
TEST(TemporalGraphClass, NodeEdgeWithoutCandidatesIsNoEdge) {
    for (bool directed : {true, false}) {
        TemporalGraph graph(directed);
        add_one_by_one(graph, kStarEdges);
        // In kStarEdges the largest id is 8; ids 5 and 6 lie inside the range but touch no edge.
        for (int node : {-1, 5, 6, 9, 1000}) {  // out of range or inactive
            EXPECT_TRUE(is_no_edge(graph.get_node_edge_at(node, Uniform, -1, true))) << "node " << node;
            EXPECT_TRUE(is_no_edge(graph.get_node_edge_at(node, Last, -1, false))) << "node " << node;
        }
        EXPECT_TRUE(is_no_edge(graph.get_node_edge_at(0, Uniform, 30, true)));  // nothing after the last group
        EXPECT_TRUE(is_no_edge(graph.get_node_edge_at(0, First, 10, false)));   // nothing before the first
        EXPECT_TRUE(is_no_edge(graph.get_node_edge_at(0, ExponentialWeight, -1, true)));  // no weights
    }
    TemporalGraph directed(true);
    add_one_by_one(directed, kStarEdges);
    // In the directed graph node 8 only receives, so a forward query finds nothing, while a
    // backward query returns its one inbound edge.
    EXPECT_TRUE(is_no_edge(directed.get_node_edge_at(8, Uniform, -1, true)));  // only incoming edges
    EXPECT_TRUE(key_of(directed.get_node_edge_at(8, Uniform, -1, false)) == key_of(Edge{7, 8, 40}));
}

// Assigning from a graph that owns its record gives the target the source's settings but no edges,
// and leaves the source untouched.
TEST(TemporalGraphClass, CopyAssignmentFromAnOwnerKeepsSettingsNotEdges) {
    // Directed, window 25, weights on with timescale_bound 2.
    TemporalGraph source(true, false, 25, true, 2.0);
    add_one_by_one(source, kSixEdges);
    TemporalGraph target(false);
    target.add_multiple_edges({1}, {1}, {1});
    target = source;
    EXPECT_EQ(target.get_total_edges(), 0u);
    EXPECT_EQ(target.get_latest_timestamp(), 0);
    EXPECT_EQ(source.get_total_edges(), 6u);  // the source keeps its edges
    EXPECT_EQ(source.get_latest_timestamp(), 30);

    target.add_multiple_edges({1, 1, 1}, {2, 2, 2}, {1, 30, 32});
    // The latest time, 32, minus the window of 25 gives a cutoff of 7. This drops the edge at 1
    // and keeps the edges at 30 and 32.
    EXPECT_EQ(target.get_total_edges(), 2u);                       // the window of 25 dropped the edge at 1
    EXPECT_EQ(target.count_node_timestamps_less_than(1, 20), 0u);  // directed: node 1 has no inbound groups
    const double numbers[2] = {0.5, 0.5};
    // The weight setting was copied, so the new edges got cumulative weights during ingestion and
    // the weight picker finds an edge.
    EXPECT_FALSE(is_no_edge(target.get_edge_at(ExponentialWeight, numbers, -1, true)));  // weights were computed
    EXPECT_EQ(source.get_total_edges(), 6u);

    target = target;  // self-assignment changes nothing
    EXPECT_EQ(target.get_total_edges(), 2u);
}

// A graph built on an existing record uses it without owning it. Assigning from such a wrapper
// makes the target use the same record, and destroying both objects leaves the record intact.
TEST(TemporalGraphClass, WrappingObjectsShareTheRecord) {
    TemporalGraphStore record(false, false, -1, false, -1.0);
    {
        TemporalGraph wrapper(&record);
        TemporalGraph shared(true);
        shared = wrapper;  // a wrapping source is shared, not copied
        wrapper.add_multiple_edges({0}, {1}, {3});
        shared.add_multiple_edges({1}, {2}, {4});
        EXPECT_EQ(wrapper.get_total_edges(), 2u);
        EXPECT_EQ(shared.get_total_edges(), 2u);
        // Node 1 has groups at 3 and 4 as an undirected endpoint, so the count is 2; the target's
        // own directed setting no longer applies.
        EXPECT_EQ(shared.count_node_timestamps_less_than(1, 10), 2u);  // the record's own setting: undirected
    }
    // Both objects are gone; the record and its arrays are intact.
    ASSERT_EQ(record.edge_data->timestamps_size, 2u);
    EXPECT_EQ(record.edge_data->timestamps[1], 4);
    // A null record is refused with std::invalid_argument.
    EXPECT_THROW(TemporalGraph(static_cast<TemporalGraphStore*>(nullptr)), std::invalid_argument);
    TemporalGraphStore bare;  // no sub-stores
    // A default-constructed record is refused as well.
    EXPECT_THROW(TemporalGraph{&bare}, std::invalid_argument);
    TemporalGraphStore mixed(false, false, -1, false, -1.0);
    mixed.edge_data->use_gpu = true;  // a record only: it holds no arrays
    // A record whose edge data claims GPU use is refused.
    EXPECT_THROW(TemporalGraph{&mixed}, std::invalid_argument);
    // The flag is restored before the record is destroyed, so it is torn down in the state it was
    // built in.
    mixed.edge_data->use_gpu = false;
}

// A moved-from graph throws std::runtime_error on every call made here, and the graph it was moved
// into holds the edges.
TEST(TemporalGraphClass, MovesHandTheRecordOverOnce) {
    auto source = std::make_unique<TemporalGraph>(true);
    add_one_by_one(*source, kSixEdges);
    TemporalGraph moved(std::move(*source));
    EXPECT_THROW(source->get_total_edges(), std::runtime_error);
    EXPECT_THROW(source->get_node_edge_at(0, Uniform, -1, true), std::runtime_error);
    source.reset();  // destroying the moved-from object frees nothing
    EXPECT_EQ(moved.get_total_edges(), 6u);

    TemporalGraph other(false);
    other.add_multiple_edges({4}, {5}, {6});
    // Move assignment replaces the six edges with the one edge of other.
    moved = std::move(other);
    EXPECT_TRUE(same_edges(moved.get_edges(), {{4, 5, 6}}));
    EXPECT_THROW(other.get_edges(), std::runtime_error);

    TemporalGraph empty_target(false);
    empty_target = other;  // copying a moved-from object gives an object that refuses every call
    EXPECT_THROW(empty_target.get_total_edges(), std::runtime_error);
}

// With CUDA built and a device present, a GPU graph is checked against a CPU graph holding the
// same edges. Without CUDA, constructing a GPU graph must be refused.
TEST(TemporalGraphClass, GpuRecordsOnTheGpuPathOrRefused) {
#if CORVANE_CUDA_ENABLED
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    TemporalGraph cpu(true, false, -1, true, 2.0);
    TemporalGraph gpu(true, true, -1, true, 2.0);
    EXPECT_EQ(gpu.get_total_edges(), 0u);
    add_one_by_one(cpu, kStarEdges);
    add_one_by_one(gpu, kStarEdges);
    // The GPU graph's edge count agrees with the number of edges it returns.
    EXPECT_EQ(gpu.get_total_edges(), gpu.get_edges().size());
    EXPECT_TRUE(same_edges(gpu.get_edges(), cpu.get_edges()));
    EXPECT_EQ(gpu.get_node_ids(), cpu.get_node_ids());
    EXPECT_EQ(gpu.get_memory_used(), cpu.get_memory_used());
    // The bounds cover a time before the first group (0), exact group times (10, 15, 30) and a
    // time after the last group (41).
    for (int64_t t : {0, 10, 15, 30, 41}) {
        EXPECT_EQ(gpu.count_timestamps_less_than(t), cpu.count_timestamps_less_than(t));
        EXPECT_EQ(gpu.count_timestamps_greater_than(t), cpu.count_timestamps_greater_than(t));
        EXPECT_EQ(gpu.count_node_timestamps_less_than(0, t), cpu.count_node_timestamps_less_than(0, t));
        EXPECT_EQ(gpu.count_node_timestamps_greater_than(0, t), cpu.count_node_timestamps_greater_than(0, t));
    }
    double* d_numbers = nullptr;
    // The GPU graph reads its given numbers from device memory, so each pair is copied there
    // before the call; two doubles hold the group number and the edge number.
    ASSERT_EQ(cudaMalloc(&d_numbers, 2 * sizeof(double)), cudaSuccess);
    for (RandomPickerType picker : {Uniform, Linear, ExponentialIndex, ExponentialWeight, First, Last}) {
        for (bool forward : {true, false}) {
            for (double u : {0.1, 0.45, 0.8}) {
                // The group and edge numbers are u and 1 - u, so the two numbers in each pair
                // differ.
                const double numbers[2] = {u, 1.0 - u};
                ASSERT_EQ(cudaMemcpy(d_numbers, numbers, sizeof(numbers), cudaMemcpyHostToDevice), cudaSuccess);
                // With the same given numbers, the GPU and CPU paths must pick the same edge.
                EXPECT_TRUE(key_of(gpu.get_edge_at(picker, d_numbers, -1, forward)) ==
                            key_of(cpu.get_edge_at(picker, numbers, -1, forward)));
            }
        }
        for (bool forward : {true, false}) {
            // Per-node picks draw their own numbers, so only validity on the asked side of 20 is
            // checked, not equality with the CPU.
            const Edge e = gpu.get_node_edge_at(0, picker, 20, forward);
            EXPECT_TRUE(is_valid_pick(cpu.get_edges(), e, 20, forward));
            // Node 5 touches no edge in kStarEdges.
            EXPECT_TRUE(is_no_edge(gpu.get_node_edge_at(5, picker, -1, forward)));
        }
    }
    // An unknown picker value also returns the empty edge on the GPU path.
    EXPECT_TRUE(is_no_edge(gpu.get_edge_at(static_cast<RandomPickerType>(6), d_numbers, -1, true)));
    cudaFree(d_numbers);
#else
    // The helper expects the GPU construction to be refused.
    expect_no_cuda_refusal("a GPU TemporalGraph", [] { TemporalGraph gpu(true, true); });
#endif
}
