// Corvane: the native walk object behind the Python class of the same name.
//
// One instance owns one CorvaneStore (and through it the whole graph record
// tree) and forwards every operation to the free functions of namespace
// `corvane`, choosing the CPU (`_std`) or GPU (`_cuda`) walk requests by its
// use_gpu flag. Its own work is small: it refuses a GPU object when no device
// can serve it, copies query results out of device memory into standard
// containers, splits a list of edge tuples into one batch, and moves walk
// results into the WalkSet it returns (host arrays on both paths).
#ifndef CORVANE_PROXIES_CORVANE_H
#define CORVANE_PROXIES_CORVANE_H

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "../core/corvane.h"
#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"

/// Throws std::runtime_error unless this build has CUDA support and the CUDA
/// runtime reports at least one device. GPU objects call it when they are made,
/// so that a missing device is a clear error instead of a failure deep inside a
/// later operation.
void require_cuda_device();

class Corvane {
public:
    /// One edge of get_edges and of the tuple form of add_multiple_edges.
    using EdgeTuple = std::tuple<int, int, int64_t>;

    bool use_gpu;
    CorvaneStore* store;

    /// Builds the store and an empty owning graph with these settings.
    /// Throws std::runtime_error when use_gpu is set and no device is usable.
    explicit Corvane(bool is_directed, bool use_gpu = false, int64_t max_time_capacity = -1,
                     bool enable_weight_computation = false, double timescale_bound = -1.0,
                     int walk_padding_value = -1);

    ~Corvane();

    // One object owns one store: a copy would free the record tree twice.
    Corvane(const Corvane&) = delete;
    Corvane& operator=(const Corvane&) = delete;

    /// One batch of num_edges edges from three host arrays.
    void add_multiple_edges(const int* sources, const int* targets, const int64_t* timestamps, size_t num_edges);

    /// One batch from (source, target, timestamp) tuples, in tuple order.
    void add_multiple_edges(const std::vector<EdgeTuple>& edges);

    /// Number of active nodes.
    size_t get_node_count() const;

    /// Number of stored edges; a GPU object counts them in get_edge_count_kernel.
    size_t get_edge_count() const;

#if CORVANE_CUDA_ENABLED
    /// The device form of get_edge_count (Corvane.cu).
    size_t get_edge_count_cuda() const;
#endif

    /// Number of node ids the graph's per-id arrays span: every id from 0 to the
    /// largest stored one (a host figure on both paths).
    size_t get_node_id_space() const;

    /// Whether the graph is directed.
    bool is_directed() const;

    /// Replaces the graph by a new empty one with the same settings.
    void clear();

    /// Bytes held by the graph's arrays.
    size_t get_memory_used() const;

    /// num_walks_per_node walks from every active node; initial_edge_bias null
    /// means walk_bias. Host arrays on both paths.
    WalkSet get_random_walks_and_times_for_all_nodes(int max_walk_len, const RandomPickerType& walk_bias,
                                                     int num_walks_per_node,
                                                     const RandomPickerType* initial_edge_bias = nullptr,
                                                     WalkDirection walk_direction = Forward_In_Time);

    /// num_walks_total walks, each from a start edge drawn over the whole graph.
    WalkSet get_random_walks_and_times(int max_walk_len, const RandomPickerType& walk_bias, int num_walks_total,
                                       const RandomPickerType* initial_edge_bias = nullptr,
                                       WalkDirection walk_direction = Forward_In_Time);

    /// Active node ids in ascending order.
    std::vector<int> get_node_ids() const;

    /// Every edge in store order (timestamp order).
    std::vector<EdgeTuple> get_edges() const;
};

#if CORVANE_CUDA_ENABLED && defined(__CUDACC__)
/// Single-thread query: thread 0 of block 0 writes corvane::get_edge_count of a
/// device copy of a store into *result (Corvane.cu).
__global__ void get_edge_count_kernel(size_t* result, const CorvaneStore* store);
#endif

#endif  // CORVANE_PROXIES_CORVANE_H
