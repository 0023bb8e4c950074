// Native object over one node-edge index record.
//
// NodeEdgeIndex wraps a NodeEdgeIndexStore: the per-node edge lists in time
// order, the per-node timestamp groups and the per-node cumulative weights.
// It rebuilds, clears and reweights the index through the node_edge_index
// functions (on a GPU record their device forms, from an edge store that is
// in device memory too, normally that of a GPU EdgeData), and answers the
// three per-node lookups (edge range, group range, group count) on the host
// for a CPU record and through single-thread kernels on a shallow device copy
// for a GPU record. The record does not know whether
// the graph is directed, so every lookup takes is_directed with forward.
//
// Ownership follows EdgeData: an object built from a use_gpu flag owns a new
// record; one built from a record pointer only wraps it; copy construction is
// not offered; copy-assignment from an owner gives a new empty record with the
// owner's use_gpu, from a wrapper a shared record; moves hand the record over.
#ifndef CORVANE_PROXIES_NODE_EDGE_INDEX_H
#define CORVANE_PROXIES_NODE_EDGE_INDEX_H

#include <cstddef>
#include <cstdint>

#include "../data/structs.h"
#include "../stores/edge_data/edge_data.h"
#include "../stores/node_edge_index/node_edge_index.h"
#include "record_handle.h"

class NodeEdgeIndex {
public:
    /// Owns a new empty record with this use_gpu.
    explicit NodeEdgeIndex(bool use_gpu);
    /// Wraps an existing record (not null); the record must outlive this object.
    explicit NodeEdgeIndex(NodeEdgeIndexStore* store);

    NodeEdgeIndex(const NodeEdgeIndex&) = delete;
    /// Owning source: new empty record with its use_gpu; wrapping source: shared record.
    NodeEdgeIndex& operator=(const NodeEdgeIndex& other);
    NodeEdgeIndex(NodeEdgeIndex&& other) noexcept = default;
    NodeEdgeIndex& operator=(NodeEdgeIndex&& other) noexcept = default;
    ~NodeEdgeIndex() = default;

    /// Releases every array of the index and zeroes every size.
    void clear();
    /// Rebuilds the index from the timestamp-sorted edges of edge_data (same memory side).
    void rebuild(const EdgeDataStore* edge_data, bool is_directed);
    /// Recomputes the per-node exponential weights of a built index.
    void update_temporal_weights(const EdgeDataStore* edge_data, double timescale_bound);

    /// Slot range of node_id on the side chosen by forward and is_directed; {0, 0} when out of range.
    SizeRange get_edge_range(int node_id, bool forward, bool is_directed) const;
    /// Slot range of the node's group number group_idx; {0, 0} when out of range.
    SizeRange get_timestamp_group_range(int node_id, size_t group_idx, bool forward, bool is_directed) const;
    /// Number of the node's timestamp groups on the chosen side; 0 when out of range.
    size_t get_timestamp_group_count(int node_id, bool forward, bool is_directed) const;

    /// The wrapped record.
    NodeEdgeIndexStore* get_store() const;
    /// Bytes held by the index arrays.
    size_t get_memory_used() const;

private:
    RecordHandle<NodeEdgeIndexStore> store;

    /// The record, or std::runtime_error for an object whose record was moved away.
    NodeEdgeIndexStore* checked_store() const;
    /// Rejects a missing edge store or one held on the other side of memory.
    void check_edge_data(const EdgeDataStore* edge_data, const char* operation) const;

#if CORVANE_CUDA_ENABLED
    // Single-thread device lookups on a device copy (NodeEdgeIndex.cu).
    SizeRange get_edge_range_cuda(int node_id, bool forward, bool is_directed) const;
    SizeRange get_timestamp_group_range_cuda(int node_id, size_t group_idx, bool forward, bool is_directed) const;
    size_t get_timestamp_group_count_cuda(int node_id, bool forward, bool is_directed) const;
#endif
};

#endif  // CORVANE_PROXIES_NODE_EDGE_INDEX_H
