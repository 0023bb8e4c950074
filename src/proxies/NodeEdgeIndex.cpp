// Host half of the NodeEdgeIndex object: construction, ownership, argument
// checks and the choice between the host lookups and the device forms
// (NodeEdgeIndex.cu).
#include "NodeEdgeIndex.h"

#include <stdexcept>
#include <string>

#include "../common/backend.h"

NodeEdgeIndex::NodeEdgeIndex(bool use_gpu)
    : store(RecordHandle<NodeEdgeIndexStore>::owning(new_empty_record<NodeEdgeIndexStore>(use_gpu))) {}

// Non-owning: the record must outlive this object and is never deleted by it. Null is refused
// here.
NodeEdgeIndex::NodeEdgeIndex(NodeEdgeIndexStore* store_) : store(RecordHandle<NodeEdgeIndexStore>::wrapping(store_)) {
    if (!store_) throw std::invalid_argument("NodeEdgeIndex: the wrapped index must not be null");
}

// An owning source gives the target a new empty index with its use_gpu, with no entries copied. A
// wrapping source shares its record.
NodeEdgeIndex& NodeEdgeIndex::operator=(const NodeEdgeIndex& other) {
    store.copy_assign(other.store,
                      [](const NodeEdgeIndexStore& s) { return new_empty_record<NodeEdgeIndexStore>(s.use_gpu); });
    return *this;
}

// Throws std::runtime_error for an object whose index was moved away.
NodeEdgeIndexStore* NodeEdgeIndex::checked_store() const {
    return store.checked("NodeEdgeIndex: the object holds no index");
}

// The operation name prefixes each message, e.g. "rebuild: the edge store must not be null". The
// memory-kind match lets the index read the edge arrays in the same memory as its own.
void NodeEdgeIndex::check_edge_data(const EdgeDataStore* edge_data, const char* operation) const {
    if (!edge_data) throw std::invalid_argument(std::string(operation) + ": the edge store must not be null");
    if (edge_data->use_gpu != checked_store()->use_gpu) {
        throw std::invalid_argument(std::string(operation) +
                                    ": the edge store and the index must both be in host or both in device memory");
    }
}

// clear and rebuild serve both kinds of record: they release or rebuild in
// host or device memory by the record's use_gpu themselves.
void NodeEdgeIndex::clear() { node_edge_index::clear(checked_store()); }

void NodeEdgeIndex::rebuild(const EdgeDataStore* edge_data, bool is_directed) {
    // The index is checked before the edge store, so a moved-away object reports that first.
    NodeEdgeIndexStore* s = checked_store();
    check_edge_data(edge_data, "rebuild");
    node_edge_index::rebuild(s, edge_data, is_directed);
}

void NodeEdgeIndex::update_temporal_weights(const EdgeDataStore* edge_data, double timescale_bound) {
    NodeEdgeIndexStore* s = checked_store();
    check_edge_data(edge_data, "update_temporal_weights");
    // check_edge_data has already matched the two records' use_gpu, so both forms read edge arrays
    // in their own memory.
    dispatch(
        s->use_gpu, [&] { node_edge_index::update_temporal_weights_std(s, edge_data, timescale_bound); },
        CORVANE_GPU_FORM(node_edge_index::update_temporal_weights_cuda(s, edge_data, timescale_bound)));
}

SizeRange NodeEdgeIndex::get_edge_range(int node_id, bool forward, bool is_directed) const {
    const NodeEdgeIndexStore* s = checked_store();
    // forward and is_directed pass through unchanged. The device form runs on a device copy of the
    // index.
    return dispatch(
        s->use_gpu, [&] { return node_edge_index::get_edge_range(s, node_id, forward, is_directed); },
        CORVANE_GPU_FORM(get_edge_range_cuda(node_id, forward, is_directed)));
}

SizeRange NodeEdgeIndex::get_timestamp_group_range(int node_id, size_t group_idx, bool forward,
                                                   bool is_directed) const {
    const NodeEdgeIndexStore* s = checked_store();
    return dispatch(
        s->use_gpu,
        [&] { return node_edge_index::get_timestamp_group_range(s, node_id, group_idx, forward, is_directed); },
        CORVANE_GPU_FORM(get_timestamp_group_range_cuda(node_id, group_idx, forward, is_directed)));
}

size_t NodeEdgeIndex::get_timestamp_group_count(int node_id, bool forward, bool is_directed) const {
    const NodeEdgeIndexStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return node_edge_index::get_timestamp_group_count(s, node_id, forward, is_directed); },
        CORVANE_GPU_FORM(get_timestamp_group_count_cuda(node_id, forward, is_directed)));
}

// Unlike checked_store, this does not check for a missing index. Ownership stays with the handle.
NodeEdgeIndexStore* NodeEdgeIndex::get_store() const { return store.get(); }

// There is no dispatch: one call serves both kinds of record.
size_t NodeEdgeIndex::get_memory_used() const { return node_edge_index::get_memory_used(checked_store()); }
