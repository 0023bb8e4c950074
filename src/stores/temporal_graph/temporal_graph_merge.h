// The sort and merge of an edge batch into the stored edges, shared by the
// CPU batch ingestion and the CPU merge step (temporal_graph_merge.cpp).
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_MERGE_H
#define CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_MERGE_H

#include <cstddef>
#include <cstdint>

#include "../../common/host_array.h"
#include "../edge_data/edge_data.h"

namespace temporal_graph::detail {

/// Time range of a batch; its node ids are checked on the way.
struct BatchTimes {
    int64_t lo = INT64_MAX;
    int64_t hi = INT64_MIN;
};

/// Time range of the batch; throws std::invalid_argument for a negative node id.
BatchTimes scan_batch(const int* sources, const int* targets, const int64_t* timestamps, size_t n);

/// Replaces the three edge arrays of a host store by fresh blocks of n edges.
void commit_edge_arrays(EdgeDataStore* store, HostArray<int>& sources, HostArray<int>& targets,
                        HostArray<int64_t>& timestamps, size_t n) noexcept;

/// Sorts the batch (time range `times`) and merges it with the first old_count edges of
/// `old` into `store`, whose edge arrays are replaced; `old` may be `store`. With
/// `windowed`, the edges at or before cutoff are dropped. Returns the largest node id
/// kept (-1 without edges).
int sort_and_merge_into(EdgeDataStore* store, const EdgeDataStore* old, size_t old_count, const int* sources,
                        const int* targets, const int64_t* timestamps, size_t count, BatchTimes times, bool windowed,
                        int64_t cutoff);

/// True when the edge arrays of `store` (n edges) have room for `count` more in the
/// blocks they already occupy.
bool edge_arrays_have_room(const EdgeDataStore* store, size_t n, size_t count) noexcept;

/// Sorts the batch (time range `times`, none earlier than the last of the n stored
/// edges of `store`) into the room after those edges, whose blocks `store` keeps: the
/// stored edges stay where they are and are neither read nor written, so the store is
/// unchanged but for that room until the caller sets its size. Needs
/// edge_arrays_have_room. Returns the largest node id of the batch.
int sort_into_room(EdgeDataStore* store, size_t n, const int* sources, const int* targets, const int64_t* timestamps,
                   size_t count, BatchTimes times);

}  // namespace temporal_graph::detail

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_MERGE_H
