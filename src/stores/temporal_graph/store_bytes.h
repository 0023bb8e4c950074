// What the stores of a graph keep in memory per node id and per edge, read
// off the store records, and the span of node ids they keep it for: the
// figures of the host check of a batch (py_interface/request_memory.cpp,
// through the Corvane proxy) and of the device memory a device batch needs
// (temporal_graph_device_batch.cpp).
//
// Per node id the edge store keeps one active-node flag, and the node-edge
// index, on each side it has (outbound; inbound too when directed), a slot
// offset and a group prefix. The arrays span every id from 0 to the largest,
// whether the ids in between occur or not, so one edge at id 10**9 costs
// about 36 GB in a directed graph. Weights are kept per timestamp group, not
// per id, and do not change this figure. Per edge the stores keep at least
// the three edge arrays and two node-edge index slots (the outbound and the
// inbound slot of a directed edge, or the slots under both ends of an
// undirected one); group arrays add up to one more entry per slot but depend
// on the timestamps and are not counted, so these figures give lower bounds.
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_STORE_BYTES_H
#define CORVANE_STORES_TEMPORAL_GRAPH_STORE_BYTES_H

#include <cstddef>
#include <cstdint>

#include "../edge_data/edge_data.h"
#include "../node_edge_index/node_edge_index.h"
#include "temporal_graph.h"

namespace temporal_graph {

namespace detail {

/// Size of one element of an array field of a store record.
template <typename Record, typename T>
constexpr uint64_t element_bytes(T* Record::*) {
    return sizeof(T);
}

}  // namespace detail

/// Bytes of the three edge arrays per edge.
constexpr uint64_t edge_array_bytes_per_edge() {
    return detail::element_bytes(&EdgeDataStore::sources) + detail::element_bytes(&EdgeDataStore::targets) +
           detail::element_bytes(&EdgeDataStore::timestamps);
}

/// Bytes of the node-edge index slots per edge (two slots).
constexpr uint64_t index_slot_bytes_per_edge() {
    return 2 * detail::element_bytes(&NodeEdgeIndexStore::node_ts_sorted_outbound_indices);
}

/// Bytes the stores keep per edge at least (edge arrays and node-edge index slots).
constexpr uint64_t store_bytes_per_edge() { return edge_array_bytes_per_edge() + index_slot_bytes_per_edge(); }

/// Bytes the stores keep per node id (every id from 0 to the largest, present or not).
constexpr uint64_t store_bytes_per_node_id(bool is_directed) {
    const uint64_t per_side = detail::element_bytes(&NodeEdgeIndexStore::node_group_outbound_offsets) +
                              detail::element_bytes(&NodeEdgeIndexStore::count_ts_group_per_node_outbound);
    return detail::element_bytes(&EdgeDataStore::active_node_ids) + (is_directed ? 2 : 1) * per_side;
}

/// Number of node ids the per-id arrays of the graph span now: 0 .. the largest stored id.
inline size_t get_node_id_space(const TemporalGraphStore* graph) { return graph->edge_data->active_node_ids_size; }

}  // namespace temporal_graph

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_STORE_BYTES_H
