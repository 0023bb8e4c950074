// Qualifiers shared by host and device code.
//
// Inline queries that walk kernels and host loops both run (group searches,
// picker arithmetic, the per-walk step) are written once and marked
// HOST_DEVICE. Under nvcc the marks expand to the CUDA execution-space
// qualifiers; in translation units compiled by the host compiler they vanish,
// so the same bodies compile as plain inline C++.
#ifndef CORVANE_COMMON_MACROS_H
#define CORVANE_COMMON_MACROS_H

#if defined(__CUDACC__)
#define HOST __host__
#define DEVICE __device__
#define HOST_DEVICE __host__ __device__
#else
#define HOST
#define DEVICE
#define HOST_DEVICE
#endif

// CORVANE_HAS_CUDA is defined by the build for every unit when the CUDA
// toolkit is part of the build; CPU-only builds refuse GPU requests.
#if defined(CORVANE_HAS_CUDA)
#define CORVANE_CUDA_ENABLED 1
#else
#define CORVANE_CUDA_ENABLED 0
#endif

#endif  // CORVANE_COMMON_MACROS_H
