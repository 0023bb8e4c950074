// The module's five private test hooks, which the Python tests use to reach
// process-wide state that no public call exposes:
//   _set_memory_budget_for_tests  caps the memory one request may ask for
//                                 (common/memory_budget.h);
//   _set_seed_source_for_tests    makes the seeds that picks and queries draw
//                                 for themselves repeatable (random/seed_source.h);
//   _result_memory_for_tests      reports the walk-result memory kept for
//                                 reuse (common/result_blocks.h);
//   _hold_gpu_lock_for_tests and  have a native thread hold the GPU lock, as a
//   _release_gpu_lock_for_tests   long GPU call of another thread would
//                                 (common/backend.h).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "common/backend.h"
#include "common/memory_budget.h"
#include "common/result_blocks.h"
#include "random/seed_source.h"

namespace py = pybind11;

namespace {

/// The native thread that holds the GPU lock for the hooks, and how it is told to let go.
struct GpuLockHolder {
    std::mutex mutex;
    std::condition_variable wake;
    bool release = false;
    bool released_by_call = false;
    std::thread thread;
};

GpuLockHolder& gpu_lock_holder() {
    static GpuLockHolder* const holder = new GpuLockHolder();  // never destroyed: no join at exit
    return *holder;
}

void hold_gpu_lock(double seconds) {
    if (!(seconds > 0 && seconds <= 600)) throw py::value_error("the hold must last more than 0 and at most 600 s");
    GpuLockHolder& h = gpu_lock_holder();
    py::gil_scoped_release no_gil;
    const std::lock_guard<std::mutex> calls(h.mutex);
    if (h.thread.joinable()) throw std::runtime_error("the GPU lock is already held by _hold_gpu_lock_for_tests");
    h.release = false;
    h.released_by_call = false;
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    const auto limit = std::chrono::duration<double>(seconds);
    h.thread = std::thread([&h, limit, holding = std::move(holding)]() mutable {
        const std::lock_guard<GpuWorkLock> gpu_call(gpu_work_mutex());
        holding.set_value();
        std::unique_lock<std::mutex> lock(h.mutex);
        h.released_by_call = h.wake.wait_for(lock, limit, [&h] { return h.release; });
    });
    // The holder waits for h.mutex, held here, only after it has the GPU lock.
    held.wait();
}

bool release_gpu_lock() {
    GpuLockHolder& h = gpu_lock_holder();
    py::gil_scoped_release no_gil;
    std::unique_lock<std::mutex> lock(h.mutex);
    if (!h.thread.joinable()) throw std::runtime_error("the GPU lock is not held by _hold_gpu_lock_for_tests");
    h.release = true;
    h.wake.notify_all();
    std::thread holder = std::move(h.thread);
    lock.unlock();
    holder.join();
    return h.released_by_call;
}

}  // namespace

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
    m.def("_hold_gpu_lock_for_tests", &hold_gpu_lock,
          "Private test hook: a native thread takes the process's GPU lock and holds it until "
          "_release_gpu_lock_for_tests() or until `seconds` have passed; returns once it holds it.",
          py::arg("seconds"));
    m.def("_release_gpu_lock_for_tests", &release_gpu_lock,
          "Private test hook: ends the hold of _hold_gpu_lock_for_tests and waits for the lock to be "
          "free; returns True when this call ended it, False when the hold had timed out.");
}
