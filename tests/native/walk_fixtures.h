// Fixtures shared by the walk tests: stores built from edge lists, seeded
// random numbers, the CPU walk loop over given starts and numbers, and small
// graphs that carry negative times, an edge at -1, groups and a self-loop.
#ifndef CORVANE_TESTS_NATIVE_WALK_FIXTURES_H
#define CORVANE_TESTS_NATIVE_WALK_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/corvane.h"
#include "walk_checker.h"

namespace walk_fixtures {

using walk_checker::EdgeList;

inline constexpr RandomPickerType kAllBiases[] = {Uniform, Linear, ExponentialIndex, ExponentialWeight, First, Last};

inline const char* bias_name(RandomPickerType b) {
    switch (b) {
        case Uniform: return "Uniform";
        case Linear: return "Linear";
        case ExponentialIndex: return "ExponentialIndex";
        case ExponentialWeight: return "ExponentialWeight";
        case First: return "First";
        case Last: return "Last";
    }
    return "Unknown";
}

/// One of the 144 walk instances: directedness, direction, walk bias, start bias.
struct WalkInstance {
    bool directed;
    bool forward;
    RandomPickerType walk_bias;
    RandomPickerType start_bias;
};

inline std::vector<WalkInstance> all_walk_instances() {
    std::vector<WalkInstance> cases;
    for (bool directed : {true, false})
        for (bool forward : {true, false})
            for (RandomPickerType wb : kAllBiases)
                for (RandomPickerType sb : kAllBiases) cases.push_back({directed, forward, wb, sb});
    return cases;
}

inline std::ostream& operator<<(std::ostream& os, const WalkInstance& c) {
    return os << (c.directed ? "directed" : "undirected") << "/" << (c.forward ? "forward" : "backward") << "/walk "
              << bias_name(c.walk_bias) << "/start " << bias_name(c.start_bias);
}

/// Test-name form of an instance, e.g. DirectedBackward_Linear_First.
inline std::string instance_name(const WalkInstance& c) {
    return std::string(c.directed ? "Directed" : "Undirected") + (c.forward ? "Forward" : "Backward") + "_" +
           bias_name(c.walk_bias) + "_" + bias_name(c.start_bias);
}

/// Start nodes: mostly -1 (start over the whole graph) and active nodes, and a few
/// that give empty walks (negative, past the largest id, or without edges).
inline std::vector<int> mixed_starts(size_t n, int num_nodes, uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<int> starts(n);
    for (size_t w = 0; w < n; ++w) {
        const uint32_t kind = engine() % 16;
        if (kind < 6) starts[w] = -1;
        else if (kind == 6) starts[w] = -2;
        else if (kind == 7) starts[w] = num_nodes + 3;
        else starts[w] = static_cast<int>(engine() % static_cast<uint32_t>(num_nodes + 1));
    }
    return starts;
}

inline std::unique_ptr<CorvaneStore> make_store(bool directed, const EdgeList& edges, bool weights = true,
                                                int padding = -1) {
    auto store = std::make_unique<CorvaneStore>(directed, false, -1, weights, -1.0, padding);
    std::vector<int> s, t;
    std::vector<int64_t> ts;
    for (const auto& e : edges) {
        s.push_back(e.source);
        t.push_back(e.target);
        ts.push_back(e.timestamp);
    }
    corvane::add_multiple_edges(store.get(), s.data(), t.data(), ts.data(), edges.size());
    return store;
}

/// Uniform numbers in [0, 1) from a seeded engine, so that a test can replay them.
inline std::vector<double> seeded_numbers(size_t count, uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    std::vector<double> out(count);
    for (double& x : out) x = dist(engine);
    return out;
}

/// Runs the CPU walk loop over given start nodes and given random numbers.
inline WalkSet run_fixed(const CorvaneStore& store, int max_walk_len, const std::vector<int>& starts,
                         const std::vector<double>& numbers, RandomPickerType walk_bias, RandomPickerType start_bias,
                         bool forward) {
    EXPECT_GE(numbers.size(), starts.size() * (2 * static_cast<size_t>(max_walk_len) + 1));
    WalkSet ws(starts.size(), static_cast<size_t>(max_walk_len), store.walk_padding_value, false);
    corvane::generate_random_walks_std(store.temporal_graph, &ws, max_walk_len, starts.data(), numbers.data(),
                                       starts.size(), walk_bias, start_bias, store.is_directed, forward);
    return ws;
}

inline WalkDirection direction_of(bool forward) { return forward ? Forward_In_Time : Backward_In_Time; }

// Hand-made graph: negative times, two edges at -1 out of node 0, an edge at
// -1 inside a walk, a group of several edges, a self-loop, a node with only
// outgoing (5) and one with only incoming edges (6).
inline const EdgeList kMixedGraph = {
    {0, 1, -5}, {0, 2, -1}, {1, 2, -1}, {2, 3, 0}, {1, 3, 2},  {3, 0, 3},  {2, 0, 5}, {3, 4, 5},
    {4, 1, 7},  {0, 1, 7},  {1, 1, 8},  {4, 2, 9}, {2, 4, -3}, {5, 0, -2}, {3, 6, 4}, {0, 1, -1},
};

/// Seeded random graph with skewed endpoints and many equal timestamps.
inline EdgeList random_graph(uint32_t seed, int nodes, int edges, int64_t t_lo, int64_t t_hi) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int64_t> time(t_lo, t_hi);
    EdgeList out;
    for (int i = 0; i < edges; ++i) {
        const int s = static_cast<int>(nodes * u(engine) * u(engine));  // low ids more often
        const int t = static_cast<int>(nodes * u(engine));
        out.push_back({s, t, time(engine)});
    }
    return out;
}

inline int64_t min_of(const std::vector<int64_t>& v) { return *std::min_element(v.begin(), v.end()); }
inline int64_t max_of(const std::vector<int64_t>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace walk_fixtures

#endif  // CORVANE_TESTS_NATIVE_WALK_FIXTURES_H
