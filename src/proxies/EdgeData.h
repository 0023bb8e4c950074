// Native object over one edge store record.
//
// EdgeData wraps an EdgeDataStore: the edge arrays in timestamp order, their
// timestamp groups, the active-node flags and the per-group exponential
// weights. Mutations forward to the edge_data functions (the _std or _cuda
// form by the record's use_gpu flag); the read-only queries run on the host
// for a CPU record and, for a GPU record, as single-thread kernels on a
// shallow device copy of the record that reads its device arrays in place.
//
// Ownership. An object built from a use_gpu flag owns a new record and
// deletes it; an object built from a record pointer only wraps it. Copy
// construction is not offered (it would give two owners of one record);
// copy-assignment gives the target a new empty record with the source's
// use_gpu when the source owns its record, and shares the record when the
// source only wraps it. Moves hand the record over.
#ifndef CORVANE_PROXIES_EDGE_DATA_H
#define CORVANE_PROXIES_EDGE_DATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../data/structs.h"
#include "../stores/edge_data/edge_data.h"
#include "record_handle.h"

class EdgeData {
public:
    /// Owns a new empty record with this use_gpu.
    explicit EdgeData(bool use_gpu);
    /// Wraps an existing record (not null); the record must outlive this object.
    explicit EdgeData(EdgeDataStore* store);

    EdgeData(const EdgeData&) = delete;
    /// Owning source: new empty record with its use_gpu; wrapping source: shared record.
    EdgeData& operator=(const EdgeData& other);
    EdgeData(EdgeData&& other) noexcept = default;
    EdgeData& operator=(EdgeData&& other) noexcept = default;
    ~EdgeData() = default;

    /// Number of edges.
    size_t size() const;
    /// True when no edge is stored.
    bool empty() const;
    /// Lowers the edge count to n (arrays untouched); n above the count is rejected.
    void set_size(size_t n);

    /// Appends the three lists in order; lists of different lengths are rejected.
    void add_edges(const std::vector<int>& sources, const std::vector<int>& targets,
                   const std::vector<int64_t>& timestamps);
    /// Appends one edge.
    void push_back(int source, int target, int64_t timestamp);

    /// Rebuilds the timestamp groups and the active-node flags.
    void update_timestamp_groups();
    /// Recomputes the per-group exponential weights.
    void update_temporal_weights(double timescale_bound);

    /// Edge positions of group group_idx; {0, 0} when out of range.
    SizeRange get_timestamp_group_range(size_t group_idx) const;
    /// Number of timestamp groups.
    size_t get_timestamp_group_count() const;
    /// First group later than timestamp (the group count if none); 0 without groups.
    size_t find_group_after_timestamp(int64_t timestamp) const;
    /// Last group earlier than timestamp (all bits set if none); 0 without groups.
    size_t find_group_before_timestamp(int64_t timestamp) const;

    /// Bytes held by the record's arrays.
    size_t get_memory_used() const;
    /// Every edge in store order, as a host list.
    std::vector<Edge> get_edges() const;

private:
    RecordHandle<EdgeDataStore> store;

    /// The record, or std::runtime_error for an object whose record was moved away.
    EdgeDataStore* checked_store() const;

#if CORVANE_CUDA_ENABLED
    // Device forms (EdgeData.cu): single-thread queries on a device copy,
    // and the appends that stage host values in device buffers.
    size_t size_cuda() const;
    bool empty_cuda() const;
    SizeRange get_timestamp_group_range_cuda(size_t group_idx) const;
    size_t get_timestamp_group_count_cuda() const;
    size_t find_group_after_timestamp_cuda(int64_t timestamp) const;
    size_t find_group_before_timestamp_cuda(int64_t timestamp) const;
    void add_edges_cuda(const int* sources, const int* targets, const int64_t* timestamps, size_t n);
    void push_back_cuda(int source, int target, int64_t timestamp);
#endif
};

#endif  // CORVANE_PROXIES_EDGE_DATA_H
