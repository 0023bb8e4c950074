// Loads and stores of one word that several threads may make at the same time.
//
// Some loops let many threads write the same value into one shared word (the
// node flags: every edge of a node sets its flag to 1). Plain accesses there
// are a data race, undefined behaviour however harmless the values. Relaxed
// atomic accesses remove the race without ordering anything else: on x86-64
// and on AArch64 they compile to the same single load or store instruction as
// a plain access, so the loops keep their speed. In device code a volatile
// access does the same (the PTX memory model treats it as a relaxed access at
// system scope).
#ifndef CORVANE_COMMON_RELAXED_ACCESS_H
#define CORVANE_COMMON_RELAXED_ACCESS_H

#include "macros.h"

/// *p = v as a relaxed atomic store. T: a word-sized or smaller integer.
template <typename T>
HOST_DEVICE inline void store_relaxed(T* p, T v) {
#if defined(__CUDA_ARCH__)
    *static_cast<volatile T*>(p) = v;
#else
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
#endif
}

/// *p as a relaxed atomic load.
template <typename T>
HOST_DEVICE inline T load_relaxed(const T* p) {
#if defined(__CUDA_ARCH__)
    return *static_cast<const volatile T*>(p);
#else
    return __atomic_load_n(p, __ATOMIC_RELAXED);
#endif
}

#endif  // CORVANE_COMMON_RELAXED_ACCESS_H
