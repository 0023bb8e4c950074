// Definition of the walk kernel and of the host function that launches one of
// its instances. Each walk_kernels_*.cu unit includes this file and instantiates
// one (IsDirected, Forward) group of 36 instances (walk bias x start bias), so
// that the 144 instances compile in parallel units.
#ifndef CORVANE_CORE_WALK_KERNELS_INL_CUH
#define CORVANE_CORE_WALK_KERNELS_INL_CUH

#include "instance_lists.h"
#include "walk_kernel_bodies.h"
#include "walk_kernels.cuh"

namespace corvane {

template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker>
__global__ void generate_random_walks_kernel(const WalkSet* walk_set, const TemporalGraphStore* graph,
                                             const int* start_node_ids, int max_walk_len, uint64_t num_walks,
                                             uint64_t seed) {
    const uint32_t t = blockIdx.x * blockDim.x + threadIdx.x;
    random_walk_thread<IsDirected, Forward, EdgePicker, StartPicker>(walk_set, graph, start_node_ids, max_walk_len,
                                                                     num_walks, WalkStreamNumbers{seed}, t);
}

template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker>
void launch_walk_kernel_instance(const WalkSet* d_walk_set, const TemporalGraphStore* graph, const int* start_node_ids,
                                 int max_walk_len, uint64_t num_walks, uint64_t seed, dim3 grid, dim3 block) {
    generate_random_walks_kernel<IsDirected, Forward, EdgePicker, StartPicker>
        <<<grid, block>>>(d_walk_set, graph, start_node_ids, max_walk_len, num_walks, seed);
}

}  // namespace corvane

// The 36 launch functions (and so the 36 kernels) of one (IsDirected, Forward) group.
#define CORVANE_INSTANTIATE_WALK_KERNEL_GROUP(IS_DIRECTED, FORWARD) \
    CORVANE_EACH_PICKER_PAIR(CORVANE_INSTANTIATE_WALK_KERNEL, IS_DIRECTED, FORWARD)

#define CORVANE_INSTANTIATE_WALK_KERNEL(IS_DIRECTED, FORWARD, EDGE, START)                 \
    template void corvane::launch_walk_kernel_instance<IS_DIRECTED, FORWARD, EDGE, START>( \
        const WalkSet*, const TemporalGraphStore*, const int*, int, uint64_t, uint64_t, dim3, dim3);

#endif  // CORVANE_CORE_WALK_KERNELS_INL_CUH
