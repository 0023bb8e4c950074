// Edge store: every edge of one temporal graph as three parallel arrays in
// timestamp order, plus what is derived from them (timestamp groups, a flag
// per node id, cumulative exponential weights per group).
//
// Weight layout. Each group g has a forward weight f(g) (heaviest for the
// earliest group) and a backward weight b(g) (heaviest for the latest). Both
// arrays hold relative log running sums (exponential_weights.h): the backward
// array log(sum over g' <= g of b(g') / b(g)), from the first group (0 at 0);
// the forward array log(sum over g' >= g of f(g') / f(g)), kept from the last
// group (0 at G-1). A forward pick always draws from a suffix of the groups
// and a backward pick from a prefix, so each reads the array whose sums cover
// exactly its candidates; measured in each group's own weight, every entry
// lies in [0, log G] and keeps full precision however long the timeline is,
// and a pick turns entries into masses relative to one eligible group with
// the exact time differences of unique_timestamps (edge_data_weights.cpp
// computes them, pickers.h reads them).
//
// The small queries are inline HOST_DEVICE functions: walk kernels run them on
// a device copy of the record, host code on a CPU store.
#ifndef CORVANE_STORES_EDGE_DATA_EDGE_DATA_H
#define CORVANE_STORES_EDGE_DATA_EDGE_DATA_H

#include <cstddef>
#include <cstdint>

#include "../../common/macros.h"
#include "../../common/search.h"
#include "../../data/structs.h"

struct EdgeDataStore {
    bool use_gpu = false;
    bool owns_data = true;

    int* sources = nullptr;
    size_t sources_size = 0;
    int* targets = nullptr;
    size_t targets_size = 0;
    int64_t* timestamps = nullptr;
    size_t timestamps_size = 0;

    // Indexed by node id: 1 when the id occurs in some edge, else 0.
    int* active_node_ids = nullptr;
    size_t active_node_ids_size = 0;

    // G + 1 entries: first edge position of each group, then the edge count.
    size_t* timestamp_group_offsets = nullptr;
    size_t timestamp_group_offsets_size = 0;
    // G entries, strictly ascending.
    int64_t* unique_timestamps = nullptr;
    size_t unique_timestamps_size = 0;

    // G entries each when weights are computed (layout in the file comment).
    double* forward_cumulative_weights_exponential = nullptr;
    size_t forward_cumulative_weights_exponential_size = 0;
    double* backward_cumulative_weights_exponential = nullptr;
    size_t backward_cumulative_weights_exponential_size = 0;

    explicit EdgeDataStore(bool use_gpu_) : use_gpu(use_gpu_) {}
    ~EdgeDataStore();

    EdgeDataStore(const EdgeDataStore&) = default;             // byte copies for device records
    EdgeDataStore& operator=(const EdgeDataStore&) = default;  // owners clear owns_data on copies
};

namespace edge_data {

/// Number of stored edges.
HOST_DEVICE inline size_t size(const EdgeDataStore* store) { return store->timestamps_size; }

/// True when no edge is stored.
HOST_DEVICE inline bool empty(const EdgeDataStore* store) { return store->timestamps_size == 0; }

/// Sets the three edge counts to n without touching any array.
void set_size(EdgeDataStore* store, size_t n);

/// Bytes held by the arrays, by their counts.
size_t get_memory_used(const EdgeDataStore* store);

/// Appends a batch in the store's kind of memory; nothing is sorted or rebuilt.
void add_edges(EdgeDataStore* store, const int* sources, const int* targets, const int64_t* timestamps, size_t n);

/// Every edge in store order, in the store's kind of memory.
DataBlock<Edge> get_edges(const EdgeDataStore* store);

/// Device copy of the record (shallow for a GPU store); the caller frees it.
EdgeDataStore* copy_to_device(const EdgeDataStore* store);

/// Number of timestamp groups.
HOST_DEVICE inline size_t get_timestamp_group_count(const EdgeDataStore* store) {
    return store->unique_timestamps_size;
}

/// Edge positions of group group_idx; {0, 0} when out of range.
HOST_DEVICE inline SizeRange get_timestamp_group_range(const EdgeDataStore* store, size_t group_idx) {
    if (group_idx >= store->unique_timestamps_size) return SizeRange{0, 0};
    return SizeRange{store->timestamp_group_offsets[group_idx], store->timestamp_group_offsets[group_idx + 1]};
}

/// First group whose timestamp is strictly greater than `timestamp` (G if none); 0 without groups.
HOST_DEVICE inline size_t find_group_after_timestamp(const EdgeDataStore* store, int64_t timestamp) {
    return upper_bound_index(store->unique_timestamps, 0, store->unique_timestamps_size, timestamp);
}

/// Last group strictly earlier than `timestamp`; all bits set when none; 0 without groups.
HOST_DEVICE inline size_t find_group_before_timestamp(const EdgeDataStore* store, int64_t timestamp) {
    const size_t n = store->unique_timestamps_size;
    if (n == 0) return 0;
    // Wraps to the all-ones value when no group is earlier.
    return lower_bound_index(store->unique_timestamps, 0, n, timestamp) - 1;
}

#if CORVANE_CUDA_ENABLED
/// The active flag of node_id (in range) of a GPU store, read from the device (edge_data.cu).
bool is_node_active_on_device(const EdgeDataStore* edge_data, int node_id);
#endif

/// True when node_id lies in the flag array and is flagged active. Host code on a
/// GPU store reads the one flag from the device.
HOST_DEVICE inline bool is_node_active(const EdgeDataStore* edge_data, int node_id) {
    if (node_id < 0 || static_cast<size_t>(node_id) >= edge_data->active_node_ids_size) return false;
#if CORVANE_CUDA_ENABLED && !defined(__CUDA_ARCH__)
    if (edge_data->use_gpu) return is_node_active_on_device(edge_data, node_id);
#endif
    return edge_data->active_node_ids[node_id] == 1;
}

// Node flags and timestamp groups, rebuilt after every batch.
void populate_active_nodes_std(EdgeDataStore* store);
void update_timestamp_groups_std(EdgeDataStore* store);

/// Number of active node ids.
size_t active_node_count(const EdgeDataStore* store);

/// Active node ids in ascending order, in the store's kind of memory.
DataBlock<int> get_active_node_ids(const EdgeDataStore* store);

// Graph-wide exponential weights (layout in the file comment).
void update_temporal_weights_std(EdgeDataStore* store, double timescale_bound);

#if CORVANE_CUDA_ENABLED
// GPU forms (edge_data.cu). get_edges, active_node_count
// and get_active_node_ids take theirs for a store whose use_gpu is set.
void populate_active_nodes_cuda(EdgeDataStore* store);
void update_timestamp_groups_cuda(EdgeDataStore* store);
void update_temporal_weights_cuda(EdgeDataStore* store, double timescale_bound);
DataBlock<Edge> get_edges_cuda(const EdgeDataStore* store);
size_t active_node_count_cuda(const EdgeDataStore* store);
DataBlock<int> get_active_node_ids_cuda(const EdgeDataStore* store);
#endif

}  // namespace edge_data

#endif  // CORVANE_STORES_EDGE_DATA_EDGE_DATA_H
