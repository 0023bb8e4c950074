// CUDA error report.
//
// CUDA_CHECK(call) wraps a CUDA runtime call; CUDA_KERNEL_CHECK(message)
// follows every kernel launch and device-wide primitive and synchronises the
// device. Both are macros so that the reported file and line are those of the
// check site. A failure writes a three-line report to stderr and ends the
// process with exit status 1; nothing is rolled back first.
//
// A build without CUDA compiles no CUDA call: there CUDA_CHECK(call) drops the
// call and raises the no-CUDA error. Host code that talks to the device (the
// device copies of the records, single values read from device arrays) is so
// written once, and a GPU request that reaches it in a CPU-only build is
// refused like every other.
#ifndef CORVANE_COMMON_ERROR_HANDLERS_H
#define CORVANE_COMMON_ERROR_HANDLERS_H

#include "backend.h"
#include "macros.h"

#if CORVANE_CUDA_ENABLED
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

#define CUDA_CHECK(call)                                                                                     \
    do {                                                                                                     \
        cudaGetLastError();                                                                                  \
        const cudaError_t corvane_cuda_err_ = (call);                                                        \
        if (corvane_cuda_err_ != cudaSuccess) {                                                              \
            std::fprintf(stderr, "CUDA error in %s:%d\n  Code: %d (%s)\n  Call: %s\n", __FILE__, __LINE__,   \
                         static_cast<int>(corvane_cuda_err_), cudaGetErrorString(corvane_cuda_err_), #call); \
            std::fflush(stderr);                                                                             \
            std::exit(1);                                                                                    \
        }                                                                                                    \
    } while (0)

#define CUDA_KERNEL_CHECK(message)                                                                                   \
    do {                                                                                                             \
        const cudaError_t corvane_launch_err_ = cudaGetLastError();                                                  \
        if (corvane_launch_err_ != cudaSuccess) {                                                                    \
            std::fprintf(stderr, "CUDA error in %s:%d\n  Code: %d (%s)\n  Message: %s\n", __FILE__, __LINE__,        \
                         static_cast<int>(corvane_launch_err_), cudaGetErrorString(corvane_launch_err_), (message)); \
            std::fflush(stderr);                                                                                     \
            std::exit(1);                                                                                            \
        }                                                                                                            \
        const cudaError_t corvane_sync_err_ = cudaDeviceSynchronize();                                               \
        if (corvane_sync_err_ != cudaSuccess) {                                                                      \
            std::fprintf(stderr,                                                                                     \
                         "CUDA synchronization error in %s:%d\n  Code: %d (%s)\n"                                    \
                         "  Message: %s (during synchronization)\n",                                                 \
                         __FILE__, __LINE__, static_cast<int>(corvane_sync_err_),                                    \
                         cudaGetErrorString(corvane_sync_err_), (message));                                          \
            std::fflush(stderr);                                                                                     \
            std::exit(1);                                                                                            \
        }                                                                                                            \
    } while (0)
#else
#define CUDA_CHECK(call) throw_no_cuda()
#endif  // CORVANE_CUDA_ENABLED

#endif  // CORVANE_COMMON_ERROR_HANDLERS_H
