// Memory checks of the Python class Corvane (request_memory.h).
//
// Per-node-id bytes are read off the store records: the edge store keeps one
// active-node flag per id, and the node-edge index keeps per id, on each side it
// has (outbound; inbound too when directed), a slot offset and a group prefix.
// The arrays span every id from 0 to the largest, whether the ids in between
// occur or not, so one edge at id 10**9 costs about 36 GB in a directed graph.
// Weights are kept per timestamp group, not per id, and do not change this
// figure. Per edge the stores keep at least the three edge arrays and two
// node-edge index slots (the outbound and the inbound slot of a directed edge,
// or the slots under both ends of an undirected one); group arrays add up to
// one more entry per slot but depend on the timestamps and are not counted, so
// the estimate is a lower bound and a refusal is never a false alarm.
#include "request_memory.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>

#include <pybind11/stl.h>

#include "common/memory_budget.h"
#include "common/result_blocks.h"
#include "data/walk_set/walk_set.h"
#include "random/seed_source.h"
#include "stores/edge_data.h"
#include "stores/node_edge_index.h"
#include "stores/temporal_graph.h"

namespace py = pybind11;

namespace corvane_py {

namespace {

/// Size of one element of the array field `field` (a pointer member).
#define ELEMENT_BYTES(record, field) uint64_t{sizeof(std::remove_pointer_t<decltype(record::field)>)}

constexpr uint64_t kFlagBytes = ELEMENT_BYTES(EdgeDataStore, active_node_ids);
constexpr uint64_t kSideBytesPerId = ELEMENT_BYTES(NodeEdgeIndexStore, node_group_outbound_offsets) +
                                     ELEMENT_BYTES(NodeEdgeIndexStore, count_ts_group_per_node_outbound);
constexpr uint64_t kEdgeBytes = ELEMENT_BYTES(EdgeDataStore, sources) + ELEMENT_BYTES(EdgeDataStore, targets) +
                                ELEMENT_BYTES(EdgeDataStore, timestamps);
constexpr uint64_t kSlotBytes = ELEMENT_BYTES(NodeEdgeIndexStore, node_ts_sorted_outbound_indices);
constexpr uint64_t kSlotsPerEdge = 2;
constexpr uint64_t kEntryBytes = ELEMENT_BYTES(WalkSet, nodes) + ELEMENT_BYTES(WalkSet, timestamps);
constexpr uint64_t kWalkBytes = ELEMENT_BYTES(WalkSet, walk_lens);

#undef ELEMENT_BYTES

}  // namespace

uint64_t store_bytes_per_node_id(bool is_directed) { return kFlagBytes + (is_directed ? 2 : 1) * kSideBytesPerId; }

uint64_t store_bytes_per_edge() { return kEdgeBytes + kSlotsPerEdge * kSlotBytes; }

void require_batch_memory(const Corvane& walker, int64_t largest_node_id, size_t batch_edges) {
    if (walker.use_gpu || batch_edges == 0) return;
    using memory_budget::saturating_add;
    using memory_budget::saturating_mul;
    const EdgeDataStore* edges = walker.store->temporal_graph->edge_data;
    const uint64_t id_space = std::max<uint64_t>(edges->active_node_ids_size, static_cast<uint64_t>(largest_node_id) + 1);
    const uint64_t edge_count = saturating_add(edges->timestamps_size, batch_edges);
    const uint64_t per_id = store_bytes_per_node_id(walker.is_directed());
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
    const std::string request =
        per_node == 0 && nodes == 0
            ? "A request of num_walks_total=" + std::to_string(walks)
            : "A request of num_walks_per_node=" + std::to_string(per_node) + " from each of " +
                  std::to_string(nodes) + " nodes";
    memory_budget::require_within_limit(bytes, request + " with max_walk_len=" + std::to_string(max_walk_len),
                                        "its result (" + std::to_string(kEntryBytes) + " bytes per entry, " +
                                            std::to_string(kWalkBytes) + " per walk)");
}

void register_memory_test_hook(py::module_& m) {
    m.def(
        "_set_memory_budget_for_tests",
        [](std::optional<uint64_t> bytes) {
            if (bytes && *bytes == 0) throw py::value_error("the test memory budget must be at least 1 byte");
            memory_budget::set_test_limit(bytes.value_or(0));
            return memory_budget::process_limit().bytes;
        },
        "Private test hook: caps the memory the module lets one request ask for at `bytes` "
        "(None restores the machine's figure); returns the figure now in force.",
        py::arg("bytes"));
    m.def(
        "_set_seed_source_for_tests", [](uint64_t seed) { set_seed_source_for_tests(seed); },
        "Private test hook: with a non-zero `seed` the seeds of picks and queries that draw "
        "their own numbers come from a fixed sequence started from `seed`; 0 restores the "
        "system's non-deterministic source.",
        py::arg("seed"));
    m.def(
        "_result_memory_for_tests",
        [] {
            const result_blocks::Stats s = result_blocks::stats();
            py::dict d;
            d["retained_bytes"] = s.retained_bytes;
            d["retained_blocks"] = s.retained_blocks;
            d["cap_bytes"] = s.cap_bytes;
            d["reused_blocks"] = s.reused_blocks;
            d["missed_blocks"] = s.missed_blocks;
            return d;
        },
        "Private test hook: the walk-result memory kept for reuse (retained_bytes, retained_blocks), "
        "its bound (cap_bytes) and the counts of blocks reused and missed since the module loaded.");
}

}  // namespace corvane_py
