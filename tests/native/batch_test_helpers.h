// Test helpers of the ingestion tests (CPU and device forms): a batch as three
// parallel vectors and its builders (from a list of edges, on given
// timestamps, of random edges), its CPU ingestion, and the stored edge arrays
// of a host graph.
#ifndef CORVANE_TESTS_BATCH_TEST_HELPERS_H
#define CORVANE_TESTS_BATCH_TEST_HELPERS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "data/structs.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "test_support.h"

namespace batch_test {

struct Batch {
    std::vector<int> sources;
    std::vector<int> targets;
    std::vector<int64_t> timestamps;

    /// Appends the edge source -> target at timestamp.
    void add_edge(int source, int target, int64_t timestamp) {
        sources.push_back(source);
        targets.push_back(target);
        timestamps.push_back(timestamp);
    }
};

/// The CPU ingestion of one batch.
inline void add(TemporalGraphStore& graph, const Batch& batch) {
    temporal_graph::add_multiple_edges_std(&graph, batch.sources.data(), batch.targets.data(), batch.timestamps.data(),
                                           batch.timestamps.size());
}

/// The edges in the order given, each {source, target, timestamp}.
inline Batch batch_of(std::initializer_list<Edge> edges) {
    Batch b;
    for (const Edge& e : edges) b.add_edge(e.source, e.target, e.timestamp);
    return b;
}

/// One edge (i % 7, (i + 3) % 11) per timestamp, in the order given.
inline Batch batch_at(const std::vector<int64_t>& timestamps) {
    Batch b;
    for (size_t i = 0; i < timestamps.size(); ++i) {
        b.add_edge(static_cast<int>(i % 7), static_cast<int>((i + 3) % 11), timestamps[i]);
    }
    return b;
}

/// n random edges: for edge i the source, then the target, drawn as rng() % ids, then
/// its timestamp time(i), which may draw from rng as well. The draws are made in
/// this fixed order (not as arguments of one call, whose order is unspecified), so
/// that a seed always gives the same batch.
template <typename Rng, typename TimeOf>
Batch random_edges(Rng& rng, size_t n, uint64_t ids, TimeOf&& time) {
    Batch b;
    for (size_t i = 0; i < n; ++i) {
        const int source = static_cast<int>(static_cast<uint64_t>(rng()) % ids);
        const int target = static_cast<int>(static_cast<uint64_t>(rng()) % ids);
        b.add_edge(source, target, time(i));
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
