// The device algorithms of the graph store (temporal_graph_device.h) on
// thrust's host backend, compared with the CPU forms: the batch ingestion on
// random graphs (several batches, windows on and off, directed and
// undirected, weights on and off) and on the ingestion fixtures, the merge
// and the window on their own, and the four timestamp counts. Edge order,
// timestamp groups, node flags and every index array must be identical, the
// weights within 1e-12 absolute. Also the host checks of a device batch
// (refusals, the edges the window keeps, the device-memory estimate) and the
// strong guarantee of a batch that fails part-way. The GPU forms on a device skip
// without one.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <thrust/execution_policy.h>

#include "batch_test_helpers.h"
#include "common/memory_budget.h"
#include "store_snapshot.h"
#include "stores/edge_data/edge_data_detail.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "stores/temporal_graph/temporal_graph_device.h"
#include "stores/temporal_graph/temporal_graph_device_batch.h"
#include "test_support.h"

using batch_test::add;
using batch_test::Batch;
using batch_test::batch_at;
using batch_test::random_edges;
using batch_test::stored_sources;
using batch_test::stored_timestamps;
using test_support::to_vector;

namespace {

/// The device ingestion on the host backend: the host checks of the GPU form, then its
/// algorithm (the GPU form adds the device copy of the batch and the memory check).
void add_device_form(TemporalGraphStore& g, const Batch& b) {
    const size_t n = b.timestamps.size();
    if (n == 0) return;
    temporal_graph::detail::check_device_batch(&g, b.sources.data(), b.targets.data(), b.timestamps.data(), n);
    temporal_graph::device::ingest_batch(thrust::cpp::par, &g, b.sources.data(), b.targets.data(), b.timestamps.data(),
                                         n);
}

TemporalGraphStore make_graph(bool directed, int64_t capacity, bool weights, double bound = -1.0) {
    return TemporalGraphStore(directed, false, capacity, weights, bound);
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return INFINITY;
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return INFINITY;
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
    return worst;
}

/// Every array of both stores identical, the weights within 1e-12.
void expect_same_graph(const TemporalGraphStore& device_form, const TemporalGraphStore& cpu_form) {
    StoreSnapshot a = take_snapshot(device_form);
    StoreSnapshot b = take_snapshot(cpu_form);
    std::vector<double>* weights[][2] = {{&a.forward_weights, &b.forward_weights},
                                         {&a.backward_weights, &b.backward_weights},
                                         {&a.out_forward_weights, &b.out_forward_weights},
                                         {&a.out_backward_weights, &b.out_backward_weights},
                                         {&a.in_backward_weights, &b.in_backward_weights}};
    for (auto& pair : weights) {
        EXPECT_LE(max_difference(*pair[0], *pair[1]), 1e-12);
        pair[0]->clear();
        pair[1]->clear();
    }
    expect_same_store(a, b);
    expect_same_group_timestamps(device_form, cpu_form);
}

/// The four counts of the device algorithms against the CPU forms.
void expect_same_counts(const TemporalGraphStore& g, const std::vector<int64_t>& times, int node_limit) {
    const auto policy = thrust::cpp::par;
    for (int64_t t : times) {
        EXPECT_EQ(temporal_graph::device::count_timestamps_less_than(policy, &g, t),
                  temporal_graph::count_timestamps_less_than_std(&g, t))
            << t;
        EXPECT_EQ(temporal_graph::device::count_timestamps_greater_than(policy, &g, t),
                  temporal_graph::count_timestamps_greater_than_std(&g, t))
            << t;
        for (int node = -1; node <= node_limit; ++node) {
            EXPECT_EQ(temporal_graph::device::count_node_timestamps_less_than(policy, &g, node, t),
                      temporal_graph::count_node_timestamps_less_than_std(&g, node, t))
                << "node " << node << " time " << t;
            EXPECT_EQ(temporal_graph::device::count_node_timestamps_greater_than(policy, &g, node, t),
                      temporal_graph::count_node_timestamps_greater_than_std(&g, node, t))
                << "node " << node << " time " << t;
        }
    }
}

struct GraphCase {
    bool directed;
    int64_t capacity;
    bool weights;
    double bound;
};

std::string name_of(const GraphCase& c) {
    return std::string(c.directed ? "directed" : "undirected") + ", capacity " + std::to_string(c.capacity) +
           (c.weights ? ", weights, bound " + std::to_string(c.bound) : ", no weights");
}

}  // namespace

// Random batches: repeated edges, shared timestamps, batches reaching back in time.
TEST(DeviceTemporalGraph, RandomGraphsEqualTheCpuIngestion) {
    const std::vector<GraphCase> cases = {
        {false, 0, true, -1.0}, {true, 0, true, 2.0},   {false, 40, true, 5.0},
        {true, 40, true, -1.0}, {true, 0, false, -1.0}, {false, 15, false, -1.0},
    };
    const unsigned seed = 1107u;
    std::cout << "seed " << seed << "\n";
    std::mt19937_64 rng(seed);
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(name_of(c));
        TemporalGraphStore device_form = make_graph(c.directed, c.capacity, c.weights, c.bound);
        TemporalGraphStore cpu_form = make_graph(c.directed, c.capacity, c.weights, c.bound);
        int64_t now = -30;
        for (int round = 0; round < 6; ++round) {
            const size_t n = 1 + rng() % 1500;
            const int ids = 5 + static_cast<int>(rng() % 120);
            const Batch b = random_edges(rng, n, static_cast<uint64_t>(ids), [&](size_t) {
                return now - 20 + static_cast<int64_t>(rng() % 60);  // also before stored edges
            });
            now += 25;
            add_device_form(device_form, b);
            add(cpu_form, b);
            SCOPED_TRACE("batch " + std::to_string(round));
            expect_same_graph(device_form, cpu_form);
            expect_same_counts(device_form, {INT64_MIN, now - 50, now - 10, now, now + 40, INT64_MAX}, ids + 1);
        }
    }
}

// The ingestion fixtures: order of equal timestamps, older batches, the window.
TEST(DeviceTemporalGraph, IngestionFixturesEqualTheCpuIngestion) {
    struct Case {
        const char* name;
        int64_t capacity;
        std::vector<Batch> batches;
        std::vector<int64_t> kept;
    };
    Batch first_stable{{0, 1, 2, 3, 4, 5}, {6, 6, 6, 6, 6, 6}, {5, 3, 5, 1, 3, 5}};
    const std::vector<Case> cases = {
        {"equal timestamps keep their batch order", 0, {first_stable}, {1, 3, 3, 5, 5, 5}},
        {"older batch in front, stored edges first on ties",
         0,
         {{{1, 2, 3}, {0, 0, 0}, {10, 20, 30}}, {{4, 5, 6, 7, 8}, {0, 0, 0, 0, 0}, {20, 2, 30, 1, 20}}},
         {1, 2, 10, 20, 20, 20, 30, 30}},
        {"window slides with a new batch",
         10,
         {batch_at({11, 12, 13, 14, 15, 16, 17, 18, 19, 20}), batch_at({25})},
         {16, 17, 18, 19, 20, 25}},
        {"new batch passes every old edge",
         10,
         {batch_at({11, 15, 20}), batch_at({100, 95, 91, 90, 89})},
         {91, 95, 100}},
        {"all negative, measured from zero", 10, {batch_at({-30, -12, -10, -5, -9})}, {-9, -5}},
        {"window drops every edge", 10, {batch_at({-20, -15, -11})}, {}},
        {"capacity zero keeps all", 0, {batch_at({1, 2, 3}), batch_at({1000})}, {1, 2, 3, 1000}},
        {"widest capacity at the largest time",
         INT64_MAX,
         {batch_at({-1, 0, 1}), batch_at({INT64_MAX})},
         {1, INT64_MAX}},
        {"capacity one at the largest time",
         1,
         {batch_at({INT64_MAX - 2, INT64_MAX - 1}), batch_at({INT64_MAX, INT64_MAX - 1})},
         {INT64_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool directed : {false, true}) {
            TemporalGraphStore device_form = make_graph(directed, c.capacity, true);
            TemporalGraphStore cpu_form = make_graph(directed, c.capacity, true);
            for (const Batch& b : c.batches) {
                add_device_form(device_form, b);
                add(cpu_form, b);
            }
            EXPECT_EQ(stored_timestamps(device_form), c.kept);
            expect_same_graph(device_form, cpu_form);
            expect_same_counts(device_form, {-100, 0, 5, 20, 30, 1000}, 12);
        }
    }
    // The window "drops every edge" case keeps no node active: the flags go with the edges.
    TemporalGraphStore g = make_graph(true, 10, true);
    add_device_form(g, batch_at({-20, -15, -11}));
    EXPECT_EQ(temporal_graph::get_total_edges(&g), 0u);
    EXPECT_EQ(g.edge_data->active_node_ids_size, 0u);
    EXPECT_EQ(temporal_graph::get_total_nodes(&g), 0u);
    add_device_form(g, batch_at({-3, -1}));
    EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{-3, -1}));
    EXPECT_EQ(stored_sources(g), (std::vector<int>{0, 1}));
}

// The merge and the window on their own, on the same states as the CPU forms; the
// window's kept edges overlap the dropped positions when more stay than go.
TEST(DeviceTemporalGraph, SortAndMergeAndWindowOnTheirOwn) {
    TemporalGraphStore device_form = make_graph(false, 0, false);
    TemporalGraphStore cpu_form = make_graph(false, 0, false);
    const Batch stored = batch_at({1, 4, 6, 6, 9});
    add(device_form, stored);
    add(cpu_form, stored);
    EXPECT_THROW(temporal_graph::device::sort_and_merge_edges(thrust::cpp::par, &device_form, 6),
                 std::invalid_argument);
    temporal_graph::device::sort_and_merge_edges(thrust::cpp::par, &device_form, 5);  // nothing new
    const Batch tail{{9, 8, 7, 6}, {1, 2, 3, 4}, {6, 0, 6, 12}};
    for (TemporalGraphStore* g : {&device_form, &cpu_form}) {
        edge_data::add_edges(g->edge_data, tail.sources.data(), tail.targets.data(), tail.timestamps.data(), 4);
    }
    temporal_graph::device::sort_and_merge_edges(thrust::cpp::par, &device_form, 5);
    temporal_graph::sort_and_merge_edges_std(&cpu_form, 5);
    EXPECT_EQ(stored_timestamps(device_form), (std::vector<int64_t>{0, 1, 4, 6, 6, 6, 6, 9, 12}));
    EXPECT_EQ(stored_sources(device_form), stored_sources(cpu_form));
    EXPECT_EQ(to_vector(device_form.edge_data->targets, 9), to_vector(cpu_form.edge_data->targets, 9));

    for (const auto& [capacity, latest] : std::vector<std::pair<int64_t, int64_t>>{
             {0, 100}, {INT64_MIN, 100}, {INT64_MAX, 0}, {INT64_MAX, INT64_MAX}, {20, 12}, {5, 9}, {3, 11}, {1, 30}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + ", latest " + std::to_string(latest));
        for (TemporalGraphStore* g : {&device_form, &cpu_form}) {
            g->max_time_capacity = capacity;
            g->latest_timestamp = latest;
        }
        temporal_graph::device::delete_old_edges(thrust::cpp::par, &device_form);
        temporal_graph::delete_old_edges_std(&cpu_form);
        EXPECT_EQ(stored_timestamps(device_form), stored_timestamps(cpu_form));
        EXPECT_EQ(stored_sources(device_form), stored_sources(cpu_form));
    }
    EXPECT_EQ(temporal_graph::get_total_edges(&device_form), 0u);  // the last window passed every edge
}

// A batch is checked as on the CPU before anything reaches the device: every refusal
// leaves the graph, its latest timestamp included, as it was.
TEST(DeviceTemporalGraph, BadBatchesAreRefusedBeforeAnythingChanges) {
    TemporalGraphStore g = make_graph(true, 0, true);
    add_device_form(g, batch_at({1, 2, 3}));
    const StoreSnapshot before = take_snapshot(g);
    const int id[] = {1};
    const int negative[] = {-1};
    const int smallest[] = {INT_MIN};
    const int64_t late[] = {100};
    const size_t limit = static_cast<size_t>(INT_MAX);
    const struct {
        const char* name;
        const int* sources;
        const int* targets;
        size_t n;
        const char* message;  // null: any std::invalid_argument
    } cases[] = {
        {"negative target", id, negative, 1, "Node ids must be non-negative"},
        {"smallest int source", smallest, id, 1, "Node ids must be non-negative"},
        {"null array", nullptr, id, 1, "Edge arrays must not be null"},
        {"beyond the edge limit", id, id, limit - 2, nullptr},
        {"beyond the limit by itself", id, id, limit + 1, nullptr},
        {"all bits set", id, id, static_cast<size_t>(-1), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts alone refuse the oversized batches: their arrays are never read.
        try {
            temporal_graph::detail::check_device_batch(&g, c.sources, c.targets, late, c.n);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            if (c.message) EXPECT_STREQ(e.what(), c.message);
        }
        expect_same_store(take_snapshot(g), before);
    }
}

// The host checks of a device batch apply the ingestion's window rule: on an empty
// graph the batch edges they count as kept, and the largest id among them, are those
// that both ingestions store, at the ends of the int64 range too.
TEST(DeviceTemporalGraph, BatchChecksKeepWhatTheIngestionKeeps) {
    const struct {
        const char* name;
        int64_t capacity;
        std::vector<int64_t> timestamps;
        size_t kept;
        int64_t latest;
    } cases[] = {
        {"no window", 0, {INT64_MIN, -1, 7}, 3, 7},
        {"most negative capacity", INT64_MIN, {INT64_MIN, INT64_MAX}, 2, INT64_MAX},
        {"window measured from zero", 10, {-30, -12, -10, -5, -9}, 2, 0},
        {"widest capacity from zero", INT64_MAX, {INT64_MIN + 2, INT64_MIN, -1, INT64_MIN + 1}, 2, 0},
        {"widest capacity at the largest time", INT64_MAX, {-1, 0, 1, INT64_MAX}, 2, INT64_MAX},
        {"capacity one at the largest time", 1, {INT64_MAX - 2, INT64_MAX, INT64_MAX - 1, INT64_MAX}, 2, INT64_MAX},
        {"window takes every edge", 10, {-20, -15, -11}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Batch b = batch_at(c.timestamps);
        TemporalGraphStore device_form = make_graph(true, c.capacity, false);
        TemporalGraphStore cpu_form = make_graph(true, c.capacity, false);
        const auto checked = temporal_graph::detail::check_device_batch(
            &device_form, b.sources.data(), b.targets.data(), b.timestamps.data(), b.timestamps.size());
        EXPECT_EQ(checked.kept_edges, c.kept);
        EXPECT_EQ(checked.latest, c.latest);
        add_device_form(device_form, b);
        add(cpu_form, b);
        expect_same_graph(device_form, cpu_form);
        EXPECT_EQ(temporal_graph::get_total_edges(&cpu_form), c.kept);
        EXPECT_EQ(cpu_form.latest_timestamp, c.latest);
        EXPECT_EQ(cpu_form.edge_data->active_node_ids_size, edge_data::detail::node_id_count(checked.largest_kept_id));
    }
}

// A batch that fails part-way (here: an id the host check would have refused, found by
// the device rebuild of the node flags after the merge) leaves the graph as it was.
TEST(DeviceTemporalGraph, FailedBatchLeavesTheGraphUnchanged) {
    for (bool directed : {false, true}) {
        TemporalGraphStore g = make_graph(directed, 50, true, 3.0);
        add_device_form(g, batch_at({10, 20, 20, 30}));
        const StoreSnapshot before = take_snapshot(g);
        Batch bad = batch_at({70, 25, 90});
        bad.sources[2] = -4;
        EXPECT_THROW(temporal_graph::device::ingest_batch(thrust::cpp::par, &g, bad.sources.data(), bad.targets.data(),
                                                          bad.timestamps.data(), 3),
                     std::invalid_argument);
        expect_same_store(take_snapshot(g), before);  // latest_timestamp included
        add_device_form(g, batch_at({40}));
        EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{10, 20, 20, 30, 40}));
    }
}

// The device memory a batch needs at least: formed in 64 bits for the largest ids,
// counting only the ids that survive the window, and refused as std::bad_alloc before
// the graph changes.
TEST(DeviceTemporalGraph, DeviceMemoryEstimateAndRefusal) {
    TemporalGraphStore g = make_graph(true, 0, false);
    add_device_form(g, batch_at({1, 2}));
    const int big[] = {INT_MAX, 0};
    const int small[] = {0, 1};
    const int64_t ts[] = {5, 6};
    const auto batch = temporal_graph::detail::check_device_batch(&g, big, small, ts, 2);
    EXPECT_EQ(batch.largest_kept_id, INT_MAX);
    EXPECT_EQ(batch.kept_edges, 2u);
    EXPECT_EQ(batch.latest, 6);
    // 2^31 ids, each with a flag and two sides of slot offsets and group prefix.
    const uint64_t per_id = sizeof(int) + 2 * 2 * sizeof(size_t);
    EXPECT_GE(temporal_graph::detail::device_batch_bytes(&g, 2, batch), (uint64_t{1} << 31) * per_id);
    const StoreSnapshot before = take_snapshot(g);
    try {
        temporal_graph::detail::require_device_batch_memory(&g, 2, batch, uint64_t{1} << 30);
        FAIL() << "expected a refusal";
    } catch (const std::bad_alloc& e) {
        EXPECT_NE(std::string(e.what()).find("A batch of 2 edges with node ids up to 2147483647 needs"),
                  std::string::npos)
            << e.what();
    }
    expect_same_store(take_snapshot(g), before);
    const auto plain = temporal_graph::detail::check_device_batch(&g, small, small, ts, 2);
    EXPECT_NO_THROW(temporal_graph::detail::require_device_batch_memory(&g, 2, plain, uint64_t{1} << 30));

    // With the window on, an edge at or before the cutoff adds no ids.
    TemporalGraphStore windowed = make_graph(false, 10, false);
    const int64_t spread[] = {1, 100};
    const auto kept = temporal_graph::detail::check_device_batch(&windowed, big, small, spread, 2);
    EXPECT_EQ(kept.kept_edges, 1u);
    EXPECT_EQ(kept.largest_kept_id, 1);
}

#if CORVANE_CUDA_ENABLED

// The GPU forms on a device equal the CPU forms (the whole pipeline through its .cu plumbing).
TEST(DeviceTemporalGraph, GpuFormsOnADeviceEqualTheCpuForms) {
    if (!test_support::has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    std::mt19937_64 rng(1110u);
    for (bool directed : {false, true}) {
        TemporalGraphStore gpu(directed, true, 30, true, 2.0);
        TemporalGraphStore cpu = make_graph(directed, 30, true, 2.0);
        for (int round = 0; round < 4; ++round) {
            const Batch b =
                random_edges(rng, 800, 60, [&](size_t) { return round * 10 + static_cast<int64_t>(rng() % 25); });
            temporal_graph::add_multiple_edges_cuda(&gpu, b.sources.data(), b.targets.data(), b.timestamps.data(),
                                                    b.timestamps.size());
            add(cpu, b);
            const DataBlock<Edge> edges = temporal_graph::get_edges(&gpu);
            std::vector<Edge> host(edges.size);
            cudaMemcpy(host.data(), edges.data, edges.size * sizeof(Edge), cudaMemcpyDeviceToHost);
            ASSERT_EQ(host.size(), temporal_graph::get_total_edges(&cpu));
            for (size_t i = 0; i < host.size(); ++i) {
                EXPECT_EQ(host[i].source, cpu.edge_data->sources[i]);
                EXPECT_EQ(host[i].target, cpu.edge_data->targets[i]);
                EXPECT_EQ(host[i].timestamp, cpu.edge_data->timestamps[i]);
            }
            EXPECT_EQ(temporal_graph::get_total_nodes(&gpu), temporal_graph::get_total_nodes(&cpu));
            for (int64_t t : {0, 15, 31, 60}) {
                EXPECT_EQ(temporal_graph::count_timestamps_less_than_cuda(&gpu, t),
                          temporal_graph::count_timestamps_less_than_std(&cpu, t));
                EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_cuda(&gpu, 3, t),
                          temporal_graph::count_node_timestamps_greater_than_std(&cpu, 3, t));
            }
        }
    }
}

#endif
