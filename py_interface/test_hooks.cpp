// The module's three private test hooks, which the Python tests use to reach
// process-wide state that no public call exposes:
//   _set_memory_budget_for_tests  caps the memory one request may ask for
//                                 (common/memory_budget.h);
//   _set_seed_source_for_tests    makes the seeds that picks and queries draw
//                                 for themselves repeatable (random/seed_source.h);
//   _result_memory_for_tests      reports the walk-result memory kept for
//                                 reuse (common/result_blocks.h).
#include <cstdint>
#include <optional>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "common/memory_budget.h"
#include "common/result_blocks.h"
#include "random/seed_source.h"

namespace py = pybind11;

void register_test_hooks(py::module_& m) {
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
