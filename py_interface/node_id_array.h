// Node-id arguments of add_multiple_edges: int32 ids in [0, 2**31 - 1],
// checked before the forced cast (checked_array.h).
#ifndef CORVANE_PY_INTERFACE_NODE_ID_ARRAY_H
#define CORVANE_PY_INTERFACE_NODE_ID_ARRAY_H

#include <cstdint>
#include <limits>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "checked_array.h"

namespace corvane_py {

/// Largest node id: ids index per-node arrays through 32-bit ints.
inline constexpr int64_t kMaxNodeId = std::numeric_limits<int32_t>::max();

struct NodeIdRule {
    using Native = int32_t;
    static constexpr const char* kRequirement = "Node ids must be integers in [0, 2147483647]";

    static pybind11::array numeric(const pybind11::array& values) { return real_part(values); }

    /// The first element that is not an integer-valued number in [0, kMaxNodeId]
    /// after truncation (negative, too large, NaN), or None. Integer and bool
    /// arrays are checked exactly; every other dtype is judged as floats, which
    /// NumPy must be able to produce.
    static pybind11::object find_invalid(const pybind11::array& values) {
        namespace py = pybind11;
        if (values.size() == 0) return py::none();
        const char kind = values.dtype().kind();
        if (kind == 'b') return py::none();
        py::module_ np = py::module_::import("numpy");
        py::object bad;
        if (kind == 'i' || kind == 'u') {
            // Cheap exact test first: a valid array needs no mask.
            const bool low_ok = kind == 'u' || py::cast<int64_t>(values.attr("min")()) >= 0;
            const bool high_ok = values.itemsize() < 4 || (values.itemsize() == 4 && kind == 'i') ||
                                 values.attr("max")() <= py::int_(kMaxNodeId);
            if (low_ok && high_ok) return py::none();
            bad = np.attr("logical_or")(np.attr("less")(values, 0), np.attr("greater")(values, kMaxNodeId));
        } else {
            const py::object as_float =
                kind == 'f' ? comparable_floats(values) : values.attr("astype")(np.attr("float64"));
            // NaN fails both comparisons and so counts as invalid; 2**31 - 0.5 truncates to a valid id.
            py::object ok = np.attr("logical_and")(np.attr("greater_equal")(as_float, 0.0),
                                                   np.attr("less")(as_float, static_cast<double>(kMaxNodeId) + 1.0));
            if (py::cast<bool>(ok.attr("all")())) return py::none();
            bad = np.attr("logical_not")(ok);
        }
        return first_marked(values, bad);
    }
};

}  // namespace corvane_py

using NodeIdArray = CheckedArray<corvane_py::NodeIdRule>;

#endif  // CORVANE_PY_INTERFACE_NODE_ID_ARRAY_H
