// Serial reference checker for temporal walks.
//
// A walk set is checked row by row against the edge list of its graph:
//   - lengths lie in [0, L]; slots past the length keep (padding, -1);
//   - forward walks begin with (start node, INT64_MIN); backward walks end
//     with (start node, INT64_MAX);
//   - stored timestamps rise strictly along the row;
//   - consecutive entries are joined by a real edge of the graph in the
//     walk's direction (either orientation in an undirected graph), carrying
//     the timestamp the walk records for that hop.
// Walks are also read in walk order (the order in which they were drawn:
// reversed for backward walks) for checks of individual picks.
#ifndef CORVANE_TESTS_NATIVE_WALK_CHECKER_H
#define CORVANE_TESTS_NATIVE_WALK_CHECKER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/walk_set/walk_set.h"

namespace walk_checker {

struct TestEdge {
    int source;
    int target;
    int64_t timestamp;
};

using EdgeList = std::vector<TestEdge>;

/// One entry of a walk.
struct Entry {
    int node;
    int64_t time;
};

/// Graph view for the checks: edge multiset and per-node incident edges.
class GraphView {
public:
    GraphView(const EdgeList& edges, bool directed) : directed_(directed) {
        for (const TestEdge& e : edges) {
            edges_.insert({e.source, e.target, e.timestamp});
            outbound_[e.source].push_back(e.timestamp);
            inbound_[e.target].push_back(e.timestamp);
            incident_[e.source].push_back(e.timestamp);
            if (e.target != e.source) incident_[e.target].push_back(e.timestamp);
            all_times_.push_back(e.timestamp);
        }
    }

    bool directed() const { return directed_; }

    /// A hop from `from` to `to` at time t exists; `forward` tells the walk-order direction.
    bool has_hop(int from, int to, int64_t t, bool forward) const {
        if (!directed_) return edges_.count({from, to, t}) || edges_.count({to, from, t});
        return forward ? edges_.count({from, to, t}) > 0 : edges_.count({to, from, t}) > 0;
    }

    /// Timestamps of the edges a walk at `node` may take next: strictly after
    /// (forward) or before `bound`, or all of them when unbounded.
    std::vector<int64_t> eligible_times(int node, bool forward, bool bounded, int64_t bound) const {
        const auto& side = !directed_ ? incident_ : (forward ? outbound_ : inbound_);
        std::vector<int64_t> out;
        const auto it = side.find(node);
        if (it == side.end()) return out;
        for (int64_t t : it->second) {
            if (!bounded || (forward ? t > bound : t < bound)) out.push_back(t);
        }
        return out;
    }

    /// Every edge timestamp of the graph.
    const std::vector<int64_t>& all_times() const { return all_times_; }

    /// Nodes that have at least one edge on the side a walk in this direction uses.
    std::set<int> nodes_with_side_edges(bool forward) const {
        const auto& side = !directed_ ? incident_ : (forward ? outbound_ : inbound_);
        std::set<int> out;
        for (const auto& kv : side) out.insert(kv.first);
        return out;
    }

    /// Every node that occurs in an edge.
    std::set<int> active_nodes() const {
        std::set<int> out;
        for (const auto& kv : incident_) out.insert(kv.first);
        return out;
    }

private:
    bool directed_;
    std::multiset<std::tuple<int, int, int64_t>> edges_;
    std::map<int, std::vector<int64_t>> outbound_, inbound_, incident_;
    std::vector<int64_t> all_times_;
};

/// Row w as stored.
inline std::vector<Entry> stored_row(const WalkSet& ws, size_t w) {
    std::vector<Entry> row;
    for (size_t k = 0; k < ws.walk_lens[w]; ++k) {
        row.push_back({ws.nodes[w * ws.max_walk_len + k], ws.timestamps[w * ws.max_walk_len + k]});
    }
    return row;
}

/// Row w in the order the walk drew it (start node first).
inline std::vector<Entry> walk_order(const WalkSet& ws, size_t w, bool forward) {
    std::vector<Entry> row = stored_row(ws, w);
    if (!forward) std::reverse(row.begin(), row.end());
    return row;
}

inline std::string describe(const WalkSet& ws, size_t w) {
    std::ostringstream out;
    out << "walk " << w << " (len " << ws.walk_lens[w] << "):";
    for (const Entry& e : stored_row(ws, w)) out << " (" << e.node << ", " << e.time << ")";
    return out.str();
}

/// Steps taken by all walks of ws (entries after the first).
inline size_t count_steps(const WalkSet& ws) {
    size_t steps = 0;
    for (size_t w = 0; w < ws.num_walks; ++w) steps += ws.walk_lens[w] > 0 ? ws.walk_lens[w] - 1 : 0;
    return steps;
}

/// Same shape, lengths and every slot of every row (entries and padding).
inline ::testing::AssertionResult same_walks(const WalkSet& a, const WalkSet& b) {
    if (a.num_walks != b.num_walks || a.max_walk_len != b.max_walk_len) {
        return ::testing::AssertionFailure() << "shapes differ";
    }
    for (size_t w = 0; w < a.num_walks; ++w) {
        bool same = a.walk_lens[w] == b.walk_lens[w];
        for (size_t k = 0; same && k < a.max_walk_len; ++k) {
            const size_t i = w * a.max_walk_len + k;
            same = a.nodes[i] == b.nodes[i] && a.timestamps[i] == b.timestamps[i];
        }
        if (!same) {
            return ::testing::AssertionFailure()
                   << "walk " << w << " differs:\n  " << describe(a, w) << "\n  " << describe(b, w);
        }
    }
    return ::testing::AssertionSuccess();
}

/// Checks every row of ws against the temporal invariant (file comment). When
/// start_nodes is given, non-empty walk w must start at start_nodes[w] (-1: any).
inline ::testing::AssertionResult check_walk_set(const WalkSet& ws, const GraphView& graph, bool forward,
                                                 size_t max_walk_len, int padding,
                                                 const std::vector<int>* start_nodes = nullptr) {
    if (ws.max_walk_len != max_walk_len) {
        return ::testing::AssertionFailure() << "row width " << ws.max_walk_len << ", expected " << max_walk_len;
    }
    if (ws.walk_lens_size != ws.num_walks || ws.nodes_size != ws.num_walks * max_walk_len ||
        ws.timestamps_size != ws.num_walks * max_walk_len || ws.total_len != ws.num_walks * max_walk_len) {
        return ::testing::AssertionFailure() << "array sizes do not match the shape";
    }
    for (size_t w = 0; w < ws.num_walks; ++w) {
        const size_t len = ws.walk_lens[w];
        if (len > max_walk_len) return ::testing::AssertionFailure() << describe(ws, w) << ": too long";
        for (size_t k = len; k < max_walk_len; ++k) {
            if (ws.nodes[w * max_walk_len + k] != padding || ws.timestamps[w * max_walk_len + k] != -1) {
                return ::testing::AssertionFailure() << describe(ws, w) << ": slot " << k << " is not padding";
            }
        }
        if (len == 0) continue;
        const std::vector<Entry> row = stored_row(ws, w);
        const Entry& start = forward ? row.front() : row.back();
        const int64_t sentinel = forward ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        if (start.time != sentinel) {
            return ::testing::AssertionFailure() << describe(ws, w) << ": start entry lacks its sentinel";
        }
        if (start_nodes && (*start_nodes)[w] != -1 && start.node != (*start_nodes)[w]) {
            return ::testing::AssertionFailure() << describe(ws, w) << ": expected start node " << (*start_nodes)[w];
        }
        for (size_t k = 0; k + 1 < len; ++k) {
            if (!(row[k].time < row[k + 1].time)) {
                return ::testing::AssertionFailure() << describe(ws, w) << ": timestamps do not rise at " << k;
            }
            // Stored order: the edge from entry k to k + 1 carries the later
            // entry's time forward, the earlier entry's time backward.
            const int64_t t = forward ? row[k + 1].time : row[k].time;
            if (!graph.has_hop(row[k].node, row[k + 1].node, t, true)) {
                return ::testing::AssertionFailure()
                       << describe(ws, w) << ": no edge " << row[k].node << " -> " << row[k + 1].node << " at " << t;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

/// Checks that every walk shorter than max_walk_len stopped because its last
/// node had no eligible edge left (a walk may not end while it could go on).
inline ::testing::AssertionResult check_walks_maximal(const WalkSet& ws, const GraphView& graph, bool forward,
                                                      size_t max_walk_len) {
    for (size_t w = 0; w < ws.num_walks; ++w) {
        const size_t len = ws.walk_lens[w];
        if (len < 2 || len >= max_walk_len) continue;
        const std::vector<Entry> walk = walk_order(ws, w, forward);
        const Entry& last = walk.back();
        if (!graph.eligible_times(last.node, forward, true, last.time).empty()) {
            return ::testing::AssertionFailure() << describe(ws, w) << ": ended although an edge was eligible";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace walk_checker

#endif  // CORVANE_TESTS_NATIVE_WALK_CHECKER_H
