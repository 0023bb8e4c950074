// Fresh seeds from the system's non-deterministic source, and the tests' hook
// that replaces the source by a fixed sequence.
#ifndef CORVANE_RANDOM_SEED_SOURCE_H
#define CORVANE_RANDOM_SEED_SOURCE_H

#include <cstdint>

/// A seed for one thread's engine: a value of the system's non-deterministic source
/// (token "default"; reads are serialised) plus the thread number.
uint32_t draw_thread_seed(int thread_num);

/// A fresh 64-bit seed from the system's non-deterministic source (reads are serialised).
uint64_t draw_request_seed();

/// Test hook: with a non-zero `seed` the two functions above read a fixed sequence
/// (MT19937-64 seeded with `seed`) instead of the system's source, so that tests of
/// the queries and picks that draw their own numbers are repeatable; 0 restores the
/// system's source.
void set_seed_source_for_tests(uint64_t seed);

#endif  // CORVANE_RANDOM_SEED_SOURCE_H
