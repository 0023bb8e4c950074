// GPU forms of the node-edge index rebuild steps and of the per-node
// exponential weights. Not available yet: each one refuses the request, so
// that a GPU store fails cleanly instead of running host code over device
// arrays.
#include "../common/backend.h"
#include "edge_data.h"
#include "node_edge_index.h"

namespace node_edge_index {

void compute_node_group_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool) {
    throw_gpu_form_missing("node_edge_index::compute_node_group_offsets_cuda");
}

void compute_node_ts_sorted_indices_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool, size_t, int*, int*) {
    throw_gpu_form_missing("node_edge_index::compute_node_ts_sorted_indices_cuda");
}

void allocate_and_compute_node_ts_group_counts_and_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, size_t,
                                                                bool, const int*, const int*) {
    throw_gpu_form_missing("node_edge_index::allocate_and_compute_node_ts_group_counts_and_offsets_cuda");
}

void update_temporal_weights_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, double) {
    throw_gpu_form_missing("node_edge_index::update_temporal_weights_cuda");
}

}  // namespace node_edge_index
