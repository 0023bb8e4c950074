// Device half of the stand-alone picker classes: the four single-thread
// kernels and the host functions that run one of them on a device number.
//
// Every pick allocates its one-int result on the device, launches its kernel
// <<<1, 1>>>, checks the step (which synchronises), copies the result back and
// frees the buffer; the weighted pick first copies the caller's host weights
// into a device buffer of their own and frees it last. Nothing is kept between
// picks.
#include <cstdint>

#include "../common/error_handlers.h"
#include "RandomPicker.h"
#include "picker_threads.h"

namespace {

__device__ inline uint64_t global_thread_index() {
    return static_cast<uint64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
}

}  // namespace

__global__ void pick_uniform_random_number_cuda_kernel(int* result, int start, int end, const double* random_number) {
    pick_uniform_thread(global_thread_index(), result, start, end, random_number);
}

__global__ void pick_linear_random_number_cuda_kernel(int* result, int start, int end, bool prioritize_end,
                                                      const double* random_number) {
    pick_linear_thread(global_thread_index(), result, start, end, prioritize_end, random_number);
}

__global__ void pick_exponential_random_number_cuda_kernel(int* result, int start, int end, bool prioritize_end,
                                                           const double* random_number) {
    pick_exponential_thread(global_thread_index(), result, start, end, prioritize_end, random_number);
}

__global__ void pick_weighted_random_number_cuda_kernel(int* result, double* weights, size_t weights_size,
                                                        size_t group_start, size_t group_end,
                                                        const double* random_number) {
    pick_weighted_thread(global_thread_index(), result, weights, weights_size, group_start, group_end, random_number);
}

// One pick kernel on the device: the launch given last sees d_result; the
// expression is the int it wrote. A macro, so that every check reports the
// line of its pick and the launch's own kernel message.
#define RUN_PICK_KERNEL(kernel_message, ...)                                            \
    [&]() -> int {                                                                      \
        int* d_result = nullptr;                                                        \
        CUDA_CHECK(cudaMalloc(&d_result, sizeof(int)));                                 \
        __VA_ARGS__;                                                                    \
        CUDA_KERNEL_CHECK(kernel_message);                                              \
        int result = -1;                                                                \
        CUDA_CHECK(cudaMemcpy(&result, d_result, sizeof(int), cudaMemcpyDeviceToHost)); \
        CUDA_CHECK(cudaFree(d_result));                                                 \
        return result;                                                                  \
    }()

int pick_uniform_random_number_cuda(int start, int end, const double* random_number) {
    return RUN_PICK_KERNEL("After pick_uniform_random_number_cuda_kernel execution",
                           pick_uniform_random_number_cuda_kernel<<<1, 1>>>(d_result, start, end, random_number));
}

int pick_linear_random_number_cuda(int start, int end, bool prioritize_end, const double* random_number) {
    return RUN_PICK_KERNEL(
        "After pick_linear_random_number_cuda_kernel execution",
        pick_linear_random_number_cuda_kernel<<<1, 1>>>(d_result, start, end, prioritize_end, random_number));
}

int pick_exponential_random_number_cuda(int start, int end, bool prioritize_end, const double* random_number) {
    return RUN_PICK_KERNEL(
        "After pick_exponential_random_number_cuda_kernel execution",
        pick_exponential_random_number_cuda_kernel<<<1, 1>>>(d_result, start, end, prioritize_end, random_number));
}

int pick_weighted_random_number_cuda(const double* weights, size_t weights_size, size_t group_start, size_t group_end,
                                     double* random_number) {
    double* d_weights = nullptr;
    CUDA_CHECK(cudaMalloc(&d_weights, weights_size * sizeof(double)));
    CUDA_CHECK(cudaMemcpy(d_weights, weights, weights_size * sizeof(double), cudaMemcpyHostToDevice));
    const int result = RUN_PICK_KERNEL("After pick_weighted_random_number_cuda_kernel execution",
                                       pick_weighted_random_number_cuda_kernel<<<1, 1>>>(
                                           d_result, d_weights, weights_size, group_start, group_end, random_number));
    CUDA_CHECK(cudaFree(d_weights));
    return result;
}
