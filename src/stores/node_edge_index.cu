// GPU forms of the node-edge index rebuild steps and of the exponential
// weights of both stores. Not implemented yet: each one refuses the request
// with a runtime error, so that a GPU store fails cleanly instead of running
// host code over device arrays.
#include <stdexcept>
#include <string>

#include "edge_data.h"
#include "node_edge_index.h"

namespace {

[[noreturn]] void gpu_form_missing(const char* function_name) {
    throw std::runtime_error(std::string(function_name) + ": the GPU form is not available yet");
}

}  // namespace

namespace node_edge_index {

void compute_node_group_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool) {
    gpu_form_missing("node_edge_index::compute_node_group_offsets_cuda");
}

void compute_node_ts_sorted_indices_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool, size_t, int*, int*) {
    gpu_form_missing("node_edge_index::compute_node_ts_sorted_indices_cuda");
}

void allocate_and_compute_node_ts_group_counts_and_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, size_t,
                                                                bool, const int*, const int*) {
    gpu_form_missing("node_edge_index::allocate_and_compute_node_ts_group_counts_and_offsets_cuda");
}

void update_temporal_weights_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, double) {
    gpu_form_missing("node_edge_index::update_temporal_weights_cuda");
}

}  // namespace node_edge_index

namespace edge_data {

void update_temporal_weights_cuda(EdgeDataStore*, double) {
    gpu_form_missing("edge_data::update_temporal_weights_cuda");
}

}  // namespace edge_data
