// Host random source, the dispatch to the GPU source and the host shuffle.
#include "random.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <random>

#include "../common/error_handlers.h"
#include "../common/macros.h"

#if CORVANE_CUDA_ENABLED
// cuRAND branch, defined in random.cu.
double* generate_random_numbers_device(size_t count);
#endif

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

    std::random_device seed_source("default");
    std::mutex seed_mutex;  // random_device is not safe to read from several threads at once

#pragma omp parallel
    {
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        uint32_t seed;
        {
            std::lock_guard<std::mutex> lock(seed_mutex);
            seed = static_cast<uint32_t>(seed_source());
        }
        std::mt19937 engine(static_cast<uint32_t>(seed + static_cast<uint32_t>(t)));

        // The same contiguous chunks as schedule(static).
        const size_t q = count / threads;
        const size_t r = count % threads;
        const size_t begin = t < r ? t * (q + 1) : t * q + r;
        const size_t len = t < r ? q + 1 : q;
        for (size_t i = begin; i < begin + len; ++i) {
            const uint32_t a = static_cast<uint32_t>(engine());
            const uint32_t b = static_cast<uint32_t>(engine());
            numbers[i] = uniform_from_two_words(a, b);
        }
    }
    return numbers;
}

double* generate_random_numbers(size_t count, bool use_gpu) {
    if (use_gpu) {
#if CORVANE_CUDA_ENABLED
        return generate_random_numbers_device(count);
#else
        throw_no_cuda();
#endif
    }
    return generate_random_numbers_host(count);
}

void exit_on_curand_error() {
    std::fprintf(stderr, "cuRAND error\n");
    std::fflush(stderr);
    std::exit(1);
}

void shuffle_vector_host(int* data, size_t size) {
    if (size < 2) return;
    std::random_device seed_source("default");
    std::mt19937 engine(static_cast<uint32_t>(seed_source()));
    std::shuffle(data, data + size, engine);
}
