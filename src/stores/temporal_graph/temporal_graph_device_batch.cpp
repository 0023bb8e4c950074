// Host half of the device batch ingestion: the checks of a batch before any
// of it reaches the device, and the device memory it needs at least.
//
// The estimate counts what the ingestion certainly acquires while the graph's
// old arrays are still alive: the device copy of the batch, the stored and
// new edges concatenated and then gathered into merged order, the node flags
// and the per-node arrays of the index over the ids up to the largest id that
// survives the window, and the index slots of the surviving new edges, with
// the per-id and per-edge figures of store_bytes.h. Group arrays, weights and
// scratch sequences come on top, so a refusal is never a false alarm.
#include <algorithm>
#include <string>

#include "../../common/memory_budget.h"
#include "../edge_data/edge_data_detail.h"
#include "batch_rules.h"
#include "store_bytes.h"
#include "temporal_graph_device_batch.h"
#include "temporal_graph_merge.h"

namespace temporal_graph::detail {

DeviceBatch check_device_batch(const TemporalGraphStore* graph, const int* sources, const int* targets,
                               const int64_t* timestamps, size_t num_new_edges) {
    require_batch_arrays(sources, targets, timestamps);
    require_batch_fits(edge_data::size(graph->edge_data), num_new_edges);
    const BatchTimes times = scan_batch(sources, targets, timestamps, num_new_edges);
    DeviceBatch batch;
    batch.latest = std::max(graph->latest_timestamp, times.hi);
    const TimeWindow window = time_window(batch.latest, graph->max_time_capacity);
    for (size_t i = 0; i < num_new_edges; ++i) {
        if (window.drops(timestamps[i])) continue;
        ++batch.kept_edges;
        batch.largest_kept_id = std::max({batch.largest_kept_id, sources[i], targets[i]});
    }
    return batch;
}

uint64_t device_batch_bytes(const TemporalGraphStore* graph, size_t num_new_edges, const DeviceBatch& batch) {
    using memory_budget::saturating_add;
    using memory_budget::saturating_mul;
    const uint64_t merged_edges = saturating_add(edge_data::size(graph->edge_data), num_new_edges);
    const uint64_t ids = edge_data::detail::node_id_count(batch.largest_kept_id);
    const uint64_t edge_bytes = edge_array_bytes_per_edge();
    uint64_t bytes = saturating_mul(num_new_edges, edge_bytes);
    bytes = saturating_add(bytes, saturating_mul(merged_edges, 2 * edge_bytes));
    bytes = saturating_add(bytes, saturating_mul(ids, store_bytes_per_node_id(graph->is_directed)));
    return saturating_add(bytes, saturating_mul(batch.kept_edges, index_slot_bytes_per_edge()));
}

void require_device_batch_memory(const TemporalGraphStore* graph, size_t num_new_edges, const DeviceBatch& batch,
                                 uint64_t free_device_bytes) {
    memory_budget::require_within_device_memory(
        device_batch_bytes(graph, num_new_edges, batch), free_device_bytes,
        "A batch of " + std::to_string(num_new_edges) + " edges with node ids up to " +
            std::to_string(batch.largest_kept_id),
        "the graph's device arrays (stored and new edges, node flags and index per node id)");
}

}  // namespace temporal_graph::detail
