// Single-thread device queries of the native classes: one kernel launched
// <<<1, 1>>> on a device copy of a record, whose thread 0 writes one result
// into a device buffer that is then copied back to the host.
#ifndef CORVANE_PROXIES_SINGLE_THREAD_QUERY_CUH
#define CORVANE_PROXIES_SINGLE_THREAD_QUERY_CUH

#include <cstddef>

#include "../common/error_handlers.h"
#include "../data/structs.h"

namespace single_thread_query_detail {

// Result buffers, one overload per result type (each call keeps its own text in the error report).
inline void allocate_result(size_t*& d_result) { CUDA_CHECK(cudaMalloc(&d_result, sizeof(size_t))); }
inline void allocate_result(bool*& d_result) { CUDA_CHECK(cudaMalloc(&d_result, sizeof(bool))); }
inline void allocate_result(SizeRange*& d_result) { CUDA_CHECK(cudaMalloc(&d_result, sizeof(SizeRange))); }

inline void copy_result_back(size_t& host_result, const size_t* d_result) {
    CUDA_CHECK(cudaMemcpy(&host_result, d_result, sizeof(size_t), cudaMemcpyDeviceToHost));
}
inline void copy_result_back(bool& host_result, const bool* d_result) {
    CUDA_CHECK(cudaMemcpy(&host_result, d_result, sizeof(bool), cudaMemcpyDeviceToHost));
}
inline void copy_result_back(SizeRange& host_result, const SizeRange* d_result) {
    CUDA_CHECK(cudaMemcpy(&host_result, d_result, sizeof(SizeRange), cudaMemcpyDeviceToHost));
}

}  // namespace single_thread_query_detail

/// Only thread 0 of block 0 acts; every query kernel is launched <<<1, 1>>>.
__device__ inline bool is_acting_thread() { return blockIdx.x == 0 && threadIdx.x == 0; }

/// Result buffer, device copy of the record (copy_to_device), one launch, step check,
/// copy back, release of the buffer and of the copy (cudaFree: the copy shares the
/// record's device arrays and owns none of them).
template <typename Result, typename Record, typename CopyToDevice, typename Launch>
Result single_thread_query(const Record* store, const char* kernel_message, CopyToDevice copy_to_device,
                           Launch&& launch) {
    using namespace single_thread_query_detail;
    Result* d_result = nullptr;
    allocate_result(d_result);
    Record* d_record = copy_to_device(store);
    launch(d_result, d_record);
    CUDA_KERNEL_CHECK(kernel_message);
    Result host_result{};  // a SizeRange starts as {0, 0}
    copy_result_back(host_result, d_result);
    CUDA_CHECK(cudaFree(d_result));
    CUDA_CHECK(cudaFree(d_record));
    return host_result;
}

#endif  // CORVANE_PROXIES_SINGLE_THREAD_QUERY_CUH
