// The seed source: the system's non-deterministic source, read under a lock, or
// the tests' fixed sequence.
#include "seed_source.h"

#include <cstdint>
#include <mutex>
#include <random>

namespace {

std::mutex seed_mutex;
bool seed_source_fixed = false;  // set_seed_source_for_tests
std::mt19937_64 fixed_seed_source;

/// Two fresh 32-bit values of the system's non-deterministic source, the first in the
/// high half (or the next value of the tests' fixed sequence). random_device is not
/// safe to read from several threads at once.
uint64_t read_seed_source() {
    std::lock_guard<std::mutex> lock(seed_mutex);
    if (seed_source_fixed) return fixed_seed_source();
    std::random_device seed_source("default");
    const uint64_t high = seed_source();
    return (high << 32) | static_cast<uint64_t>(static_cast<uint32_t>(seed_source()));
}

}  // namespace

uint32_t draw_thread_seed(int thread_num) {
    return static_cast<uint32_t>(read_seed_source() >> 32) + static_cast<uint32_t>(thread_num);
}

uint64_t draw_request_seed() { return read_seed_source(); }

void set_seed_source_for_tests(uint64_t seed) {
    std::lock_guard<std::mutex> lock(seed_mutex);
    seed_source_fixed = seed != 0;
    fixed_seed_source.seed(seed);
}
