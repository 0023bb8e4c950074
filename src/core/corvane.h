// Walk engine: the store behind one walk object and its operations.
//
// CorvaneStore holds the six settings of a walk object, the CUDA device
// properties read once at creation, and the temporal graph it owns. The free
// functions of namespace `corvane` forward batches and queries to the graph,
// replace it on clear, make device copies of the record tree for kernels, and
// answer walk requests: a total number of walks, or a number of walks from
// every active node, each on the CPU (`_std`) and on the GPU (`_cuda`).
//
// The record is plain data copied byte for byte between host and device, so
// host and device code share its layout. In a build without CUDA the
// device-properties record is an opaque type that is never allocated.
#ifndef CORVANE_CORE_CORVANE_H
#define CORVANE_CORE_CORVANE_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../stores/temporal_graph/temporal_graph.h"

#if CORVANE_CUDA_ENABLED
// Declared, not included: units that only hold the pointer need no CUDA header.
struct cudaDeviceProp;
/// Device properties of the CUDA runtime.
using CorvaneDeviceProp = cudaDeviceProp;
#else
/// Never defined: a CPU-only build has no device properties (device_prop stays null).
struct CorvaneDeviceProp;
#endif

struct CorvaneStore {
    bool is_directed = false;
    bool use_gpu = false;
    bool owns_data = true;
    int64_t max_time_capacity = -1;
    bool enable_weight_computation = false;
    double timescale_bound = -1.0;
    int walk_padding_value = -1;
    // Host memory on both paths; acquired by corvane::create_device_prop.
    CorvaneDeviceProp* device_prop = nullptr;
    TemporalGraphStore* temporal_graph = nullptr;

    /// Default state: no graph, no device properties.
    CorvaneStore() = default;

    /// A store as a walk object creates it: the six settings, a new empty owning
    /// graph with the five graph settings, and the device properties of device 0
    /// (zero-filled when no device answers; null in a CPU-only build).
    CorvaneStore(bool is_directed, bool use_gpu, int64_t max_time_capacity, bool enable_weight_computation,
                 double timescale_bound, int walk_padding_value);

    /// When owns_data is set: deletes the graph and releases device_prop.
    ~CorvaneStore();

    // Field-by-field copies serve the device record only; owners settle owns_data.
    CorvaneStore(const CorvaneStore&) = default;
    CorvaneStore& operator=(const CorvaneStore&) = default;
};

namespace corvane {

/// The CPU walk loop of a request (native callers only; the requests use Auto).
enum class WalkLoop {
    Interleaved,  // many walks in flight per thread, their memory prefetched stage by stage
    OneWalk,      // one walk at a time per thread
    Auto,         // OneWalk for a graph whose arrays take at most kCacheResidentGraphBytes, else Interleaved
};

/// Graphs up to this size stay in the caches while they are walked: there the
/// interleaved loop's bookkeeping costs more than the few misses it hides (measured:
/// one-walk 10-20% faster at 5 MiB, interleaved 1.5x faster at 23 MiB).
inline constexpr size_t kCacheResidentGraphBytes = size_t{8} << 20;

/// Native settings of a CPU walk request: the loop, and a fixed seed of the request's
/// positional stream (and of an all-nodes request's start order) instead of a fresh
/// one, so that a caller can reproduce its numbers and walks.
struct WalkRunOptions {
    WalkLoop loop = WalkLoop::Auto;
    bool fixed_seed = false;
    uint64_t seed = 0;
};

/// Threads a CPU walk request of num_walks walks runs on: one per few hundred walks
/// (per few ten thousand while the machine is oversubscribed), at least 1, at most
/// the OpenMP default team (1 in a forked child).
int walk_team_size(size_t num_walks);

/// A zero-filled host device-properties record filled for device 0 (the result of
/// the query is not examined); release with delete. Null in a CPU-only build.
CorvaneDeviceProp* create_device_prop();

/// One edge batch (host arrays) through the CPU or GPU ingestion, by use_gpu.
void add_multiple_edges(CorvaneStore* store, const int* sources, const int* targets, const int64_t* timestamps,
                        size_t num_edges);

/// Number of active nodes.
size_t get_node_count(const CorvaneStore* store);

/// Number of edges; callable in kernels on a device copy of the store.
HOST_DEVICE inline size_t get_edge_count(const CorvaneStore* store) {
    return temporal_graph::get_total_edges(store->temporal_graph);
}

/// Active node ids in ascending order (device memory when use_gpu is set).
DataBlock<int> get_node_ids(const CorvaneStore* store);

/// All edges in timestamp order.
DataBlock<Edge> get_edges(const CorvaneStore* store);

/// The store's is_directed.
bool is_directed(const CorvaneStore* store);

/// Replaces the graph by a new empty one with the same settings.
void clear(CorvaneStore* store);

/// Bytes held by the graph's arrays.
size_t get_memory_used(const CorvaneStore* store);

/// Device copy of the store and its graph (device_prop null, use_gpu true);
/// release with free_device_copy.
CorvaneStore* copy_to_device(const CorvaneStore* store);

/// Releases a device copy made by copy_to_device; null does nothing.
void free_device_copy(CorvaneStore* d_corvane);

// ---- Walk requests ----------------------------------------------------------
// Every request returns a host WalkSet of n rows of width max_walk_len. Forward
// walks begin with (start node, INT64_MIN); backward walks are stored reversed
// and end with (start node, INT64_MAX); timestamps rise strictly along a row.
// initial_edge_bias null means walk_bias. Throws std::invalid_argument for
// max_walk_len < 1, a negative count, 2^31 walks or more, and an
// ExponentialWeight bias on a graph that computes no weights.
// The CPU requests draw no buffer of numbers: each walk computes the numbers it
// reads from their positions in the request's stream (see walk_requests.cpp), so
// beyond its result a request takes a small fixed amount of memory per thread,
// whatever its size, and its walks do not depend on the number of threads.

/// num_walks_total walks, each starting from an edge drawn over the whole graph.
WalkSet get_random_walks_and_times_std(const CorvaneStore* store, int max_walk_len, const RandomPickerType& walk_bias,
                                       int num_walks_total, const RandomPickerType* initial_edge_bias = nullptr,
                                       WalkDirection walk_direction = Forward_In_Time);

/// The same request with native settings (loop, seed).
WalkSet get_random_walks_and_times_std(const CorvaneStore* store, int max_walk_len, const RandomPickerType& walk_bias,
                                       int num_walks_total, const RandomPickerType* initial_edge_bias,
                                       WalkDirection walk_direction, const WalkRunOptions& options);

/// num_walks_per_node walks from every active node, in shuffled order.
WalkSet get_random_walks_and_times_for_all_nodes_std(const CorvaneStore* store, int max_walk_len,
                                                     const RandomPickerType& walk_bias, int num_walks_per_node,
                                                     const RandomPickerType* initial_edge_bias = nullptr,
                                                     WalkDirection walk_direction = Forward_In_Time);
/// The same request with native settings (loop, seed).
WalkSet get_random_walks_and_times_for_all_nodes_std(const CorvaneStore* store, int max_walk_len,
                                                     const RandomPickerType& walk_bias, int num_walks_per_node,
                                                     const RandomPickerType* initial_edge_bias,
                                                     WalkDirection walk_direction, const WalkRunOptions& options);

#if CORVANE_CUDA_ENABLED
/// The GPU forms of the two requests (builds with CUDA only; callers choose them
/// through dispatch() of common/backend.h).
WalkSet get_random_walks_and_times_cuda(const CorvaneStore* store, int max_walk_len, const RandomPickerType& walk_bias,
                                        int num_walks_total, const RandomPickerType* initial_edge_bias = nullptr,
                                        WalkDirection walk_direction = Forward_In_Time);
WalkSet get_random_walks_and_times_for_all_nodes_cuda(const CorvaneStore* store, int max_walk_len,
                                                      const RandomPickerType& walk_bias, int num_walks_per_node,
                                                      const RandomPickerType* initial_edge_bias = nullptr,
                                                      WalkDirection walk_direction = Forward_In_Time);
#endif

/// CPU walk loop: walk w (0 <= w < num_walks) from start_node_ids[w] with the
/// random block rand_nums[w * (2L + 1), (w + 1) * (2L + 1)) into row w of
/// walk_set, spread over one OpenMP team in contiguous static chunks. Each walk
/// writes its entries and then the fill values up to the end of its row. A bias
/// outside 0..5, or max_walk_len < 1, writes nothing. Both loops write the same rows.
void generate_random_walks_std(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                               const int* start_node_ids, const double* rand_nums, size_t num_walks,
                               RandomPickerType walk_bias, RandomPickerType initial_edge_bias, bool is_directed,
                               bool forward, WalkLoop loop = WalkLoop::Interleaved);

// One walk on the CPU over given numbers, by its instance or by run-time biases:
// generate_walk_std and dispatch_walk_std (walk_one_std.h).

}  // namespace corvane

#endif  // CORVANE_CORE_CORVANE_H
