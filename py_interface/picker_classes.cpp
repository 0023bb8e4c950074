// Python picker classes: LinearRandomPicker, ExponentialIndexRandomPicker,
// UniformRandomPicker and WeightBasedRandomPicker, each a thin layer over the
// native class of the same name whose pick_random draws its own number.
//
// A pick runs without the GIL once its arguments are converted: a host pick
// opens a thread team for its number and a device pick waits for its kernel,
// and other Python threads need not wait for either. A picker has no state
// beyond its use_gpu flag, so picks of several threads on one picker need no lock.
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "docstrings.h"

#include "proxies/Corvane.h"
#include "proxies/RandomPicker.h"

namespace py = pybind11;

namespace {

// A GPU picker is refused when it is made, not at its first pick, if no
// device can serve it. It is made without the GIL, since its device check
// waits for the GPU lock while another thread's GPU call runs.
template <typename Picker>
std::unique_ptr<Picker> make_picker(bool use_gpu) {
    py::gil_scoped_release no_gil;
    if (use_gpu) require_cuda_device();
    return std::make_unique<Picker>(use_gpu);
}

template <typename Picker>
void register_index_picker(py::module_& m, const char* name, const char* init_doc, const char* pick_doc) {
    py::class_<Picker>(m, name)
        .def(py::init(&make_picker<Picker>), init_doc, py::arg("use_gpu") = false)
        .def(
            "pick_random",
            [](Picker& self, int start, int end, bool prioritize_end) {
                return self.pick_random(start, end, prioritize_end);
            },
            pick_doc, py::arg("start"), py::arg("end"), py::arg("prioritize_end") = true,
            py::call_guard<py::gil_scoped_release>());
}

}  // namespace

void register_pickers(py::module_& m) {
    register_index_picker<LinearRandomPicker>(m, "LinearRandomPicker", docstrings::kLinearPickerInit,
                                              docstrings::kLinearPick);
    register_index_picker<ExponentialIndexRandomPicker>(
        m, "ExponentialIndexRandomPicker", docstrings::kExponentialIndexPickerInit, docstrings::kExponentialIndexPick);
    register_index_picker<UniformRandomPicker>(m, "UniformRandomPicker", docstrings::kUniformPickerInit,
                                               docstrings::kUniformPick);
    py::class_<WeightBasedRandomPicker>(m, "WeightBasedRandomPicker")
        .def(py::init(&make_picker<WeightBasedRandomPicker>), docstrings::kWeightBasedPickerInit,
             py::arg("use_gpu") = false)
        .def(
            "pick_random",
            [](WeightBasedRandomPicker& self, const std::vector<double>& cumulative_weights, int group_start,
               int group_end) { return self.pick_random(cumulative_weights, group_start, group_end); },
            docstrings::kWeightBasedPick, py::arg("cumulative_weights"), py::arg("group_start"), py::arg("group_end"),
            py::call_guard<py::gil_scoped_release>());
}
