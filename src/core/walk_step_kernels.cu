// The step-wise form of the GPU walk: a start launch, one intermediate launch
// per step and, for backward walks, a reversal launch, over a buffer of numbers
// (bodies in walk_kernel_bodies.h). Compiled and registered with the runtime
// (24 start, 24 intermediate instances and the reversal); no operation of the
// library launches them: walk requests run generate_random_walks_kernel.
#include "instance_lists.h"
#include "walk_kernel_bodies.h"
#include "walk_kernels.cuh"

namespace corvane {

template <bool IsDirected, bool Forward, RandomPickerType PickerType>
__global__ void pick_start_edges_kernel(const TemporalGraphStore* graph, const WalkSet* walk_set,
                                        const int* start_node_ids, int max_walk_len, uint64_t num_walks,
                                        const double* rand_nums) {
    const uint32_t t = blockIdx.x * blockDim.x + threadIdx.x;
    start_walk_thread<IsDirected, Forward, PickerType>(graph, walk_set, start_node_ids, max_walk_len, num_walks,
                                                       rand_nums, t);
}

template <bool IsDirected, bool Forward, RandomPickerType PickerType>
__global__ void pick_intermediate_edges_kernel(const TemporalGraphStore* graph, const WalkSet* walk_set,
                                               int step_number, int max_walk_len, uint64_t num_walks,
                                               const double* rand_nums) {
    const uint32_t t = blockIdx.x * blockDim.x + threadIdx.x;
    extend_walk_thread<IsDirected, Forward, PickerType>(graph, walk_set, step_number, max_walk_len, num_walks,
                                                        rand_nums, t);
}

/// Reverses every walk of two or more entries (the last launch of backward walks).
__global__ void reverse_walks_kernel(const WalkSet* walk_set, uint64_t num_walks) {
    const uint32_t t = blockIdx.x * blockDim.x + threadIdx.x;
    reverse_walk_thread(walk_set, num_walks, t);
}

}  // namespace corvane

#define CORVANE_INSTANTIATE_STEP_KERNELS(IS_DIRECTED, FORWARD, PICKER)                              \
    template __global__ void corvane::pick_start_edges_kernel<IS_DIRECTED, FORWARD, PICKER>(        \
        const TemporalGraphStore*, const WalkSet*, const int*, int, uint64_t, const double*);       \
    template __global__ void corvane::pick_intermediate_edges_kernel<IS_DIRECTED, FORWARD, PICKER>( \
        const TemporalGraphStore*, const WalkSet*, int, int, uint64_t, const double*);

#define CORVANE_INSTANTIATE_STEP_KERNEL_GROUP(IS_DIRECTED, FORWARD) \
    CORVANE_EACH_PICKER_TYPE(CORVANE_INSTANTIATE_STEP_KERNELS, IS_DIRECTED, FORWARD)

CORVANE_INSTANTIATE_STEP_KERNEL_GROUP(true, true)
CORVANE_INSTANTIATE_STEP_KERNEL_GROUP(true, false)
CORVANE_INSTANTIATE_STEP_KERNEL_GROUP(false, true)
CORVANE_INSTANTIATE_STEP_KERNEL_GROUP(false, false)
