// From a run-time picker type to the compile-time one.
//
// The edge pickers and the walk functions are templates over RandomPickerType,
// one instance per picker type; a caller holding the type as a value reaches
// the instance through with_picker_type, a switch over the six types that hands
// the type to its callback as a std::integral_constant:
//
//     with_picker_type(bias, [&](auto picker) { run<decltype(picker)::value>(...); });
#ifndef CORVANE_RANDOM_PICKER_SWITCH_H
#define CORVANE_RANDOM_PICKER_SWITCH_H

#include <cstdint>
#include <type_traits>

#include "../data/structs.h"

/// True for the picker types 0 to 5; every other value selects nothing.
inline bool is_picker_type(RandomPickerType picker_type) {
    return static_cast<uint32_t>(picker_type) <= static_cast<uint32_t>(Last);
}

/// Calls f with std::integral_constant<RandomPickerType, picker_type>; false (f not
/// called) for a value outside 0 to 5.
template <typename F>
bool with_picker_type(RandomPickerType picker_type, F&& f) {
    switch (static_cast<uint32_t>(picker_type)) {
        case Uniform: f(std::integral_constant<RandomPickerType, Uniform>{}); return true;
        case Linear: f(std::integral_constant<RandomPickerType, Linear>{}); return true;
        case ExponentialIndex: f(std::integral_constant<RandomPickerType, ExponentialIndex>{}); return true;
        case ExponentialWeight: f(std::integral_constant<RandomPickerType, ExponentialWeight>{}); return true;
        case First: f(std::integral_constant<RandomPickerType, First>{}); return true;
        case Last: f(std::integral_constant<RandomPickerType, Last>{}); return true;
        default: return false;
    }
}

#endif  // CORVANE_RANDOM_PICKER_SWITCH_H
