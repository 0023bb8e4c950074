// Memory checks of the Python class Corvane (request_memory.h).
//
// A batch is measured with the stores' own figures (stores/temporal_graph/
// store_bytes.h): bytes per node id over every id from 0 to the largest, old
// or new, and bytes per edge over the stored and the new edges. Both are lower
// bounds of what the stores keep, so a refusal is never a false alarm.
#include "request_memory.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "common/memory_budget.h"
#include "data/walk_set/walk_set.h"
#include "stores/temporal_graph/store_bytes.h"

namespace corvane_py {

namespace {

/// Size of one element of the array field `field` (a pointer member).
#define ELEMENT_BYTES(record, field) \
    uint64_t { sizeof(std::remove_pointer_t<decltype(record::field)>) }

constexpr uint64_t kEntryBytes = ELEMENT_BYTES(WalkSet, nodes) + ELEMENT_BYTES(WalkSet, timestamps);
constexpr uint64_t kWalkBytes = ELEMENT_BYTES(WalkSet, walk_lens);

#undef ELEMENT_BYTES

}  // namespace

void require_batch_memory(const Corvane& walker, int64_t largest_node_id, size_t batch_edges) {
    if (walker.use_gpu || batch_edges == 0) return;
    using memory_budget::saturating_add;
    using memory_budget::saturating_mul;
    using temporal_graph::store_bytes_per_edge;
    const uint64_t id_space =
        std::max<uint64_t>(walker.get_node_id_space(), static_cast<uint64_t>(largest_node_id) + 1);
    const uint64_t edge_count = saturating_add(walker.get_edge_count(), batch_edges);
    const uint64_t per_id = temporal_graph::store_bytes_per_node_id(walker.is_directed());
    const uint64_t bytes =
        saturating_add(saturating_mul(id_space, per_id), saturating_mul(edge_count, store_bytes_per_edge()));
    memory_budget::require_within_limit(
        bytes, "A batch with node ids up to " + std::to_string(largest_node_id),
        "the graph's arrays (" + std::to_string(per_id) + " bytes for each node id from 0 to " +
            std::to_string(id_space - 1) + ", " + std::to_string(store_bytes_per_edge()) + " per edge)",
        "the stores are indexed by node id, so ids should be dense (numbered from 0 without large gaps)");
}

void require_walk_memory(uint64_t walks, int max_walk_len, uint64_t per_node, uint64_t nodes) {
    using memory_budget::saturating_add;
    using memory_budget::saturating_mul;
    const uint64_t entries = saturating_mul(walks, static_cast<uint64_t>(max_walk_len));
    const uint64_t bytes = saturating_add(saturating_mul(entries, kEntryBytes), saturating_mul(walks, kWalkBytes));
    const std::string request = per_node == 0 && nodes == 0
                                    ? "A request of num_walks_total=" + std::to_string(walks)
                                    : "A request of num_walks_per_node=" + std::to_string(per_node) + " from each of " +
                                          std::to_string(nodes) + " nodes";
    memory_budget::require_within_limit(bytes, request + " with max_walk_len=" + std::to_string(max_walk_len),
                                        "its result (" + std::to_string(kEntryBytes) + " bytes per entry, " +
                                            std::to_string(kWalkBytes) + " per walk)");
}

}  // namespace corvane_py
