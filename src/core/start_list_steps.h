// Device forms of the start-node list of an all-nodes walk request: every
// active node id repeated a number of times in a row, then shuffled. Written
// once over a thrust execution policy: start_lists.cu runs them with
// thrust::device, the host-backend tests with thrust::cpp::par.
#ifndef CORVANE_CORE_START_LIST_STEPS_H
#define CORVANE_CORE_START_LIST_STEPS_H

#include <cstddef>
#include <cstdint>

#include <thrust/copy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/random.h>
#include <thrust/shuffle.h>
#include <thrust/transform.h>

#include "../common/device_algorithms.h"
#include "../common/macros.h"

/// Element i of a repeated list: source[i / times].
struct RepeatedElement {
    const int* source;
    int64_t times;

    HOST_DEVICE int operator()(int64_t i) const { return source[i / times]; }
};

/// result[i] = source[i / times] for i in [0, result_size); result_size is the
/// source's size times `times` (times > 0 when result_size > 0).
template <typename Policy>
void repeat_elements_step(Policy&& policy, const int* source, int times, int* result, size_t result_size) {
    if (result_size > 0) {
        thrust::transform(policy, thrust::counting_iterator<int64_t>(0),
                          thrust::counting_iterator<int64_t>(static_cast<int64_t>(result_size)), result,
                          RepeatedElement{source, times});
    }
    DEVICE_STEP_CHECK("After thrust transform in repeat_elements");
}

/// Shuffles data[0, size) in place with thrust's shuffle and its default engine
/// (minimal standard, multiplier 48271) seeded with `seed`, through `scratch`, an
/// array of `size` ints on the same side: the list is copied there and shuffled
/// back. (thrust's in-place shuffle does the same through a temporary array of its
/// own, whose host-backend element reads bind a reference through a null pointer.)
template <typename Policy>
void shuffle_step(Policy&& policy, int* data, size_t size, uint32_t seed, int* scratch) {
    if (size > 1) {
        thrust::copy(policy, data, data + size, scratch);
        thrust::default_random_engine engine(seed);
        thrust::shuffle_copy(policy, scratch, scratch + size, data, engine);
    }
    DEVICE_STEP_CHECK("After thrust shuffle in shuffle_vector_device");
}

#endif  // CORVANE_CORE_START_LIST_STEPS_H
