// GPU walk requests: one GPU thread per walk.
//
// A request builds its WalkRequest (walk_request.h) and checks it as the CPU
// requests do (walk_request_rules.h),
// returns the empty result for zero walks without any device work, and compares
// the device memory its walks and start nodes take with what the device has
// free, refusing with MemoryBudgetExceeded (std::bad_alloc) instead of letting a
// failed device allocation end the process. The host result is acquired next,
// before any device memory, so a host allocation failure leaves nothing behind.
//
// Like the CPU requests, a GPU request draws no buffer of numbers: it draws one
// seed of the positional stream (random/positional_numbers.h) and each walk
// thread computes the numbers of its block, so for the same seed and start list
// the walks are those of the CPU request.
#include <cstdint>
#include <memory>
#include <string>

#include "../common/error_handlers.h"
#include "../common/memory.h"
#include "../common/memory_budget.h"
#include "../random/seed_source.h"
#include "corvane.h"
#include "start_lists.h"
#include "walk_kernels.cuh"
#include "walk_request.h"
#include "walk_request_rules.h"

namespace corvane {

namespace {

/// The grid of a request's launch (request_grid_blocks).
dim3 walk_grid(const CorvaneStore* store, size_t num_walks) {
    const int multiprocessors = store->device_prop ? store->device_prop->multiProcessorCount : 0;
    return dim3(static_cast<unsigned>(request_grid_blocks(multiprocessors, num_walks)), 1, 1);
}

/// The result of a request of zero walks: rows of width max_walk_len, none of them.
WalkSet empty_result(const CorvaneStore* store, int max_walk_len) {
    return WalkSet::unfilled_host(0, static_cast<size_t>(max_walk_len), store->walk_padding_value);
}

/// Refuses a request whose device arrays (the walk set, and start_list_bytes of
/// start nodes) exceed the free device memory.
void require_walks_fit_device(size_t num_walks, int max_walk_len, uint64_t start_list_bytes) {
    using memory_budget::saturating_add;
    using memory_budget::saturating_mul;
    const uint64_t row_bytes = saturating_mul(static_cast<uint64_t>(max_walk_len), sizeof(int) + sizeof(int64_t));
    const uint64_t walk_bytes = saturating_add(row_bytes, sizeof(size_t));
    const uint64_t bytes =
        saturating_add(saturating_add(saturating_mul(num_walks, walk_bytes), start_list_bytes), sizeof(WalkSet));
    memory_budget::require_within_device_memory(
        bytes, free_device_memory(),
        "a GPU walk request of " + std::to_string(num_walks) + " walks of length " + std::to_string(max_walk_len),
        "its walks and start nodes");
}

/// Runs the walks of a request from the device start list into the host result:
/// device walk set, its device record and the graph's device copy, one launch
/// checked with kernel_message, the copy back, the releases.
void run_device_walks(const CorvaneStore* store, WalkSet& result, const WalkRequest& request, const int* start_node_ids,
                      size_t num_walks, const char* kernel_message) {
    const dim3 grid = walk_grid(store, num_walks);
    const dim3 block(kWalkThreadsPerBlock, 1, 1);

    WalkSet walk_set(num_walks, static_cast<size_t>(request.max_walk_len), store->walk_padding_value, true);
    WalkSet* d_walk_set = nullptr;
    CUDA_CHECK(cudaMalloc(&d_walk_set, sizeof(WalkSet)));
    DeviceBuffer<WalkSet> walk_set_record(d_walk_set);
    CUDA_CHECK(cudaMemcpy(d_walk_set, &walk_set, sizeof(WalkSet), cudaMemcpyHostToDevice));
    // The graph's device copy, released on every way out (the copy back can throw).
    const std::unique_ptr<TemporalGraphStore, decltype(&temporal_graph::free_device_copy)> d_graph(
        temporal_graph::copy_to_device(store->temporal_graph), &temporal_graph::free_device_copy);

    launch_walks(d_graph.get(), store->is_directed, d_walk_set, start_node_ids, num_walks, request, grid, block);
    CUDA_KERNEL_CHECK(kernel_message);

    result.copy_from_device(d_walk_set);
    walk_set_record.release();
    CUDA_CHECK(cudaFree(d_walk_set));
}

}  // namespace

WalkSet get_random_walks_and_times_cuda(const CorvaneStore* store, int max_walk_len, const RandomPickerType& walk_bias,
                                        int num_walks_total, const RandomPickerType* initial_edge_bias,
                                        WalkDirection walk_direction) {
    WalkRequest request =
        WalkRequest::of(WalkCount::Total, num_walks_total, max_walk_len, walk_bias, initial_edge_bias, walk_direction);
    check_walk_request(store, true, request);
    const size_t num_walks = static_cast<size_t>(num_walks_total);
    if (num_walks == 0) return empty_result(store, max_walk_len);

    require_walks_fit_device(num_walks, max_walk_len, num_walks * sizeof(int));
    WalkSet result = WalkSet::unfilled_host(num_walks, static_cast<size_t>(max_walk_len), store->walk_padding_value);
    request.seed = draw_request_seed();

    int* start_node_ids = nullptr;
    CUDA_CHECK(cudaMalloc(&start_node_ids, num_walks_total * sizeof(int)));
    DeviceBuffer<int> start_list(start_node_ids);
    fill_memory(start_node_ids, num_walks, -1, true);
    run_device_walks(store, result, request, start_node_ids, num_walks,
                     "After generate_random_walks_kernel in get_random_walks_and_times_cuda");
    start_list.release();
    CUDA_CHECK(cudaFree(start_node_ids));
    return result;
}

WalkSet get_random_walks_and_times_for_all_nodes_cuda(const CorvaneStore* store, int max_walk_len,
                                                      const RandomPickerType& walk_bias, int num_walks_per_node,
                                                      const RandomPickerType* initial_edge_bias,
                                                      WalkDirection walk_direction) {
    WalkRequest request = WalkRequest::of(WalkCount::PerNode, num_walks_per_node, max_walk_len, walk_bias,
                                          initial_edge_bias, walk_direction);
    check_walk_request(store, true, request);
    if (num_walks_per_node == 0) return empty_result(store, max_walk_len);

    const DataBlock<int> node_ids = temporal_graph::get_node_ids(store->temporal_graph);
    const size_t num_walks = all_nodes_walk_count(node_ids.size, num_walks_per_node);
    if (num_walks == 0) return empty_result(store, max_walk_len);
    // The start list, the scratch array of its shuffle, and as much again for the
    // temporary storage thrust's shuffle takes itself.
    require_walks_fit_device(num_walks, max_walk_len, 3 * num_walks * sizeof(int));
    WalkSet result = WalkSet::unfilled_host(num_walks, static_cast<size_t>(max_walk_len), store->walk_padding_value);
    request.seed = draw_request_seed();

    DataBlock<int> start_list = repeat_elements(node_ids, num_walks_per_node, true);
    shuffle_vector_device(start_list.data, start_list.size);
    CUDA_KERNEL_CHECK("After shuffle_vector_device in get_random_walks_and_times_for_all_nodes_cuda");
    run_device_walks(store, result, request, start_list.data, num_walks,
                     "After generate_random_walks_kernel in get_random_walks_and_times_for_all_nodes_cuda");
    return result;
}

}  // namespace corvane
