// GPU random source: a device buffer of uniform doubles in (0, 1] filled by
// a cuRAND Philox 4x32-10 generator created, seeded from the system clock
// (nanoseconds since the epoch) and destroyed within the call. Generation
// runs on the default stream, so kernels launched afterwards see the numbers.
// cuRAND is loaded on the first call (random/curand_library.h).
#include <chrono>
#include <cstdint>

#include "../common/memory.h"
#include "curand_library.h"
#include "number_buffers.h"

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
