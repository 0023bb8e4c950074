// cuRAND, loaded on first use.
//
// The module links the CUDA runtime statically and cuRAND not at all, so that it
// loads, and runs its CPU path, on machines without the CUDA libraries. Only the
// GPU pickers' numbers need cuRAND: the first such call loads libcurand by its
// soname through the dynamic loader and keeps the four entry points it uses for
// the life of the process. When the library cannot be loaded that call is refused
// with std::runtime_error naming the library; once loaded, a failing cuRAND call
// still ends the process with the "cuRAND error" report.
#ifndef CORVANE_RANDOM_CURAND_LIBRARY_H
#define CORVANE_RANDOM_CURAND_LIBRARY_H

#include "../common/macros.h"

#if CORVANE_CUDA_ENABLED
#include <curand.h>

namespace curand_library {

/// The entry points of cuRAND that the GPU random source calls.
struct Functions {
    decltype(&curandCreateGenerator) create_generator = nullptr;
    decltype(&curandSetPseudoRandomGeneratorSeed) set_seed = nullptr;
    decltype(&curandGenerateUniformDouble) generate_uniform_double = nullptr;
    decltype(&curandDestroyGenerator) destroy_generator = nullptr;
};

/// The soname of the cuRAND this build was compiled against ("libcurand.so.10").
const char* soname();

/// The process's cuRAND, loaded by soname() on the first call (thread-safe); throws
/// std::runtime_error naming the library when it cannot be loaded or lacks an entry
/// point. A failed load is tried again by the next call.
const Functions& functions();

/// Loads `library` now, without keeping it for the process (the loader behind
/// functions(), open to tests); the same errors.
Functions load(const char* library);

}  // namespace curand_library

#endif  // CORVANE_CUDA_ENABLED
#endif  // CORVANE_RANDOM_CURAND_LIBRARY_H
