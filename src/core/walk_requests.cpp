// CPU walk requests: argument checks, the start-node list, one buffer of
// uniform numbers for the whole request, and the parallel walk loop.
//
// Every argument is checked before anything is acquired. Temporaries (random
// numbers, start list) have owners that release them on every exit path; the
// result walk set releases itself when a later step throws.
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/error_handlers.h"
#include "../common/memory.h"
#include "../utils/random.h"
#include "../utils/utils.h"
#include "corvane.h"

namespace corvane {

namespace {

/// A request holds fewer walks than this: walk indices are 32-bit signed.
constexpr size_t kMaxWalks = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

/// Releases a host random-number buffer with the helper that matches its allocator.
struct HostNumbersDeleter {
    void operator()(double* p) const { free_memory(&p, false); }
};
using HostNumbers = std::unique_ptr<double, HostNumbersDeleter>;

RandomPickerType effective_start_bias(const RandomPickerType& walk_bias, const RandomPickerType* initial_edge_bias) {
    return initial_edge_bias ? *initial_edge_bias : walk_bias;
}

/// Checks shared by both CPU requests; `count_name` names the count argument.
void check_request(const CorvaneStore* store, int max_walk_len, int count, const char* count_name,
                   RandomPickerType walk_bias, RandomPickerType start_bias) {
    if (store == nullptr || store->temporal_graph == nullptr || store->temporal_graph->edge_data == nullptr ||
        store->temporal_graph->node_edge_index == nullptr) {
        throw std::invalid_argument("walk request on a store without a graph");
    }
    if (store->use_gpu || store->temporal_graph->use_gpu) {
        throw std::invalid_argument("CPU walk request on a store whose graph lives in GPU memory");
    }
    if (max_walk_len < 1) {
        throw std::invalid_argument("max_walk_len must be at least 1, got " + std::to_string(max_walk_len));
    }
    if (count < 0) {
        throw std::invalid_argument(std::string(count_name) + " must not be negative, got " +
                                    std::to_string(count));
    }
    // Without computed weights every weighted pick would find nothing and the
    // request would quietly return empty walks.
    if ((walk_bias == ExponentialWeight || start_bias == ExponentialWeight) &&
        !store->temporal_graph->enable_weight_computation) {
        throw std::invalid_argument("ExponentialWeight bias requires enable_weight_computation=True");
    }
}

/// Uniform numbers for n walks of length L: a block of 2L + 1 per walk.
HostNumbers draw_walk_numbers(size_t num_walks, int max_walk_len) {
    const size_t block = 2 * static_cast<size_t>(max_walk_len) + 1;
    if (num_walks > std::numeric_limits<size_t>::max() / sizeof(double) / block) throw std::bad_alloc();
    const size_t count = num_walks * block;
    if (count == 0) return HostNumbers(nullptr);
    return HostNumbers(generate_random_numbers_host(count));
}

/// Random numbers and the walk loop of one request into walk_set (n rows).
void run_walks(const CorvaneStore* store, WalkSet& walk_set, int max_walk_len, const int* start_node_ids,
               RandomPickerType walk_bias, RandomPickerType start_bias, WalkDirection walk_direction) {
    const size_t num_walks = walk_set.num_walks;
    if (num_walks == 0) return;
    const HostNumbers rand_nums = draw_walk_numbers(num_walks, max_walk_len);
    generate_random_walks_std(store->temporal_graph, &walk_set, max_walk_len, start_node_ids, rand_nums.get(),
                              num_walks, walk_bias, start_bias, store->is_directed,
                              walk_direction != Backward_In_Time);
}

using WalkDispatcher = void (*)(const TemporalGraphStore*, int, WalkSet*, int, const int*, const double*,
                                RandomPickerType, RandomPickerType);

WalkDispatcher select_dispatcher(bool is_directed, bool forward) {
    if (is_directed) return forward ? &dispatch_walk_std<true, true> : &dispatch_walk_std<true, false>;
    return forward ? &dispatch_walk_std<false, true> : &dispatch_walk_std<false, false>;
}

}  // namespace

void generate_random_walks_std(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                               const int* start_node_ids, const double* rand_nums, size_t num_walks,
                               RandomPickerType walk_bias, RandomPickerType initial_edge_bias,
                               bool is_directed, bool forward) {
    if (num_walks >= kMaxWalks) {
        throw std::invalid_argument("a walk request takes fewer than 2^31 walks");
    }
    if (num_walks == 0 || max_walk_len < 1) return;
    if (graph == nullptr || graph->edge_data == nullptr || graph->node_edge_index == nullptr ||
        walk_set == nullptr || start_node_ids == nullptr || rand_nums == nullptr) {
        throw std::invalid_argument("generate_random_walks_std: missing graph, walk set, start nodes or numbers");
    }
    if (graph->use_gpu || graph->edge_data->use_gpu || graph->node_edge_index->use_gpu) {
        throw std::invalid_argument("generate_random_walks_std: the graph lives in GPU memory");
    }
    if (walk_set->use_gpu || walk_set->max_walk_len < static_cast<size_t>(max_walk_len) ||
        num_walks > walk_set->walk_lens_size || num_walks * walk_set->max_walk_len > walk_set->nodes_size ||
        num_walks * walk_set->max_walk_len > walk_set->timestamps_size) {
        throw std::invalid_argument("the walk set has no host rows for the requested walks");
    }
    const WalkDispatcher dispatch = select_dispatcher(is_directed, forward);
    const int n = static_cast<int>(num_walks);
#pragma omp parallel for schedule(static)
    for (int w = 0; w < n; ++w) {
        dispatch(graph, w, walk_set, max_walk_len, start_node_ids, rand_nums, walk_bias, initial_edge_bias);
    }
}

WalkSet get_random_walks_and_times_std(const CorvaneStore* store, int max_walk_len,
                                       const RandomPickerType& walk_bias, int num_walks_total,
                                       const RandomPickerType* initial_edge_bias, WalkDirection walk_direction) {
    const RandomPickerType start_bias = effective_start_bias(walk_bias, initial_edge_bias);
    check_request(store, max_walk_len, num_walks_total, "num_walks_total", walk_bias, start_bias);
    const size_t num_walks = static_cast<size_t>(num_walks_total);

    // The largest block first: a request too large for the memory fails before
    // anything else is acquired.
    WalkSet walk_set(num_walks, static_cast<size_t>(max_walk_len), store->walk_padding_value, false);
    if (num_walks == 0) return walk_set;
    // -1: every walk draws its start edge over the whole graph.
    const std::vector<int> start_node_ids(num_walks, -1);
    run_walks(store, walk_set, max_walk_len, start_node_ids.data(), walk_bias, start_bias, walk_direction);
    return walk_set;
}

WalkSet get_random_walks_and_times_for_all_nodes_std(const CorvaneStore* store, int max_walk_len,
                                                     const RandomPickerType& walk_bias, int num_walks_per_node,
                                                     const RandomPickerType* initial_edge_bias,
                                                     WalkDirection walk_direction) {
    const RandomPickerType start_bias = effective_start_bias(walk_bias, initial_edge_bias);
    check_request(store, max_walk_len, num_walks_per_node, "num_walks_per_node", walk_bias, start_bias);

    const size_t num_nodes = temporal_graph::get_total_nodes(store->temporal_graph);
    const size_t per_node = static_cast<size_t>(num_walks_per_node);
    if (per_node != 0 && num_nodes >= (kMaxWalks + per_node - 1) / per_node) {
        throw std::invalid_argument("too many walks: " + std::to_string(num_nodes) + " active nodes x " +
                                    std::to_string(per_node) +
                                    " walks per node; a request takes fewer than 2^31 walks");
    }

    DataBlock<int> start_list(0, false);
    {
        const DataBlock<int> node_ids = temporal_graph::get_node_ids(store->temporal_graph);
        start_list = repeat_elements(node_ids, num_walks_per_node, false);
    }
    shuffle_vector_host(start_list.data, start_list.size);
    WalkSet walk_set(start_list.size, static_cast<size_t>(max_walk_len), store->walk_padding_value, false);
    run_walks(store, walk_set, max_walk_len, start_list.data, walk_bias, start_bias, walk_direction);
    return walk_set;
}

#if !CORVANE_CUDA_ENABLED
WalkSet get_random_walks_and_times_cuda(const CorvaneStore*, int, const RandomPickerType&, int,
                                        const RandomPickerType*, WalkDirection) {
    throw_no_cuda();
}

WalkSet get_random_walks_and_times_for_all_nodes_cuda(const CorvaneStore*, int, const RandomPickerType&, int,
                                                      const RandomPickerType*, WalkDirection) {
    throw_no_cuda();
}
#endif

}  // namespace corvane
