// Start-node lists: the host form of repeat_elements and the choice of its form.
#include "start_lists.h"

#include <new>
#include <stdexcept>

#include "../common/backend.h"
#include "../common/parallel.h"

// Device form, defined in start_lists.cu (CUDA builds only).
DataBlock<int> repeat_elements_device(const DataBlock<int>& arr, int times);

namespace {

// Element i fills its own run of `times` slots, so threads write disjoint ranges; for example arr
// {4, 7} with times 3 gives {4, 4, 4, 7, 7, 7}.
DataBlock<int> repeat_elements_host(const DataBlock<int>& arr, size_t times) {
    DataBlock<int> result(arr.size * times, false);
    // With an empty source or times 0 the result already has size 0, so no team is started.
    if (arr.size == 0 || times == 0) return result;
    const int* src = arr.data;
    int* dst = result.data;
    const long long n = static_cast<long long>(arr.size);
#pragma omp parallel for schedule(static) num_threads(corvane_parallel::max_team_size())
    for (long long i = 0; i < n; ++i) {
        int* out = dst + static_cast<size_t>(i) * times;
        for (size_t j = 0; j < times; ++j) out[j] = src[i];
    }
    return result;
}

}  // namespace

DataBlock<int> repeat_elements(const DataBlock<int>& arr, int times, bool use_gpu) {
    if (times < 0) throw std::invalid_argument("repeat_elements: times must not be negative");
    const size_t times_sz = static_cast<size_t>(times);
    // The product arr.size * times * sizeof(int) must fit in size_t, or the allocation size would
    // wrap, so it throws std::bad_alloc before allocating. Times 0 skips the check because it
    // would divide by zero.
    if (times_sz != 0 && arr.size > static_cast<size_t>(-1) / sizeof(int) / times_sz) {
        throw std::bad_alloc();
    }
    // use_gpu selects the host form or the device form, and the device form takes the original int
    // times.
    return dispatch(
        use_gpu, [&] { return repeat_elements_host(arr, times_sz); },
        CORVANE_GPU_FORM(repeat_elements_device(arr, times)));
}
