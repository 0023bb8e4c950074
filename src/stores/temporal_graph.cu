// GPU forms of the batch ingestion and of the timestamp-count queries.
//
// These are not available yet: each refuses with a clear error instead of
// doing any GPU work, so that a GPU graph fails loudly rather than silently.
#include "../common/backend.h"
#include "temporal_graph.h"

namespace temporal_graph {

void add_multiple_edges_cuda(TemporalGraphStore*, const int*, const int*, const int64_t*, size_t) {
    throw_gpu_form_missing("add_multiple_edges_cuda");
}

void sort_and_merge_edges_cuda(TemporalGraphStore*, size_t) { throw_gpu_form_missing("sort_and_merge_edges_cuda"); }

void delete_old_edges_cuda(TemporalGraphStore*) { throw_gpu_form_missing("delete_old_edges_cuda"); }

size_t count_timestamps_less_than_cuda(const TemporalGraphStore*, int64_t) {
    throw_gpu_form_missing("count_timestamps_less_than_cuda");
}

size_t count_timestamps_greater_than_cuda(const TemporalGraphStore*, int64_t) {
    throw_gpu_form_missing("count_timestamps_greater_than_cuda");
}

size_t count_node_timestamps_less_than_cuda(const TemporalGraphStore*, int, int64_t) {
    throw_gpu_form_missing("count_node_timestamps_less_than_cuda");
}

size_t count_node_timestamps_greater_than_cuda(const TemporalGraphStore*, int, int64_t) {
    throw_gpu_form_missing("count_node_timestamps_greater_than_cuda");
}

}  // namespace temporal_graph
