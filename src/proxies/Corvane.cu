// Device half of the Corvane object: the edge count of a GPU object as a
// one-thread query on a device copy of its store. The kernel runs the same
// corvane::get_edge_count as the host path.
#include "../common/error_handlers.h"
#include "Corvane.h"
#include "single_thread_query.cuh"

__global__ void get_edge_count_kernel(size_t* result, const CorvaneStore* store) {
    if (is_acting_thread()) *result = corvane::get_edge_count(store);
}

size_t Corvane::get_edge_count_cuda() const {
    return SINGLE_THREAD_QUERY(size_t, host_result, d_store, corvane::copy_to_device(store),
                               corvane::free_device_copy(d_store), "After get_edge_count_kernel execution",
                               get_edge_count_kernel<<<1, 1>>>(d_result, d_store));
}
