// The picker types as lists for explicit instantiations: the walk functions and
// kernels exist once per picker type (or pair of types), and each unit that
// compiles a group of them names the group through these lists.
//
//   CORVANE_EACH_PICKER_TYPE(M, a, b)  ->  M(a, b, Uniform) ... M(a, b, Last)
//   CORVANE_EACH_PICKER_PAIR(M, a, b)  ->  M(a, b, Uniform, Uniform) ... M(a, b, Last, Last)
//                                          (36 pairs: first type outer, second inner)
#ifndef CORVANE_CORE_INSTANCE_LISTS_H
#define CORVANE_CORE_INSTANCE_LISTS_H

#include "../data/structs.h"

// clang-format off
#define CORVANE_EACH_PICKER_TYPE(M, ...)                                                              \
    M(__VA_ARGS__, Uniform) M(__VA_ARGS__, Linear) M(__VA_ARGS__, ExponentialIndex)                   \
    M(__VA_ARGS__, ExponentialWeight) M(__VA_ARGS__, First) M(__VA_ARGS__, Last)

#define CORVANE_EACH_PICKER_PAIR(M, ...) CORVANE_EACH_PICKER_TYPE(CORVANE_PICKER_PAIR_ROW_, M, __VA_ARGS__)

// The inner list of the pairs. The preprocessor does not expand a macro inside its
// own expansion, so the pairs cannot use CORVANE_EACH_PICKER_TYPE twice.
#define CORVANE_PICKER_PAIR_ROW_(M, ...)                                                              \
    M(__VA_ARGS__, Uniform) M(__VA_ARGS__, Linear) M(__VA_ARGS__, ExponentialIndex)                   \
    M(__VA_ARGS__, ExponentialWeight) M(__VA_ARGS__, First) M(__VA_ARGS__, Last)
// clang-format on

#endif  // CORVANE_CORE_INSTANCE_LISTS_H
