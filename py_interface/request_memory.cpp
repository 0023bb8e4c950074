// Memory checks of the Python class Corvane (request_memory.h).
//
// A batch is measured with the stores' own figures (stores/temporal_graph/
// store_bytes.h): bytes per node id over every id from 0 to the largest, old
// or new, and bytes per edge over the stored and the new edges. Both are lower
// bounds of what the stores keep, so a refusal is never a false alarm.
#include "request_memory.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>

#include <pybind11/stl.h>

#include "common/memory_budget.h"
#include "common/result_blocks.h"
#include "data/walk_set/walk_set.h"
#include "stores/temporal_graph/store_bytes.h"
#include "utils/random.h"

namespace py = pybind11;

namespace corvane_py {

namespace {

/// Size of one element of the array field `field` (a pointer member).
#define ELEMENT_BYTES(record, field) uint64_t{sizeof(std::remove_pointer_t<decltype(record::field)>)}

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
