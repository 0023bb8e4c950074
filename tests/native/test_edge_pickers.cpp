// Start-edge and node-edge pickers on small graphs built by the real batch
// pipeline: the two-stage choice (group, then edge), strict time bounds in
// both directions, the sides of directed and undirected graphs, nodes
// without edges, First/Last, and exponential-weight picks late in a long
// timeline, where running sums from the start of time cannot tell the
// remaining groups apart, and (raw time units) among groups so far from the
// heaviest one that their weights lie below the smallest double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "random/edge_pickers.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "test_support.h"

namespace {

using test_support::SeededUniform;

// Fixed seed for every SeededUniform in the file, so each statistical check sees the same draws on
// every run; failure messages print it so a failing run can be repeated.
constexpr uint32_t kSeed = 7130531;
// Every picker type, iterated by the tests that must hold for all biases; type_name turns each
// value into a label by the enum's integer value.
constexpr RandomPickerType kAllTypes[] = {Uniform, Linear, ExponentialIndex, ExponentialWeight, First, Last};

// One edge as handed to the batch loader, and also the record a pick is matched against in
// is_stored_edge, in the orientation it was stored.
struct RawEdge {
    int source;
    int target;
    int64_t timestamp;
};

// Builds a store and loads all edges in a single batch, so the tests see groups, node indexes and
// weights as the real pipeline builds them. Passing weights = false leaves the exponential weights
// uncomputed, which WeightedPickNeedsComputedWeights relies on; the weight tables pass -1 as
// timescale_bound where their comments speak of the raw scale.
std::unique_ptr<TemporalGraphStore> make_graph(bool directed, const std::vector<RawEdge>& edges, bool weights = true,
                                               double timescale_bound = 1.0) {
    auto graph = std::make_unique<TemporalGraphStore>(directed, false, -1, weights, timescale_bound);
    // The loader takes parallel arrays, so the edge list is split into source, target and
    // timestamp columns at matching positions.
    std::vector<int> s, t;
    std::vector<int64_t> ts;
    for (const RawEdge& e : edges) {
        s.push_back(e.source);
        t.push_back(e.target);
        ts.push_back(e.timestamp);
    }
    // The count comes from edges.size(), so an empty list loads zero edges and yields the empty
    // graph used in NodesWithoutEdgesGiveNoEdge.
    temporal_graph::add_multiple_edges_std(graph.get(), s.data(), t.data(), ts.data(), edges.size());
    return graph;
}

// Run-time selection of the template instances (the shared bodies, so that a
// bounded pick at a negative time can be asked for directly).
template <bool Forward, RandomPickerType T>
Edge start_instance(const TemporalGraphStore* g, bool bounded, int64_t ts, double gu, double eu) {
    // Calls the shared body with an explicit bounded flag, so a bounded pick at timestamp -1 can
    // be asked for, which the get_edge_at wrapper reads as no bound.
    return pick_start_edge<Forward, T>(g, bounded, ts, gu, eu);
}

template <bool D, bool F, RandomPickerType T>
Edge node_instance(const TemporalGraphStore* g, int node, bool bounded, int64_t ts, double gu, double eu) {
    // Same as start_instance for node picks: D selects the directed or undirected index, F the
    // direction, and bounded is passed straight through.
    return pick_node_edge<D, F, T>(g, node, bounded, ts, gu, eu);
}

template <bool F>
Edge start_pick_dir(RandomPickerType type, const TemporalGraphStore* g, bool bounded, int64_t ts, double gu,
                    double eu) {
    // Maps the run-time picker type to its template instance, so one loop over kAllTypes can drive
    // every compiled picker.
    switch (type) {
        case Uniform: return start_instance<F, Uniform>(g, bounded, ts, gu, eu);
        case Linear: return start_instance<F, Linear>(g, bounded, ts, gu, eu);
        case ExponentialIndex: return start_instance<F, ExponentialIndex>(g, bounded, ts, gu, eu);
        case ExponentialWeight: return start_instance<F, ExponentialWeight>(g, bounded, ts, gu, eu);
        case First: return start_instance<F, First>(g, bounded, ts, gu, eu);
        case Last: return start_instance<F, Last>(g, bounded, ts, gu, eu);
    }
    // Reached only for a type outside the six cases above.
    return Edge{};
}

Edge start_pick(bool forward, RandomPickerType type, const TemporalGraphStore* g, bool bounded, int64_t ts, double gu,
                double eu) {
    // The direction is a template argument, so each direction is a separate instance chosen here
    // at run time.
    return forward ? start_pick_dir<true>(type, g, bounded, ts, gu, eu)
                   : start_pick_dir<false>(type, g, bounded, ts, gu, eu);
}

template <bool D, bool F>
Edge node_pick_side(RandomPickerType type, const TemporalGraphStore* g, int node, bool bounded, int64_t ts, double gu,
                    double eu) {
    switch (type) {
        case Uniform: return node_instance<D, F, Uniform>(g, node, bounded, ts, gu, eu);
        case Linear: return node_instance<D, F, Linear>(g, node, bounded, ts, gu, eu);
        case ExponentialIndex: return node_instance<D, F, ExponentialIndex>(g, node, bounded, ts, gu, eu);
        case ExponentialWeight: return node_instance<D, F, ExponentialWeight>(g, node, bounded, ts, gu, eu);
        case First: return node_instance<D, F, First>(g, node, bounded, ts, gu, eu);
        case Last: return node_instance<D, F, Last>(g, node, bounded, ts, gu, eu);
    }
    return Edge{};
}

Edge node_pick(bool forward, RandomPickerType type, const TemporalGraphStore* g, int node, bool bounded, int64_t ts,
               double gu, double eu) {
    // D is read from the graph itself, so the node index the picker uses always matches how the
    // graph was built; callers only choose the direction.
    if (g->is_directed) {
        return forward ? node_pick_side<true, true>(type, g, node, bounded, ts, gu, eu)
                       : node_pick_side<true, false>(type, g, node, bounded, ts, gu, eu);
    }
    return forward ? node_pick_side<false, true>(type, g, node, bounded, ts, gu, eu)
                   : node_pick_side<false, false>(type, g, node, bounded, ts, gu, eu);
}

// No edge is signalled by all three fields being -1; a stored edge at time -1, such as the one in
// the negative-time test, still counts as an edge because its source is not -1.
bool is_none(const Edge& e) { return e.source == -1 && e.target == -1 && e.timestamp == -1; }

// Linear scan requiring an exact match of source, target and timestamp, so a pick that returned an
// undirected edge with its ends swapped would not count as stored.
bool is_stored_edge(const std::vector<RawEdge>& edges, const Edge& e) {
    for (const RawEdge& r : edges) {
        if (r.source == e.source && r.target == e.target && r.timestamp == e.timestamp) return true;
    }
    return false;
}

/// Every timestamp a pick can reach, over a fine grid of group numbers (both ends included).
template <typename Pick>
std::set<int64_t> reachable_timestamps(Pick pick) {
    // Collects distinct timestamps only; an empty set means no group was eligible at any group
    // number.
    std::set<int64_t> out;
    // 2001 group numbers from 0.0 to 1.0 inclusive, spaced 1/2000 apart, so every group whose
    // share of [0, 1] is wider than that spacing is hit at least once; the caller fixes the edge
    // number.
    for (int i = 0; i <= 2000; ++i) {
        const Edge e = pick(i / 2000.0);
        if (!is_none(e)) out.insert(e.timestamp);
    }
    return out;
}

// Labels for test names and failure messages only.
std::string type_name(RandomPickerType t) {
    static const char* names[] = {"Uniform", "Linear", "ExponentialIndex", "ExponentialWeight", "First", "Last"};
    return names[t];
}

// ---- Two-stage choice -------------------------------------------------------------

TEST(EdgePickers, GroupFirstThenEdgeUniformlyWithinIt) {
    // Groups of one and of three edges: each group 1/2, each edge of the big group 1/6.
    const std::vector<RawEdge> edges = {{0, 1, 10}, {0, 2, 20}, {0, 3, 20}, {0, 4, 20}};
    // Node 0 only has outbound edges in the directed graph, so a directed backward node pick would
    // find nothing; that is why the variant list has no such entry.
    auto directed = make_graph(true, edges);
    auto undirected = make_graph(false, edges);
    struct Variant {
        const char* name;
        const TemporalGraphStore* graph;
        bool forward;
        bool node_level;
    };
    const Variant variants[] = {
        {"start forward", directed.get(), true, false},
        {"start backward", directed.get(), false, false},
        {"directed node forward", directed.get(), true, true},
        {"undirected node forward", undirected.get(), true, true},
        {"undirected node backward", undirected.get(), false, true},
    };
    // With 60000 draws, the four-sigma band is about ±0.0082 for p = 1/2 and about ±0.0061 for p =
    // 1/6.
    constexpr int kDraws = 60000;
    for (const Variant& v : variants) {
        // Reseeded per variant, so every variant is tested on the same stream of draws.
        SeededUniform uniform(kSeed);
        std::map<int, int> by_target;
        for (int i = 0; i < kDraws; ++i) {
            // Group number first, edge number second, drawn in this order on each iteration.
            const double gu = uniform(), eu = uniform();
            // Unbounded picks, so the timestamp 0 is ignored; start picks ignore the node argument
            // altogether.
            const Edge e = v.node_level ? node_pick(v.forward, Uniform, v.graph, 0, false, 0, gu, eu)
                                        : start_pick(v.forward, Uniform, v.graph, false, 0, gu, eu);
            // ASSERT stops this variant at the first edge that is not in the input, so the counts
            // below only ever tally real edges.
            ASSERT_TRUE(is_stored_edge(edges, e)) << v.name;
            ++by_target[e.target];
        }
        // The group at 10 holds one of the four edges but gets half the draws; a uniform pick over
        // all edges would give each target 1/4 instead.
        const std::map<int, double> expected = {{1, 0.5}, {2, 1.0 / 6}, {3, 1.0 / 6}, {4, 1.0 / 6}};
        for (const auto& [target, p] : expected) {
            // Binomial standard deviation sqrt(p(1 - p)/n), with a band of four of them around the
            // expected share.
            EXPECT_NEAR(by_target[target] / double(kDraws), p, 4 * std::sqrt(p * (1 - p) / kDraws))
                << v.name << " target " << target << " seed " << kSeed;
        }
    }
}

// Feeds both uniform numbers at exactly 1.0 through the public wrappers; -1 as the timestamp means
// no bound there.
TEST(EdgePickers, GroupAndEdgeNumbersOfOneSelectTheLastCandidates) {
    const std::vector<RawEdge> edges = {{0, 1, 10}, {0, 2, 20}, {0, 3, 20}, {0, 4, 20}};
    auto graph = make_graph(true, edges);
    // The GPU source can deliver exactly 1.0: the last group and its last edge, never no edge.
    Edge e = temporal_graph::get_edge_at<true, Uniform>(graph.get(), -1, 1.0, 1.0);
    EXPECT_EQ(e.target, 4);
    e = temporal_graph::get_node_edge_at<true, true, Uniform>(graph.get(), 0, -1, 1.0, 1.0);
    EXPECT_EQ(e.target, 4);
    e = temporal_graph::get_node_edge_at<true, true, ExponentialWeight>(graph.get(), 0, -1, 1.0, 1.0);
    EXPECT_EQ(e.target, 4);
    // Backward from 15 only the group at 10 is eligible, so even a group number of 1.0 lands on it
    // and returns target 1.
    e = temporal_graph::get_edge_at<false, ExponentialWeight>(graph.get(), 15, 1.0, 1.0);
    EXPECT_EQ(e.target, 1);
    // A group of one edge gives it for every edge number.
    for (const double eu : {0.0, 0.5, 0.9999999999999999, 1.0}) {
        EXPECT_EQ((temporal_graph::get_edge_at<true, First>(graph.get(), -1, 0.3, eu).target), 1);
    }
    // Inside the group of three: edge number 0 takes the first stored, 0.5 the second.
    EXPECT_EQ((temporal_graph::get_edge_at<true, Last>(graph.get(), -1, 0.3, 0.0).target), 2);
    EXPECT_EQ((temporal_graph::get_edge_at<true, Last>(graph.get(), -1, 0.3, 0.5).target), 3);
}

// ---- Strict time bounds ---------------------------------------------------------------

struct BoundCase {
    // Label used as the gtest parameter name, so it must be unique and made only of letters,
    // digits and underscores.
    std::string name;
    // Direction of the pick: forward wants later groups, backward earlier ones.
    bool forward;
    // When false, timestamp is ignored and every group is eligible.
    bool bounded;
    int64_t timestamp;
    // Timestamps of the groups a pick may return under this bound; empty means every pick must
    // give no edge.
    std::set<int64_t> eligible;
};

// Lets gtest print a case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const BoundCase& c) { return os << c.name; }

// Over groups 10, 20 and 30 the bound is strict: fwd_20 excludes 20 and gives only 30, while
// bwd_25 gives 10 and 20. Bounded at -1, forward keeps all three groups because each is later, and
// backward keeps none because none is earlier.
const std::vector<BoundCase> kBoundCases = {
    {"fwd_20", true, true, 20, {30}},
    {"bwd_20", false, true, 20, {10}},
    {"fwd_25", true, true, 25, {30}},
    {"bwd_25", false, true, 25, {10, 20}},
    {"fwd_5", true, true, 5, {10, 20, 30}},
    {"bwd_35", false, true, 35, {10, 20, 30}},
    {"fwd_30_none", true, true, 30, {}},
    {"fwd_99_none", true, true, 99, {}},
    {"bwd_10_none", false, true, 10, {}},
    {"bwd_minus1_none", false, true, -1, {}},
    {"fwd_minus1", true, true, -1, {10, 20, 30}},
    {"fwd_unbounded", true, false, 20, {10, 20, 30}},
    {"bwd_unbounded", false, false, 20, {10, 20, 30}},
};

// Parameterised fixture: each BoundCase runs the whole check over all picker types, on start picks
// and on node picks of both graphs.
class TimeBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(TimeBound, OnlyStrictlyLaterOrEarlierGroupsAreEligible) {
    const BoundCase& c = GetParam();
    // Node 0 has groups at 10, 20, 30 on every side: outbound, inbound and undirected.
    std::vector<RawEdge> directed_edges, undirected_edges;
    for (const int64_t t : {10, 20, 30}) {
        // Both 0->1 and 1->0 at each time give node 0 an outbound and an inbound group at 10, 20
        // and 30 in the directed graph, so forward and backward node picks see the same three
        // times.
        directed_edges.push_back({0, 1, t});
        directed_edges.push_back({1, 0, t});
        // In the undirected graph one edge per time already puts node 0 on both sides.
        undirected_edges.push_back({0, 1, t});
    }
    auto directed = make_graph(true, directed_edges);
    auto undirected = make_graph(false, undirected_edges);
    for (const RandomPickerType type : kAllTypes) {
        // Group-choosing biases reach every eligible group; First and Last exactly one of them.
        const bool single = type == First || type == Last;
        // First and Last must reach exactly one eligible timestamp over the whole grid, or none
        // when nothing is eligible; the other types must reach the eligible set exactly.
        auto check = [&](const std::set<int64_t>& got, const std::string& where) {
            if (single) {
                EXPECT_EQ(got.size(), c.eligible.empty() ? 0u : 1u) << where;
                for (const int64_t t : got) EXPECT_EQ(c.eligible.count(t), 1u) << where << " " << t;
            } else {
                EXPECT_EQ(got, c.eligible) << where;
            }
        };
        // Start picks use the directed graph only, with a fixed edge number of 0.5; the grid
        // varies the group number alone.
        check(reachable_timestamps([&](double u) {
                  return start_pick(c.forward, type, directed.get(), c.bounded, c.timestamp, u, 0.5);
              }),
              "start " + type_name(type));
        for (const TemporalGraphStore* g : {directed.get(), undirected.get()}) {
            check(reachable_timestamps([&](double u) {
                      const Edge e = node_pick(c.forward, type, g, 0, c.bounded, c.timestamp, u, 0.5);
                      if (!is_none(e)) {
                          // Directed forward picks must leave node 0 and backward picks must enter
                          // it; undirected picks may have node 0 at either end, because edges come
                          // back in stored orientation.
                          const bool incident = g->is_directed ? (c.forward ? e.source == 0 : e.target == 0)
                                                               : (e.source == 0 || e.target == 0);
                          EXPECT_TRUE(incident) << e.source << "->" << e.target;
                      }
                      return e;
                  }),
                  std::string(g->is_directed ? "directed" : "undirected") + " node " + type_name(type));
        }
    }
}

// Test names come from BoundCase::name, so a failing case reads as, for example, TimeBound/fwd_25.
INSTANTIATE_TEST_SUITE_P(Groups10_20_30, TimeBound, ::testing::ValuesIn(kBoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

TEST(EdgePickers, NegativeTimestampsAreStrictBoundsInsideButNoBoundInTheWrappers) {
    // Four single-edge groups at -10, -5, -1 and 3 on an undirected graph, so start and node picks
    // on node 0 see the same groups.
    const std::vector<RawEdge> edges = {{0, 1, -10}, {0, 1, -5}, {0, 1, -1}, {0, 1, 3}};
    auto graph = make_graph(false, edges);
    auto start = [&](bool fwd, bool bounded, int64_t ts) {
        return reachable_timestamps(
            [&](double u) { return start_pick(fwd, Uniform, graph.get(), bounded, ts, u, 0.5); });
    };
    auto node = [&](bool fwd, bool bounded, int64_t ts) {
        return reachable_timestamps(
            [&](double u) { return node_pick(fwd, Uniform, graph.get(), 0, bounded, ts, u, 0.5); });
    };
    const std::set<int64_t> all = {-10, -5, -1, 3};
    // Both pickers are wrapped in std::function of one signature, so the same six expectations run
    // over start picks and node picks.
    for (auto& pick : {std::function<std::set<int64_t>(bool, bool, int64_t)>(start),
                       std::function<std::set<int64_t>(bool, bool, int64_t)>(node)}) {
        // Bounded at -1 through the instance, -1 is an ordinary strict bound: forward keeps only
        // 3, and backward keeps -10 and -5 but not -1 itself.
        EXPECT_EQ(pick(true, true, -1), (std::set<int64_t>{3}));
        EXPECT_EQ(pick(false, true, -1), (std::set<int64_t>{-10, -5}));
        EXPECT_EQ(pick(true, true, -5), (std::set<int64_t>{-1, 3}));
        EXPECT_EQ(pick(false, true, -5), (std::set<int64_t>{-10}));
        // Nothing lies before -10, so a backward pick bounded there gives no edge.
        EXPECT_EQ(pick(false, true, -10), (std::set<int64_t>{}));
        // Unbounded, so the timestamp 0 does not matter and all four groups are reachable.
        EXPECT_EQ(pick(true, false, 0), all);
    }
    // The public entry points read -1 as "no bound": the group at -1 itself is reachable.
    const auto via_wrapper = reachable_timestamps(
        [&](double u) { return temporal_graph::get_edge_at<true, Uniform>(graph.get(), -1, u, 0.5); });
    // Compare with pick(true, true, -1) above, which gave only {3}: through the wrapper the same
    // -1 reaches all four groups, -1 included.
    EXPECT_EQ(via_wrapper, all);
    // Node wrapper on the undirected graph, backward, also unbounded at -1.
    const auto node_wrapper = reachable_timestamps(
        [&](double u) { return temporal_graph::get_node_edge_at<false, false, Uniform>(graph.get(), 0, -1, u, 0.5); });
    EXPECT_EQ(node_wrapper, all);
    // Any other negative time stays a bound.
    EXPECT_EQ((temporal_graph::get_edge_at<false, Last>(graph.get(), -5, 0.5, 0.5).timestamp), -10);
}

TEST(EdgePickers, FirstAndLastIgnoreTheGroupNumber) {
    // Groups at 10, 20 and 30; the group at 30 holds two edges, stored with target 3 before target
    // 4.
    const std::vector<RawEdge> edges = {{0, 1, 10}, {0, 2, 20}, {0, 3, 30}, {0, 4, 30}};
    auto graph = make_graph(false, edges);
    // The group number covers 0, a middle value, the largest double below 1 and 1 itself, and none
    // of them may move First or Last.
    for (const double gu : {0.0, 0.4, 0.9999999999999999, 1.0}) {
        // First means the earliest eligible timestamp and Last the latest in both directions:
        // backward and unbounded, First is still 10, not the group nearest the end of time.
        EXPECT_EQ((temporal_graph::get_edge_at<true, First>(graph.get(), -1, gu, 0.0).timestamp), 10);
        EXPECT_EQ((temporal_graph::get_edge_at<false, First>(graph.get(), -1, gu, 0.0).timestamp), 10);
        EXPECT_EQ((temporal_graph::get_edge_at<true, Last>(graph.get(), -1, gu, 0.0).timestamp), 30);
        EXPECT_EQ((temporal_graph::get_edge_at<false, Last>(graph.get(), -1, gu, 0.0).timestamp), 30);
        // Forward from 15 the eligible groups are 20 and 30: First gives 20 and Last gives 30.
        EXPECT_EQ((temporal_graph::get_edge_at<true, First>(graph.get(), 15, gu, 0.0).timestamp), 20);
        EXPECT_EQ((temporal_graph::get_edge_at<true, Last>(graph.get(), 15, gu, 0.0).timestamp), 30);
        // Backward from 25 the eligible groups are 10 and 20: First gives 10 and Last gives 20.
        EXPECT_EQ((temporal_graph::get_edge_at<false, First>(graph.get(), 25, gu, 0.0).timestamp), 10);
        EXPECT_EQ((temporal_graph::get_edge_at<false, Last>(graph.get(), 25, gu, 0.0).timestamp), 20);
        EXPECT_EQ((temporal_graph::get_node_edge_at<false, true, First>(graph.get(), 0, -1, gu, 0.0).timestamp), 10);
        EXPECT_EQ((temporal_graph::get_node_edge_at<false, false, Last>(graph.get(), 0, -1, gu, 0.0).timestamp), 30);
        EXPECT_EQ((temporal_graph::get_node_edge_at<false, false, Last>(graph.get(), 0, 25, gu, 0.0).timestamp), 20);
    }
    // The edge inside the chosen group still follows the edge number.
    EXPECT_EQ((temporal_graph::get_edge_at<true, Last>(graph.get(), -1, 0.5, 0.0).target), 3);
    EXPECT_EQ((temporal_graph::get_edge_at<true, Last>(graph.get(), -1, 0.5, 0.75).target), 4);
}

// ---- Sides and nodes --------------------------------------------------------------------

TEST(EdgePickers, DirectedGraphsUseOutboundForwardAndInboundBackward) {
    // An outbound edge of 0, an inbound edge of 0 and a self-loop on 5, at distinct times, so each
    // pick can be told apart by its triple.
    const std::vector<RawEdge> edges = {{0, 1, 10}, {2, 0, 20}, {5, 5, 30}};
    auto directed = make_graph(true, edges);
    auto undirected = make_graph(false, edges);
    // Sweeps 101 values, used as both group and edge number, over every picker type, unbounded,
    // and collects each distinct edge returned.
    auto all_picks = [&](const TemporalGraphStore* g, bool forward, int node) {
        std::set<std::tuple<int, int, int64_t>> out;
        for (int i = 0; i <= 100; ++i) {
            for (const RandomPickerType type : kAllTypes) {
                const Edge e = node_pick(forward, type, g, node, false, 0, i / 100.0, i / 100.0);
                if (!is_none(e)) out.insert({e.source, e.target, e.timestamp});
            }
        }
        return out;
    };
    using Set = std::set<std::tuple<int, int, int64_t>>;
    EXPECT_EQ(all_picks(directed.get(), true, 0), (Set{{0, 1, 10}}));
    EXPECT_EQ(all_picks(directed.get(), false, 0), (Set{{2, 0, 20}}));
    // Node 1 only receives 0->1 in the directed graph, so a forward pick from it finds nothing.
    EXPECT_EQ(all_picks(directed.get(), true, 1), Set{});  // only incoming edges
    EXPECT_EQ(all_picks(directed.get(), false, 1), (Set{{0, 1, 10}}));
    EXPECT_EQ(all_picks(directed.get(), false, 2), Set{});  // only outgoing edges
    // A directed self-loop is an outbound edge of its node, so the forward pick from 5 returns it.
    EXPECT_EQ(all_picks(directed.get(), true, 5), (Set{{5, 5, 30}}));
    // Undirected: both endpoints, edges in stored orientation, same side both ways.
    EXPECT_EQ(all_picks(undirected.get(), true, 0), (Set{{0, 1, 10}, {2, 0, 20}}));
    EXPECT_EQ(all_picks(undirected.get(), false, 0), (Set{{0, 1, 10}, {2, 0, 20}}));
    // Node 1 sees 0->1 as stored, without the ends swapped to put 1 first.
    EXPECT_EQ(all_picks(undirected.get(), true, 1), (Set{{0, 1, 10}}));
}

TEST(EdgePickers, NodesWithoutEdgesGiveNoEdge) {
    const std::vector<RawEdge> edges = {{0, 1, 10}, {5, 0, 20}};
    // The same checks run on the directed and the undirected build of the same edges.
    for (const bool directed : {true, false}) {
        auto graph = make_graph(directed, edges);
        // Besides the inactive node 3 and node 6, negative ids down to INT_MIN and ids up to
        // INT_MAX must also give no edge for every type and direction.
        for (const int node : {-1, 3, 6, 1000, -2147483647 - 1, 2147483647}) {  // 3 is inactive, 6 beyond the ids
            for (const bool forward : {true, false}) {
                for (const RandomPickerType type : kAllTypes) {
                    EXPECT_TRUE(is_none(node_pick(forward, type, graph.get(), node, false, 0, 0.5, 0.5)))
                        << node << " " << type_name(type);
                }
            }
        }
    }
    // An empty graph has neither start edges nor node edges.
    auto empty = make_graph(true, {});
    for (const bool forward : {true, false}) {
        for (const RandomPickerType type : kAllTypes) {
            // Start picks on an empty graph give no edge, for both directions and every type.
            EXPECT_TRUE(is_none(start_pick(forward, type, empty.get(), false, 0, 0.5, 0.5)));
            EXPECT_TRUE(is_none(node_pick(forward, type, empty.get(), 0, false, 0, 0.5, 0.5)));
        }
    }
}

TEST(EdgePickers, UndirectedSelfLoopCountsTwiceInItsGroup) {
    // Node 0's only group, at 10, holds a self-loop and the edge 0-1.
    auto graph = make_graph(false, {{0, 0, 10}, {0, 1, 10}});
    int loops = 0;
    constexpr int kSteps = 3000;
    // Edge numbers at the midpoints (i + 0.5)/3000 avoid the slice boundaries; with the loop
    // entered twice, the group holds three equal slices, and 2000 of the 3000 midpoints fall on
    // the two loop slices.
    for (int i = 0; i < kSteps; ++i) {
        const Edge e =
            temporal_graph::get_node_edge_at<false, true, Uniform>(graph.get(), 0, -1, 0.5, (i + 0.5) / kSteps);
        // Only the loop has target 0, because the other edge is stored as 0->1.
        loops += e.target == 0;
    }
    EXPECT_EQ(loops, 2 * kSteps / 3);
}

TEST(EdgePickers, WeightedPickNeedsComputedWeights) {
    // weights = false leaves the exponential weights uncomputed at load time.
    auto graph = make_graph(true, {{0, 1, 10}, {0, 1, 20}}, /*weights=*/false);
    EXPECT_TRUE(is_none(temporal_graph::get_edge_at<true, ExponentialWeight>(graph.get(), -1, 0.5, 0.5)));
    EXPECT_TRUE(is_none(temporal_graph::get_node_edge_at<true, true, ExponentialWeight>(graph.get(), 0, -1, 0.5, 0.5)));
    // Non-weighted types work without the weights.
    EXPECT_FALSE(is_none(temporal_graph::get_edge_at<true, Uniform>(graph.get(), -1, 0.5, 0.5)));

    // Weights computed on demand describe the edges of that moment; after a batch with a new
    // timestamp (weights not recomputed) they no longer have one entry per group.
    temporal_graph::update_temporal_weights(graph.get());
    EXPECT_FALSE(is_none(temporal_graph::get_edge_at<true, ExponentialWeight>(graph.get(), -1, 0.5, 0.5)));
    EXPECT_FALSE(
        is_none(temporal_graph::get_node_edge_at<true, true, ExponentialWeight>(graph.get(), 0, -1, 0.5, 0.5)));
    // One edge at a new time, 30, adds a group without recomputing the weights, so the weight
    // table and the group list no longer match.
    const int s = 0, t = 1;
    const int64_t ts = 30;
    temporal_graph::add_multiple_edges_std(graph.get(), &s, &t, &ts, 1);
    // Weighted picks then give no edge in both directions and at node level, and do not pick from
    // the mismatched weights.
    EXPECT_TRUE(is_none(temporal_graph::get_edge_at<true, ExponentialWeight>(graph.get(), -1, 0.5, 0.5)));
    EXPECT_TRUE(is_none(temporal_graph::get_edge_at<false, ExponentialWeight>(graph.get(), -1, 0.5, 0.5)));
    EXPECT_TRUE(is_none(temporal_graph::get_node_edge_at<true, true, ExponentialWeight>(graph.get(), 0, -1, 0.5, 0.5)));
}

TEST(EdgePickers, WeightedPickRestartsAtEachNode) {
    // Nodes 0 and 5 have the same timestamps; node 5's groups lie further on in the arrays.
    std::vector<RawEdge> edges;
    // Nodes 0 and 5 get outbound groups at the same four times, and nodes 1 and 6 inbound ones, so
    // equal results show the weights depend only on the node's own groups and not on where they
    // sit in the arrays.
    for (const int64_t t : {10, 20, 30, 40}) {
        edges.push_back({0, 1, t});
        edges.push_back({5, 6, t});
    }
    // timescale_bound 2.0 over the span of 30 scales the 10-unit gap between neighbouring groups
    // to an exponent step of 2/3.
    auto graph = make_graph(true, edges, true, 2.0);
    for (int i = 0; i <= 400; ++i) {
        const double u = i / 400.0;
        // Typed as int64_t so the list has one element type; -1 means no bound through the
        // wrapper, while 15 and 35 are strict bounds.
        for (const int64_t ts : {int64_t{-1}, int64_t{15}, int64_t{35}}) {
            EXPECT_EQ(
                (temporal_graph::get_node_edge_at<true, true, ExponentialWeight>(graph.get(), 0, ts, u, 0).timestamp),
                (temporal_graph::get_node_edge_at<true, true, ExponentialWeight>(graph.get(), 5, ts, u, 0).timestamp));
            // Backward node picks on the receiving ends, nodes 1 and 6, must agree in the same
            // way.
            EXPECT_EQ(
                (temporal_graph::get_node_edge_at<true, false, ExponentialWeight>(graph.get(), 1, ts, u, 0).timestamp),
                (temporal_graph::get_node_edge_at<true, false, ExponentialWeight>(graph.get(), 6, ts, u, 0).timestamp));
        }
    }
}

TEST(EdgePickers, HostEntryPointsRefuseBadGraphs) {
    // A null graph is refused with invalid_argument by both entry points.
    EXPECT_THROW((temporal_graph::get_edge_at<true, Uniform>(nullptr, -1, 0.5, 0.5)), std::invalid_argument);
    EXPECT_THROW((temporal_graph::get_node_edge_at<true, true, Uniform>(nullptr, 0, -1, 0.5, 0.5)),
                 std::invalid_argument);
    // A graph in device memory cannot be read by the host picker.
    auto graph = make_graph(true, {{0, 1, 10}});
    // The flag is set directly on a graph built on the host, which is enough to make the host
    // pickers refuse it.
    graph->use_gpu = true;
    EXPECT_THROW((temporal_graph::get_edge_at<true, Uniform>(graph.get(), -1, 0.5, 0.5)), std::runtime_error);
    EXPECT_THROW((temporal_graph::get_node_edge_at<true, true, Uniform>(graph.get(), 0, -1, 0.5, 0.5)),
                 std::runtime_error);
    // The refusal points at the query kernels, which pick on such a graph.
    try {
        temporal_graph::get_node_edge_at<true, true, Uniform>(graph.get(), 0, -1, 0.5, 0.5);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("get_node_edge_at: the graph lives in GPU memory"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("use the graph's query kernels instead"), std::string::npos);
    }
    // Puts the flag back before the graph is destroyed at the end of the test.
    graph->use_gpu = false;
}

// ---- Exponential weights over a long timeline ---------------------------------------------

struct WeightCase {
    // Label used as the gtest parameter name.
    std::string name;
    bool directed;
    bool forward;
    // Nodes 0 and 1 are the ones with edges in the graphs this test builds.
    int node;  // -1: start edge over the whole graph
    // -1 means an unbounded pick; any other value is passed as a strict bound.
    int64_t timestamp;
    // -1 for the raw scale, where groups one time unit apart differ by 1 in the exponent.
    double timescale_bound;
    // Pairs of timestamp and expected share of draws, only for the nearest two eligible groups.
    std::vector<std::pair<int64_t, double>> expected;
    int64_t groups = 100;  // groups at times 0 .. groups - 1
};

std::ostream& operator<<(std::ostream& os, const WeightCase& c) { return os << c.name; }

// Groups one time unit apart, raw scale: from the nearest eligible group on, each
// further group weighs 1/e of the previous one; m eligible groups normalise by 1 - e^-m.
double nearest(int m) { return (1 - std::exp(-1.0)) / (1 - std::exp(-static_cast<double>(m))); }

// Over groups 0..99, forward from 50 leaves 51..99 (49 groups), backward from 50 leaves 0..49 (50
// groups), and unbounded leaves all 100. Node 1's outbound edges 1->0 make 81..99 (19 groups)
// eligible from 80, and the scaled case leaves 61..99 (38 groups).
const std::vector<WeightCase> kWeightCases = {
    {"start_fwd_from_50", true, true, -1, 50, -1, {{51, nearest(49)}, {52, nearest(49) / M_E}}},
    {"start_bwd_from_50", true, false, -1, 50, -1, {{49, nearest(50)}, {48, nearest(50) / M_E}}},
    {"start_fwd_unbounded", true, true, -1, -1, -1, {{0, nearest(100)}, {1, nearest(100) / M_E}}},
    {"start_fwd_from_97", true, true, -1, 97, -1, {{98, nearest(2)}, {99, nearest(2) / M_E}}},
    {"directed_node_fwd_from_50", true, true, 0, 50, -1, {{51, nearest(49)}, {52, nearest(49) / M_E}}},
    {"directed_node_bwd_from_50", true, false, 0, 50, -1, {{49, nearest(50)}, {48, nearest(50) / M_E}}},
    {"directed_other_node_fwd_from_80", true, true, 1, 80, -1, {{81, nearest(19)}, {82, nearest(19) / M_E}}},
    {"undirected_node_fwd_from_50", false, true, 0, 50, -1, {{51, nearest(49)}, {52, nearest(49) / M_E}}},
    {"undirected_node_bwd_from_50", false, false, 0, 50, -1, {{49, nearest(50)}, {48, nearest(50) / M_E}}},
    {"undirected_node_bwd_unbounded", false, false, 0, -1, -1, {{99, nearest(100)}, {98, nearest(100) / M_E}}},
    // Scaled: 100 groups over a span of 99 with timescale_bound 99 is the raw scale again.
    {"scaled_start_fwd_from_60", true, true, -1, 60, 99, {{61, nearest(38)}, {62, nearest(38) / M_E}}},
};

// 1000 groups, raw scale: a pick far from the heaviest group of the timeline (999 for
// backward, 0 for forward) draws among groups whose linear weights (e^-940 and less relative
// to the heaviest) underflow to 0; they must still follow the 1/e ratios, not collapse onto
// the farthest group.
const std::vector<WeightCase> kFarWeightCases = {
    {"start_bwd_from_60", true, false, -1, 60, -1, {{59, nearest(60)}, {58, nearest(60) / M_E}}, 1000},
    {"start_bwd_from_2", true, false, -1, 2, -1, {{1, nearest(2)}, {0, nearest(2) / M_E}}, 1000},
    {"start_fwd_from_940", true, true, -1, 940, -1, {{941, nearest(59)}, {942, nearest(59) / M_E}}, 1000},
    {"start_fwd_from_997", true, true, -1, 997, -1, {{998, nearest(2)}, {999, nearest(2) / M_E}}, 1000},
    {"directed_node_bwd_from_60", true, false, 0, 60, -1, {{59, nearest(60)}, {58, nearest(60) / M_E}}, 1000},
    {"directed_node_fwd_from_940", true, true, 0, 940, -1, {{941, nearest(59)}, {942, nearest(59) / M_E}}, 1000},
    {"undirected_node_bwd_from_60", false, false, 0, 60, -1, {{59, nearest(60)}, {58, nearest(60) / M_E}}, 1000},
    {"undirected_node_fwd_from_940", false, true, 0, 940, -1, {{941, nearest(59)}, {942, nearest(59) / M_E}}, 1000},
};

// Parameterised over WeightCase; both tables share this one test body.
class ExponentialWeightTimeline : public ::testing::TestWithParam<WeightCase> {};

TEST_P(ExponentialWeightTimeline, NearestGroupsFollowTheWeights) {
    const WeightCase& c = GetParam();
    std::vector<RawEdge> edges;
    for (int64_t t = 0; t < c.groups; ++t) {
        // Every case gets one 0->1 edge per time; the directed graph also gets 1->0, so node 1 has
        // outbound groups for directed_other_node_fwd_from_80.
        edges.push_back({0, 1, t});
        if (c.directed) edges.push_back({1, 0, t});
    }
    auto graph = make_graph(c.directed, edges, true, c.timescale_bound);
    constexpr int kDraws = 20000;
    SeededUniform uniform(kSeed);
    std::map<int64_t, int> counts;
    for (int i = 0; i < kDraws; ++i) {
        const double gu = uniform(), eu = uniform();
        // The bounded flag is derived from the timestamp, so -1 in a table always means unbounded
        // through the instance.
        const Edge e =
            c.node < 0
                ? start_pick(c.forward, ExponentialWeight, graph.get(), c.timestamp != -1, c.timestamp, gu, eu)
                : node_pick(c.forward, ExponentialWeight, graph.get(), c.node, c.timestamp != -1, c.timestamp, gu, eu);
        ASSERT_TRUE(is_stored_edge(edges, e)) << c.name;
        if (c.timestamp != -1) {
            // Each pick must also respect the strict bound, whatever its weight.
            ASSERT_TRUE(c.forward ? e.timestamp > c.timestamp : e.timestamp < c.timestamp) << c.name;
        }
        ++counts[e.timestamp];
    }
    // For example, nearest(49) ≈ 0.632 over 20000 draws has sigma ≈ 0.0034, a band of about
    // ±0.0136.
    for (const auto& [ts, p] : c.expected) {
        const double sigma = std::sqrt(p * (1 - p) / kDraws);
        EXPECT_NEAR(counts[ts] / double(kDraws), p, 4 * sigma) << c.name << " time " << ts << " seed " << kSeed;
    }
}

// Test names come from WeightCase::name.
INSTANTIATE_TEST_SUITE_P(Groups0To99, ExponentialWeightTimeline, ::testing::ValuesIn(kWeightCases),
                         [](const ::testing::TestParamInfo<WeightCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Groups0To999, ExponentialWeightTimeline, ::testing::ValuesIn(kFarWeightCases),
                         [](const ::testing::TestParamInfo<WeightCase>& info) { return info.param.name; });

TEST(EdgePickers, ExponentialWeightMatchesNormalisedWeightsOnThreeGroups) {
    // Times 0, 10, 20 with timescale_bound 2: forward weights e^0, e^-1, e^-2 normalised.
    auto graph = make_graph(false, {{0, 1, 0}, {0, 1, 10}, {0, 1, 20}}, true, 2.0);
    // z ≈ 1.503, giving shares of about 0.665, 0.245 and 0.090 from the nearest end.
    const double z = 1 + std::exp(-1.0) + std::exp(-2.0);
    const std::map<int64_t, double> fwd = {{0, 1 / z}, {10, std::exp(-1.0) / z}, {20, std::exp(-2.0) / z}};
    // Backward the order is mirrored, and 20 is the heaviest group.
    const std::map<int64_t, double> bwd = {{20, 1 / z}, {10, std::exp(-1.0) / z}, {0, std::exp(-2.0) / z}};
    constexpr int kDraws = 40000;
    for (const bool forward : {true, false}) {
        for (const bool node_level : {false, true}) {
            SeededUniform uniform(kSeed);
            std::map<int64_t, int> counts;
            for (int i = 0; i < kDraws; ++i) {
                // Only the group number is drawn; each group holds one edge, so a fixed edge
                // number of 0.5 always lands on it.
                const double gu = uniform();
                const Edge e = node_level ? node_pick(forward, ExponentialWeight, graph.get(), 0, false, 0, gu, 0.5)
                                          : start_pick(forward, ExponentialWeight, graph.get(), false, 0, gu, 0.5);
                ++counts[e.timestamp];
            }
            for (const auto& [ts, p] : forward ? fwd : bwd) {
                EXPECT_NEAR(counts[ts] / double(kDraws), p, 4 * std::sqrt(p * (1 - p) / kDraws))
                    << (forward ? "forward" : "backward") << (node_level ? " node" : " start") << " time " << ts
                    << " seed " << kSeed;
            }
        }
    }
}

// ---- Exponential weights over any int64 timeline ---------------------------------------------

// Node 1 reached at time 0 chooses between the groups at times 1 and 2 (forward; backward,
// on the mirrored graph, between -1 and -2); one more group lies `far` away on the other side
// of the bound, so it is not eligible, but it stretches the node's timeline (and the graph's)
// to a span of far + 2. Whatever far is, the nearer group weighs e^s times the other one
// (s = 1 with the raw scale), so it must come with probability 1 / (1 + e^-s).
struct FarCase {
    std::string name;
    // Distance of the ineligible group from time 0, on the side opposite the eligible groups.
    int64_t far;
    bool forward;
    bool scaled;  // timescale_bound 2 (far + 2): s = 2 instead of the raw scale's 1
};

std::ostream& operator<<(std::ostream& os, const FarCase& c) { return os << c.name; }

// Five spans, each with both directions and both scalings, give 20 cases named like fwd_3e14_raw;
// the spans run from 3e14 up to 2^60.
std::vector<FarCase> far_cases() {
    const std::pair<const char*, int64_t> spans[] = {{"3e14", 300'000'000'000'000},
                                                     {"1e15", 1'000'000'000'000'000},
                                                     {"2p53", int64_t{1} << 53},
                                                     {"2p56", int64_t{1} << 56},
                                                     {"2p60", int64_t{1} << 60}};
    std::vector<FarCase> out;
    for (const auto& [name, far] : spans) {
        for (const bool forward : {true, false}) {
            for (const bool scaled : {false, true}) {
                out.push_back({std::string(forward ? "fwd_" : "bwd_") + name + (scaled ? "_scaled" : "_raw"), far,
                               forward, scaled});
            }
        }
    }
    return out;
}

class ExponentialWeightFarTimeline : public ::testing::TestWithParam<FarCase> {};

TEST_P(ExponentialWeightFarTimeline, NearerGroupComesWithItsWrittenProbability) {
    const FarCase& c = GetParam();
    // Backward cases negate every time, so the eligible groups become -1 and -2.
    const int64_t sign = c.forward ? 1 : -1;
    std::vector<RawEdge> edges;
    const int64_t times[] = {0, 1, 2, -c.far};
    for (int k = 0; k < 4; ++k) {
        // forward: 0->1, 1->2, 1->3, 1->4; backward: the mirror image, times negated
        const int a = k == 0 ? 0 : 1;
        const int b = k == 0 ? 1 : k + 1;
        edges.push_back(c.forward ? RawEdge{a, b, times[k]} : RawEdge{b, a, -times[k]});
    }
    // Scaled, a bound of 2(far + 2) over a span of far + 2 gives 2 exponent units per time unit,
    // hence s = 2; -1 selects the raw scale.
    const double bound = c.scaled ? 2.0 * static_cast<double>(c.far + 2) : -1.0;
    const double s = c.scaled ? 2.0 : 1.0;
    // For example, s = 1 gives p ≈ 0.731 and s = 2 gives p ≈ 0.881.
    const double p = 1.0 / (1.0 + std::exp(-s));
    const int64_t nearer = sign * 1;
    const int64_t farther = sign * 2;

    constexpr int kDraws = 200000;
    // For p ≈ 0.731 over 200000 draws sigma ≈ 0.00099, so five sigma ≈ 0.005 stays under 0.0075.
    const double sigma = std::sqrt(p * (1 - p) / kDraws);
    // The band tells the right probability from the 0.739 that the span of 3e14 used to give.
    ASSERT_LT(5 * sigma, 0.0075);
    // One edge list serves both graphs; in the undirected graph node 1 touches every edge,
    // including 0->1 at 0, which the bound at 0 excludes.
    auto directed = make_graph(true, edges, true, bound);
    auto undirected = make_graph(false, edges, true, bound);
    struct Picker {
        const char* name;
        std::function<Edge(double, double)> pick;
    };
    // All pickers use the public wrappers with timestamp 0, a strict bound, so the group at 0 and
    // the far group are never eligible; start picks use the directed graph only.
    const Picker pickers[] = {
        {"start",
         [&](double gu, double eu) {
             return c.forward ? temporal_graph::get_edge_at<true, ExponentialWeight>(directed.get(), 0, gu, eu)
                              : temporal_graph::get_edge_at<false, ExponentialWeight>(directed.get(), 0, gu, eu);
         }},
        {"directed node",
         [&](double gu, double eu) {
             return c.forward
                        ? temporal_graph::get_node_edge_at<true, true, ExponentialWeight>(directed.get(), 1, 0, gu, eu)
                        : temporal_graph::get_node_edge_at<true, false, ExponentialWeight>(directed.get(), 1, 0, gu,
                                                                                           eu);
         }},
        {"undirected node",
         [&](double gu, double eu) {
             return c.forward ? temporal_graph::get_node_edge_at<false, true, ExponentialWeight>(undirected.get(), 1, 0,
                                                                                                 gu, eu)
                              : temporal_graph::get_node_edge_at<false, false, ExponentialWeight>(undirected.get(), 1,
                                                                                                  0, gu, eu);
         }},
    };
    for (const Picker& picker : pickers) {
        // Reseeded per picker, so the three pickers are compared on the same draws.
        SeededUniform uniform(kSeed);
        int near_count = 0;
        for (int i = 0; i < kDraws; ++i) {
            const double gu = uniform(), eu = uniform();
            const Edge e = picker.pick(gu, eu);
            ASSERT_TRUE(is_stored_edge(edges, e)) << picker.name;
            // Only the two groups next to the bound may come back; the group at 0 or the far group
            // fails here.
            ASSERT_TRUE(e.timestamp == nearer || e.timestamp == farther) << picker.name << " " << e.timestamp;
            near_count += e.timestamp == nearer;
        }
        // Five sigma is used here, where the tables above use four.
        EXPECT_NEAR(near_count / double(kDraws), p, 5 * sigma) << c.name << " " << picker.name << " seed " << kSeed;
    }
}

// far_cases() is evaluated once, when the suite is registered, and names each test by its FarCase
// name.
INSTANTIATE_TEST_SUITE_P(Spans, ExponentialWeightFarTimeline, ::testing::ValuesIn(far_cases()),
                         [](const ::testing::TestParamInfo<FarCase>& info) { return info.param.name; });

}  // namespace
