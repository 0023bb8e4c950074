// Single-thread device queries of the native classes: one kernel launched
// <<<1, 1>>> on a device copy of a record, whose thread 0 writes one result
// into a device buffer that is then copied back to the host.
//
// SINGLE_THREAD_QUERY is a macro, not a function, so that its steps are
// written out where a query uses it: every check then reports that query's
// source file and line, and call texts with that query's own names (the
// result type, the host result, the device copy of the record).
#ifndef CORVANE_PROXIES_SINGLE_THREAD_QUERY_CUH
#define CORVANE_PROXIES_SINGLE_THREAD_QUERY_CUH

#include "../common/error_handlers.h"
#include "../common/memory.h"

/// Only thread 0 of block 0 acts; every query kernel is launched <<<1, 1>>>.
__device__ inline bool is_acting_thread() { return blockIdx.x == 0 && threadIdx.x == 0; }

/// An expression of type Result, in these steps: allocate d_result (one Result);
/// make the device copy `d_copy = make_copy`; run the launch given last (it sees
/// d_result and d_copy); check the step with kernel_message; copy d_result into
/// `host_result` (value-initialised first: a SizeRange starts as {0, 0}, an Edge
/// as {-1, -1, -1}); free d_result; run release_copy. d_result is owned until it
/// is freed, so that a device copy that throws does not leak it. For example
///
///     SINGLE_THREAD_QUERY(size_t, host_result, d_edge_data, edge_data::copy_to_device(record),
///                         CUDA_CHECK(cudaFree(d_edge_data)), "After size_kernel execution",
///                         size_kernel<<<1, 1>>>(d_result, d_edge_data))
///
/// reports "cudaMalloc(&d_result, sizeof(size_t))", ..., "cudaFree(d_edge_data)".
#define SINGLE_THREAD_QUERY(Result, host_result, d_copy, make_copy, release_copy, kernel_message, ...) \
    [&]() -> Result {                                                                                  \
        Result* d_result = nullptr;                                                                    \
        CUDA_CHECK(cudaMalloc(&d_result, sizeof(Result)));                                             \
        DeviceBuffer<Result> result_owner(d_result);                                                   \
        auto* const d_copy = make_copy;                                                                \
        __VA_ARGS__;                                                                                   \
        CUDA_KERNEL_CHECK(kernel_message);                                                             \
        Result host_result{};                                                                          \
        CUDA_CHECK(cudaMemcpy(&host_result, d_result, sizeof(Result), cudaMemcpyDeviceToHost));        \
        result_owner.release();                                                                        \
        CUDA_CHECK(cudaFree(d_result));                                                                \
        release_copy;                                                                                  \
        return host_result;                                                                            \
    }()

#endif  // CORVANE_PROXIES_SINGLE_THREAD_QUERY_CUH
