// The device algorithms of the node-edge index (rebuild and per-node weights)
// on thrust's host backend, against the CPU forms: every index array
// identical, log weights within 1e-12, on fixed graphs and on random graphs
// ingested batch by batch by the CPU path (windows on and off, directed and
// undirected). Also what the host backend cannot show by itself: the weight
// scan gives the same sums in any association (the device scan associates
// differently from the sequential one), and the refusals before any array
// changes. The GPU records themselves are tested where a device exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <thrust/execution_policy.h>

#include "common/memory_budget.h"
#include "index_test_helpers.h"
#include "proxies/NodeEdgeIndex.h"
#include "store_snapshot.h"
#include "stores/node_edge_index/node_edge_index_device.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "walk_fixtures.h"

namespace {

using index_test::make_edge_store;
using test_support::has_cuda_device;
using test_support::to_vector;

constexpr double kWeightTolerance = 1e-12;

/// Every array of an index, by value: the snapshot fields and the per-group timestamps.
struct IndexArrays {
    StoreSnapshot arrays;
    std::vector<int64_t> out_group_times, in_group_times;
};

IndexArrays arrays_of(const NodeEdgeIndexStore& x) {
    IndexArrays a;
    take_index_snapshot(x, a.arrays);
    a.out_group_times = to_vector(x.node_ts_group_outbound_timestamps, x.node_ts_group_outbound_timestamps_size);
    a.in_group_times = to_vector(x.node_ts_group_inbound_timestamps, x.node_ts_group_inbound_timestamps_size);
    return a;
}

void expect_near_weights(const std::vector<double>& a, const std::vector<double>& b, const char* name) {
    ASSERT_EQ(a.size(), b.size()) << name;
    for (size_t g = 0; g < a.size(); ++g) {
        EXPECT_NEAR(a[g], b[g], kWeightTolerance) << name << " entry " << g;
    }
}

/// Index arrays identical (sizes included), weights within the tolerance.
void expect_same_index(const NodeEdgeIndexStore& device_built, const NodeEdgeIndexStore& cpu_built) {
    IndexArrays a = arrays_of(device_built);
    const IndexArrays b = arrays_of(cpu_built);
    expect_near_weights(a.arrays.out_forward_weights, b.arrays.out_forward_weights, "out_forward_weights");
    expect_near_weights(a.arrays.out_backward_weights, b.arrays.out_backward_weights, "out_backward_weights");
    expect_near_weights(a.arrays.in_backward_weights, b.arrays.in_backward_weights, "in_backward_weights");
    // Weights compared above; every other array exactly.
    a.arrays.out_forward_weights = b.arrays.out_forward_weights;
    a.arrays.out_backward_weights = b.arrays.out_backward_weights;
    a.arrays.in_backward_weights = b.arrays.in_backward_weights;
    expect_same_store(a.arrays, b.arrays);
    EXPECT_EQ(a.out_group_times, b.out_group_times);
    EXPECT_EQ(a.in_group_times, b.in_group_times);
}

void device_rebuild(NodeEdgeIndexStore* index, const EdgeDataStore* edges, bool is_directed) {
    node_edge_index::device::rebuild(thrust::cpp::par, index, edges, is_directed);
}

void device_weights(NodeEdgeIndexStore* index, const EdgeDataStore* edges, double timescale_bound) {
    node_edge_index::device::update_temporal_weights(thrust::cpp::par, index, edges, timescale_bound);
}

std::vector<Edge> sorted_by_time(const walk_checker::EdgeList& list) {
    std::vector<Edge> edges;
    for (const auto& e : list) edges.push_back(Edge{e.source, e.target, e.timestamp});
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.timestamp < b.timestamp; });
    return edges;
}

constexpr double kBounds[] = {2.0, 50.0, 0.0, -1.0};

struct IndexFixture {
    const char* name;
    std::vector<Edge> edges;  // in time order
    size_t num_nodes;         // at least the largest id + 1
};

std::vector<IndexFixture> index_fixtures() {
    return {
        {"no edges", {}, 0},
        {"no edges, node ids kept", {}, 4},
        {"one edge 2->5", {{2, 5, 10}}, 0},
        {"self-loop among equal times", {{0, 1, 1}, {1, 2, 1}, {1, 1, 2}}, 0},
        {"equal times at different nodes", {{0, 1, 3}, {2, 3, 3}, {0, 1, 3}, {3, 2, 4}}, 0},
        {"node ids without edges", {{1, 6, -4}, {6, 1, -4}, {1, 6, 9}}, 9},
        {"mixed graph", sorted_by_time(walk_fixtures::kMixedGraph), 0},
    };
}

}  // namespace

// ---- Rebuild and weights against the CPU forms ---------------------------------------------

TEST(DeviceNodeEdgeIndex, FixturesMatchTheCpuForms) {
    for (const IndexFixture& f : index_fixtures()) {
        auto edges = make_edge_store(f.edges, f.num_nodes);
        const size_t num_nodes = edges->active_node_ids_size;
        for (bool directed : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (directed ? ", directed" : ", undirected"));
            NodeEdgeIndexStore cpu(false);
            NodeEdgeIndexStore dev(false);
            node_edge_index::rebuild(&cpu, edges.get(), directed);
            device_rebuild(&dev, edges.get(), directed);
            expect_same_index(dev, cpu);
            // And the definition of the index.
            const index_test::SideReference out = index_test::reference_side(f.edges, num_nodes, directed, false);
            EXPECT_EQ(to_vector(dev.node_ts_sorted_outbound_indices, dev.node_ts_sorted_outbound_indices_size),
                      out.slots);
            EXPECT_EQ(to_vector(dev.count_ts_group_per_node_outbound, dev.count_ts_group_per_node_outbound_size),
                      out.group_prefix);
            if (directed) {
                const index_test::SideReference in = index_test::reference_side(f.edges, num_nodes, true, true);
                EXPECT_EQ(to_vector(dev.node_ts_group_inbound_offsets, dev.node_ts_group_inbound_offsets_size),
                          in.group_offsets);
            } else {
                EXPECT_EQ(dev.node_group_inbound_offsets, nullptr);
            }
            for (double bound : kBounds) {
                SCOPED_TRACE("timescale_bound " + std::to_string(bound));
                node_edge_index::update_temporal_weights_std(&cpu, edges.get(), bound);
                device_weights(&dev, edges.get(), bound);
                expect_same_index(dev, cpu);
                EXPECT_EQ(dev.inbound_backward_cumulative_weights_exponential_size,
                          directed ? dev.node_ts_group_inbound_offsets_size : 0u);
            }
        }
    }
}

TEST(DeviceNodeEdgeIndex, RandomBatchesMatchTheCpuIngestion) {
    // Each graph gets five batches; one index, rebuilt by the device algorithm after every
    // batch, follows the index that the CPU ingestion keeps. With the window on, early
    // edges and the largest node ids of earlier batches leave the graph.
    for (bool directed : {true, false}) {
        for (int64_t window : {int64_t{0}, int64_t{30}}) {
            for (double bound : {10.0, -1.0}) {
                SCOPED_TRACE(std::string(directed ? "directed" : "undirected") + ", window " + std::to_string(window) +
                             ", timescale_bound " + std::to_string(bound));
                TemporalGraphStore graph(directed, false, window, true, bound);
                NodeEdgeIndexStore dev(false);
                for (int batch = 0; batch < 5; ++batch) {
                    const int nodes = batch == 2 ? 300 : 80;  // one batch reaches far larger ids
                    const auto list =
                        walk_fixtures::random_graph(static_cast<uint32_t>(17 * batch + (directed ? 1 : 2)), nodes, 500,
                                                    20 * batch, 20 * batch + 35);
                    std::vector<int> sources, targets;
                    std::vector<int64_t> times;
                    for (const auto& e : list) {
                        sources.push_back(e.source);
                        targets.push_back(e.target);
                        times.push_back(e.timestamp);
                    }
                    temporal_graph::add_multiple_edges_std(&graph, sources.data(), targets.data(), times.data(),
                                                           list.size());
                    device_rebuild(&dev, graph.edge_data, directed);
                    device_weights(&dev, graph.edge_data, bound);
                    expect_same_index(dev, *graph.node_edge_index);
                    ASSERT_FALSE(::testing::Test::HasFailure()) << "batch " << batch;
                }
            }
        }
    }
}

// ---- Refusals --------------------------------------------------------------------------------

TEST(DeviceNodeEdgeIndex, BadEdgesAreRefusedWithTheCpuMessageAndTheIndexKept) {
    const std::vector<Edge> good = {{0, 1, 1}, {1, 2, 2}, {2, 0, 3}};
    // Each case damages a valid edge store in one way.
    const struct {
        const char* name;
        std::function<void(EdgeDataStore&)> damage;
    } cases[] = {
        {"negative source", [](EdgeDataStore& e) { e.sources[1] = -1; }},
        {"negative target", [](EdgeDataStore& e) { e.targets[2] = -7; }},
        {"endpoint beyond the node ids", [](EdgeDataStore& e) { e.targets[0] = 3; }},
        {"timestamps out of order", [](EdgeDataStore& e) { e.timestamps[2] = 0; }},
        {"arrays of different lengths", [](EdgeDataStore& e) { e.sources_size = 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto valid = make_edge_store(good);
        NodeEdgeIndexStore dev(false);
        device_rebuild(&dev, valid.get(), true);
        device_weights(&dev, valid.get(), 1.0);
        const IndexArrays before = arrays_of(dev);

        auto bad = make_edge_store(good);
        c.damage(*bad);
        std::string cpu_message, device_message;
        NodeEdgeIndexStore cpu(false);
        try {
            node_edge_index::rebuild(&cpu, bad.get(), true);
        } catch (const std::invalid_argument& e) {
            cpu_message = e.what();
        }
        try {
            device_rebuild(&dev, bad.get(), true);
        } catch (const std::invalid_argument& e) {
            device_message = e.what();
        }
        EXPECT_FALSE(device_message.empty()) << "no refusal";
        EXPECT_EQ(device_message, cpu_message);
        const IndexArrays after = arrays_of(dev);
        expect_same_store(after.arrays, before.arrays);
        EXPECT_EQ(after.out_group_times, before.out_group_times);
        EXPECT_EQ(after.in_group_times, before.in_group_times);
    }

    NodeEdgeIndexStore dev(false);
    const EdgeDataStore device_record(true);  // a record only: its side differs from the index's
    EXPECT_THROW(device_rebuild(&dev, &device_record, true), std::invalid_argument);
    EXPECT_THROW(device_rebuild(nullptr, &device_record, true), std::invalid_argument);
    EXPECT_THROW(device_weights(&dev, &device_record, 1.0), std::invalid_argument);
    EXPECT_EQ(dev.node_group_outbound_offsets, nullptr);
}

TEST(DeviceNodeEdgeIndex, WeightsOfAnIndexThatDoesNotFitAreRefused) {
    auto three = make_edge_store({{0, 1, 1}, {1, 2, 2}, {2, 0, 3}});
    auto two = make_edge_store({{0, 1, 1}, {1, 2, 2}});
    NodeEdgeIndexStore dev(false);
    device_weights(&dev, three.get(), 1.0);  // never rebuilt: no nodes, no weights
    EXPECT_EQ(dev.outbound_forward_cumulative_weights_exponential_size, 0u);
    device_rebuild(&dev, three.get(), true);
    device_weights(&dev, three.get(), 1.0);
    const std::vector<double> kept = arrays_of(dev).arrays.out_backward_weights;
    try {
        device_weights(&dev, two.get(), 1.0);
        FAIL() << "no refusal";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "node_edge_index::update_temporal_weights_cuda: the index does not describe the edge store; "
                     "rebuild it first");
    }
    EXPECT_EQ(arrays_of(dev).arrays.out_backward_weights, kept);
}

TEST(DeviceNodeEdgeIndex, RebuildAsksForItsDeviceMemoryFirst) {
    namespace d = node_edge_index::detail;
    // The estimate covers the largest index a rebuild can keep over E edges and N node ids
    // (every slot its own group) with its scratch keys, and grows with both.
    for (bool directed : {true, false}) {
        const uint64_t e = 1000000, n = 100000;
        const uint64_t sides = directed ? 2 : 1;
        const uint64_t slots = 2 * e;  // both sides, or the undirected outbound side
        const uint64_t largest_index = sides * 16 * (n + 1) + 3 * 8 * slots + 4 * slots;
        EXPECT_GE(d::rebuild_device_bytes(e, n, directed), largest_index);
        EXPECT_GT(d::rebuild_device_bytes(1000, 10, directed), d::rebuild_device_bytes(999, 10, directed));
        EXPECT_GT(d::rebuild_device_bytes(1000, 11, directed), d::rebuild_device_bytes(1000, 10, directed));
    }
    EXPECT_EQ(d::rebuild_device_bytes(SIZE_MAX, SIZE_MAX, false), UINT64_MAX);

    const uint64_t need = d::rebuild_device_bytes(3, 6, true);
    EXPECT_NO_THROW(d::require_rebuild_room(3, 6, true, need));
    try {
        d::require_rebuild_room(3, 6, true, need - 1);
        FAIL() << "no refusal";
    } catch (const MemoryBudgetExceeded& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("rebuilding the node-edge index over 3 edges and 6 node ids needs ", 0), 0u) << what;
        EXPECT_NE(what.find("of device memory for the new index arrays and the scratch of the rebuild"),
                  std::string::npos)
            << what;
    }
    // A host index asks nothing of the device.
    EXPECT_NO_THROW(d::require_rebuild_room_on(false, SIZE_MAX, SIZE_MAX, true));
}

// ---- The weight scan -------------------------------------------------------------------------

TEST(DeviceNodeEdgeIndex, WeightScanGivesTheCpuSumsInAnyAssociation) {
    // A sequential scan applies the combination exactly as the CPU loop steps (bit for bit);
    // a device scan combines partial sums in a tree. Random timelines, both directions,
    // scaled and raw exponents: every association agrees within the tolerance.
    using node_edge_index::device::CombineRelativeSums;
    using node_edge_index::device::RelativeSum;
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const size_t n = 1 + rng() % 60;
        std::vector<int64_t> t(n);
        int64_t now = static_cast<int64_t>(rng() % 1000) - 500;
        for (auto& x : t) {
            now += 1 + static_cast<int64_t>(rng() % (trial % 3 == 0 ? 5 : 400));
            x = now;
        }
        const double bound = std::vector<double>{0.5, 20.0, 700.0, -1.0}[trial % 4];
        const double s = exponential_weights::scale(t.front(), t.back(), bound);
        std::vector<double> cpu_forward(n), cpu_backward(n);
        exponential_weights::relative_running_sums([&](size_t g) { return t[g]; }, 0, n, s, cpu_forward.data(),
                                                   cpu_backward.data());
        for (bool forward : {false, true}) {
            // Scan order: time order backward, reverse time order forward.
            std::vector<RelativeSum> seeds(n);
            for (size_t i = 0; i < n; ++i) seeds[i] = RelativeSum{0.0, t[forward ? n - 1 - i : i], s};
            const CombineRelativeSums op{forward};
            // Tree combination of seeds[lo, hi).
            std::function<RelativeSum(size_t, size_t)> tree = [&](size_t lo, size_t hi) {
                if (hi - lo == 1) return seeds[lo];
                const size_t mid = lo + (hi - lo) / 2;
                return op(tree(lo, mid), tree(mid, hi));
            };
            RelativeSum running = seeds[0];
            for (size_t i = 0; i < n; ++i) {
                if (i > 0) running = op(running, seeds[i]);
                const size_t g = forward ? n - 1 - i : i;
                const double cpu = forward ? cpu_forward[g] : cpu_backward[g];
                EXPECT_EQ(running.r, cpu) << "sequential, entry " << g;
                EXPECT_NEAR(tree(0, i + 1).r, cpu, kWeightTolerance) << "tree, entry " << g;
                EXPECT_EQ(running.t, t[g]);
            }
        }
    }
}

TEST(DeviceNodeEdgeIndex, GroupToNodeMapSkipsNodesWithoutGroups) {
    // Nodes 0 and 3 have no groups; node 1 has groups 0-1, node 2 group 2, node 4 groups 3-5.
    const std::vector<size_t> prefix = {0, 0, 2, 3, 3, 6};
    std::vector<size_t> node(6, 99);
    const node_edge_index::device::NodeOfGroup body{prefix.data(), 5, node.data()};
    for (size_t g = 0; g < node.size(); ++g) body(g);
    EXPECT_EQ(node, (std::vector<size_t>{1, 1, 2, 4, 4, 4}));
}

// ---- GPU records -----------------------------------------------------------------------------

#if CORVANE_CUDA_ENABLED
namespace {

/// A GPU edge store holding the arrays of a host one (edges, node flags and groups).
std::unique_ptr<EdgeDataStore> to_device(const EdgeDataStore& host) {
    auto gpu = std::make_unique<EdgeDataStore>(true);
    auto up = [](auto** field, size_t& field_size, const auto* source, size_t n) {
        allocate_memory(field, n, true);
        field_size = n;
        if (n) EXPECT_EQ(cudaMemcpy(*field, source, n * sizeof(*source), cudaMemcpyHostToDevice), cudaSuccess);
    };
    up(&gpu->sources, gpu->sources_size, host.sources, host.sources_size);
    up(&gpu->targets, gpu->targets_size, host.targets, host.targets_size);
    up(&gpu->timestamps, gpu->timestamps_size, host.timestamps, host.timestamps_size);
    up(&gpu->active_node_ids, gpu->active_node_ids_size, host.active_node_ids, host.active_node_ids_size);
    return gpu;
}

template <typename T>
std::vector<T> from_device(const T* data, size_t n) {
    std::vector<T> out(n);
    if (n) EXPECT_EQ(cudaMemcpy(out.data(), data, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
}

/// A host image of a GPU index: every array copied back.
std::unique_ptr<NodeEdgeIndexStore> to_host(const NodeEdgeIndexStore& gpu) {
    auto host = std::make_unique<NodeEdgeIndexStore>(false);
    auto down = [](auto** field, size_t& field_size, const auto* source, size_t n) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(source)>>;
        const std::vector<T> values = from_device(source, n);
        allocate_memory(field, n, false);
        field_size = n;
        std::copy(values.begin(), values.end(), *field);
    };
#define CORVANE_DOWN(f) down(&host->f, host->f##_size, gpu.f, gpu.f##_size)
    CORVANE_DOWN(node_group_outbound_offsets);
    CORVANE_DOWN(node_group_inbound_offsets);
    CORVANE_DOWN(node_ts_sorted_outbound_indices);
    CORVANE_DOWN(node_ts_sorted_inbound_indices);
    CORVANE_DOWN(count_ts_group_per_node_outbound);
    CORVANE_DOWN(count_ts_group_per_node_inbound);
    CORVANE_DOWN(node_ts_group_outbound_offsets);
    CORVANE_DOWN(node_ts_group_inbound_offsets);
    CORVANE_DOWN(node_ts_group_outbound_timestamps);
    CORVANE_DOWN(node_ts_group_inbound_timestamps);
    CORVANE_DOWN(outbound_forward_cumulative_weights_exponential);
    CORVANE_DOWN(outbound_backward_cumulative_weights_exponential);
    CORVANE_DOWN(inbound_backward_cumulative_weights_exponential);
#undef CORVANE_DOWN
    return host;
}

}  // namespace
#endif

TEST(DeviceNodeEdgeIndex, GpuIndexObjectMatchesTheCpuOne) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
#if CORVANE_CUDA_ENABLED
    auto host_edges = make_edge_store(sorted_by_time(walk_fixtures::kMixedGraph));
    auto gpu_edges = to_device(*host_edges);
    for (bool directed : {true, false}) {
        NodeEdgeIndex cpu(false);
        NodeEdgeIndex gpu(true);
        cpu.rebuild(host_edges.get(), directed);
        gpu.rebuild(gpu_edges.get(), directed);
        cpu.update_temporal_weights(host_edges.get(), 3.0);
        gpu.update_temporal_weights(gpu_edges.get(), 3.0);
        expect_same_index(*to_host(*gpu.get_store()), *cpu.get_store());
        EXPECT_EQ(gpu.get_timestamp_group_count(2, true, directed), cpu.get_timestamp_group_count(2, true, directed));
        // A rebuild larger than the free device memory is refused.
        const size_t free_bytes = free_device_memory();
        EXPECT_THROW(node_edge_index::detail::require_rebuild_room(free_bytes, free_bytes, directed, free_bytes),
                     MemoryBudgetExceeded);
    }
#endif
}
