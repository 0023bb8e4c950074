// Building blocks of the device algorithms.
//
// Each algorithm of a GPU store or request is written once, as a function
// template over a thrust execution policy, with named HOST_DEVICE functors and
// arrays the caller has allocated. The .cu units instantiate it with
// `thrust::device` (CUDA); the host-backend tests instantiate the same template
// with `thrust::cpp::par` and compare its results with the CPU forms. The
// pieces here are what differs between the two:
//
//  - DEVICE_STEP_CHECK(message) follows every device-wide step inside such a
//    template. Under nvcc it is CUDA_KERNEL_CHECK (the report keeps the file,
//    line and message of the step); in units built by the host compiler there
//    is no device to check and it expands to nothing.
//  - atomic_add_hd(address, value) is atomic on both sides: atomicAdd in device
//    code, the compiler's atomic builtins on the host.
//  - sort_values_by_keys_step(policy, keys, values, n) is the one sort step:
//    CUB's stable radix sort (radix_sort_values_by_keys) on the device, the
//    standard library's stable sort of (key, value) pairs under a host
//    policy. CUB cannot run on a host backend; everything around the sort is
//    shared code.
//
// The tests use an explicit host policy (never `thrust::device` redefined to a
// host system), so no thrust instantiation of the library's .cu units shares a
// symbol with a test's.
#ifndef CORVANE_COMMON_DEVICE_ALGORITHMS_H
#define CORVANE_COMMON_DEVICE_ALGORITHMS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "macros.h"

#if defined(__CUDACC__)
#include "error_handlers.h"
#include "memory.h"
#define DEVICE_STEP_CHECK(message) CUDA_KERNEL_CHECK(message)
#else
#include <algorithm>
#include <utility>
#include <vector>
#define DEVICE_STEP_CHECK(message) ((void)0)
#endif

/// *address += value as one atomic update; returns the value before. Integral
/// types of 4 or 8 bytes, and double.
template <typename T>
HOST_DEVICE inline T atomic_add_hd(T* address, T value) {
    static_assert(std::is_same<T, double>::value || (std::is_integral<T>::value && (sizeof(T) == 4 || sizeof(T) == 8)),
                  "atomic_add_hd: 4- or 8-byte integers, or double");
#if defined(__CUDA_ARCH__)
    if constexpr (std::is_same<T, double>::value) {
        return atomicAdd(address, value);
    } else if constexpr (sizeof(T) == 8) {
        // Two's complement: the unsigned sum has the bits of the signed one.
        return static_cast<T>(
            atomicAdd(reinterpret_cast<unsigned long long*>(address), static_cast<unsigned long long>(value)));
    } else {
        return static_cast<T>(atomicAdd(reinterpret_cast<unsigned int*>(address), static_cast<unsigned int>(value)));
    }
#else
    if constexpr (std::is_same<T, double>::value) {
        // No fetch-add on doubles: compare-and-swap on the value's bits.
        double expected;
        __atomic_load(address, &expected, __ATOMIC_RELAXED);
        double desired;
        do {
            desired = expected + value;
        } while (!__atomic_compare_exchange(address, &expected, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
        return expected;
    } else {
        return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
    }
#endif
}

/// Reorders values[0, n) to follow the ascending, stable order of keys[0, n);
/// the keys stay as they were. Key and value types: those radix_sort_values_by_keys
/// is instantiated for (memory.cu) when the step runs on the device.
template <typename Policy, typename K, typename V>
void sort_values_by_keys_step(Policy&& policy, const K* keys, V* values, size_t n) {
    (void)policy;
    if (n == 0) return;
#if defined(__CUDACC__)
    radix_sort_values_by_keys(keys, values, n);
#else
    // The standard library's stable sort of (key, value) pairs: the sequential
    // backend's own radix sort of primitive keys puts negative keys after
    // positive ones, and its merge sort binds a null policy reference (which
    // the undefined-behaviour sanitizer reports).
    std::vector<std::pair<K, V>> pairs(n);
    for (size_t i = 0; i < n; ++i) pairs[i] = {keys[i], values[i]};
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const std::pair<K, V>& a, const std::pair<K, V>& b) { return a.first < b.first; });
    for (size_t i = 0; i < n; ++i) values[i] = pairs[i].second;
#endif
}

#endif  // CORVANE_COMMON_DEVICE_ALGORITHMS_H
