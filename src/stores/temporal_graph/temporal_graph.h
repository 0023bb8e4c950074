// Temporal graph store: one edge store and one node-edge index tied to the
// graph's settings (directedness, memory side, time window, weights) and to
// the latest timestamp seen. Batches enter through add_multiple_edges_*,
// which keeps the edges in time order, applies the sliding window and
// rebuilds everything derived.
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_H
#define CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_H

#include <cstddef>
#include <cstdint>

#include "../../common/macros.h"
#include "../../data/structs.h"
#include "../edge_data/edge_data.h"
#include "../node_edge_index/node_edge_index.h"

struct TemporalGraphStore {
    bool is_directed = false;
    bool use_gpu = false;
    bool owns_data = true;
    int64_t max_time_capacity = 0;
    bool enable_weight_computation = false;
    double timescale_bound = -1.0;
    EdgeDataStore* edge_data = nullptr;
    NodeEdgeIndexStore* node_edge_index = nullptr;
    int64_t latest_timestamp = 0;

    TemporalGraphStore() = default;
    TemporalGraphStore(bool is_directed, bool use_gpu, int64_t max_time_capacity, bool enable_weight_computation,
                       double timescale_bound);
    ~TemporalGraphStore();

    TemporalGraphStore(const TemporalGraphStore&) = default;             // copies share the sub-stores;
    TemporalGraphStore& operator=(const TemporalGraphStore&) = default;  // whoever copies settles owns_data
};

/// Orders edge positions by the timestamps they carry.
struct TimestampComparator {
    const int64_t* timestamps;

    HOST_DEVICE explicit TimestampComparator(const int64_t* ts) : timestamps(ts) {}
    HOST_DEVICE bool operator()(int a, int b) const { return timestamps[a] < timestamps[b]; }
};

namespace temporal_graph {

/// Number of stored edges.
HOST_DEVICE inline size_t get_total_edges(const TemporalGraphStore* graph) { return edge_data::size(graph->edge_data); }

/// Number of active nodes.
size_t get_total_nodes(const TemporalGraphStore* graph);

/// Largest of 0 and every timestamp ever added.
int64_t get_latest_timestamp(const TemporalGraphStore* graph);

/// Active node ids in ascending order.
DataBlock<int> get_node_ids(const TemporalGraphStore* graph);

/// Every edge in timestamp order.
DataBlock<Edge> get_edges(const TemporalGraphStore* graph);

/// Bytes held by the arrays of both sub-stores.
size_t get_memory_used(const TemporalGraphStore* graph);

/// Device copy of the record tree, sharing the device arrays; release with free_device_copy.
TemporalGraphStore* copy_to_device(const TemporalGraphStore* graph);
void free_device_copy(TemporalGraphStore* d_graph);

/// Recomputes the weights of both stores with the graph's timescale_bound.
void update_temporal_weights(TemporalGraphStore* graph);

// Batch ingestion: append, sort and merge, window, rebuild. Batches are host arrays.
void add_multiple_edges_std(TemporalGraphStore* graph, const int* sources, const int* targets,
                            const int64_t* timestamps, size_t num_new_edges);
void sort_and_merge_edges_std(TemporalGraphStore* graph, size_t start_idx);
void delete_old_edges_std(TemporalGraphStore* graph);

// Counts of distinct timestamps strictly before or after a time.
size_t count_timestamps_less_than_std(const TemporalGraphStore* graph, int64_t timestamp);
size_t count_timestamps_greater_than_std(const TemporalGraphStore* graph, int64_t timestamp);
size_t count_node_timestamps_less_than_std(const TemporalGraphStore* graph, int node_id, int64_t timestamp);
size_t count_node_timestamps_greater_than_std(const TemporalGraphStore* graph, int node_id, int64_t timestamp);

#if CORVANE_CUDA_ENABLED
// GPU forms of the ingestion and of the counts (temporal_graph.cu).
void add_multiple_edges_cuda(TemporalGraphStore* graph, const int* sources, const int* targets,
                             const int64_t* timestamps, size_t num_new_edges);
void sort_and_merge_edges_cuda(TemporalGraphStore* graph, size_t start_idx);
void delete_old_edges_cuda(TemporalGraphStore* graph);
size_t count_timestamps_less_than_cuda(const TemporalGraphStore* graph, int64_t timestamp);
size_t count_timestamps_greater_than_cuda(const TemporalGraphStore* graph, int64_t timestamp);
size_t count_node_timestamps_less_than_cuda(const TemporalGraphStore* graph, int node_id, int64_t timestamp);
size_t count_node_timestamps_greater_than_cuda(const TemporalGraphStore* graph, int node_id, int64_t timestamp);
#endif

}  // namespace temporal_graph

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_H
