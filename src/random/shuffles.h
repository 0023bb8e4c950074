// Shuffles of int lists: the plain shuffle of a host array, and the shuffled
// start list of an all-nodes walk request (shuffled_repeats_host; the device
// shuffle of a start list is in core/start_lists.h).
#ifndef CORVANE_RANDOM_SHUFFLES_H
#define CORVANE_RANDOM_SHUFFLES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../common/macros.h"

/// Shuffles data[0, size) in place (std::shuffle, MT19937 seeded from std::random_device).
void shuffle_vector_host(int* data, size_t size);

/// Shuffles a whole vector in place; same as shuffle_vector_host(v.data(), v.size()).
inline void shuffle_vector_host(std::vector<int>& values) { shuffle_vector_host(values.data(), values.size()); }

/// The start list of an all-nodes request, shuffled: out[0, count * times) receives
/// values[0] `times` times, values[1] `times` times, ..., values[count - 1] `times`
/// times, in a uniformly random order drawn from `seed`. The order depends on the
/// seed and the sizes only, not on the team. Runs in parallel from a few tens of
/// thousands of entries on; uses no memory beyond out but a count per (thread, bucket).
void shuffled_repeats_host(const int* values, size_t count, size_t times, uint64_t seed, size_t* out);

#endif  // CORVANE_RANDOM_SHUFFLES_H
