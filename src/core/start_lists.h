// Start-node lists for walks from all nodes: each active node id repeated a
// fixed number of times in a row, then shuffled (on the host:
// random/shuffles.h, shuffled_repeats_host).
#ifndef CORVANE_CORE_START_LISTS_H
#define CORVANE_CORE_START_LISTS_H

#include "../data/structs.h"

/// arr.size * times elements on the side use_gpu (arr must live on that side):
/// element i of arr occupies positions [i * times, (i + 1) * times), in the
/// order of arr. Throws std::invalid_argument for a negative `times`.
DataBlock<int> repeat_elements(const DataBlock<int>& arr, int times, bool use_gpu);

#if CORVANE_CUDA_ENABLED
/// Shuffles the device array data[0, size) in place with thrust's shuffle and default
/// engine seeded with the current time in whole seconds (start_lists.cu). Takes a
/// device scratch array of size ints for the time of the shuffle.
void shuffle_vector_device(int* data, size_t size);
#endif

#endif  // CORVANE_CORE_START_LISTS_H
