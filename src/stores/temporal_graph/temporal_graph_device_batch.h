// Host checks of a batch for the device ingestion (temporal_graph_device_batch.cpp):
// the checks of the CPU ingestion, and the device memory the batch needs at least,
// compared with what the device has free before any array of the graph changes.
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_DEVICE_BATCH_H
#define CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_DEVICE_BATCH_H

#include <cstddef>
#include <cstdint>

#include "temporal_graph.h"

namespace temporal_graph::detail {

/// What the checks of a host batch found.
struct DeviceBatch {
    int64_t latest = 0;        // the graph's latest timestamp after the batch
    size_t kept_edges = 0;     // batch edges later than the window's cutoff (all without a window)
    int largest_kept_id = -1;  // the largest node id among them
};

/// Checks a host batch as the CPU ingestion does (arrays not null, the graph stays
/// below 2^31 edges, node ids non-negative); throws std::invalid_argument.
DeviceBatch check_device_batch(const TemporalGraphStore* graph, const int* sources, const int* targets,
                               const int64_t* timestamps, size_t num_new_edges);

/// Device memory the batch acquires at least while the graph's arrays are alive.
uint64_t device_batch_bytes(const TemporalGraphStore* graph, size_t num_new_edges, const DeviceBatch& batch);

/// Throws MemoryBudgetExceeded (std::bad_alloc) when that exceeds free_device_bytes.
void require_device_batch_memory(const TemporalGraphStore* graph, size_t num_new_edges, const DeviceBatch& batch,
                                 uint64_t free_device_bytes);

}  // namespace temporal_graph::detail

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_DEVICE_BATCH_H
