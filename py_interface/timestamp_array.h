// Timestamp arguments of add_multiple_edges: int64 values, checked before the
// forced cast (checked_array.h).
//
// A timestamp must truncate to an int64 other than the two extremes:
// -9223372036854775808 and 9223372036854775807 are the times of the start entry
// of forward and backward walks, so an edge at either would make a walk row
// unreadable. NaN and infinities have no integer value, floats beyond the int64
// range and unsigned values above its maximum would wrap. Finite floats inside
// the range are truncated by the cast, as are the real parts of complex values;
// datetime64 and timedelta64 values are taken as their int64 counts (NaT is the
// smallest int64, so it is refused); strings must spell int64 integers.
#ifndef CORVANE_PY_INTERFACE_TIMESTAMP_ARRAY_H
#define CORVANE_PY_INTERFACE_TIMESTAMP_ARRAY_H

#include <Python.h>

#include <cstdint>
#include <limits>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "checked_array.h"

namespace corvane_py {

/// Smallest and largest timestamp an edge may have.
inline constexpr int64_t kMinTimestamp = std::numeric_limits<int64_t>::min() + 1;
inline constexpr int64_t kMaxTimestamp = std::numeric_limits<int64_t>::max() - 1;

/// True when t is one of the two reserved start-entry times.
inline bool is_reserved_timestamp(int64_t t) { return t < kMinTimestamp || t > kMaxTimestamp; }

struct TimestampRule {
    using Native = int64_t;
    static constexpr const char* kRequirement =
        "Timestamps must be numbers that truncate to an integer in [-9223372036854775807, 9223372036854775806] "
        "(the two int64 extremes mark the start entries of walks)";

    static pybind11::array numeric(const pybind11::array& values) {
        namespace py = pybind11;
        const char kind = values.dtype().kind();
        py::module_ np = py::module_::import("numpy");
        if (kind == 'M' || kind == 'm') return values.attr("view")(np.attr("int64"));
        if (kind == 'U' || kind == 'S') return values.attr("astype")(np.attr("int64"));  // raises unless integers
        return real_part(values);
    }

    /// The first element that does not truncate to an accepted timestamp, or None.
    static pybind11::object find_invalid(const pybind11::array& values) {
        namespace py = pybind11;
        if (values.size() == 0) return py::none();
        const char kind = values.dtype().kind();
        py::module_ np = py::module_::import("numpy");
        const py::int_ lowest_invalid(std::numeric_limits<int64_t>::min());
        const py::int_ highest_invalid(std::numeric_limits<int64_t>::max());
        py::object bad;
        if (kind == 'i' || kind == 'u') {
            if (values.itemsize() < 8) return py::none();  // cannot reach either extreme
            // Cheap exact test first: a valid array needs no mask.
            if ((kind == 'u' || values.attr("min")() > lowest_invalid) && values.attr("max")() < highest_invalid) {
                return py::none();
            }
            bad = np.attr("logical_or")(np.attr("less_equal")(values, lowest_invalid),
                                        np.attr("greater_equal")(values, highest_invalid));
        } else if (kind == 'f') {
            // Strictly between the extremes as real numbers; NaN fails both comparisons.
            const py::object floats = comparable_floats(values);
            py::object ok = np.attr("logical_and")(np.attr("greater")(floats, lowest_invalid),
                                                   np.attr("less")(floats, highest_invalid));
            if (py::cast<bool>(ok.attr("all")())) return py::none();
            bad = np.attr("logical_not")(ok);
        } else if (kind == 'O') {
            return find_invalid_object(values);
        } else {
            return py::none();  // bool, or a dtype the cast itself refuses
        }
        return first_marked(values, bad);
    }

private:
    /// Object arrays (Python ints beyond int64, mixed numbers) element by element:
    /// integers exactly, everything else through its float value.
    static pybind11::object find_invalid_object(const pybind11::array& values) {
        namespace py = pybind11;
        for (const py::handle item : values.attr("reshape")(-1)) {
            bool ok;
            if (PyIndex_Check(item.ptr())) {
                const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
                if (!index) throw py::error_already_set();
                int overflow = 0;
                const long long t = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
                if (t == -1 && PyErr_Occurred()) throw py::error_already_set();
                ok = overflow == 0 && !is_reserved_timestamp(t);
            } else {
                const double t = PyFloat_AsDouble(item.ptr());
                if (t == -1.0 && PyErr_Occurred()) throw py::error_already_set();
                ok = t > -0x1p63 && t < 0x1p63;  // the largest double below 2**63 truncates to a valid time
            }
            if (!ok) return py::reinterpret_borrow<py::object>(item);
        }
        return py::none();
    }
};

}  // namespace corvane_py

using TimestampArray = CheckedArray<corvane_py::TimestampRule>;

#endif  // CORVANE_PY_INTERFACE_TIMESTAMP_ARRAY_H
