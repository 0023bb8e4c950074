// Registration functions of the Python module _corvane, one per source file;
// the module body calls them in the order the classes are registered.
#ifndef CORVANE_PY_INTERFACE_BINDINGS_H
#define CORVANE_PY_INTERFACE_BINDINGS_H

#include <pybind11/pybind11.h>

/// Registers the class Corvane with its methods.
void register_corvane(pybind11::module_& m);

/// Registers LinearRandomPicker, ExponentialIndexRandomPicker,
/// UniformRandomPicker and WeightBasedRandomPicker, in this order.
void register_pickers(pybind11::module_& m);

/// Registers the three private test hooks (test_hooks.cpp).
void register_test_hooks(pybind11::module_& m);

#endif  // CORVANE_PY_INTERFACE_BINDINGS_H
