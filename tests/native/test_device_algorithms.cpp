// The building blocks of the device algorithms on thrust's host backend: the
// one sort step (stable, keys left as they were, signed keys in order), the
// atomic add of both sides under concurrent updates, and the device-memory
// refusal that GPU operations ask before they change a store.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <thrust/execution_policy.h>

#include "common/device_algorithms.h"
#include "common/memory_budget.h"

namespace {

template <typename K, typename V>
void expect_stable_sort(const std::vector<K>& keys) {
    std::vector<V> values(keys.size());
    std::iota(values.begin(), values.end(), V(0));
    const std::vector<K> keys_before = keys;
    sort_values_by_keys_step(thrust::cpp::par, keys.data(), values.data(), keys.size());

    std::vector<V> expected(keys.size());
    std::iota(expected.begin(), expected.end(), V(0));
    std::stable_sort(expected.begin(), expected.end(),
                     [&](V a, V b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
    EXPECT_EQ(values, expected);
    EXPECT_EQ(keys, keys_before);
}

}  // namespace

TEST(DeviceSortStep, StableAscendingOrderOfSignedKeys) {
    expect_stable_sort<int, size_t>({});
    expect_stable_sort<int, size_t>({5});
    expect_stable_sort<int, size_t>({3, -1, 3, 0, -1, 2147483647, -2147483647 - 1, 0, 3});
    std::mt19937_64 rng(7);
    std::vector<int64_t> keys(10000);
    for (auto& k : keys) k = static_cast<int64_t>(rng() % 50) - 25;  // many equal keys
    expect_stable_sort<int64_t, int>(keys);
}

TEST(DeviceAtomicAdd, ConcurrentUpdatesAreNotLost) {
    constexpr int kAdds = 20000;
    int32_t i32 = 0;
    int64_t i64 = int64_t(1) << 40;
    uint64_t u64 = 0;
    double d = 0.0;
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < kAdds; ++i) {
        atomic_add_hd(&i32, 1);
        atomic_add_hd(&i64, int64_t(-1));
        atomic_add_hd(&u64, uint64_t(3));
        atomic_add_hd(&d, 0.5);
    }
    EXPECT_EQ(i32, kAdds);
    EXPECT_EQ(i64, (int64_t(1) << 40) - kAdds);
    EXPECT_EQ(u64, 3u * kAdds);
    EXPECT_EQ(d, 0.5 * kAdds);  // halves add exactly
    int64_t x = 5;
    EXPECT_EQ(atomic_add_hd(&x, int64_t(2)), 5);  // returns the value before
    EXPECT_EQ(x, 7);
}

TEST(DeviceMemoryCheck, RefusesOnlyWhatExceedsTheFreeMemory) {
    EXPECT_NO_THROW(memory_budget::require_within_device_memory(0, 0, "batch", "edges"));
    EXPECT_NO_THROW(memory_budget::require_within_device_memory(100, 100, "batch", "edges"));
    try {
        memory_budget::require_within_device_memory(UINT64_MAX, 1u << 20, "a batch of 3 edges", "the merged edges");
        FAIL() << "no refusal";
    } catch (const MemoryBudgetExceeded& e) {
        EXPECT_EQ(std::string(e.what()),
                  "a batch of 3 edges needs 16 EiB or more of device memory for the merged edges, "
                  "more than the 1.0 MiB free on the device");
    }
}
