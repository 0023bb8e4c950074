// From a run-time flag to a compile-time one: with_flag calls its callback with
// std::true_type or std::false_type, so that a caller holding a bool reaches the
// instance of a template over that bool (see random/picker_switch.h for the same
// over picker types):
//
//     with_flag(forward, [&](auto fwd) { run<decltype(fwd)::value>(...); });
#ifndef CORVANE_COMMON_FLAG_SWITCH_H
#define CORVANE_COMMON_FLAG_SWITCH_H

#include <type_traits>

/// Calls f with std::true_type or std::false_type for a run-time flag.
template <typename F>
void with_flag(bool flag, F&& f) {
    if (flag) {
        f(std::true_type{});
    } else {
        f(std::false_type{});
    }
}

#endif  // CORVANE_COMMON_FLAG_SWITCH_H
