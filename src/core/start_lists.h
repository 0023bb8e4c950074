// Start-node lists for walks from all nodes: each active node id repeated a
// fixed number of times in a row (the shuffle that follows: random/shuffles.h).
#ifndef CORVANE_CORE_START_LISTS_H
#define CORVANE_CORE_START_LISTS_H

#include "../data/structs.h"

/// arr.size * times elements on the side use_gpu (arr must live on that side):
/// element i of arr occupies positions [i * times, (i + 1) * times), in the
/// order of arr. Throws std::invalid_argument for a negative `times`.
DataBlock<int> repeat_elements(const DataBlock<int>& arr, int times, bool use_gpu);

#endif  // CORVANE_CORE_START_LISTS_H
