// Which walk instance a request runs, on the CPU and on the GPU alike.
//
// The walk functions exist once for every (IsDirected, Forward, EdgePicker,
// StartPicker): 2 x 2 x 6 x 6 = 144 instances, each compiled as a CPU chunk
// loop (walk_instances_*.cpp) and as a GPU walk kernel (walk_kernels_*.cu).
// select_walk_instance maps a request's run-time values to one of them and
// calls its callback with the four template parameters as
// std::integral_constant values:
//
//     select_walk_instance(directed, request,
//                          [&](auto directed, auto forward, auto edge, auto start) {
//                              run<decltype(directed)::value, decltype(forward)::value,
//                                  decltype(edge)::value, decltype(start)::value>(...);
//                          });
//
// Forward is the request's forward() (walk_request.h). A bias outside 0 to 5
// (compared as an unsigned 32-bit value, so negative values too) selects
// nothing and the callback is not called. The CPU requests take the address of
// the selected chunk loop, the GPU launcher launches the selected kernel, the
// host tests record the selection. Host code only: no CUDA types.
#ifndef CORVANE_CORE_WALK_INSTANCE_SELECTION_H
#define CORVANE_CORE_WALK_INSTANCE_SELECTION_H

#include <type_traits>

#include "../common/flag_switch.h"
#include "../data/structs.h"
#include "../random/picker_switch.h"
#include "walk_request.h"

namespace corvane {

/// Calls f(edge picker, start picker) for the two biases; false (f not called)
/// when either is outside 0 to 5.
template <typename F>
bool select_bias_pair(RandomPickerType walk_bias, RandomPickerType start_bias, F&& f) {
    if (!is_picker_type(walk_bias) || !is_picker_type(start_bias)) return false;
    with_picker_type(walk_bias, [&](auto edge) { with_picker_type(start_bias, [&](auto start) { f(edge, start); }); });
    return true;
}

/// Calls f(directed, forward, edge picker, start picker) for the instance of the
/// request on a graph of the given directedness; false (f not called) when either
/// bias is outside 0 to 5.
template <typename F>
bool select_walk_instance(bool is_directed, const WalkRequest& request, F&& f) {
    bool selected = false;
    with_flag(is_directed, [&](auto directed) {
        with_flag(request.forward(), [&](auto forward) {
            selected = select_bias_pair(request.walk_bias, request.start_bias,
                                        [&](auto edge, auto start) { f(directed, forward, edge, start); });
        });
    });
    return selected;
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_INSTANCE_SELECTION_H
