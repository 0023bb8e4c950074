// Test helpers of the ingestion tests (CPU and device forms): a batch as three
// parallel vectors, its CPU ingestion, a batch of given timestamps, and the
// stored edge arrays of a host graph.
#ifndef CORVANE_TESTS_BATCH_TEST_HELPERS_H
#define CORVANE_TESTS_BATCH_TEST_HELPERS_H

#include <cstdint>
#include <vector>

#include "stores/temporal_graph/temporal_graph.h"
#include "test_support.h"

namespace batch_test {

struct Batch {
    std::vector<int> sources;
    std::vector<int> targets;
    std::vector<int64_t> timestamps;
};

/// The CPU ingestion of one batch.
inline void add(TemporalGraphStore& graph, const Batch& batch) {
    temporal_graph::add_multiple_edges_std(&graph, batch.sources.data(), batch.targets.data(),
                                           batch.timestamps.data(), batch.timestamps.size());
}

/// One edge (i % 7, (i + 3) % 11) per timestamp, in the order given.
inline Batch batch_at(const std::vector<int64_t>& timestamps) {
    Batch b;
    for (size_t i = 0; i < timestamps.size(); ++i) {
        b.sources.push_back(static_cast<int>(i % 7));
        b.targets.push_back(static_cast<int>((i + 3) % 11));
        b.timestamps.push_back(timestamps[i]);
    }
    return b;
}

inline std::vector<int64_t> stored_timestamps(const TemporalGraphStore& g) {
    return test_support::to_vector(g.edge_data->timestamps, g.edge_data->timestamps_size);
}

inline std::vector<int> stored_sources(const TemporalGraphStore& g) {
    return test_support::to_vector(g.edge_data->sources, g.edge_data->sources_size);
}

}  // namespace batch_test

#endif  // CORVANE_TESTS_BATCH_TEST_HELPERS_H
