// Uniform random-number buffers: numbers drawn in bulk before the choices that
// read them. The picker classes draw one number per pick and the TemporalGraph
// class two per edge query. The host source fills a malloc'ed buffer with
// numbers in [0, 1) from one MT19937 engine per OpenMP thread (each thread a
// contiguous static chunk, mt19937_stream.h); every number joins two 32-bit
// outputs into 53 random bits. The GPU source fills a device buffer with cuRAND
// uniform doubles in (0, 1] (device_random.cu). The caller owns the buffer and
// releases it with free_memory(&p, use_gpu).
//
// No walk request draws a buffer, on either side: a request draws one seed of
// the positional stream (random/positional_numbers.h) with draw_request_seed,
// and each walk computes the numbers it reads from their positions in it.
#ifndef CORVANE_RANDOM_NUMBER_BUFFERS_H
#define CORVANE_RANDOM_NUMBER_BUFFERS_H

#include <cstddef>

/// count host numbers in [0, 1), malloc'ed; null when count is 0. Throws std::bad_alloc
/// when the buffer cannot be allocated. Release with free_memory(&p, false).
double* generate_random_numbers_host(size_t count);

/// count numbers: on the device in (0, 1] when use_gpu, else generate_random_numbers_host.
/// Release with free_memory(&p, use_gpu).
double* generate_random_numbers(size_t count, bool use_gpu);

/// Writes "cuRAND error" to stderr and ends the process with exit status 1.
[[noreturn]] void exit_on_curand_error();

#endif  // CORVANE_RANDOM_NUMBER_BUFFERS_H
