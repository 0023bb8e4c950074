// Device part of the walk set: counting the walks that wrote anything.
#include <cstddef>
#include <cstdint>

#include <thrust/execution_policy.h>
#include <thrust/functional.h>
#include <thrust/transform_reduce.h>

#include "../../common/error_handlers.h"

namespace {

struct NonZeroLength {
    __host__ __device__ int64_t operator()(size_t len) const { return len != 0 ? 1 : 0; }
};

}  // namespace

size_t count_nonzero_walk_lens_device(const size_t* walk_lens, size_t n) {
    if (n == 0) return 0;
    const int64_t count = thrust::transform_reduce(thrust::device, walk_lens, walk_lens + n, NonZeroLength(),
                                                   static_cast<int64_t>(0), thrust::plus<int64_t>());
    CUDA_KERNEL_CHECK("After thrust transform_reduce in WalkSet::size");
    return static_cast<size_t>(count);
}
