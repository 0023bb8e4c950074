// Temporal graph store: record lifetime and queries, CPU batch ingestion
// (order of equal timestamps, sliding window, refusals), all-or-nothing
// batches under injected allocation failures, and the timestamp-count queries.
//
// Allocation failures are injected by this test program's own malloc and
// realloc, which forward to the C library unless armed: an armed countdown
// fails the k-th large allocation (scratch buffers and store arrays; small
// runtime allocations pass). Sweeping k over every large allocation of a
// batch exercises each failure point of the pipeline. Under AddressSanitizer,
// which must own the allocator, the replacement is left out and the
// fault-injection cases skip.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch_test_helpers.h"
#include "common/backend.h"
#include "common/parallel.h"
#include "store_snapshot.h"
#include "stores/edge_data/edge_data_detail.h"
#include "stores/temporal_graph/temporal_graph.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_UNDER_ASAN 1
#endif
#endif

using test_support::SparseHostArray;
using test_support::ThreadCount;
using test_support::to_vector;

namespace fault_injection {

constexpr size_t kMinBytes = 64 * 1024;
std::atomic<long> countdown{-1};  // negative: disarmed
std::atomic<long> failures{0};

inline bool should_fail(size_t bytes) {
    if (bytes < kMinBytes || countdown.load(std::memory_order_relaxed) < 0) return false;
    if (countdown.fetch_sub(1) != 0) return false;
    failures.fetch_add(1);
    return true;
}

}  // namespace fault_injection

#if !defined(CORVANE_TEST_UNDER_ASAN)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);

extern "C" void* malloc(size_t bytes) { return fault_injection::should_fail(bytes) ? nullptr : __libc_malloc(bytes); }

extern "C" void* realloc(void* ptr, size_t bytes) {
    return fault_injection::should_fail(bytes) ? nullptr : __libc_realloc(ptr, bytes);
}
#endif

using batch_test::add;
using batch_test::Batch;
using batch_test::batch_at;
using batch_test::batch_of;
using batch_test::random_edges;
using batch_test::stored_sources;
using batch_test::stored_timestamps;

namespace {

TemporalGraphStore make_graph(bool directed, int64_t capacity = 0, bool weights = false) {
    return TemporalGraphStore(directed, false, capacity, weights, -1.0);
}

}  // namespace

TEST(TemporalGraphStore, DefaultRecord) {
    TemporalGraphStore g;
    EXPECT_FALSE(g.is_directed);
    EXPECT_FALSE(g.use_gpu);
    EXPECT_TRUE(g.owns_data);
    EXPECT_EQ(g.max_time_capacity, 0);
    EXPECT_FALSE(g.enable_weight_computation);
    EXPECT_EQ(g.timescale_bound, -1.0);
    EXPECT_EQ(g.edge_data, nullptr);
    EXPECT_EQ(g.node_edge_index, nullptr);
    EXPECT_EQ(g.latest_timestamp, 0);
}

TEST(TemporalGraphStore, NewGraphIsEmpty) {
    TemporalGraphStore g(true, false, 50, true, 2.5);
    EXPECT_TRUE(g.is_directed);
    EXPECT_EQ(g.max_time_capacity, 50);
    EXPECT_TRUE(g.enable_weight_computation);
    EXPECT_EQ(g.timescale_bound, 2.5);
    ASSERT_NE(g.edge_data, nullptr);
    ASSERT_NE(g.node_edge_index, nullptr);
    EXPECT_FALSE(g.edge_data->use_gpu);
    EXPECT_TRUE(g.edge_data->owns_data);
    EXPECT_TRUE(g.node_edge_index->owns_data);
    EXPECT_EQ(temporal_graph::get_total_edges(&g), 0u);
    EXPECT_EQ(temporal_graph::get_total_nodes(&g), 0u);
    EXPECT_EQ(temporal_graph::get_latest_timestamp(&g), 0);
    DataBlock<int> ids = temporal_graph::get_node_ids(&g);
    EXPECT_EQ(ids.data, nullptr);
    EXPECT_EQ(ids.size, 0u);
    EXPECT_EQ(temporal_graph::get_edges(&g).size, 0u);
    EXPECT_EQ(temporal_graph::get_memory_used(&g), 0u);
}

TEST(TemporalGraphStore, NonOwningGraphLeavesSubStores) {
    auto* g = new TemporalGraphStore(false, false, 0, false, -1.0);
    add(*g, batch_at({1, 2}));
    EdgeDataStore* edges = g->edge_data;
    NodeEdgeIndexStore* index = g->node_edge_index;
    g->owns_data = false;
    delete g;
    EXPECT_EQ(edges->timestamps_size, 2u);  // still alive and intact
    EXPECT_EQ(edges->timestamps[1], 2);
    delete edges;
    delete index;
}

TEST(TemporalGraphStore, FreeDeviceCopyOfNullDoesNothing) {
    // No record to read back or free: no exception and no report (a CUDA call on a null
    // record would report, and end the process, in a CUDA build).
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(temporal_graph::free_device_copy(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TemporalGraphStore, QueriesAfterABatch) {
    TemporalGraphStore g = make_graph(true);
    add(g, batch_of({{5, 2, 30}, {0, 5, 10}, {2, 9, 20}}));
    EXPECT_EQ(temporal_graph::get_total_edges(&g), 3u);
    EXPECT_EQ(temporal_graph::get_total_nodes(&g), 4u);
    EXPECT_EQ(temporal_graph::get_latest_timestamp(&g), 30);
    DataBlock<int> ids = temporal_graph::get_node_ids(&g);
    EXPECT_EQ(to_vector(ids.data, ids.size), (std::vector<int>{0, 2, 5, 9}));
    DataBlock<Edge> edges = temporal_graph::get_edges(&g);
    ASSERT_EQ(edges.size, 3u);
    EXPECT_EQ(edges.data[0].source, 0);
    EXPECT_EQ(edges.data[0].target, 5);
    EXPECT_EQ(edges.data[0].timestamp, 10);
    EXPECT_EQ(edges.data[2].source, 5);
    EXPECT_EQ(temporal_graph::get_memory_used(&g),
              edge_data::get_memory_used(g.edge_data) + node_edge_index::get_memory_used(g.node_edge_index));
    EXPECT_GT(temporal_graph::get_memory_used(&g), edge_data::get_memory_used(g.edge_data));
}

TEST(Ingestion, EmptyBatchChangesNothing) {
    TemporalGraphStore g = make_graph(false, 0, true);
    add(g, batch_at({4, 8}));
    const StoreSnapshot before = take_snapshot(g);
    Batch empty;
    add(g, empty);
    temporal_graph::add_multiple_edges_std(&g, nullptr, nullptr, nullptr, 0);
    expect_same_store(take_snapshot(g), before);
}

TEST(Ingestion, FirstBatchIsSortedStably) {
    TemporalGraphStore g = make_graph(true);
    add(g, batch_of({{0, 6, 5}, {1, 6, 3}, {2, 6, 5}, {3, 6, 1}, {4, 6, 3}, {5, 6, 5}}));
    EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{1, 3, 3, 5, 5, 5}));
    // Equal timestamps keep their batch order.
    EXPECT_EQ(stored_sources(g), (std::vector<int>{3, 1, 4, 0, 2, 5}));
}

TEST(Ingestion, OlderBatchGoesFrontAndStoredEdgesComeFirstOnTies) {
    TemporalGraphStore g = make_graph(false);
    add(g, batch_of({{1, 0, 10}, {2, 0, 20}, {3, 0, 30}}));
    add(g, batch_of({{4, 0, 20}, {5, 0, 2}, {6, 0, 30}, {7, 0, 1}, {8, 0, 20}}));
    EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{1, 2, 10, 20, 20, 20, 30, 30}));
    EXPECT_EQ(stored_sources(g), (std::vector<int>{7, 5, 1, 2, 4, 8, 3, 6}));
    EXPECT_EQ(g.latest_timestamp, 30);
}

struct WindowCase {
    std::string name;
    int64_t capacity;
    std::vector<std::vector<int64_t>> batches;
    std::vector<int64_t> kept;
    int64_t latest;
};

std::ostream& operator<<(std::ostream& os, const WindowCase& c) { return os << c.name; }

class Window : public testing::TestWithParam<WindowCase> {};

TEST_P(Window, KeepsOnlyEdgesLaterThanTheCutoff) {
    const WindowCase& c = GetParam();
    for (bool directed : {false, true}) {
        TemporalGraphStore g = make_graph(directed, c.capacity);
        for (const auto& ts : c.batches) add(g, batch_at(ts));
        EXPECT_EQ(stored_timestamps(g), c.kept) << "directed " << directed;
        EXPECT_EQ(g.latest_timestamp, c.latest);
        EXPECT_EQ(g.edge_data->unique_timestamps_size, std::set<int64_t>(c.kept.begin(), c.kept.end()).size());
        EXPECT_EQ(g.edge_data->timestamp_group_offsets_size, g.edge_data->unique_timestamps_size + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ingestion, Window,
    testing::ValuesIn(std::vector<WindowCase>{
        {"capacity_zero_keeps_all", 0, {{1, 2, 3}, {1000}}, {1, 2, 3, 1000}, 1000},
        {"negative_capacity_keeps_all", -5, {{1, 2, 3}, {1000}}, {1, 2, 3, 1000}, 1000},
        {"slides_with_new_batch", 10, {{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {25}}, {16, 17, 18, 19, 20, 25}, 25},
        {"new_batch_passes_all_old", 10, {{11, 15, 20}, {100, 95, 91, 90, 89}}, {91, 95, 100}, 100},
        {"same_batch_old_edges_go", 10, {{1, 5, 50, 41, 40}}, {41, 50}, 50},
        {"all_negative_measured_from_zero", 10, {{-30, -12, -10, -5, -9}}, {-9, -5}, 0},
        {"edge_at_latest_always_stays", 1, {{7, 6, 7}}, {7, 7}, 7},
        // The ends of the int64 range: the cutoff is formed without overflow.
        {"widest_capacity_from_zero",
         INT64_MAX,
         {{INT64_MIN + 2, INT64_MIN, -1, INT64_MIN + 1}},
         {INT64_MIN + 2, -1},
         0},
        {"widest_capacity_at_int64_max", INT64_MAX, {{-1, 0, 1}, {INT64_MAX}}, {1, INT64_MAX}, INT64_MAX},
        {"capacity_one_at_int64_max",
         1,
         {{INT64_MAX - 2, INT64_MAX - 1}, {INT64_MAX, INT64_MAX - 1}},
         {INT64_MAX},
         INT64_MAX},
        {"most_negative_capacity_keeps_all",
         INT64_MIN,
         {{INT64_MIN, 5}, {INT64_MAX}},
         {INT64_MIN, 5, INT64_MAX},
         INT64_MAX},
    }),
    [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST(Ingestion, WindowDroppingEveryEdgeEmptiesEverything) {
    for (bool directed : {false, true}) {
        SCOPED_TRACE(directed ? "directed" : "undirected");
        TemporalGraphStore g = make_graph(directed, 10, true);
        add(g, batch_at({-20, -15, -11}));
        EXPECT_EQ(g.latest_timestamp, 0);
        EXPECT_EQ(temporal_graph::get_total_edges(&g), 0u);
        EXPECT_EQ(g.edge_data->timestamp_group_offsets_size, 0u);
        EXPECT_EQ(g.edge_data->unique_timestamps_size, 0u);
        // No edges, no active nodes.
        EXPECT_EQ(g.edge_data->active_node_ids_size, 0u);
        EXPECT_EQ(temporal_graph::get_total_nodes(&g), 0u);
        EXPECT_EQ(temporal_graph::get_node_ids(&g).size, 0u);
        // The index is rebuilt empty.
        EXPECT_EQ(g.node_edge_index->node_ts_sorted_outbound_indices_size, 0u);
        EXPECT_EQ(g.node_edge_index->node_ts_group_outbound_offsets_size, 0u);
        for (int node : {0, 1, 3}) {
            const SizeRange r = node_edge_index::get_edge_range(g.node_edge_index, node, true, directed);
            EXPECT_EQ(r.to - r.from, 0u);
            EXPECT_EQ(node_edge_index::get_timestamp_group_count(g.node_edge_index, node, true, directed), 0u);
        }
        // A following batch is ingested normally.
        add(g, batch_at({-3, -1}));
        EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{-3, -1}));
        EXPECT_EQ(temporal_graph::get_total_nodes(&g), 4u);
    }
}

TEST(Ingestion, NegativeNodeIdIsRefusedBeforeAnythingChanges) {
    TemporalGraphStore g = make_graph(true, 0, true);
    add(g, batch_at({1, 2, 3}));
    const StoreSnapshot before = take_snapshot(g);
    Batch bad = batch_at({100, 4});
    bad.targets[1] = -1;
    try {
        add(g, bad);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Node ids must be non-negative");
    }
    bad.targets[1] = 1;
    bad.sources[0] = INT_MIN;
    EXPECT_THROW(add(g, bad), std::invalid_argument);
    expect_same_store(take_snapshot(g), before);  // latest_timestamp included
}

// The node count is the largest id + 1, formed in 64 bits: the largest id an int holds,
// 2^31 - 1, counts 2^31 nodes. (A batch with that id needs some 70 GB of per-node
// arrays, so the count is tested here, and the lookups at that id below.)
TEST(Ingestion, NodeCountOfTheLargestIdsIsFormedIn64Bits) {
    const struct {
        int largest;
        size_t count;
    } cases[] = {{-1, 0}, {0, 1}, {6, 7}, {INT_MAX - 1, (size_t{1} << 31) - 1}, {INT_MAX, size_t{1} << 31}};
    for (const auto& c : cases) EXPECT_EQ(edge_data::detail::node_id_count(c.largest), c.count) << c.largest;
}

TEST(Ingestion, BatchBeyondTheEdgeLimitIsRefused) {
    TemporalGraphStore g = make_graph(false);
    add(g, batch_at({1, 2, 3}));
    const StoreSnapshot before = take_snapshot(g);
    const int s[] = {1};
    const int64_t ts[] = {9};
    // Refused from the counts alone; the arrays are never read.
    const size_t limit = static_cast<size_t>(INT_MAX);
    EXPECT_THROW(temporal_graph::add_multiple_edges_std(&g, s, s, ts, limit - 2), std::invalid_argument);
    EXPECT_THROW(temporal_graph::add_multiple_edges_std(&g, s, s, ts, limit + 1), std::invalid_argument);
    EXPECT_THROW(temporal_graph::add_multiple_edges_std(&g, s, s, ts, static_cast<size_t>(-1)), std::invalid_argument);
    EXPECT_THROW(temporal_graph::add_multiple_edges_std(&g, nullptr, s, ts, 1), std::invalid_argument);
    expect_same_store(take_snapshot(g), before);
}

TEST(Ingestion, WeightsFollowTheSetting) {
    TemporalGraphStore on = make_graph(true, 0, true);
    add(on, batch_at({1, 2, 2, 5}));
    EXPECT_EQ(on.edge_data->forward_cumulative_weights_exponential_size, 3u);
    EXPECT_EQ(on.edge_data->backward_cumulative_weights_exponential_size, 3u);
    EXPECT_EQ(on.node_edge_index->outbound_forward_cumulative_weights_exponential_size,
              on.node_edge_index->node_ts_group_outbound_offsets_size);
    EXPECT_EQ(on.node_edge_index->inbound_backward_cumulative_weights_exponential_size,
              on.node_edge_index->node_ts_group_inbound_offsets_size);

    // Without weight computation a batch leaves the weight arrays as they were.
    TemporalGraphStore off = make_graph(true);
    add(off, batch_at({1, 2, 2, 5}));
    EXPECT_EQ(off.edge_data->forward_cumulative_weights_exponential_size, 0u);
    temporal_graph::update_temporal_weights(&off);
    const StoreSnapshot computed = take_snapshot(off);
    ASSERT_EQ(computed.forward_weights.size(), 3u);
    add(off, batch_at({7, 8}));
    const StoreSnapshot after = take_snapshot(off);
    EXPECT_EQ(after.forward_weights, computed.forward_weights);
    EXPECT_EQ(after.backward_weights, computed.backward_weights);
    EXPECT_EQ(after.out_forward_weights, computed.out_forward_weights);
    EXPECT_EQ(after.in_backward_weights, computed.in_backward_weights);
    EXPECT_EQ(after.unique_timestamps.size(), 5u);
}

// Batch order on every sorting path: short batches (comparison sort), long batches whose
// time span and position fit in one word (radix sort, one to four digit passes, ties
// included), and long batches over the whole int64 range (parallel comparison sort).
// Two overlapping batches exercise the merge; the result must equal a stable sort of
// the concatenated batches by timestamp, under one thread and under eight.
struct OrderCase {
    std::string name;
    size_t size;
    int64_t lo;
    int64_t hi;
};

std::ostream& operator<<(std::ostream& os, const OrderCase& c) { return os << c.name; }

class BatchOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(BatchOrder, EqualsStableSortByTimestamp) {
    const OrderCase& c = GetParam();
    const unsigned seed = 20240612u + static_cast<unsigned>(c.size);
    std::cout << "seed " << seed << "\n";
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int64_t> time(c.lo, c.hi);
    auto random_batch = [&] { return random_edges(rng, c.size, 1000, [&](size_t) { return time(rng); }); };
    const Batch first = random_batch();
    const Batch second = random_batch();
    struct Row {
        int source, target;
        int64_t timestamp;
        bool operator==(const Row& o) const {
            return source == o.source && target == o.target && timestamp == o.timestamp;
        }
    };
    std::vector<Row> expected;
    for (const Batch* b : {&first, &second}) {
        const size_t before = expected.size();
        for (size_t i = 0; i < b->timestamps.size(); ++i) {
            expected.push_back(Row{b->sources[i], b->targets[i], b->timestamps[i]});
        }
        std::stable_sort(expected.begin() + static_cast<std::ptrdiff_t>(before), expected.end(),
                         [](const Row& a, const Row& b) { return a.timestamp < b.timestamp; });
        std::inplace_merge(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(before), expected.end(),
                           [](const Row& a, const Row& b) { return a.timestamp < b.timestamp; });
    }
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " thread(s)");
        const ThreadCount team(threads);
        // Through the batch pipeline, and through the merge step on its own.
        TemporalGraphStore piped = make_graph(false);
        add(piped, first);
        add(piped, second);
        TemporalGraphStore stepped = make_graph(false);
        for (const Batch* b : {&first, &second}) {
            const size_t start = temporal_graph::get_total_edges(&stepped);
            edge_data::add_edges(stepped.edge_data, b->sources.data(), b->targets.data(), b->timestamps.data(),
                                 b->timestamps.size());
            temporal_graph::sort_and_merge_edges_std(&stepped, start);
        }
        for (const TemporalGraphStore* g : {&piped, &stepped}) {
            std::vector<Row> stored;
            for (size_t i = 0; i < temporal_graph::get_total_edges(g); ++i) {
                stored.push_back(Row{g->edge_data->sources[i], g->edge_data->targets[i], g->edge_data->timestamps[i]});
            }
            EXPECT_TRUE(stored == expected) << (g == &piped ? "pipeline" : "merge step");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ingestion, BatchOrder,
                         testing::ValuesIn(std::vector<OrderCase>{
                             {"short_batches", 300, 0, 40},
                             {"ties_in_one_radix_pass", 5000, -300, 300},
                             {"long_span_four_radix_passes", 40000, -1000000000000, 1000000000000},
                             {"whole_int64_range", 30000, INT64_MIN, INT64_MAX},
                         }),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// A process forked after this one ran parallel regions and the parallel sort (whose
// pools do not survive a fork: a team of several threads would wait for ever in the
// child) ingests a batch on its calling thread, into exactly the arrays the parent
// builds. The batches' time span sends them to the parallel sort.
TEST(Ingestion, ForkedChildIngestsOnItsCallingThread) {
    const unsigned seed = 20240613u;
    std::cout << "seed " << seed << "\n";
    std::mt19937_64 rng(seed);
    auto wide_batch = [&] {
        return random_edges(rng, 40000, 3000, [&](size_t) { return static_cast<int64_t>(rng() >> 4); });
    };
    const Batch first = wide_batch();
    const Batch second = wide_batch();
    TemporalGraphStore expected = make_graph(true, 0, true);
    add(expected, first);
    add(expected, second);
    const StoreSnapshot want = take_snapshot(expected);
    TemporalGraphStore g = make_graph(true, 0, true);
    add(g, first);
    const StoreSnapshot before = take_snapshot(g);
    ASSERT_FALSE(corvane_parallel::in_forked_child());

    // Runs in the child; its failures print there and set its exit code.
    auto in_child = [&] {
        alarm(120);  // a hang ends the child by SIGALRM
        EXPECT_TRUE(corvane_parallel::in_forked_child());
        EXPECT_EQ(corvane_parallel::max_team_size(), 1);
        EXPECT_EQ(corvane_parallel::team_size(size_t{1} << 20), 1);
        add(g, second);
        expect_same_store(take_snapshot(g), want);
        std::exit(testing::Test::HasFailure() ? 1 : 0);
    };
    GTEST_FLAG_SET(death_test_style, "fast");  // the child is a plain fork() of this process
    EXPECT_EXIT(in_child(), testing::ExitedWithCode(0), "");
    expect_same_store(take_snapshot(g), before);  // the child's batch stayed in the child
}

TEST(Ingestion, SortAndMergeAndWindowOnTheirOwn) {
    TemporalGraphStore g = make_graph(false);
    add(g, batch_at({1, 4, 6}));
    EXPECT_THROW(temporal_graph::sort_and_merge_edges_std(&g, 4), std::invalid_argument);
    temporal_graph::sort_and_merge_edges_std(&g, 3);  // nothing new: no change
    EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{1, 4, 6}));

    const int s[] = {9, 8};
    const int64_t ts[] = {5, 0};
    edge_data::add_edges(g.edge_data, s, s, ts, 2);
    temporal_graph::sort_and_merge_edges_std(&g, 3);
    EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{0, 1, 4, 5, 6}));
    EXPECT_EQ(stored_sources(g)[0], 8);

    g.max_time_capacity = 5;
    g.latest_timestamp = 9;  // cutoff 4
    temporal_graph::delete_old_edges_std(&g);
    EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{5, 6}));
    g.max_time_capacity = 0;
    g.latest_timestamp = 100;
    temporal_graph::delete_old_edges_std(&g);
    EXPECT_EQ(stored_timestamps(g), (std::vector<int64_t>{5, 6}));
}

// Every large allocation of a batch is made to fail once in turn; each failed
// batch must leave the graph exactly as it was, and must not leak.
TEST(IngestionFaults, FailedBatchLeavesGraphUnchanged) {
#if defined(CORVANE_TEST_UNDER_ASAN)
    GTEST_SKIP() << "allocation failures are injected by replacing malloc and realloc, and AddressSanitizer "
                    "must own the allocator";
#endif
    const unsigned seed = 20240611u;
    std::cout << "seed " << seed << "\n";
    // Two threads keep the sweep quick on a busy machine and still run the
    // parallel paths (a throw inside a parallel region would end the program).
    const ThreadCount team(2);
    std::mt19937 rng(seed);
    auto random_batch = [&](size_t n, int64_t t0, int64_t span = 5000) {
        return random_edges(rng, n, 30000, [&](size_t) { return t0 + static_cast<int64_t>(rng() % span); });
    };
    auto add_failing_at = [](TemporalGraphStore& g, const Batch& b, long k) {
        fault_injection::failures = 0;
        fault_injection::countdown = k;
        bool threw = false;
        try {
            add(g, b);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        fault_injection::countdown = -1;
        return threw;
    };
    auto bytes_in_use = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    // The second batch reaches back before the latest stored timestamp (the rebuild); the
    // third starts at it and drops a part of the window (the extension of the derived arrays);
    // the fourth continues a store without a window whose edge blocks have room for it, so
    // it is written into the graph's own blocks before the later allocations fail.
    for (int run = 0; run < 6; ++run) {
        const bool continues = run >= 2;
        const bool into_room = run >= 4;
        const bool directed = run % 2 == 1;
        SCOPED_TRACE(directed ? "directed" : "undirected");
        SCOPED_TRACE(into_room   ? "batch written into the room of the edge blocks"
                     : continues ? "batch continuing the timeline"
                                 : "batch reaching back");
        TemporalGraphStore g = make_graph(directed, into_room ? 0 : 4000, true);
        // 600k edges: the edge arrays pass the huge-page size and get room to spare.
        add(g, random_batch(into_room ? 600000 : 40000, 0));
        const int64_t last = g.edge_data->timestamps[g.edge_data->timestamps_size - 1];
        const Batch next = continues ? random_batch(40000, last, 1000) : random_batch(40000, 2000);
        const StoreSnapshot before = take_snapshot(g);
        const int* blocks_before = g.edge_data->sources;

        // One failed batch first, so that lazily made runtime state is not taken for a leak.
        ASSERT_TRUE(add_failing_at(g, next, 0));
        // A leaked scratch or store array of this batch holds at least 160 KB.
        constexpr size_t kLeakTolerance = 100 * 1024;
        const size_t baseline = bytes_in_use();
        long failed_batches = 0;
        for (long k = 0;; ++k) {
            ASSERT_LT(k, 500) << "the batch never completed";
            if (!add_failing_at(g, next, k)) {
                EXPECT_EQ(fault_injection::failures.load(), 0) << "an allocation failed unnoticed at k = " << k;
                break;
            }
            ++failed_batches;
            expect_same_store(take_snapshot(g), before);
            EXPECT_LE(bytes_in_use(), baseline + kLeakTolerance) << "memory held after failure k = " << k;
        }
        std::cout << "failure points exercised: " << failed_batches << "\n";
        EXPECT_GT(failed_batches, 10);
        EXPECT_GT(temporal_graph::get_total_edges(&g), before.timestamps.size());
        EXPECT_EQ(g.edge_data->sources == blocks_before, into_room) << "the batch did not take the path meant";
    }
}

// ---- Timestamp-count queries ------------------------------------------------

struct CountCase {
    int64_t timestamp;
    size_t less;
    size_t greater;
};

std::ostream& operator<<(std::ostream& os, const CountCase& c) { return os << "timestamp " << c.timestamp; }

class GraphCounts : public testing::TestWithParam<CountCase> {};

TEST_P(GraphCounts, OnTenTwentyThirty) {
    TemporalGraphStore g = make_graph(true);
    add(g, batch_at({30, 10, 20, 20, 10}));
    const CountCase& c = GetParam();
    EXPECT_EQ(temporal_graph::count_timestamps_less_than_std(&g, c.timestamp), c.less);
    EXPECT_EQ(temporal_graph::count_timestamps_greater_than_std(&g, c.timestamp), c.greater);
}

INSTANTIATE_TEST_SUITE_P(Counts, GraphCounts,
                         testing::ValuesIn(std::vector<CountCase>{
                             {9, 0, 3}, {10, 0, 2}, {20, 1, 1}, {21, 2, 1}, {30, 2, 0}, {31, 3, 0}}));

TEST(Counts, EmptyGraphCountsNothing) {
    for (bool directed : {false, true}) {
        TemporalGraphStore g = make_graph(directed);
        EXPECT_EQ(temporal_graph::count_timestamps_less_than_std(&g, 5), 0u);
        EXPECT_EQ(temporal_graph::count_timestamps_greater_than_std(&g, 5), 0u);
        EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, 0, 5), 0u);
        EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&g, 0, 5), 0u);
    }
}

TEST(Counts, NodeOutOfRangeOrInactiveCountsNothing) {
    TemporalGraphStore g = make_graph(false);
    add(g, batch_of({{0, 3, 1}, {3, 5, 2}}));
    for (int node : {-1, 6, 7, 1000, 1, 2, 4}) {  // out of range, then flag 0
        EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, node, 100), 0u) << node;
        EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&g, node, 0), 0u) << node;
    }
    EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, 5, 100), 1u);
}

TEST(Counts, NodeSidesFollowTheWalkDirection) {
    const Batch b = batch_of({{1, 2, 5}});

    TemporalGraphStore directed = make_graph(true);
    add(directed, b);
    EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&directed, 1, 10), 0u);
    EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&directed, 2, 10), 1u);
    EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&directed, 1, 0), 1u);
    EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&directed, 2, 0), 0u);

    TemporalGraphStore undirected = make_graph(false);
    add(undirected, b);
    for (int node : {1, 2}) {
        EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&undirected, node, 10), 1u) << node;
        EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&undirected, node, 0), 1u) << node;
    }
}

TEST(Counts, NodeGroupsAreCountedByDistinctTimestamp) {
    // Node 0 has outbound groups at 10 (two edges), 20 and 30, inbound groups at 15 and 30.
    const Batch b = batch_of({{0, 1, 10}, {0, 2, 10}, {0, 3, 20}, {0, 1, 30}, {4, 0, 15}, {5, 0, 30}});
    for (bool directed : {true, false}) {
        TemporalGraphStore g = make_graph(directed);
        add(g, b);
        // A timestamp equal to a group's is counted on neither side.
        EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&g, 0, 20), 1u);
        EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&g, 0, 9), directed ? 3u : 4u);
        EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&g, 0, 30), 0u);
        EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, 0, 30), directed ? 1u : 3u);
        EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, 0, 31), directed ? 2u : 4u);
        EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, 0, 10), 0u);
    }
}

// The node counts at the largest id, 2^31 - 1, read the per-node entries 2^31 - 1 and 2^31;
// no int holds the second index. The per-node arrays span 2^31 (+ 1) entries of address
// space that takes memory only where the test writes.
TEST(Counts, LargestNodeIdIsIndexedIn64Bits) {
    const size_t nodes = size_t{1} << 31;
    SparseHostArray<int> flags(nodes);
    SparseHostArray<size_t> out_prefix(nodes + 1);
    SparseHostArray<size_t> in_prefix(nodes + 1);
    if (!flags.ok() || !out_prefix.ok() || !in_prefix.ok()) {
        GTEST_SKIP() << "the system refuses 40 GiB of address space without memory behind it";
    }
    // The node's outbound groups are groups 2 to 4 of their side (at 10, 20, 30), its
    // inbound group is group 0 of its side (at 15).
    int64_t out_times[] = {1, 2, 10, 20, 30};
    int64_t in_times[] = {15};
    flags[INT_MAX] = 1;
    out_prefix[INT_MAX] = 2;
    out_prefix[nodes] = 5;
    in_prefix[nodes] = 1;

    EdgeDataStore edges(false);
    edges.owns_data = false;
    edges.active_node_ids = flags.get();
    edges.active_node_ids_size = nodes;
    NodeEdgeIndexStore index(false);
    index.owns_data = false;
    index.count_ts_group_per_node_outbound = out_prefix.get();
    index.count_ts_group_per_node_outbound_size = nodes + 1;
    index.count_ts_group_per_node_inbound = in_prefix.get();
    index.count_ts_group_per_node_inbound_size = nodes + 1;
    index.node_ts_group_outbound_timestamps = out_times;
    index.node_ts_group_outbound_timestamps_size = 5;
    index.node_ts_group_inbound_timestamps = in_times;
    index.node_ts_group_inbound_timestamps_size = 1;
    TemporalGraphStore g;
    g.owns_data = false;
    g.is_directed = true;
    g.edge_data = &edges;
    g.node_edge_index = &index;

    EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&g, INT_MAX, 15), 2u);  // 20, 30
    EXPECT_EQ(temporal_graph::count_node_timestamps_greater_than_std(&g, INT_MAX, 5), 3u);
    EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, INT_MAX, 16), 1u);  // inbound 15
    EXPECT_EQ(temporal_graph::count_node_timestamps_less_than_std(&g, INT_MAX, 15), 0u);
}

// ---- GPU requests -------------------------------------------------------------

#if CORVANE_CUDA_ENABLED

TEST(TemporalGraphGpu, GpuFormsCheckTheirInputBeforeAnyDeviceWork) {
    TemporalGraphStore g(true, true, 0, false, -1.0);
    EXPECT_TRUE(g.edge_data->use_gpu);
    EXPECT_TRUE(g.node_edge_index->use_gpu);
    const int s[] = {1};
    const int negative[] = {-1};
    const int64_t ts[] = {1};
    // A bad batch is refused on the host, before the device is asked for anything.
    try {
        temporal_graph::add_multiple_edges_cuda(&g, negative, s, ts, 1);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Node ids must be non-negative");
    }
    EXPECT_THROW(temporal_graph::add_multiple_edges_cuda(&g, nullptr, s, ts, 1), std::invalid_argument);
    temporal_graph::add_multiple_edges_cuda(&g, s, s, ts, 0);  // an empty batch changes nothing
    EXPECT_EQ(g.latest_timestamp, 0);
    // The host pipeline refuses a graph whose arrays live on the device, the device forms a host graph.
    EXPECT_THROW(temporal_graph::add_multiple_edges_std(&g, s, s, ts, 1), std::invalid_argument);
    TemporalGraphStore host = make_graph(true);
    EXPECT_THROW(temporal_graph::add_multiple_edges_cuda(&host, s, s, ts, 1), std::invalid_argument);
    EXPECT_THROW(temporal_graph::sort_and_merge_edges_cuda(&host, 0), std::invalid_argument);
    EXPECT_THROW(temporal_graph::delete_old_edges_cuda(&host), std::invalid_argument);
    EXPECT_THROW(temporal_graph::count_timestamps_less_than_cuda(&host, 1), std::invalid_argument);
    EXPECT_THROW(temporal_graph::count_timestamps_greater_than_cuda(&host, 1), std::invalid_argument);
    EXPECT_THROW(temporal_graph::count_node_timestamps_less_than_cuda(&host, 0, 1), std::invalid_argument);
    EXPECT_THROW(temporal_graph::count_node_timestamps_greater_than_cuda(&host, 0, 1), std::invalid_argument);
}

TEST(TemporalGraphGpu, DeviceCopyCarriesSettings) {
    if (!test_support::has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    TemporalGraphStore g(true, true, 7, false, 3.0);
    g.latest_timestamp = 42;
    TemporalGraphStore* d_graph = temporal_graph::copy_to_device(&g);
    TemporalGraphStore h;
    ASSERT_EQ(cudaMemcpy(static_cast<void*>(&h), d_graph, sizeof(TemporalGraphStore), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_TRUE(h.use_gpu);
    EXPECT_TRUE(h.is_directed);
    EXPECT_EQ(h.latest_timestamp, 42);
    EXPECT_EQ(h.max_time_capacity, 7);
    EXPECT_EQ(h.timescale_bound, 3.0);
    h.owns_data = false;
    temporal_graph::free_device_copy(d_graph);
}

#else

TEST(TemporalGraphNoCuda, GpuRequestsThrow) {
    EXPECT_THROW(TemporalGraphStore(false, true, 0, false, -1.0), std::runtime_error);
    TemporalGraphStore g = make_graph(false);
    EXPECT_THROW(temporal_graph::copy_to_device(&g), std::runtime_error);
    g.use_gpu = true;  // as a record read back from elsewhere
    EXPECT_THROW(temporal_graph::update_temporal_weights(&g), std::runtime_error);
    g.use_gpu = false;
    const int s[] = {1};
    const int64_t ts[] = {1};
    // The GPU forms exist only in CUDA builds; asked for through the CPU/GPU choice they are refused.
    EXPECT_THROW(dispatch(
                     true, [&] { temporal_graph::add_multiple_edges_std(&g, s, s, ts, 1); },
                     CORVANE_GPU_FORM(temporal_graph::add_multiple_edges_cuda(&g, s, s, ts, 1))),
                 std::runtime_error);
    EXPECT_THROW(dispatch(
                     true, [&] { temporal_graph::sort_and_merge_edges_std(&g, 0); },
                     CORVANE_GPU_FORM(temporal_graph::sort_and_merge_edges_cuda(&g, 0))),
                 std::runtime_error);
    EXPECT_THROW(dispatch(
                     true, [&] { temporal_graph::delete_old_edges_std(&g); },
                     CORVANE_GPU_FORM(temporal_graph::delete_old_edges_cuda(&g))),
                 std::runtime_error);
    EXPECT_THROW(dispatch(
                     true, [&] { return temporal_graph::count_timestamps_less_than_std(&g, 1); },
                     CORVANE_GPU_FORM(temporal_graph::count_timestamps_less_than_cuda(&g, 1))),
                 std::runtime_error);
    EXPECT_THROW(dispatch(
                     true, [&] { return temporal_graph::count_node_timestamps_greater_than_std(&g, 0, 1); },
                     CORVANE_GPU_FORM(temporal_graph::count_node_timestamps_greater_than_cuda(&g, 0, 1))),
                 std::runtime_error);
    EXPECT_EQ(temporal_graph::get_total_edges(&g), 0u);
}

#endif
