// The launch of a GPU walk request's kernel: one instance of 144, chosen by the
// request's values (walk_kernel_selection.h). The instances are compiled in the
// walk_kernels_*.cu units; this unit only selects and calls their launchers.
#include "walk_kernel_selection.h"
#include "walk_kernels.cuh"

namespace corvane {

namespace {

/// The selection's callback: launches the selected instance with the request's arguments.
struct WalkKernelLaunch {
    const WalkSet* d_walk_set;
    const TemporalGraphStore* graph;
    const int* start_node_ids;
    int max_walk_len;
    uint64_t num_walks;
    uint64_t seed;
    dim3 grid;
    dim3 block;

    template <typename Directed, typename Forward, typename Edge, typename Start>
    void operator()(Directed, Forward, Edge, Start) const {
        launch_walk_kernel_instance<Directed::value, Forward::value, Edge::value, Start::value>(
            d_walk_set, graph, start_node_ids, max_walk_len, num_walks, seed, grid, block);
    }
};

}  // namespace

void launch_random_walks_kernel(TemporalGraphStore* graph, bool is_directed, WalkSet* d_walk_set, int max_walk_len,
                                const int* start_node_ids, size_t num_walks, RandomPickerType walk_bias,
                                RandomPickerType start_bias, WalkDirection walk_direction, uint64_t seed, dim3 grid,
                                dim3 block) {
    grid.x = walk_grid_blocks(grid.x, num_walks, block.x);
    select_walk_kernel(is_directed, walk_direction, walk_bias, start_bias,
                       WalkKernelLaunch{d_walk_set, graph, start_node_ids, max_walk_len,
                                        static_cast<uint64_t>(num_walks), seed, grid, block});
}

}  // namespace corvane
