// Python class Corvane: argument conversion around the native Corvane.
//
// Walk results reach NumPy without a copy: each of the three arrays of the
// WalkSet is taken over by a capsule whose release function gives it back to
// the result blocks that produced it (common/result_blocks.h), with its byte
// count as the capsule's context, and the NumPy array is a view with that
// capsule as base. Ownership moves one array at a time, at the moment its
// capsule exists, so every error path frees each array exactly once (arrays
// not yet handed over are still released by the WalkSet). A dropped result's
// blocks thus serve the next request; clear() gives back what is kept.
//
// Threads. Each method converts its Python arguments with the GIL held, then
// releases the GIL for the native work and takes it again to wrap the results,
// so other Python threads run while a batch is ingested or walks are drawn. The
// calls of several threads on one object are ordered by the object's
// reader/writer lock: walk requests and queries share it, a batch or clear
// holds it alone. The GIL is released before the lock is waited for, so a
// thread that waits for a long batch does not stop the other Python threads,
// and no thread ever holds the lock while it waits for the GIL.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "docstrings.h"
#include "node_id_array.h"
#include "reader_writer_lock.h"
#include "request_memory.h"
#include "timestamp_array.h"

#include "common/memory_budget.h"
#include "common/result_blocks.h"
#include "core/walk_request_rules.h"
#include "proxies/Corvane.h"

namespace py = pybind11;

namespace {

static_assert(sizeof(size_t) == sizeof(uint64_t), "walk lengths are handed to NumPy as uint64");

using NodeArray = py::array_t<int32_t>;
using TimeArray = py::array_t<int64_t>;
using LengthArray = py::array_t<uint64_t>;
using WalkArrays = std::tuple<NodeArray, TimeArray, LengthArray>;

/// What a Python Corvane holds: the native walk object and the lock that orders
/// the calls of several Python threads on it.
struct GuardedCorvane {
    Corvane native;
    ReaderWriterLock lock;

    template <typename... Args>
    explicit GuardedCorvane(Args&&... args) : native(std::forward<Args>(args)...) {}
};

/// Runs work(native) without the GIL, holding the object's lock shared (walks and
/// queries) or alone (batches and clear). The GIL is released first, so that other
/// Python threads run while this one waits for the lock.
template <bool Shared, typename Work>
decltype(auto) run_native(GuardedCorvane& self, Work&& work) {
    py::gil_scoped_release no_gil;
    if constexpr (Shared) {
        std::shared_lock<ReaderWriterLock> guard(self.lock);
        return work(self.native);
    } else {
        std::unique_lock<ReaderWriterLock> guard(self.lock);
        return work(self.native);
    }
}

/// A request takes fewer walks than this; the walk engine refuses larger ones
/// with ValueError, so the memory check leaves them to it.
constexpr uint64_t kMaxWalksPerRequest = uint64_t{1} << 31;

RandomPickerType picker_type_from_string(const std::string& name) {
    if (name == "Uniform") return RandomPickerType::Uniform;
    if (name == "Linear") return RandomPickerType::Linear;
    if (name == "ExponentialIndex") return RandomPickerType::ExponentialIndex;
    if (name == "ExponentialWeight") return RandomPickerType::ExponentialWeight;
    throw std::invalid_argument("Invalid picker type: " + name);
}

WalkDirection walk_direction_from_string(const std::string& name) {
    if (name == "Forward_In_Time") return WalkDirection::Forward_In_Time;
    if (name == "Backward_In_Time") return WalkDirection::Backward_In_Time;
    throw std::invalid_argument("Invalid walk direction: " + name);
}

// Python ints are taken as 64-bit values so that a count of 2**31 or more is a
// ValueError with a message rather than a refused overload; the walk engine
// takes 32-bit values and checks their meaning itself.
int narrow_to_int(const char* name, int64_t value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument(std::string(name) + " = " + std::to_string(value) +
                                    " does not fit a 32-bit signed integer");
    }
    return static_cast<int>(value);
}

// Release function of a walk-array capsule: the arrays come from the result
// blocks of the walk set, so they go back there with their byte count (the context).
void release_walk_array(PyObject* capsule) {
    void* data = PyCapsule_GetPointer(capsule, nullptr);
    if (data == nullptr) {
        PyErr_Clear();
        return;
    }
    const auto bytes = reinterpret_cast<uintptr_t>(PyCapsule_GetContext(capsule));
    result_blocks::release(data, static_cast<size_t>(bytes));
}

// Moves one walk-set array into a NumPy array of the given shape. `data` and
// `size` are cleared as soon as the capsule owns the memory.
template <typename Out, typename In>
py::array_t<Out> hand_to_numpy(In*& data, size_t& size, const std::vector<py::ssize_t>& shape) {
    static_assert(sizeof(Out) == sizeof(In), "element types must have the same layout");
    py::ssize_t elements = 1;
    for (py::ssize_t extent : shape) elements *= extent;
    if (data == nullptr) {
        if (elements != 0) throw std::runtime_error("walk result is missing one of its arrays");
        return py::array_t<Out>(shape);  // empty, owned by NumPy
    }
    if (static_cast<size_t>(elements) != size) {
        throw std::runtime_error("walk result array does not match the walk shape");
    }
    py::capsule owner(data, nullptr, &release_walk_array);  // throws before owning anything
    // Setting the context of a capsule just made cannot fail.
    (void)PyCapsule_SetContext(owner.ptr(), reinterpret_cast<void*>(static_cast<uintptr_t>(size * sizeof(In))));
    Out* raw = reinterpret_cast<Out*>(data);
    data = nullptr;
    size = 0;
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = sizeof(Out);
    for (size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    return py::array_t<Out>(shape, strides, raw, owner);
}

WalkArrays walk_set_to_numpy(WalkSet& walk_set, int max_walk_len) {
    const auto num_walks = static_cast<py::ssize_t>(walk_set.num_walks);
    NodeArray nodes = hand_to_numpy<int32_t>(walk_set.nodes, walk_set.nodes_size, {num_walks, max_walk_len});
    TimeArray timestamps =
        hand_to_numpy<int64_t>(walk_set.timestamps, walk_set.timestamps_size, {num_walks, max_walk_len});
    LengthArray walk_lens = hand_to_numpy<uint64_t>(walk_set.walk_lens, walk_set.walk_lens_size, {num_walks});
    walk_set.owns_data = false;  // nothing left to release
    return {std::move(nodes), std::move(timestamps), std::move(walk_lens)};
}

template <bool AllNodes>
WalkArrays draw_walks(GuardedCorvane& self, int64_t max_walk_len, const std::string& walk_bias, int64_t count,
                      const std::optional<std::string>& initial_edge_bias, const std::string& walk_direction) {
    const RandomPickerType bias = picker_type_from_string(walk_bias);
    std::optional<RandomPickerType> start_bias;
    if (initial_edge_bias) start_bias = picker_type_from_string(*initial_edge_bias);
    const WalkDirection direction = walk_direction_from_string(walk_direction);
    const char* count_name = AllNodes ? "num_walks_per_node" : "num_walks_total";
    const int length = narrow_to_int("max_walk_len", max_walk_len);
    const int walks = narrow_to_int(count_name, count);
    const RandomPickerType* start = start_bias ? &*start_bias : nullptr;
    WalkSet walk_set = run_native<true>(self, [&](Corvane& native) {
        // The walk engine's own refusal (ValueError) of a length or count, before the
        // memory check sizes the request with them.
        corvane::check_walk_size(length, walks, count_name);
        if (!AllNodes) {
            corvane_py::require_walk_memory(static_cast<uint64_t>(walks), length);
        } else {
            const uint64_t nodes = native.get_node_count();
            const uint64_t total = memory_budget::saturating_mul(nodes, static_cast<uint64_t>(walks));
            if (total < kMaxWalksPerRequest) corvane_py::require_walk_memory(total, length, walks, nodes);
        }
        return AllNodes ? native.get_random_walks_and_times_for_all_nodes(length, bias, walks, start, direction)
                        : native.get_random_walks_and_times(length, bias, walks, start, direction);
    });
    return walk_set_to_numpy(walk_set, length);
}

/// One batch of `count` edges whose largest node id is `largest_node_id`: its memory
/// is checked, then add(native) hands it to the native object.
template <typename Add>
void add_batch(GuardedCorvane& self, int64_t largest_node_id, size_t count, Add&& add) {
    run_native<false>(self, [&](Corvane& native) {
        corvane_py::require_batch_memory(native, largest_node_id, count);
        add(native);
    });
}

void add_multiple_edges(GuardedCorvane& self, const NodeIdArray& sources, const NodeIdArray& targets,
                        const TimestampArray& timestamps) {
    if (sources.values.ndim() != 1 || targets.values.ndim() != 1 || timestamps.values.ndim() != 1) {
        throw std::runtime_error("Arrays must be 1-dimensional");
    }
    const py::ssize_t count = sources.values.shape(0);
    if (targets.values.shape(0) != count || timestamps.values.shape(0) != count) {
        throw std::runtime_error("All arrays must have the same length");
    }
    sources.require_valid("sources");
    targets.require_valid("targets");
    timestamps.require_valid("timestamps");
    const int* source_ids = sources.converted.data();
    const int* target_ids = targets.converted.data();
    const int64_t* times = timestamps.converted.data();
    const size_t n = static_cast<size_t>(count);
    int largest = -1;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::max(source_ids[i], target_ids[i]));
    add_batch(self, largest, n, [&](Corvane& native) { native.add_multiple_edges(source_ids, target_ids, times, n); });
}

// ---- NetworkX edges ----
// An edge's ends and timestamp are converted with the binding library's int
// conversion (a float is not an integer there, NaN and infinities included). A
// value that is not an integer is a RuntimeError naming the edge and the value;
// an integer outside the accepted range (or beyond 64 bits) is the ValueError of
// the array checks.

std::string repr_text(const py::handle& value) { return py::repr(value).cast<std::string>(); }

/// "(source, target)" of a NetworkX edge item, for messages.
std::string edge_text(const py::tuple& edge) { return "(" + repr_text(edge[0]) + ", " + repr_text(edge[1]) + ")"; }

/// `value` as a 64-bit int, or nullopt for an integer beyond 64 bits; a value that is
/// no integer at all is refused with RuntimeError as the `part` of `edge`.
std::optional<int64_t> integer_from_python(const py::handle& value, const py::tuple& edge, const char* part) {
    try {
        return py::cast<int64_t>(value);
    } catch (const py::cast_error&) {
        if (PyIndex_Check(value.ptr())) return std::nullopt;
        throw std::runtime_error("NetworkX edge " + edge_text(edge) + ": the " + part + " " + repr_text(value) +
                                 " does not convert to an integer");
    }
}

int node_id_from_python(const py::tuple& edge, size_t end, const char* part) {
    const py::object value = edge[end];
    const std::optional<int64_t> id = integer_from_python(value, edge, part);
    if (!id || *id < 0 || *id > corvane_py::kMaxNodeId) {
        corvane_py::refuse_value(corvane_py::NodeIdRule::kRequirement, std::string("edge ") + part, value);
    }
    return static_cast<int>(*id);
}

int64_t timestamp_from_python(const py::handle& value, const py::tuple& edge) {
    const std::optional<int64_t> timestamp = integer_from_python(value, edge, "timestamp");
    if (!timestamp || corvane_py::is_reserved_timestamp(*timestamp)) {
        corvane_py::refuse_value(corvane_py::TimestampRule::kRequirement, "the timestamp of edge " + edge_text(edge),
                                 value);
    }
    return *timestamp;
}

void add_edges_from_networkx(GuardedCorvane& self, const py::object& nx_graph) {
    std::vector<Corvane::EdgeTuple> edges;
    int largest = -1;
    const py::iterable items = nx_graph.attr("edges")(py::arg("data") = true);
    for (const py::handle item : items) {
        const py::tuple edge = py::isinstance<py::tuple>(item) ? py::reinterpret_borrow<py::tuple>(item)
                                                               : py::tuple(py::reinterpret_borrow<py::object>(item));
        const int source = node_id_from_python(edge, 0, "source");
        const int target = node_id_from_python(edge, 1, "target");
        const py::object attributes = edge[2];
        const py::dict data =
            py::isinstance<py::dict>(attributes) ? py::reinterpret_borrow<py::dict>(attributes) : py::dict(attributes);
        const int64_t timestamp = timestamp_from_python(data["timestamp"], edge);
        edges.emplace_back(source, target, timestamp);
        largest = std::max(largest, std::max(source, target));
    }
    // One batch once every edge converted: a failing edge adds nothing.
    add_batch(self, largest, edges.size(), [&](Corvane& native) { native.add_multiple_edges(edges); });
}

py::object to_networkx(GuardedCorvane& self) {
    const auto [edges, is_directed] = run_native<true>(
        self, [](Corvane& native) { return std::make_pair(native.get_edges(), native.is_directed()); });
    const py::module_ nx = py::module_::import("networkx");
    py::object graph = is_directed ? nx.attr("DiGraph")() : nx.attr("Graph")();
    const py::object add_edge = graph.attr("add_edge");
    for (const auto& [source, target, timestamp] : edges) {
        add_edge(source, target, py::arg("timestamp") = timestamp);
    }
    return graph;
}

NodeArray get_node_ids(GuardedCorvane& self) {
    const std::vector<int> ids = run_native<true>(self, [](Corvane& native) { return native.get_node_ids(); });
    NodeArray result(static_cast<py::ssize_t>(ids.size()));
    if (!ids.empty()) std::memcpy(result.mutable_data(), ids.data(), ids.size() * sizeof(int));
    return result;
}

/// A query that only reads the object.
template <size_t (Corvane::*Query)() const>
size_t read_count(GuardedCorvane& self) {
    return run_native<true>(self, [](Corvane& native) { return (native.*Query)(); });
}

/// Clears the object, then gives the result memory kept for reuse back to the
/// system (without the GIL and outside the object's lock: the cache has its own).
void clear(GuardedCorvane& self) {
    run_native<false>(self, [](Corvane& native) { native.clear(); });
    py::gil_scoped_release no_gil;
    result_blocks::release_retained();
}

}  // namespace

void register_corvane(py::module_& m) {
    py::class_<GuardedCorvane>(m, "Corvane")
        .def(py::init([](bool is_directed, bool use_gpu, std::optional<int64_t> max_time_capacity,
                         std::optional<bool> enable_weight_computation, std::optional<double> timescale_bound,
                         std::optional<int> walk_padding_value) {
                 // Built without the GIL: a GPU object waits for the GPU lock
                 // (its device check, its store) while another thread's GPU call runs.
                 py::gil_scoped_release no_gil;
                 return std::make_unique<GuardedCorvane>(
                     is_directed, use_gpu, max_time_capacity.value_or(-1), enable_weight_computation.value_or(false),
                     timescale_bound.value_or(-1.0), walk_padding_value.value_or(-1));
             }),
             docstrings::kCorvaneInit, py::arg("is_directed"), py::arg("use_gpu") = false,
             py::arg("max_time_capacity") = py::none(), py::arg("enable_weight_computation") = py::none(),
             py::arg("timescale_bound") = py::none(), py::arg("walk_padding_value") = py::none())
        .def("add_multiple_edges", &add_multiple_edges, docstrings::kAddMultipleEdges, py::arg("sources"),
             py::arg("targets"), py::arg("timestamps"))
        .def("get_random_walks_and_times_for_all_nodes", &draw_walks<true>, docstrings::kWalksForAllNodes,
             py::arg("max_walk_len"), py::arg("walk_bias"), py::arg("num_walks_per_node"),
             py::arg("initial_edge_bias") = py::none(), py::arg("walk_direction") = "Forward_In_Time")
        .def("get_random_walks_and_times", &draw_walks<false>, docstrings::kWalks, py::arg("max_walk_len"),
             py::arg("walk_bias"), py::arg("num_walks_total"), py::arg("initial_edge_bias") = py::none(),
             py::arg("walk_direction") = "Forward_In_Time")
        .def("get_node_count", &read_count<&Corvane::get_node_count>, docstrings::kGetNodeCount)
        .def("get_edge_count", &read_count<&Corvane::get_edge_count>, docstrings::kGetEdgeCount)
        .def("get_node_ids", &get_node_ids, docstrings::kGetNodeIds)
        .def("clear", &clear, docstrings::kClear)
        .def("get_memory_used", &read_count<&Corvane::get_memory_used>, docstrings::kGetMemoryUsed)
        .def("add_edges_from_networkx", &add_edges_from_networkx, docstrings::kAddEdgesFromNetworkx)
        .def("to_networkx", &to_networkx, docstrings::kToNetworkx);
}
