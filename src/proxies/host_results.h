// Query blocks of the native classes as host vectors.
//
// A DataBlock (node ids, edges) lives in host or device memory by its use_gpu
// flag; the classes hand its elements out as a std::vector. The device copy is
// a macro so that it is written out where it is used: its check reports that
// file and line and a call text with the caller's names, e.g.
// BLOCK_TO_VECTOR(Edge, host_edges, edges) reports
// "cudaMemcpy(host_edges, edges.data, edges.size * sizeof(Edge), cudaMemcpyDeviceToHost)".
#ifndef CORVANE_PROXIES_HOST_RESULTS_H
#define CORVANE_PROXIES_HOST_RESULTS_H

#include <vector>

#include "../common/backend.h"
#include "../common/error_handlers.h"

/// std::vector<T> with the elements of a device block, copied through the host
/// array `host_array` (the vector's own storage; Edge entries are {-1, -1, -1}
/// until the copy lands). An empty block gives an empty vector without a copy.
#define COPY_DEVICE_BLOCK_TO_HOST(T, host_array, block)                                                 \
    [&]() -> std::vector<T> {                                                                           \
        std::vector<T> host_copy((block).size);                                                         \
        if (host_copy.empty()) return host_copy;                                                        \
        T* const host_array = host_copy.data();                                                         \
        CUDA_CHECK(cudaMemcpy(host_array, block.data, block.size * sizeof(T), cudaMemcpyDeviceToHost)); \
        return host_copy;                                                                               \
    }()

/// std::vector<T> with the elements of a block: read in place on the host,
/// copied as COPY_DEVICE_BLOCK_TO_HOST from the device.
#define BLOCK_TO_VECTOR(T, host_array, block)                                                            \
    dispatch((block).use_gpu, [&] { return std::vector<T>((block).data, (block).data + (block).size); }, \
             CORVANE_GPU_FORM(COPY_DEVICE_BLOCK_TO_HOST(T, host_array, block)))

#endif  // CORVANE_PROXIES_HOST_RESULTS_H
