// Helpers of the node-edge index and weight tests: edge stores filled by hand
// (edges in time order, node flags, timestamp groups; no ingestion pipeline)
// and a serial reference of the index.
#ifndef CORVANE_TESTS_INDEX_TEST_HELPERS_H
#define CORVANE_TESTS_INDEX_TEST_HELPERS_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/memory.h"
#include "data/structs.h"
#include "stores/edge_data/edge_data.h"
#include "stores/node_edge_index/node_edge_index.h"
#include "test_support.h"

namespace index_test {

// The shared helpers that this header's users take from index_test.
using test_support::ThreadCount;
using test_support::to_vector;

/// A host edge store holding `edges` (which must be in time order) with node flags over
/// max(num_nodes, largest id + 1) ids and its timestamp groups, all computed serially.
inline std::unique_ptr<EdgeDataStore> make_edge_store(const std::vector<Edge>& edges, size_t num_nodes = 0) {
    auto store = std::make_unique<EdgeDataStore>(false);
    std::vector<int> sources, targets;
    std::vector<int64_t> timestamps;
    for (const Edge& e : edges) {
        sources.push_back(e.source);
        targets.push_back(e.target);
        timestamps.push_back(e.timestamp);
        num_nodes = std::max(num_nodes, static_cast<size_t>(std::max(e.source, e.target)) + 1);
    }
    append_memory(&store->sources, store->sources_size, sources.data(), sources.size(), false);
    append_memory(&store->targets, store->targets_size, targets.data(), targets.size(), false);
    append_memory(&store->timestamps, store->timestamps_size, timestamps.data(), timestamps.size(), false);

    if (num_nodes > 0) {
        allocate_memory(&store->active_node_ids, num_nodes, false);
        store->active_node_ids_size = num_nodes;
        fill_memory(store->active_node_ids, num_nodes, 0, false);
        for (const Edge& e : edges) store->active_node_ids[e.source] = store->active_node_ids[e.target] = 1;
    }

    std::vector<size_t> offsets;
    std::vector<int64_t> unique;
    for (size_t i = 0; i < edges.size(); ++i) {
        if (i == 0 || edges[i].timestamp != edges[i - 1].timestamp) {
            offsets.push_back(i);
            unique.push_back(edges[i].timestamp);
        }
    }
    if (!edges.empty()) {
        offsets.push_back(edges.size());
        allocate_memory(&store->timestamp_group_offsets, offsets.size(), false);
        std::copy(offsets.begin(), offsets.end(), store->timestamp_group_offsets);
        store->timestamp_group_offsets_size = offsets.size();
        allocate_memory(&store->unique_timestamps, unique.size(), false);
        std::copy(unique.begin(), unique.end(), store->unique_timestamps);
        store->unique_timestamps_size = unique.size();
    }
    return store;
}

/// Expected arrays of one side of the index, built serially from the definition:
/// each node's edge positions in edge order, groups where the timestamp changes.
struct SideReference {
    std::vector<size_t> node_offsets;   // N + 1
    std::vector<size_t> slots;          // edge positions
    std::vector<size_t> group_prefix;   // N + 1
    std::vector<size_t> group_offsets;  // first slot of each group
};

inline SideReference reference_side(const std::vector<Edge>& edges, size_t num_nodes, bool is_directed, bool inbound) {
    std::vector<std::vector<size_t>> lists(num_nodes);
    for (size_t k = 0; k < edges.size(); ++k) {
        if (inbound) {
            lists[edges[k].target].push_back(k);
        } else {
            lists[edges[k].source].push_back(k);
            if (!is_directed) lists[edges[k].target].push_back(k);
        }
    }
    SideReference ref;
    ref.node_offsets.push_back(0);
    ref.group_prefix.push_back(0);
    for (size_t v = 0; v < num_nodes; ++v) {
        size_t groups = 0;
        for (size_t j = 0; j < lists[v].size(); ++j) {
            if (j == 0 || edges[lists[v][j]].timestamp != edges[lists[v][j - 1]].timestamp) {
                ref.group_offsets.push_back(ref.slots.size());
                ++groups;
            }
            ref.slots.push_back(lists[v][j]);
        }
        ref.node_offsets.push_back(ref.slots.size());
        ref.group_prefix.push_back(ref.group_prefix.back() + groups);
    }
    return ref;
}

}  // namespace index_test

#endif  // CORVANE_TESTS_INDEX_TEST_HELPERS_H
