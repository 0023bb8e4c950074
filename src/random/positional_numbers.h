// Random numbers addressed by their position in a stream.
//
// Number p of the stream with seed s is output p of the SplitMix64 generator
// started at s: its state after p + 1 steps is s + (p + 1) * gamma, and the
// output is that state through the SplitMix64 finaliser. Any number can thus be
// computed by itself, in any order, on any thread: a walk computes only the
// numbers it reads, and a request gives the same walks whatever the number of
// threads or the order in which its walks run. A number is the top 53 bits of an
// output scaled into [0, 1).
#ifndef CORVANE_RANDOM_POSITIONAL_NUMBERS_H
#define CORVANE_RANDOM_POSITIONAL_NUMBERS_H

#include <cstddef>
#include <cstdint>

#include "../common/macros.h"

/// Increment of the SplitMix64 state (2^64 divided by the golden ratio, odd).
inline constexpr uint64_t kSplitMixGamma = 0x9e3779b97f4a7c15ULL;

/// The SplitMix64 output function of one state.
HOST_DEVICE inline uint64_t splitmix64_finalise(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/// Number `position` of the stream with seed `seed`, in [0, 1).
HOST_DEVICE inline double positional_uniform(uint64_t seed, uint64_t position) {
    const uint64_t bits = splitmix64_finalise(seed + (position + 1) * kSplitMixGamma);
    return static_cast<double>(bits >> 11) * 0x1p-53;
}

/// One walk's block of numbers in a positional stream: element k is number first + k.
struct PositionalBlock {
    uint64_t seed;
    uint64_t first;

    HOST_DEVICE double operator[](size_t k) const { return positional_uniform(seed, first + k); }
};

#endif  // CORVANE_RANDOM_POSITIONAL_NUMBERS_H
