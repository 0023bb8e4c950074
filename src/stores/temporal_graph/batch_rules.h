// What a batch, or the merge step on its own, must satisfy before it changes
// a graph, and the sliding window that a batch, or the window step on its
// own, applies: one set of rules for the CPU ingestion
// (temporal_graph_ingest.cpp), the host checks of a device batch
// (temporal_graph_device_batch.cpp) and the device algorithms
// (temporal_graph_device.h).
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_BATCH_RULES_H
#define CORVANE_STORES_TEMPORAL_GRAPH_BATCH_RULES_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "../../common/macros.h"

namespace temporal_graph::detail {

/// Refuses null batch arrays.
inline void require_batch_arrays(const void* sources, const void* targets, const void* timestamps) {
    if (!sources || !targets || !timestamps) throw std::invalid_argument("Edge arrays must not be null");
}

/// Refuses a batch of batch_edges that would take a graph of stored_edges beyond the
/// width of the signed 32-bit edge positions.
inline void require_batch_fits(size_t stored_edges, size_t batch_edges) {
    if (batch_edges > static_cast<size_t>(INT_MAX) - stored_edges) {
        throw std::invalid_argument("A graph holds at most 2147483647 edges; the batch does not fit");
    }
}

/// Refuses a merge whose unsorted tail would start beyond the edges, or a graph
/// beyond the width of the edge positions.
inline void require_merge_start(size_t start_idx, size_t edge_count) {
    if (start_idx > edge_count) throw std::invalid_argument("sort_and_merge_edges: start_idx exceeds the edge count");
    if (edge_count > static_cast<size_t>(INT_MAX))
        throw std::invalid_argument("A graph holds at most 2147483647 edges");
}

/// The sliding window of a graph at one moment: when on, every edge at or before
/// `cutoff` goes.
struct TimeWindow {
    bool on = false;
    int64_t cutoff = 0;  // 0 when off

    /// True when the window takes an edge at time t.
    HOST_DEVICE constexpr bool drops(int64_t t) const { return on && t <= cutoff; }
};

/// The window of a graph whose latest timestamp is `latest` and whose capacity is
/// max_time_capacity: on when the capacity is positive, with cutoff = latest - capacity.
/// The latest timestamp starts at 0 and only grows, and an active window has a
/// capacity of at least 1, so the difference lies in [-INT64_MAX, INT64_MAX - 1] and
/// cannot overflow; an inactive window does not form it.
HOST_DEVICE constexpr TimeWindow time_window(int64_t latest, int64_t max_time_capacity) {
    return max_time_capacity > 0 ? TimeWindow{true, latest - max_time_capacity} : TimeWindow{};
}

}  // namespace temporal_graph::detail

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_BATCH_RULES_H
