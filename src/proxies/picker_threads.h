// Per-thread bodies of the single-thread picker kernels (RandomPicker.cu).
//
// A picker kernel is launched with one block of one thread; only the thread
// whose global index (block index x block size + thread index) is 0 acts: it
// reads random_number[0], applies its rule of random/pickers.h and stores the
// index at *result. The bodies are plain HOST_DEVICE functions of that index,
// so host tests run them for any index and compare them with the host rules.
#ifndef CORVANE_PROXIES_PICKER_THREADS_H
#define CORVANE_PROXIES_PICKER_THREADS_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"
#include "../random/pickers.h"

HOST_DEVICE inline void pick_uniform_thread(uint64_t thread_index, int* result, int start, int end,
                                            const double* random_number) {
    if (thread_index != 0) return;
    *result = pick_uniform_random_number(start, end, random_number[0]);
}

HOST_DEVICE inline void pick_linear_thread(uint64_t thread_index, int* result, int start, int end, bool prioritize_end,
                                           const double* random_number) {
    if (thread_index != 0) return;
    *result = pick_linear_random_number(start, end, prioritize_end, random_number[0]);
}

HOST_DEVICE inline void pick_exponential_thread(uint64_t thread_index, int* result, int start, int end,
                                                bool prioritize_end, const double* random_number) {
    if (thread_index != 0) return;
    *result = pick_exponential_random_number(start, end, prioritize_end, random_number[0]);
}

HOST_DEVICE inline void pick_weighted_thread(uint64_t thread_index, int* result, const double* weights,
                                             size_t weights_size, size_t group_start, size_t group_end,
                                             const double* random_number) {
    if (thread_index != 0) return;
    *result = pick_weighted_random_number(weights, weights_size, group_start, group_end, random_number[0]);
}

#endif  // CORVANE_PROXIES_PICKER_THREADS_H
