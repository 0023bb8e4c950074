// Node-id arguments of add_multiple_edges.
//
// The native batch reads node ids as a C-contiguous int32 array, and any
// array-like is accepted through NumPy's forced cast. A forced cast wraps or
// truncates values that do not fit (2**32 + 5 becomes 5), so the ids are
// checked as the caller gave them, before the cast: NodeIdArray carries the
// ids as given, the first id outside [0, 2**31 - 1] (if any) and, when every
// id fits, the cast array; the method refuses the batch after its shape
// checks. To Python the argument looks exactly like an int32 array-like
// (same signature text).
#ifndef CORVANE_PY_INTERFACE_NODE_ID_ARRAY_H
#define CORVANE_PY_INTERFACE_NODE_ID_ARRAY_H

#include <cstdint>
#include <limits>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

struct __attribute__((visibility("hidden"))) NodeIdArray {
    using Array = pybind11::array_t<int32_t, pybind11::array::c_style | pybind11::array::forcecast>;

    pybind11::array values;          // the ids as given (an ndarray as it is, else NumPy's reading)
    pybind11::object first_invalid;  // None when every id fits, else the first id that does not
    Array ids;                       // what the native batch reads; null when an id does not fit
};

namespace corvane_py {

/// Largest node id: ids index per-node arrays through 32-bit ints.
inline constexpr int64_t kMaxNodeId = std::numeric_limits<int32_t>::max();

/// The first element of `values` that is not an integer-valued number in
/// [0, kMaxNodeId] after truncation (negative, too large, NaN), or None.
/// Integer and bool arrays are checked exactly; every other dtype is judged
/// through float64, which NumPy must be able to produce.
inline pybind11::object find_invalid_node_id(const pybind11::array& values) {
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
        py::object as_float = values.attr("astype")(np.attr("float64"));
        // NaN fails both comparisons and so counts as invalid; 2**31 - 0.5 truncates to a valid id.
        py::object ok = np.attr("logical_and")(np.attr("greater_equal")(as_float, 0.0),
                                               np.attr("less")(as_float, static_cast<double>(kMaxNodeId) + 1.0));
        if (py::cast<bool>(ok.attr("all")())) return py::none();
        bad = np.attr("logical_not")(ok);
    }
    const py::object index = np.attr("flatnonzero")(bad)[py::int_(0)];
    return values.attr("reshape")(-1)[index];
}

}  // namespace corvane_py

namespace pybind11 {
namespace detail {

template <>
struct type_caster<NodeIdArray> {
    PYBIND11_TYPE_CASTER(NodeIdArray, handle_type_name<NodeIdArray::Array>::name);

    bool load(handle src, bool convert) {
        if (!convert && !NodeIdArray::Array::check_(src)) return false;
        try {
            // The values as given: an ndarray as it is, anything else as NumPy reads it.
            value.values = isinstance<array>(src)
                               ? reinterpret_borrow<array>(src)
                               : reinterpret_borrow<array>(module_::import("numpy").attr("asarray")(src));
            value.first_invalid = corvane_py::find_invalid_node_id(value.values);
            // Ids that do not fit are refused by the method after its shape checks;
            // the cast is only needed (and only meaningful) when every id fits.
            if (!value.first_invalid.is_none()) return true;
            value.ids = NodeIdArray::Array::ensure(value.values);  // no copy for C-contiguous int32
            return static_cast<bool>(value.ids);
        } catch (error_already_set&) {
            // Input NumPy cannot read as numbers: the call fails with TypeError.
            return false;
        }
    }

    static handle cast(const NodeIdArray& src, return_value_policy, handle) {
        return src.values.inc_ref();
    }
};

}  // namespace detail
}  // namespace pybind11

#endif  // CORVANE_PY_INTERFACE_NODE_ID_ARRAY_H
