// GPU forms of the node-edge index: the device algorithms of
// node_edge_index_device.h run with thrust::device on a GPU index, whose
// arrays, scratch included, live in device memory.
#include <thrust/execution_policy.h>

#include "../edge_data/edge_data.h"
#include "node_edge_index.h"
#include "node_edge_index_device.h"

namespace node_edge_index {

void rebuild_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    device::rebuild(thrust::device, store, edge_data, is_directed);
}

void compute_node_group_offsets_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    device::compute_node_group_offsets(thrust::device, store, edge_data, is_directed);
}

void compute_node_ts_sorted_indices_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed,
                                         size_t outbound_size, int* outbound_node_ids, int* inbound_node_ids) {
    device::compute_node_ts_sorted_indices(thrust::device, store, edge_data, is_directed, outbound_size,
                                           outbound_node_ids, inbound_node_ids);
}

void allocate_and_compute_node_ts_group_counts_and_offsets_cuda(NodeEdgeIndexStore* store,
                                                                const EdgeDataStore* edge_data, size_t num_nodes,
                                                                bool is_directed, const int* outbound_node_ids,
                                                                const int* inbound_node_ids) {
    device::compute_node_ts_group_counts_and_offsets(thrust::device, store, edge_data, num_nodes, is_directed,
                                                     outbound_node_ids, inbound_node_ids);
}

void update_temporal_weights_cuda(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, double timescale_bound) {
    device::update_temporal_weights(thrust::device, store, edge_data, timescale_bound);
}

}  // namespace node_edge_index
