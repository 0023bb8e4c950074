// The launch of a GPU walk request's kernel: one instance of 144, chosen by the
// request (walk_instance_selection.h). The instances are compiled in the
// walk_kernels_*.cu units; this unit only selects and calls their launchers.
#include "walk_instance_selection.h"
#include "walk_kernels.cuh"
#include "walk_request_rules.h"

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

void launch_walks(TemporalGraphStore* graph, bool is_directed, WalkSet* d_walk_set, const int* start_node_ids,
                  size_t num_walks, const WalkRequest& request, dim3 grid, dim3 block) {
    grid.x = walk_grid_blocks(grid.x, num_walks, block.x);
    select_walk_instance(is_directed, request,
                         WalkKernelLaunch{d_walk_set, graph, start_node_ids, request.max_walk_len,
                                          static_cast<uint64_t>(num_walks), request.seed, grid, block});
}

void launch_random_walks_kernel(TemporalGraphStore* graph, bool is_directed, WalkSet* d_walk_set, int max_walk_len,
                                const int* start_node_ids, size_t num_walks, RandomPickerType walk_bias,
                                RandomPickerType start_bias, WalkDirection walk_direction, uint64_t seed, dim3 grid,
                                dim3 block) {
    if (!walk_length_valid(max_walk_len)) return;
    // The launch counts its walks in num_walks, not in the request's count.
    WalkRequest request = WalkRequest::of(WalkCount::Total, 0, max_walk_len, walk_bias, &start_bias, walk_direction);
    request.seed = seed;
    launch_walks(graph, is_directed, d_walk_set, start_node_ids, num_walks, request, grid, block);
}

}  // namespace corvane
