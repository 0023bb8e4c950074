// The device algorithms of the edge store (edge_data_device.h) on thrust's
// host backend, compared with the CPU forms on the same edges: the node
// flags and the timestamp groups exactly, the graph-wide weights within
// 1e-12 absolute. The GPU forms themselves (edge_data.cu) need a device; what
// they refuse before touching one is checked here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <thrust/execution_policy.h>

#include "batch_test_helpers.h"
#include "common/error_handlers.h"
#include "stores/edge_data/edge_data.h"
#include "stores/edge_data/edge_data_device.h"
#include "test_support.h"

using test_support::to_vector;

namespace {

using Edges = batch_test::Batch;

/// A host store holding only the edge arrays (nothing derived yet).
void fill(EdgeDataStore& store, const Edges& e) {
    edge_data::add_edges(&store, e.sources.data(), e.targets.data(), e.timestamps.data(), e.timestamps.size());
}

/// n edges in time order: ids below max_id + 1, timestamps from `first` in steps of 0 to max_step.
Edges random_sorted_edges(std::mt19937_64& rng, size_t n, int max_id, int64_t first, int64_t max_step) {
    int64_t t = first;
    return batch_test::random_edges(rng, n, static_cast<uint64_t>(max_id) + 1, [&](size_t) {
        const int64_t now = t;
        t += static_cast<int64_t>(rng() % static_cast<uint64_t>(max_step + 1));
        return now;
    });
}

struct Derived {
    std::vector<int> flags;
    std::vector<size_t> offsets;
    std::vector<int64_t> unique;
};

Derived derived(const EdgeDataStore& s) {
    return Derived{to_vector(s.active_node_ids, s.active_node_ids_size),
                   to_vector(s.timestamp_group_offsets, s.timestamp_group_offsets_size),
                   to_vector(s.unique_timestamps, s.unique_timestamps_size)};
}

void expect_same_derived(const EdgeDataStore& device_form, const EdgeDataStore& cpu_form) {
    const Derived a = derived(device_form), b = derived(cpu_form);
    EXPECT_EQ(a.flags, b.flags) << "node flags";
    EXPECT_EQ(a.offsets, b.offsets) << "group offsets";
    EXPECT_EQ(a.unique, b.unique) << "unique timestamps";
}

struct FixtureCase {
    const char* name;
    Edges edges;
    Derived expected;
};

}  // namespace

// The groups and flags of the fixtures, and of random stores, as the CPU forms build them.
TEST(DeviceEdgeStore, GroupsAndFlagsEqualTheCpuForms) {
    const std::vector<FixtureCase> cases = {
        {"groups 5 5 7 9 9 9",
         {{0, 1, 2, 0, 1, 2}, {1, 2, 0, 2, 0, 1}, {5, 5, 7, 9, 9, 9}},
         {{1, 1, 1}, {0, 2, 3, 6}, {5, 7, 9}}},
        {"one edge", {{2}, {0}, {4}}, {{1, 0, 1}, {0, 1}, {4}}},
        {"gaps in the ids", {{0, 3}, {3, 7}, {1, 2}}, {{1, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}, {1, 2}}},
        {"self-loop", {{4}, {4}, {3}}, {{0, 0, 0, 0, 1}, {0, 1}, {3}}},
        {"negative timestamps", {{1, 0}, {0, 1}, {-9, -9}}, {{1, 1}, {0, 2}, {-9}}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeDataStore device_form(false), cpu_form(false);
        fill(device_form, c.edges);
        fill(cpu_form, c.edges);
        edge_data::device::update_timestamp_groups(thrust::cpp::par, &device_form);
        edge_data::update_timestamp_groups_std(&cpu_form);
        expect_same_derived(device_form, cpu_form);
        const Derived got = derived(device_form);
        EXPECT_EQ(got.flags, c.expected.flags);
        EXPECT_EQ(got.offsets, c.expected.offsets);
        EXPECT_EQ(got.unique, c.expected.unique);
        // A second rebuild gives the same arrays.
        edge_data::device::update_timestamp_groups(thrust::cpp::par, &device_form);
        expect_same_derived(device_form, cpu_form);
    }

    const unsigned seed = 1107u;
    std::cout << "seed " << seed << "\n";
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 20; ++round) {
        const size_t n = 1 + rng() % 3000;
        const Edges e = random_sorted_edges(rng, n, 1 + static_cast<int>(rng() % 500), -1000, round % 4);
        EdgeDataStore device_form(false), cpu_form(false);
        fill(device_form, e);
        fill(cpu_form, e);
        edge_data::device::populate_active_nodes(thrust::cpp::par, &device_form);
        edge_data::populate_active_nodes_std(&cpu_form);
        EXPECT_EQ(to_vector(device_form.active_node_ids, device_form.active_node_ids_size),
                  to_vector(cpu_form.active_node_ids, cpu_form.active_node_ids_size));
        edge_data::device::update_timestamp_groups(thrust::cpp::par, &device_form);
        edge_data::update_timestamp_groups_std(&cpu_form);
        expect_same_derived(device_form, cpu_form);
    }
}

// Without edges the groups and the node flags are released, as on the CPU; a store with
// a negative id is refused before any of its arrays changes.
TEST(DeviceEdgeStore, NoEdgesReleaseAndNegativeIdsAreRefused) {
    EdgeDataStore store(false);
    fill(store, Edges{{0, 2}, {1, 3}, {4, 6}});
    edge_data::device::update_timestamp_groups(thrust::cpp::par, &store);
    ASSERT_EQ(edge_data::active_node_count(&store), 4u);
    edge_data::set_size(&store, 0);  // the window dropped every edge
    edge_data::device::update_timestamp_groups(thrust::cpp::par, &store);
    EXPECT_EQ(store.timestamp_group_offsets, nullptr);
    EXPECT_EQ(store.unique_timestamps_size, 0u);
    EXPECT_EQ(store.active_node_ids_size, 0u);
    EXPECT_EQ(edge_data::active_node_count(&store), 0u);
    fill(store, Edges{{5}, {1}, {8}});
    edge_data::device::populate_active_nodes(thrust::cpp::par, &store);
    EXPECT_EQ(edge_data::active_node_count(&store), 2u);
    edge_data::set_size(&store, 0);
    edge_data::device::populate_active_nodes(thrust::cpp::par, &store);
    EXPECT_EQ(store.active_node_ids, nullptr);

    EdgeDataStore bad(false);
    fill(bad, Edges{{0, 2}, {1, 3}, {4, 6}});
    edge_data::device::update_timestamp_groups(thrust::cpp::par, &bad);
    const Derived before = derived(bad);
    bad.targets[1] = -3;
    for (int form = 0; form < 2; ++form) {
        try {
            if (form == 0) edge_data::device::update_timestamp_groups(thrust::cpp::par, &bad);
            if (form == 1) edge_data::device::populate_active_nodes(thrust::cpp::par, &bad);
            ADD_FAILURE() << "a negative id was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Node ids must be non-negative");
        }
        const Derived after = derived(bad);
        EXPECT_EQ(after.flags, before.flags);
        EXPECT_EQ(after.offsets, before.offsets);
        EXPECT_EQ(after.unique, before.unique);
    }
}

// The node count of the largest ids is formed in 64 bits on the device path too.
TEST(DeviceEdgeStore, NodeCountOfTheLargestIdIsFormedIn64Bits) {
    EXPECT_EQ(edge_data::detail::node_id_count(INT_MAX), size_t{1} << 31);
    const edge_data::device::IdRange r =
        edge_data::device::MergeIdRanges{}(edge_data::device::IdAsRange{}(INT_MAX), edge_data::device::IdAsRange{}(0));
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.hi, INT_MAX);
}

namespace {

/// Largest absolute difference of two weight arrays of one length.
double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isinf(a[i]) || std::isinf(b[i]) || std::isnan(a[i]) || std::isnan(b[i])) return INFINITY;
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
    return worst;
}

struct WeightCase {
    const char* name;
    int64_t first;
    int64_t max_step;
    double timescale_bound;
};

}  // namespace

// Graph-wide weights in the CPU layout (relative log running sums), within 1e-12 of
// the CPU form, finite everywhere: raw time units, scaled bounds, bounds whose
// exponents pass the range of exp(), and timelines spanning most of int64.
TEST(DeviceEdgeStore, WeightsEqualTheCpuFormWithin1e12) {
    const std::vector<WeightCase> cases = {
        {"raw units, small steps", 0, 3, -1.0},
        {"raw units, zero bound", -500, 40, 0.0},
        {"bound 2", 100, 10, 2.0},
        {"bound 50", 0, 1000, 50.0},
        {"bound beyond exp range", 0, 7, 5000.0},
        {"span of most of int64", INT64_MIN / 2, INT64_MAX / 4096, -1.0},
        {"wide span, bound 30", INT64_MIN / 2, INT64_MAX / 4096, 30.0},
    };
    const unsigned seed = 1108u;
    std::cout << "seed " << seed << "\n";
    std::mt19937_64 rng(seed);
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{4000}}) {
            const Edges e = random_sorted_edges(rng, n, 20, c.first, c.max_step);
            EdgeDataStore device_form(false), cpu_form(false);
            fill(device_form, e);
            fill(cpu_form, e);
            edge_data::update_timestamp_groups_std(&device_form);
            edge_data::update_timestamp_groups_std(&cpu_form);
            edge_data::device::update_temporal_weights(thrust::cpp::par, &device_form, c.timescale_bound);
            edge_data::update_temporal_weights_std(&cpu_form, c.timescale_bound);
            const size_t groups = cpu_form.unique_timestamps_size;
            ASSERT_EQ(device_form.forward_cumulative_weights_exponential_size, groups);
            ASSERT_EQ(device_form.backward_cumulative_weights_exponential_size, groups);
            const auto forward = to_vector(device_form.forward_cumulative_weights_exponential, groups);
            const auto backward = to_vector(device_form.backward_cumulative_weights_exponential, groups);
            EXPECT_LE(max_difference(forward, to_vector(cpu_form.forward_cumulative_weights_exponential, groups)),
                      1e-12);
            EXPECT_LE(max_difference(backward, to_vector(cpu_form.backward_cumulative_weights_exponential, groups)),
                      1e-12);
            // Each entry is the log of a sum of at most G weights, each at most the group's own.
            for (size_t g = 0; g < groups; ++g) {
                EXPECT_GE(forward[g], 0.0);
                EXPECT_LE(forward[g], std::log(static_cast<double>(groups)) + 1e-12);
                EXPECT_GE(backward[g], 0.0);
                EXPECT_LE(backward[g], std::log(static_cast<double>(groups)) + 1e-12);
            }
            EXPECT_EQ(forward.back(), 0.0);    // the last group alone
            EXPECT_EQ(backward.front(), 0.0);  // the first group alone
        }
    }
}

// Without edges the weights are released; groups that do not describe the edges are refused.
TEST(DeviceEdgeStore, WeightsWithoutEdgesOrWithStaleGroups) {
    EdgeDataStore store(false);
    fill(store, Edges{{0, 1}, {1, 0}, {1, 2}});
    edge_data::update_timestamp_groups_std(&store);
    edge_data::device::update_temporal_weights(thrust::cpp::par, &store, -1.0);
    ASSERT_EQ(store.forward_cumulative_weights_exponential_size, 2u);

    fill(store, Edges{{2}, {0}, {3}});  // the groups still describe two edges
    try {
        edge_data::device::update_temporal_weights(thrust::cpp::par, &store, -1.0);
        ADD_FAILURE() << "stale groups were accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "edge_data::update_temporal_weights_cuda: the timestamp groups do not describe the stored edges");
    }
    EXPECT_EQ(store.forward_cumulative_weights_exponential_size, 2u);

    edge_data::set_size(&store, 0);
    edge_data::device::update_temporal_weights(thrust::cpp::par, &store, -1.0);
    EXPECT_EQ(store.forward_cumulative_weights_exponential, nullptr);
    EXPECT_EQ(store.backward_cumulative_weights_exponential_size, 0u);
}

#if CORVANE_CUDA_ENABLED

// The GPU forms refuse a host store before any device work.
TEST(DeviceEdgeStore, GpuFormsRefuseAHostStore) {
    EdgeDataStore store(false);
    fill(store, Edges{{0}, {1}, {2}});
    try {
        edge_data::update_timestamp_groups_cuda(&store);
        ADD_FAILURE() << "a host store was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "edge_data::update_timestamp_groups_cuda: the store lives in host memory; use the CPU form");
    }
    EXPECT_THROW(edge_data::populate_active_nodes_cuda(&store), std::invalid_argument);
    EXPECT_THROW(edge_data::update_temporal_weights_cuda(&store, -1.0), std::invalid_argument);
}

// The GPU forms on a device store equal the CPU forms on the same edges.
TEST(DeviceEdgeStore, GpuFormsOnADeviceEqualTheCpuForms) {
    if (!test_support::has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    std::mt19937_64 rng(1109u);
    const Edges e = random_sorted_edges(rng, 5000, 300, -50, 5);
    EdgeDataStore gpu(true), cpu(false);
    fill(cpu, e);
    int* d_sources = nullptr;
    int* d_targets = nullptr;
    int64_t* d_timestamps = nullptr;
    const size_t n = e.timestamps.size();
    ASSERT_EQ(cudaMalloc(&d_sources, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_targets, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_timestamps, n * sizeof(int64_t)), cudaSuccess);
    cudaMemcpy(d_sources, e.sources.data(), n * sizeof(int), cudaMemcpyHostToDevice);
    cudaMemcpy(d_targets, e.targets.data(), n * sizeof(int), cudaMemcpyHostToDevice);
    cudaMemcpy(d_timestamps, e.timestamps.data(), n * sizeof(int64_t), cudaMemcpyHostToDevice);
    edge_data::add_edges(&gpu, d_sources, d_targets, d_timestamps, n);
    cudaFree(d_sources);
    cudaFree(d_targets);
    cudaFree(d_timestamps);

    edge_data::update_timestamp_groups_cuda(&gpu);
    edge_data::update_timestamp_groups_std(&cpu);
    edge_data::update_temporal_weights_cuda(&gpu, 3.0);
    edge_data::update_temporal_weights_std(&cpu, 3.0);
    const auto back = [](const auto* d, size_t count) {
        std::vector<std::remove_const_t<std::remove_pointer_t<decltype(d)>>> h(count);
        if (count) cudaMemcpy(h.data(), d, count * sizeof(h[0]), cudaMemcpyDeviceToHost);
        return h;
    };
    EXPECT_EQ(back(gpu.active_node_ids, gpu.active_node_ids_size),
              to_vector(cpu.active_node_ids, cpu.active_node_ids_size));
    EXPECT_EQ(back(gpu.timestamp_group_offsets, gpu.timestamp_group_offsets_size),
              to_vector(cpu.timestamp_group_offsets, cpu.timestamp_group_offsets_size));
    EXPECT_EQ(back(gpu.unique_timestamps, gpu.unique_timestamps_size),
              to_vector(cpu.unique_timestamps, cpu.unique_timestamps_size));
    const size_t groups = cpu.unique_timestamps_size;
    EXPECT_LE(max_difference(back(gpu.forward_cumulative_weights_exponential, groups),
                             to_vector(cpu.forward_cumulative_weights_exponential, groups)),
              1e-12);
    EXPECT_LE(max_difference(back(gpu.backward_cumulative_weights_exponential, groups),
                             to_vector(cpu.backward_cumulative_weights_exponential, groups)),
              1e-12);
}

#endif
