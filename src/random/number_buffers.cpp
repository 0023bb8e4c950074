// Host random-number buffers and the dispatch to the GPU source.
#include "number_buffers.h"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "../common/backend.h"
#include "../common/parallel.h"
#include "mt19937_stream.h"
#include "seed_source.h"

// cuRAND branch, defined in device_random.cu (CUDA builds only).
double* generate_random_numbers_device(size_t count);

double* generate_random_numbers_host(size_t count) {
    double* numbers = nullptr;
    if (count > 0) {
        // A count whose byte size does not fit size_t can never be allocated.
        if (count <= SIZE_MAX / sizeof(double)) {
            numbers = static_cast<double*>(std::malloc(count * sizeof(double)));
        }
        if (!numbers) {
            std::cerr << "Memory allocation failed!" << std::endl;
            throw std::bad_alloc();
        }
    }

    bool failed = false;
    // One engine per thread, std::mt19937 seeded with one fresh value plus the thread
    // number; the value is drawn once, before the team starts, so that the seeds do not
    // depend on the order in which threads reach the source.
    const uint32_t fresh = draw_thread_seed(0);
#pragma omp parallel reduction(|| : failed) num_threads(corvane_parallel::max_team_size())
    {
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        size_t begin, end;
        static_chunk(count, static_cast<size_t>(omp_get_num_threads()), t, begin, end);
        const size_t len = end - begin;
        try {
            Mt19937WordStream engine(fresh + static_cast<uint32_t>(t), 8192);
            engine.draw_numbers(numbers + begin, len);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    if (failed) {
        std::free(numbers);
        std::cerr << "Memory allocation failed!" << std::endl;
        throw std::bad_alloc();
    }
    return numbers;
}

double* generate_random_numbers(size_t count, bool use_gpu) {
    return dispatch(
        use_gpu, [&] { return generate_random_numbers_host(count); },
        CORVANE_GPU_FORM(generate_random_numbers_device(count)));
}

void exit_on_curand_error() {
    std::fprintf(stderr, "cuRAND error\n");
    std::fflush(stderr);
    std::exit(1);
}
