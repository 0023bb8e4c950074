// Which walk-kernel instance a GPU request runs, and its grid.
//
// The walk kernel exists once for every (IsDirected, Forward, EdgePicker,
// StartPicker): 2 x 2 x 6 x 6 = 144 instances. select_walk_kernel maps a
// request's run-time values to one of them and calls its callback with the four
// template parameters as std::integral_constant values:
//
//     select_walk_kernel(directed, direction, walk_bias, start_bias,
//                        [&](auto directed, auto forward, auto edge, auto start) {
//                            run<decltype(directed)::value, decltype(forward)::value,
//                                decltype(edge)::value, decltype(start)::value>(...);
//                        });
//
// Forward is false only for Backward_In_Time (1): every other direction walks
// forward. A bias outside 0 to 5 (compared as an unsigned 32-bit value, so
// negative values too) selects nothing and the callback is not called. The
// launcher passes a callback that launches the instance; the host tests pass one
// that records it. Host code only: no CUDA types.
#ifndef CORVANE_CORE_WALK_KERNEL_SELECTION_H
#define CORVANE_CORE_WALK_KERNEL_SELECTION_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../data/structs.h"
#include "../random/picker_switch.h"

namespace corvane {

/// Calls f with std::integral_constant<bool, value>.
template <typename F>
void with_bool(bool value, F&& f) {
    if (value) {
        f(std::true_type{});
    } else {
        f(std::false_type{});
    }
}

/// Calls f(directed, forward, edge picker, start picker) for the instance of the
/// request; false (f not called) when either bias is outside 0 to 5.
template <typename F>
bool select_walk_kernel(bool is_directed, WalkDirection walk_direction, RandomPickerType walk_bias,
                        RandomPickerType start_bias, F&& f) {
    if (!is_picker_type(walk_bias) || !is_picker_type(start_bias)) return false;
    with_bool(is_directed, [&](auto directed) {
        with_bool(walk_direction != Backward_In_Time, [&](auto forward) {
            with_picker_type(walk_bias, [&](auto edge) {
                with_picker_type(start_bias, [&](auto start) { f(directed, forward, edge, start); });
            });
        });
    });
    return true;
}

/// grid.x of a walk launch: the given grid_x, or when it is 0 enough blocks of
/// block_x threads for num_walks walks, computed in 64 bits and kept as the 32-bit
/// grid.x. A block of 0 threads leaves grid_x as given (the runtime refuses such a
/// launch and the caller's step check reports it).
inline uint32_t walk_grid_blocks(uint32_t grid_x, size_t num_walks, uint32_t block_x) {
    if (grid_x != 0 || block_x == 0) return grid_x;
    const uint64_t threads = block_x;
    return static_cast<uint32_t>((static_cast<uint64_t>(num_walks) + threads - 1) / threads);
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_KERNEL_SELECTION_H
