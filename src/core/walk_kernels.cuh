// GPU walk kernels and their launch (CUDA units only).
//
// generate_random_walks_kernel<IsDirected, Forward, EdgePicker, StartPicker> runs
// one walk per thread; its body is random_walk_thread (walk_kernel_bodies.h),
// the CPU's per-walk function, reading walk t's numbers from the request's
// positional stream with the given seed. Its 144 instances are compiled in four
// units, one per (directedness, direction) group (walk_kernels_*.cu, through
// walk_kernels-inl.cuh), each with the host function that launches them;
// launch_walks picks one by the request (walk_instance_selection.h) and
// launches it, and launch_random_walks_kernel is the same launch from the
// request's values one by one.
//
// The step-wise kernels (pick_start_edges_kernel, pick_intermediate_edges_kernel,
// and the reversal) split the same walk into one launch per step over a buffer of
// numbers; they are compiled and registered in walk_step_kernels.cu, and no
// operation launches them.
#ifndef CORVANE_CORE_WALK_KERNELS_CUH
#define CORVANE_CORE_WALK_KERNELS_CUH

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "walk_request.h"

namespace corvane {

/// Launches the walk kernel instance of the request once on the default stream:
/// IsDirected = is_directed, Forward = request.forward(), EdgePicker =
/// request.walk_bias, StartPicker = request.start_bias. graph and d_walk_set are
/// device records (the walk set pre-filled, lengths 0), start_node_ids a device
/// array of num_walks ids (-1: a start edge over the whole graph); walk w reads
/// numbers w (2L + 1) .. w (2L + 1) + 2L of the positional stream with request.seed
/// (L = request.max_walk_len, at least 1). The launch's walks are num_walks; the
/// request's count is not read. grid.x 0 asks for ceil(num_walks / block.x) blocks.
/// A bias outside 0 to 5 launches nothing. Asynchronous: launch and kernel errors
/// are left to the caller's step check.
void launch_walks(TemporalGraphStore* graph, bool is_directed, WalkSet* d_walk_set, const int* start_node_ids,
                  size_t num_walks, const WalkRequest& request, dim3 grid, dim3 block);

/// launch_walks with the request of these values (start_bias as given, not
/// resolved again). A max_walk_len below 1 launches nothing.
void launch_random_walks_kernel(TemporalGraphStore* graph, bool is_directed, WalkSet* d_walk_set, int max_walk_len,
                                const int* start_node_ids, size_t num_walks, RandomPickerType walk_bias,
                                RandomPickerType start_bias, WalkDirection walk_direction, uint64_t seed, dim3 grid,
                                dim3 block);

/// One walk per thread (thread index t, computed as an unsigned 32-bit value; threads
/// with t >= num_walks return at once).
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker>
__global__ void generate_random_walks_kernel(const WalkSet* walk_set, const TemporalGraphStore* graph,
                                             const int* start_node_ids, int max_walk_len, uint64_t num_walks,
                                             uint64_t seed);

/// Launches the instance <IsDirected, Forward, EdgePicker, StartPicker> of the walk
/// kernel; defined, with the kernel, in the unit of its (IsDirected, Forward) group.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker>
void launch_walk_kernel_instance(const WalkSet* d_walk_set, const TemporalGraphStore* graph, const int* start_node_ids,
                                 int max_walk_len, uint64_t num_walks, uint64_t seed, dim3 grid, dim3 block);

/// Step-wise form, start launch: every walk's start edge, its first two entries.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
__global__ void pick_start_edges_kernel(const TemporalGraphStore* graph, const WalkSet* walk_set,
                                        const int* start_node_ids, int max_walk_len, uint64_t num_walks,
                                        const double* rand_nums);

/// Step-wise form, intermediate launch: one more entry from entry step_number.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
__global__ void pick_intermediate_edges_kernel(const TemporalGraphStore* graph, const WalkSet* walk_set,
                                               int step_number, int max_walk_len, uint64_t num_walks,
                                               const double* rand_nums);

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_KERNELS_CUH
