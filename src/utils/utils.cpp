// Host form of repeat_elements; the device form belongs with the GPU walk requests.
#include "utils.h"

#include <stdexcept>

#include "../common/error_handlers.h"

// Returns a host block in which each element of arr appears `times` times in a row. For example,
// {4, 7} with times 2 gives {4, 4, 7, 7}. With use_gpu it throws in every build.
DataBlock<int> repeat_elements(const DataBlock<int>& arr, int times, bool use_gpu) {
    if (times < 0) throw std::invalid_argument("repeat_elements: times must not be negative");
    const size_t times_sz = static_cast<size_t>(times);
    // Refuses, before any allocation, a size whose byte count arr.size * times * sizeof(int) would
    // pass the range of size_t.
    if (times_sz != 0 && arr.size > static_cast<size_t>(-1) / sizeof(int) / times_sz) {
        throw std::bad_alloc();
    }
    if (use_gpu) {
#if CORVANE_CUDA_ENABLED
        throw std::runtime_error("repeat_elements: the GPU form is not available yet");
#else
        throw_no_cuda();
#endif
    }
    DataBlock<int> result(arr.size * times_sz, false);
    if (arr.size == 0 || times_sz == 0) return result;
    const int* src = arr.data;
    int* dst = result.data;
    const long long n = static_cast<long long>(arr.size);
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < n; ++i) {
        // Iteration i writes only its own run, from i * times up to (i + 1) * times, so threads
        // never write the same entry.
        int* out = dst + static_cast<size_t>(i) * times_sz;
        for (size_t j = 0; j < times_sz; ++j) out[j] = src[i];
    }
    return result;
}
