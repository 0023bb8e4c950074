// Test helper: a value copy of every array of a host temporal graph (edge
// store and node-edge index) with the latest timestamp, and a field-by-field
// comparison that names the field that differs.
#ifndef CORVANE_TESTS_STORE_SNAPSHOT_H
#define CORVANE_TESTS_STORE_SNAPSHOT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stores/temporal_graph/temporal_graph.h"
#include "test_support.h"

// Holds the arrays by value in vectors, so a snapshot can still be compared after its graph has
// changed or been destroyed. EXPECT_EQ compares two snapshots element by element.
struct StoreSnapshot {
    // The latest timestamp is compared as well, so two graphs with equal arrays but a different
    // latest timestamp still differ.
    int64_t latest_timestamp = 0;
    std::vector<int> sources, targets, active_node_ids;
    std::vector<int64_t> timestamps, unique_timestamps;
    std::vector<size_t> timestamp_group_offsets;
    std::vector<double> forward_weights, backward_weights;

    // The index arrays: per-node offsets, the sorted edge positions, the per-node group counts and
    // the group offsets, each for the outbound and the inbound side.
    std::vector<size_t> out_offsets, in_offsets, out_indices, in_indices;
    std::vector<size_t> out_group_prefix, in_group_prefix, out_group_offsets, in_group_offsets;
    // Only three weight arrays of the index are copied: outbound forward, outbound backward and
    // inbound backward.
    std::vector<double> out_forward_weights, out_backward_weights, in_backward_weights;
};

/// Fills the index arrays of `s` from the node-edge index `x`.
inline void take_index_snapshot(const NodeEdgeIndexStore& x, StoreSnapshot& s) {
    using test_support::to_vector;
    // Each field takes the array's own stored size, so a size that differs makes the vectors
    // differ even when their common prefix matches.
    s.out_offsets = to_vector(x.node_group_outbound_offsets, x.node_group_outbound_offsets_size);
    s.in_offsets = to_vector(x.node_group_inbound_offsets, x.node_group_inbound_offsets_size);
    s.out_indices = to_vector(x.node_ts_sorted_outbound_indices, x.node_ts_sorted_outbound_indices_size);
    s.in_indices = to_vector(x.node_ts_sorted_inbound_indices, x.node_ts_sorted_inbound_indices_size);
    s.out_group_prefix = to_vector(x.count_ts_group_per_node_outbound, x.count_ts_group_per_node_outbound_size);
    s.in_group_prefix = to_vector(x.count_ts_group_per_node_inbound, x.count_ts_group_per_node_inbound_size);
    s.out_group_offsets = to_vector(x.node_ts_group_outbound_offsets, x.node_ts_group_outbound_offsets_size);
    s.in_group_offsets = to_vector(x.node_ts_group_inbound_offsets, x.node_ts_group_inbound_offsets_size);
    s.out_forward_weights = to_vector(x.outbound_forward_cumulative_weights_exponential,
                                      x.outbound_forward_cumulative_weights_exponential_size);
    s.out_backward_weights = to_vector(x.outbound_backward_cumulative_weights_exponential,
                                       x.outbound_backward_cumulative_weights_exponential_size);
    s.in_backward_weights = to_vector(x.inbound_backward_cumulative_weights_exponential,
                                      x.inbound_backward_cumulative_weights_exponential_size);
}

// Dereferences graph.edge_data and graph.node_edge_index, so both must be set.
inline StoreSnapshot take_snapshot(const TemporalGraphStore& graph) {
    using test_support::to_vector;
    StoreSnapshot s;
    s.latest_timestamp = graph.latest_timestamp;
    const EdgeDataStore& e = *graph.edge_data;
    // Each pair of pointer and size is copied into a vector. Comparing vectors checks the length
    // as well as the contents.
    s.sources = to_vector(e.sources, e.sources_size);
    s.targets = to_vector(e.targets, e.targets_size);
    s.timestamps = to_vector(e.timestamps, e.timestamps_size);
    s.active_node_ids = to_vector(e.active_node_ids, e.active_node_ids_size);
    s.timestamp_group_offsets = to_vector(e.timestamp_group_offsets, e.timestamp_group_offsets_size);
    s.unique_timestamps = to_vector(e.unique_timestamps, e.unique_timestamps_size);
    s.forward_weights =
        to_vector(e.forward_cumulative_weights_exponential, e.forward_cumulative_weights_exponential_size);
    s.backward_weights =
        to_vector(e.backward_cumulative_weights_exponential, e.backward_cumulative_weights_exponential_size);

    // Fills the index fields of the same snapshot after the edge-store fields.
    take_index_snapshot(*graph.node_edge_index, s);
    return s;
}

/// Exact comparison of two snapshots, weights included.
inline void expect_same_store(const StoreSnapshot& a, const StoreSnapshot& b) {
// The stringised field name labels each failure. EXPECT rather than ASSERT reports every differing
// field in one run instead of stopping at the first.
#define CORVANE_EXPECT_FIELD(f) EXPECT_EQ(a.f, b.f) << "field " #f
    CORVANE_EXPECT_FIELD(latest_timestamp);
    CORVANE_EXPECT_FIELD(sources);
    CORVANE_EXPECT_FIELD(targets);
    CORVANE_EXPECT_FIELD(timestamps);
    CORVANE_EXPECT_FIELD(active_node_ids);
    CORVANE_EXPECT_FIELD(timestamp_group_offsets);
    CORVANE_EXPECT_FIELD(unique_timestamps);
    // Doubles are compared with ==, with no tolerance, so the two stores must produce the same
    // weight values.
    CORVANE_EXPECT_FIELD(forward_weights);
    CORVANE_EXPECT_FIELD(backward_weights);
    CORVANE_EXPECT_FIELD(out_offsets);
    CORVANE_EXPECT_FIELD(in_offsets);
    CORVANE_EXPECT_FIELD(out_indices);
    CORVANE_EXPECT_FIELD(in_indices);
    CORVANE_EXPECT_FIELD(out_group_prefix);
    CORVANE_EXPECT_FIELD(in_group_prefix);
    CORVANE_EXPECT_FIELD(out_group_offsets);
    CORVANE_EXPECT_FIELD(in_group_offsets);
    CORVANE_EXPECT_FIELD(out_forward_weights);
    CORVANE_EXPECT_FIELD(out_backward_weights);
    CORVANE_EXPECT_FIELD(in_backward_weights);
#undef CORVANE_EXPECT_FIELD
}

/// The index's per-group timestamps, which the snapshot leaves out, identical in both graphs.
inline void expect_same_group_timestamps(const TemporalGraphStore& a, const TemporalGraphStore& b) {
    using test_support::to_vector;
    // The group timestamps are outside StoreSnapshot, so they are compared here straight from both
    // live graphs. Both node_edge_index pointers must be set.
    const NodeEdgeIndexStore& x = *a.node_edge_index;
    const NodeEdgeIndexStore& y = *b.node_edge_index;
    EXPECT_EQ(to_vector(x.node_ts_group_outbound_timestamps, x.node_ts_group_outbound_timestamps_size),
              to_vector(y.node_ts_group_outbound_timestamps, y.node_ts_group_outbound_timestamps_size));
    EXPECT_EQ(to_vector(x.node_ts_group_inbound_timestamps, x.node_ts_group_inbound_timestamps_size),
              to_vector(y.node_ts_group_inbound_timestamps, y.node_ts_group_inbound_timestamps_size));
}

#endif  // CORVANE_TESTS_STORE_SNAPSHOT_H
