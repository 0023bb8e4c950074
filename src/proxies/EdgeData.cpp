// Host half of the EdgeData object: construction, ownership, argument checks
// and the choice between the host code and the device forms (EdgeData.cu).
#include "EdgeData.h"

#include <algorithm>
#include <stdexcept>

#include "../common/backend.h"
#include "host_results.h"

namespace {

// Checks all n ids for one below zero; n of 0 gives false. The append paths run it before any
// dispatch, so a rejected batch never reaches host or device arrays.
bool any_negative(const int* ids, size_t n) {
    return std::any_of(ids, ids + n, [](int id) { return id < 0; });
}

}  // namespace

// Owning form: the handle deletes this new empty record when the object goes away.
EdgeData::EdgeData(bool use_gpu)
    : store(RecordHandle<EdgeDataStore>::owning(new_empty_record<EdgeDataStore>(use_gpu))) {}

// Wrapping form: the handle never deletes the record. A null pointer is refused here, so no later
// method can reach it.
EdgeData::EdgeData(EdgeDataStore* store_) : store(RecordHandle<EdgeDataStore>::wrapping(store_)) {
    if (!store_) throw std::invalid_argument("EdgeData: the wrapped edge store must not be null");
}

// The factory runs only for an owning source, so edges are never copied: the target gets an empty
// record with the same use_gpu. A wrapping source is shared instead.
EdgeData& EdgeData::operator=(const EdgeData& other) {
    store.copy_assign(other.store, [](const EdgeDataStore& s) { return new_empty_record<EdgeDataStore>(s.use_gpu); });
    return *this;
}

// Every query and mutation below starts here, so an object whose record was moved away throws
// instead of reading through null.
EdgeDataStore* EdgeData::checked_store() const { return store.checked("EdgeData: the object holds no edge store"); }

size_t EdgeData::size() const {
    const EdgeDataStore* s = checked_store();
    // The choice follows the record's use_gpu, not a flag of this object. The device form runs a
    // single-thread kernel on a shallow device copy of the record.
    return dispatch(
        s->use_gpu, [&] { return edge_data::size(s); }, CORVANE_GPU_FORM(size_cuda()));
}

bool EdgeData::empty() const {
    const EdgeDataStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return edge_data::empty(s); }, CORVANE_GPU_FORM(empty_cuda()));
}

void EdgeData::set_size(size_t n) {
    EdgeDataStore* s = checked_store();
    // The bound is the shortest of the three arrays. For example, sizes 10, 10 and 8 give 8: n = 8
    // passes and n = 9 throws. The count can only stay the same or go down.
    const size_t count = std::min({s->sources_size, s->targets_size, s->timestamps_size});
    if (n > count) throw std::invalid_argument("set_size: the new size exceeds the edge count");
    edge_data::set_size(s, n);
}

void EdgeData::add_edges(const std::vector<int>& sources, const std::vector<int>& targets,
                         const std::vector<int64_t>& timestamps) {
    EdgeDataStore* s = checked_store();
    // The lengths are compared before anything else, so a mismatched call appends nothing.
    if (sources.size() != targets.size() || sources.size() != timestamps.size()) {
        throw std::runtime_error("Vector sizes don't match for add_edges");
    }
    const size_t n = timestamps.size();
    // An empty batch returns before the id scan and before any device work.
    if (n == 0) return;
    // Only node ids must be non-negative; timestamps are passed on unchecked.
    if (any_negative(sources.data(), n) || any_negative(targets.data(), n)) {
        throw std::invalid_argument("add_edges: node ids must be non-negative");
    }
    dispatch(
        s->use_gpu, [&] { edge_data::add_edges(s, sources.data(), targets.data(), timestamps.data(), n); },
        CORVANE_GPU_FORM(add_edges_cuda(sources.data(), targets.data(), timestamps.data(), n)));
}

void EdgeData::push_back(int source, int target, int64_t timestamp) {
    EdgeDataStore* s = checked_store();
    if (source < 0 || target < 0) throw std::invalid_argument("push_back: node ids must be non-negative");
    // On the host, the addresses of the three parameters serve as one-element arrays for the batch
    // append.
    dispatch(
        s->use_gpu, [&] { edge_data::add_edges(s, &source, &target, &timestamp, 1); },
        CORVANE_GPU_FORM(push_back_cuda(source, target, timestamp)));
}

void EdgeData::update_timestamp_groups() {
    EdgeDataStore* s = checked_store();
    dispatch(
        s->use_gpu, [&] { edge_data::update_timestamp_groups_std(s); },
        CORVANE_GPU_FORM(edge_data::update_timestamp_groups_cuda(s)));
}

void EdgeData::update_temporal_weights(double timescale_bound) {
    EdgeDataStore* s = checked_store();
    dispatch(
        s->use_gpu, [&] { edge_data::update_temporal_weights_std(s, timescale_bound); },
        CORVANE_GPU_FORM(edge_data::update_temporal_weights_cuda(s, timescale_bound)));
}

SizeRange EdgeData::get_timestamp_group_range(size_t group_idx) const {
    const EdgeDataStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return edge_data::get_timestamp_group_range(s, group_idx); },
        CORVANE_GPU_FORM(get_timestamp_group_range_cuda(group_idx)));
}

size_t EdgeData::get_timestamp_group_count() const {
    const EdgeDataStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return edge_data::get_timestamp_group_count(s); },
        CORVANE_GPU_FORM(get_timestamp_group_count_cuda()));
}

size_t EdgeData::find_group_after_timestamp(int64_t timestamp) const {
    const EdgeDataStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return edge_data::find_group_after_timestamp(s, timestamp); },
        CORVANE_GPU_FORM(find_group_after_timestamp_cuda(timestamp)));
}

size_t EdgeData::find_group_before_timestamp(int64_t timestamp) const {
    const EdgeDataStore* s = checked_store();
    return dispatch(
        s->use_gpu, [&] { return edge_data::find_group_before_timestamp(s, timestamp); },
        CORVANE_GPU_FORM(find_group_before_timestamp_cuda(timestamp)));
}

// There is no dispatch here: the same call serves host and device records.
size_t EdgeData::get_memory_used() const { return edge_data::get_memory_used(checked_store()); }

std::vector<Edge> EdgeData::get_edges() const {
    // The block may hold host or device memory; BLOCK_TO_VECTOR yields a host vector in both
    // cases.
    const DataBlock<Edge> edges_block = edge_data::get_edges(checked_store());
    return BLOCK_TO_VECTOR(Edge, host_edges, edges_block);
}
