// Array arguments whose values are checked as the caller gave them.
//
// The native batch reads node ids and timestamps as C-contiguous arrays of its
// element types, and any array-like is accepted through NumPy's forced cast. A
// forced cast wraps or truncates values that do not fit (2**32 + 5 becomes 5)
// and turns NaN and infinities into arbitrary integers (with a warning), so the
// values are judged before the cast. CheckedArray<Rule> carries the values as
// given, the first value the rule refuses (if any) and, when none is refused,
// the cast array; the method refuses the batch after its shape checks. To
// Python the argument looks exactly like an array-like of the native element
// type (same signature text).
//
// A Rule provides:
//   using Native;                       the native element type
//   static constexpr const char* kRequirement;  the start of the refusal message
//   static py::array numeric(const py::array& values);   what is judged and cast
//   static py::object find_invalid(const py::array& numeric);  first refused value or None
// Both run under NumPy's reading of the input; a Python error they raise (input
// NumPy cannot read as numbers) fails the call with TypeError.
#ifndef CORVANE_PY_INTERFACE_CHECKED_ARRAY_H
#define CORVANE_PY_INTERFACE_CHECKED_ARRAY_H

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace corvane_py {

/// Throws ValueError "<requirement>: <where> holds <value>".
[[noreturn]] inline void refuse_value(const char* requirement, const std::string& where,
                                      const pybind11::handle& value) {
    throw pybind11::value_error(std::string(requirement) + ": " + where + " holds " +
                                pybind11::str(value).cast<std::string>());
}

/// The real part of a complex array (NumPy's forced cast keeps it, with a
/// warning that must not reach the caller); any other array as it is.
inline pybind11::array real_part(const pybind11::array& values) {
    if (values.dtype().kind() != 'c') return values;
    return pybind11::reinterpret_borrow<pybind11::array>(values.attr("real"));
}

/// Values of a float array in a dtype that compares with Python ints without
/// overflow: float64, or long double as it is.
inline pybind11::object comparable_floats(const pybind11::array& values) {
    if (values.itemsize() > 8) return values;
    return values.attr("astype")(pybind11::module_::import("numpy").attr("float64"));
}

/// The element of `values` at the first true entry of the mask `bad`.
inline pybind11::object first_marked(const pybind11::array& values, const pybind11::object& bad) {
    const pybind11::object index = pybind11::module_::import("numpy").attr("flatnonzero")(bad)[pybind11::int_(0)];
    return values.attr("reshape")(-1)[index];
}

}  // namespace corvane_py

template <typename Rule>
struct __attribute__((visibility("hidden"))) CheckedArray {
    using Array = pybind11::array_t<typename Rule::Native, pybind11::array::c_style | pybind11::array::forcecast>;

    pybind11::array values;          // the values as given (an ndarray as it is, else NumPy's reading)
    pybind11::object first_invalid;  // None when every value is accepted, else the first refused one
    Array converted;                 // what the native batch reads; null when a value is refused

    /// Throws the rule's ValueError when a value was refused; `where` names the argument.
    void require_valid(const char* where) const {
        if (!first_invalid.is_none()) corvane_py::refuse_value(Rule::kRequirement, where, first_invalid);
    }
};

namespace pybind11 {
namespace detail {

template <typename Rule>
struct type_caster<CheckedArray<Rule>> {
    using Checked = CheckedArray<Rule>;
    PYBIND11_TYPE_CASTER(Checked, handle_type_name<typename Checked::Array>::name);

    bool load(handle src, bool convert) {
        if (!convert && !Checked::Array::check_(src)) return false;
        try {
            value.values = isinstance<array>(src)
                               ? reinterpret_borrow<array>(src)
                               : reinterpret_borrow<array>(module_::import("numpy").attr("asarray")(src));
            const array numeric = Rule::numeric(value.values);
            value.first_invalid = Rule::find_invalid(numeric);
            // Refused values are reported by the method after its shape checks; the
            // cast is only needed (and only meaningful) when every value is accepted.
            if (!value.first_invalid.is_none()) return true;
            value.converted = Checked::Array::ensure(numeric);  // no copy for a C-contiguous native array
            return static_cast<bool>(value.converted);
        } catch (error_already_set&) {
            // Input NumPy cannot read as numbers: the call fails with TypeError.
            return false;
        }
    }

    static handle cast(const Checked& src, return_value_policy, handle) { return src.values.inc_ref(); }
};

}  // namespace detail
}  // namespace pybind11

#endif  // CORVANE_PY_INTERFACE_CHECKED_ARRAY_H
