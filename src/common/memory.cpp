// Host side of the device sort helper in builds without CUDA: every call is
// refused, so that GPU requests in a CPU-only build fail with a clear error.
#include <cstdint>

#include "memory.h"

#if !CORVANE_CUDA_ENABLED
template <typename K, typename V>
void radix_sort_values_by_keys(const K*, V*, size_t) {
    throw_no_cuda();
}

template void radix_sort_values_by_keys<int, size_t>(const int*, size_t*, size_t);
template void radix_sort_values_by_keys<int64_t, int>(const int64_t*, int*, size_t);
#endif
