// Entry point of the Python module _corvane.
//
// The module registers five classes, Corvane and the four stand-alone picker
// classes, and five private test hooks (test_hooks.cpp). Importing it first
// checks that the running interpreter is the Python version the module was
// compiled for (CORVANE_PYTHON_VERSION_MAJOR and _MINOR come from the build):
// "3.11.7" passes a module built for 3.11, while "3.1", "3.110" and "3.12.0"
// do not. A mismatch raises ImportError and registers nothing.
#include <cstring>

#include <pybind11/pybind11.h>

#include "bindings.h"

#if !defined(CORVANE_PYTHON_VERSION_MAJOR) || !defined(CORVANE_PYTHON_VERSION_MINOR)
#error "the build must define CORVANE_PYTHON_VERSION_MAJOR and CORVANE_PYTHON_VERSION_MINOR"
#endif
static_assert(CORVANE_PYTHON_VERSION_MAJOR == PY_MAJOR_VERSION && CORVANE_PYTHON_VERSION_MINOR == PY_MINOR_VERSION,
              "the Python headers differ from the interpreter version the build targets");

namespace {

constexpr const char* kCompiledPythonVersion =
    PYBIND11_TOSTRING(CORVANE_PYTHON_VERSION_MAJOR) "." PYBIND11_TOSTRING(CORVANE_PYTHON_VERSION_MINOR);

/// True when runtime_version ("3.11.7 (main, ...)") starts with the compiled
/// "MAJOR.MINOR" and no further digit follows it.
bool python_version_matches(const char* runtime_version) {
    const size_t len = std::strlen(kCompiledPythonVersion);
    if (std::strncmp(runtime_version, kCompiledPythonVersion, len) != 0) return false;
    return !(runtime_version[len] >= '0' && runtime_version[len] <= '9');
}

}  // namespace

// PYBIND11_MODULE runs this check first in the module's PyInit function; it is
// replaced so that the check names the version recorded by the build.
#undef PYBIND11_CHECK_PYTHON_VERSION
#define PYBIND11_CHECK_PYTHON_VERSION                                                   \
    {                                                                                   \
        const char* runtime_version = Py_GetVersion();                                  \
        if (!python_version_matches(runtime_version)) {                                 \
            PyErr_Format(PyExc_ImportError,                                             \
                         "Python version mismatch: module was compiled for Python %s, " \
                         "but the interpreter version is incompatible: %s.",            \
                         kCompiledPythonVersion, runtime_version);                      \
            return nullptr;                                                             \
        }                                                                               \
    }

PYBIND11_MODULE(_corvane, m) {
    register_corvane(m);
    register_pickers(m);
    register_test_hooks(m);
}
