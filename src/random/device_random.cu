// GPU random source: a device buffer of uniform doubles in (0, 1] filled by
// a cuRAND Philox 4x32-10 generator created, seeded from the system clock
// (nanoseconds since the epoch) and destroyed within the call. Generation
// runs on the default stream, so kernels launched afterwards see the numbers.
// cuRAND is loaded on the first call (random/curand_library.h).
// Also the device shuffle of a start-node list.
#include <thrust/execution_policy.h>

#include <chrono>
#include <cstdint>

#include "../common/memory.h"
#include "../core/start_list_steps.h"
#include "curand_library.h"
#include "number_buffers.h"
#include "shuffles.h"

namespace {

void check_curand(curandStatus_t status) {
    if (status != CURAND_STATUS_SUCCESS) exit_on_curand_error();
}

}  // namespace

double* generate_random_numbers_device(size_t count) {
    double* d_numbers = nullptr;
    if (count == 0) return d_numbers;
    // Loaded before anything is allocated: a missing library leaves nothing behind.
    const curand_library::Functions& curand = curand_library::functions();
    allocate_memory(&d_numbers, count, true);

    curandGenerator_t generator;
    check_curand(curand.create_generator(&generator, CURAND_RNG_PSEUDO_PHILOX4_32_10));
    const uint64_t seed = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    check_curand(curand.set_seed(generator, seed));
    check_curand(curand.generate_uniform_double(generator, d_numbers, count));
    check_curand(curand.destroy_generator(generator));
    return d_numbers;
}

void shuffle_vector_device(int* data, size_t size) {
    // The engine reduces the seed modulo 2^31 - 1 (0 becomes 1): two shuffles
    // within one second give a list of one length the same order.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    int* d_scratch = nullptr;
    if (size > 1) CUDA_CHECK(cudaMalloc(&d_scratch, size * sizeof(int)));
    DeviceBuffer<int> scratch(d_scratch);
    shuffle_step(thrust::device, data, size, static_cast<uint32_t>(seconds.count()), d_scratch);
}
