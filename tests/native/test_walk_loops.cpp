// The CPU walk loops: the interleaved loop and the one-walk-at-a-time loop write
// the same rows from the same numbers, for every combination of directedness,
// direction, walk bias and start bias; requests draw their numbers per thread in
// the documented layout (checked against std::mt19937) on any team; how a team
// shares out a request's pieces; the engine word stream; and the memory a
// request takes beyond its result.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/corvane.h"
#include "core/walk_chunk.h"
#include "random/mt19937_stream.h"
#include "random/number_buffers.h"
#include "random/positional_numbers.h"
#include "test_support.h"
#include "walk_checker.h"
#include "walk_fixtures.h"

using test_support::ThreadCount;
using walk_checker::check_walk_set;
using walk_checker::count_steps;
using walk_checker::EdgeList;
using walk_checker::GraphView;
using walk_checker::same_walks;
using namespace walk_fixtures;

namespace {

/// Both loops over the same start nodes and numbers.
struct LoopPair {
    WalkSet interleaved;
    WalkSet one_walk;
};

LoopPair run_both(const TemporalGraphStore* graph, bool directed, int max_walk_len, const std::vector<int>& starts,
                  const std::vector<double>& numbers, RandomPickerType walk_bias, RandomPickerType start_bias,
                  bool forward, int padding) {
    LoopPair out{WalkSet(starts.size(), static_cast<size_t>(max_walk_len), padding, false),
                 WalkSet(starts.size(), static_cast<size_t>(max_walk_len), padding, false)};
    // Scribble over the rows first: each loop must write every slot itself.
    for (WalkSet* ws : {&out.interleaved, &out.one_walk}) {
        std::fill(ws->nodes, ws->nodes + ws->nodes_size, 123456);
        std::fill(ws->timestamps, ws->timestamps + ws->timestamps_size, int64_t{777});
        std::fill(ws->walk_lens, ws->walk_lens + ws->walk_lens_size, size_t{99});
    }
    corvane::generate_random_walks_std(graph, &out.interleaved, max_walk_len, starts.data(), numbers.data(),
                                       starts.size(), walk_bias, start_bias, directed, forward,
                                       corvane::WalkLoop::Interleaved);
    corvane::generate_random_walks_std(graph, &out.one_walk, max_walk_len, starts.data(), numbers.data(), starts.size(),
                                       walk_bias, start_bias, directed, forward, corvane::WalkLoop::OneWalk);
    return out;
}

// ---- Interleaved loop = one-walk loop ------------------------------------------------

/// A graph of `nodes` nodes with skewed endpoints (a few hubs with hundreds of
/// timestamp groups, many nodes with a handful) and equal timestamps shared by
/// several edges of a node.
const EdgeList& medium_graph() {
    static const EdgeList edges = random_graph(8675309, 400, 12000, 0, 2500);
    return edges;
}

class LoopIdentity : public ::testing::TestWithParam<WalkInstance> {};

// Small hand-made graphs, a small random graph and a medium one whose hubs need
// the multi-probe search: same rows, lengths and padding from both loops, and
// every walk keeps the temporal invariant.
TEST_P(LoopIdentity, InterleavedAndOneWalkLoopsWriteTheSameWalks) {
    const WalkInstance c = GetParam();
    const uint64_t seed = 4242;
    std::cout << "number seed " << seed << ", medium graph seed 8675309" << std::endl;
    struct Fixture {
        const EdgeList* edges;
        int nodes;
        size_t walks;
        std::vector<int> lens;
    };
    const EdgeList small = random_graph(20240611, 25, 150, -10, 10);
    const std::vector<Fixture> fixtures = {
        {&kMixedGraph, 7, 300, {1, 2, 6}}, {&small, 25, 300, {1, 2, 7}}, {&medium_graph(), 400, 1500, {12}}};
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fx = fixtures[f];
        const auto store = make_store(c.directed, *fx.edges, true, -3);
        const GraphView graph(*fx.edges, c.directed);
        const std::vector<int> starts = mixed_starts(fx.walks, fx.nodes, static_cast<uint32_t>(seed + f));
        for (int L : fx.lens) {
            SCOPED_TRACE("fixture " + std::to_string(f) + ", max_walk_len " + std::to_string(L));
            const std::vector<double> numbers = seeded_numbers(fx.walks * (2 * static_cast<size_t>(L) + 1), seed + L);
            const LoopPair p = run_both(store->temporal_graph, c.directed, L, starts, numbers, c.walk_bias,
                                        c.start_bias, c.forward, -3);
            ASSERT_TRUE(same_walks(p.interleaved, p.one_walk));
            ASSERT_TRUE(check_walk_set(p.interleaved, graph, c.forward, static_cast<size_t>(L), -3, &starts));
            if (L > 2) EXPECT_GT(count_steps(p.interleaved), fx.walks / 4);  // the walks do go somewhere
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllInstances, LoopIdentity, ::testing::ValuesIn(all_walk_instances()),
                         [](const ::testing::TestParamInfo<WalkInstance>& info) { return instance_name(info.param); });

// An index without per-group timestamps reads each search key through slot and
// edge: both loops still write the walks they write with the per-group keys.
TEST(LoopIdentity, IndexWithoutGroupTimestampsGivesTheSameWalks) {
    for (bool directed : {true, false}) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::string(directed ? "directed " : "undirected ") + (forward ? "forward" : "backward"));
            const auto store = make_store(directed, medium_graph());
            const NodeEdgeIndexStore* index = store->temporal_graph->node_edge_index;
            ASSERT_NE(index->node_ts_group_outbound_timestamps, nullptr);

            // A graph record sharing the arrays, with the per-group timestamps left out.
            NodeEdgeIndexStore bare = *index;
            bare.owns_data = false;
            bare.node_ts_group_outbound_timestamps = nullptr;
            bare.node_ts_group_outbound_timestamps_size = 0;
            bare.node_ts_group_inbound_timestamps = nullptr;
            bare.node_ts_group_inbound_timestamps_size = 0;
            TemporalGraphStore graph = *store->temporal_graph;
            graph.owns_data = false;
            graph.node_edge_index = &bare;

            const std::vector<int> starts = mixed_starts(1000, 400, 5);
            const std::vector<double> numbers = seeded_numbers(1000 * 25, 6);
            for (RandomPickerType bias : {Uniform, ExponentialWeight, Last}) {
                const LoopPair with =
                    run_both(store->temporal_graph, directed, 12, starts, numbers, bias, bias, forward, -1);
                const LoopPair without = run_both(&graph, directed, 12, starts, numbers, bias, bias, forward, -1);
                EXPECT_TRUE(same_walks(with.interleaved, with.one_walk)) << bias_name(bias);
                EXPECT_TRUE(same_walks(with.interleaved, without.interleaved)) << bias_name(bias);
                EXPECT_TRUE(same_walks(with.interleaved, without.one_walk)) << bias_name(bias);
            }
        }
    }
}

// ---- Requests: positional numbers ------------------------------------------------------

/// The numbers a request with fixed seed `seed` gives its walks: number i of the
/// request's positional stream at index i, 2L + 1 per walk in walk order.
std::vector<double> request_numbers(size_t num_walks, int max_walk_len, uint64_t seed) {
    const size_t block = 2 * static_cast<size_t>(max_walk_len) + 1;
    std::vector<double> numbers(num_walks * block);
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = positional_uniform(seed, i);
    return numbers;
}

// A request with a fixed seed gives exactly the walks of the walk loop over its stream's
// numbers laid out in one buffer, with either loop, on any team size: which thread runs
// a walk, and when, changes nothing. Enough walks for several pieces per thread.
TEST(RequestNumbers, RequestsWalkWithTheirStreamOnAnyTeam) {
    const auto store_d = make_store(true, medium_graph());
    const auto store_u = make_store(false, medium_graph());
    const uint64_t seed = 31337;
    std::cout << "seed " << seed << std::endl;
    const int L = 40;
    const int n = 9000;  // eighteen pieces of 512 walks
    const std::vector<double> numbers = request_numbers(n, L, seed);
    const std::vector<int> starts(n, -1);
    for (const CorvaneStore* store : {store_d.get(), store_u.get()}) {
        for (bool forward : {true, false}) {
            WalkSet expected(n, L, store->walk_padding_value, false);
            corvane::generate_random_walks_std(store->temporal_graph, &expected, L, starts.data(), numbers.data(), n,
                                               Linear, Uniform, store->is_directed, forward,
                                               corvane::WalkLoop::OneWalk);
            for (int threads : {1, 3, 8}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, " +
                             (store->is_directed ? "directed " : "undirected ") + (forward ? "forward" : "backward"));
                const ThreadCount team(threads);
                for (corvane::WalkLoop loop :
                     {corvane::WalkLoop::Interleaved, corvane::WalkLoop::OneWalk, corvane::WalkLoop::Auto}) {
                    corvane::WalkRunOptions options;
                    options.loop = loop;
                    options.fixed_seed = true;
                    options.seed = seed;
                    const RandomPickerType start_bias = Uniform;
                    const WalkSet got = corvane::get_random_walks_and_times_std(store, L, Linear, n, &start_bias,
                                                                                direction_of(forward), options);
                    EXPECT_TRUE(same_walks(got, expected));
                    EXPECT_TRUE(check_walk_set(got, GraphView(medium_graph(), store->is_directed), forward, L, -1));
                }
            }
        }
    }
}

// Very long walks read their own blocks far into the stream. On a chain 0 -> 1 -> ...
// -> K whose every node has two later timestamp groups, each step's pick depends on its
// group number; the start bias First starts every walk at node 0, so walks read their
// whole block: the request walks with the numbers of its stream at their positions.
TEST(RequestNumbers, VeryLongWalksReadTheirWholeBlocks) {
    const int K = 70000;
    EdgeList chain;
    for (int i = 0; i < K; ++i) {
        chain.push_back({i, i + 1, 2 * static_cast<int64_t>(i) + 1});
        chain.push_back({i, i + 1, 2 * static_cast<int64_t>(i) + 2});
    }
    const auto store = make_store(true, chain);
    const uint64_t seed = 2718;
    std::cout << "seed " << seed << std::endl;
    const int n = 6;
    const std::vector<int> anywhere(n, -1);
    const RandomPickerType first = First;
    // At L = 2K the walks end (at node K) before they reach their block's end.
    for (int L : {K, 2 * K}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE("max_walk_len " + std::to_string(L) + ", " + std::to_string(threads) + " threads");
            const ThreadCount team(threads);
            const std::vector<double> numbers = request_numbers(n, L, seed);
            WalkSet expected(n, L, -1, false);
            corvane::generate_random_walks_std(store->temporal_graph, &expected, L, anywhere.data(), numbers.data(), n,
                                               Uniform, First, true, true, corvane::WalkLoop::OneWalk);
            for (corvane::WalkLoop loop : {corvane::WalkLoop::Interleaved, corvane::WalkLoop::OneWalk}) {
                corvane::WalkRunOptions options;
                options.loop = loop;
                options.fixed_seed = true;
                options.seed = seed;
                const WalkSet got = corvane::get_random_walks_and_times_std(store.get(), L, Uniform, n, &first,
                                                                            Forward_In_Time, options);
                EXPECT_TRUE(same_walks(got, expected));
                for (size_t w = 0; w < got.num_walks; ++w) {
                    ASSERT_EQ(got.walk_lens[w], static_cast<size_t>(std::min(L, K + 1)));
                }
            }
            // The steps did depend on the numbers: the walks differ.
            EXPECT_NE(std::vector<int64_t>(expected.timestamps, expected.timestamps + K),
                      std::vector<int64_t>(expected.timestamps + L, expected.timestamps + L + K));
        }
    }
}

// All-nodes requests keep their start list in the length array until the walks have
// read it: with fixed seeds both loops give the same multiset of walks per start node,
// every node starts exactly its share of walks, and the rows keep the invariant.
TEST(RequestNumbers, AllNodesRequestsStartEveryNodeItsShare) {
    const auto store = make_store(true, medium_graph());
    const GraphView graph(medium_graph(), true);
    const std::set<int> starters = graph.nodes_with_side_edges(true);
    const size_t active = graph.active_nodes().size();
    const int per_node = 7;
    const ThreadCount team(std::max(2, omp_get_max_threads()));
    for (corvane::WalkLoop loop : {corvane::WalkLoop::Interleaved, corvane::WalkLoop::OneWalk}) {
        corvane::WalkRunOptions options;
        options.loop = loop;
        const WalkSet ws = corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), 9, Uniform, per_node,
                                                                                 nullptr, Forward_In_Time, options);
        ASSERT_EQ(ws.num_walks, active * per_node);
        ASSERT_TRUE(check_walk_set(ws, graph, true, 9, -1));
        std::map<int, int> starts;
        size_t empty = 0;
        for (size_t w = 0; w < ws.num_walks; ++w) {
            if (ws.walk_lens[w] == 0) {
                ++empty;
            } else {
                ++starts[ws.nodes[w * 9]];
            }
        }
        EXPECT_EQ(empty, (active - starters.size()) * per_node);
        ASSERT_EQ(starts.size(), starters.size());
        for (int node : starters) EXPECT_EQ(starts[node], per_node) << "start node " << node;
    }
}

// With a fixed seed an all-nodes request draws its start order from that seed as well:
// the same walks on any team, another seed another order. 100 walks per node give a
// start list long enough to be shuffled in several buckets by several threads.
TEST(RequestNumbers, AllNodesRequestsWithAFixedSeedRepeatOnAnyTeam) {
    const auto store = make_store(false, medium_graph());
    const GraphView graph(medium_graph(), false);
    const int per_node = 100;
    const int L = 12;
    const auto request = [&](uint64_t seed, int threads) {
        const ThreadCount team(threads);
        corvane::WalkRunOptions options;
        options.fixed_seed = true;
        options.seed = seed;
        return corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), L, Linear, per_node, nullptr,
                                                                     Backward_In_Time, options);
    };
    const WalkSet first = request(99, 1);
    ASSERT_EQ(first.num_walks, graph.active_nodes().size() * per_node);
    ASSERT_TRUE(check_walk_set(first, graph, false, L, -1));
    for (int threads : {3, 8}) {
        const WalkSet again = request(99, threads);
        EXPECT_TRUE(same_walks(again, first)) << threads << " threads";
    }
    const WalkSet other = request(100, 8);
    ASSERT_TRUE(check_walk_set(other, graph, false, L, -1));
    EXPECT_FALSE(same_walks(other, first));
}

// ---- Pieces of a request shared out among a team ----------------------------------------

// A thread alone takes every piece exactly once: those of its own share first, in
// order, then those of the following shares in turn (what it takes over from threads
// that are slow or absent), whatever the split of pieces and team.
TEST(PieceQueue, OneThreadTakesItsShareThenTheOthers) {
    struct Case {
        size_t pieces;
        int team;
        int thread;
    };
    for (const Case c : {Case{0, 3, 0}, Case{1, 4, 2}, Case{2, 5, 4}, Case{7, 3, 1}, Case{10, 1, 0}, Case{23, 8, 5}}) {
        SCOPED_TRACE(std::to_string(c.pieces) + " pieces, team " + std::to_string(c.team) + ", thread " +
                     std::to_string(c.thread));
        corvane::PieceQueue queue(c.pieces, c.team);
        std::vector<size_t> expected;
        for (int k = 0; k < c.team; ++k) {
            size_t begin, end;
            static_chunk(c.pieces, static_cast<size_t>(c.team), static_cast<size_t>((c.thread + k) % c.team), begin,
                         end);
            for (size_t p = begin; p < end; ++p) expected.push_back(p);
        }
        std::vector<size_t> taken;
        size_t piece;
        while (queue.next(c.thread, piece)) taken.push_back(piece);
        EXPECT_EQ(taken, expected);
        EXPECT_FALSE(queue.next((c.thread + 1) % c.team, piece));  // nothing left for anyone
    }
}

// A team taking pieces at once, the higher threads slower after each piece so that
// the others take over parts of their shares: every piece goes to exactly one
// thread, and a thread takes the pieces of its own share in order.
TEST(PieceQueue, ATeamTakesEveryPieceOnce) {
    for (int team : {2, 3, 8}) {
        for (size_t pieces : {size_t{5}, size_t{64}, size_t{1001}}) {
            SCOPED_TRACE(std::to_string(pieces) + " pieces, team " + std::to_string(team));
            corvane::PieceQueue queue(pieces, team);
            std::vector<std::vector<size_t>> taken(static_cast<size_t>(team));
#pragma omp parallel num_threads(team)
            {
                const int t = omp_get_thread_num();
                const size_t pause = 2000 * static_cast<size_t>(t);
                volatile size_t spin = 0;
                size_t piece;
                while (queue.next(t, piece)) {
                    taken[static_cast<size_t>(t)].push_back(piece);
                    for (size_t i = 0; i < pause; ++i) spin = spin + 1;
                }
            }
            std::vector<int> count(pieces, 0);
            for (int t = 0; t < team; ++t) {
                size_t begin, end;
                static_chunk(pieces, static_cast<size_t>(team), static_cast<size_t>(t), begin, end);
                std::vector<size_t> own;
                for (size_t p : taken[static_cast<size_t>(t)]) {
                    ++count[p];
                    if (p >= begin && p < end) own.push_back(p);
                }
                EXPECT_TRUE(std::is_sorted(own.begin(), own.end())) << "thread " << t;
            }
            for (size_t p = 0; p < pieces; ++p) ASSERT_EQ(count[p], 1) << "piece " << p;
        }
    }
}

// ---- Engine word stream ----------------------------------------------------------------

// The stream's outputs (tempered raw words) are std::mt19937's, whatever the sizes of
// the draws: single words, odd runs, runs across the 227- and 624-word spans.
TEST(NumberStream, WordsAreThoseOfStdMt19937) {
    for (uint32_t seed : {0u, 5489u, 4294967295u}) {
        Mt19937WordStream stream(seed, 3000);
        std::mt19937 reference(seed);
        size_t drawn = 0;
        for (size_t count : {1, 2, 226, 227, 228, 623, 624, 625, 3000, 1, 1249, 0, 7}) {
            const uint32_t* words = stream.draw(count);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(mt19937_temper(words[i]), reference()) << "seed " << seed << ", word " << drawn + i;
            }
            drawn += count;
        }
    }
}

// Numbers join two consecutive outputs as generate_random_numbers_host does, also
// across the runs of the stream's buffer.
TEST(NumberStream, NumbersMatchTheHostRecipe) {
    Mt19937WordStream numbers_stream(99, 10);  // runs of 5 numbers
    std::vector<double> numbers(37);
    numbers_stream.draw_numbers(numbers.data(), numbers.size());
    std::mt19937 reference(99);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const uint32_t a = reference();
        const uint32_t b = reference();
        ASSERT_EQ(numbers[i], uniform_from_two_words(a, b)) << i;
        ASSERT_GE(numbers[i], 0.0);
        ASSERT_LT(numbers[i], 1.0);
    }
    EXPECT_EQ(uniform_from_two_words(0xffffffffu, 0xffffffffu), kLargestBelowOne);
}

// ---- Memory of a request ---------------------------------------------------------------

/// A field of /proc/self/status in kB; -1 when unavailable.
long long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    }
    return -1;
}

bool reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    if (!out) return false;
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The resident peak of a request exceeds its result arrays by a bounded amount: no
// buffer of numbers is drawn (one of n x (2L + 1) doubles would add 150 MiB here) and
// the all-nodes start list lives in the result itself.
TEST(RequestMemory, ExtraMemoryOfALargeRequestStaysBounded) {
    const auto store = make_store(true, medium_graph());
    if (status_kb("VmHWM") < 0 || !reset_peak_rss()) GTEST_SKIP() << "no resettable peak RSS on this system";
    const int threads = omp_get_max_threads();
    const double bound_mib = 32.0 + 4.0 * threads;
    for (bool all_nodes : {false, true}) {
        SCOPED_TRACE(all_nodes ? "all-nodes request" : "total request");
        const int L = 100;
        const int n = 100000;
        const int per_node = n / 400;
        const long long rss_before = status_kb("VmRSS");
        ASSERT_TRUE(reset_peak_rss());
        double result_mib = 0;
        {
            const WalkSet ws =
                all_nodes ? corvane::get_random_walks_and_times_for_all_nodes_std(store.get(), L, Uniform, per_node)
                          : corvane::get_random_walks_and_times_std(store.get(), L, Uniform, n);
            result_mib = (ws.nodes_size * sizeof(int) + ws.timestamps_size * sizeof(int64_t) +
                          ws.walk_lens_size * sizeof(size_t)) /
                         1048576.0;
            ASSERT_GE(ws.num_walks, static_cast<size_t>(n) * 9 / 10);
        }
        const double rise_mib = (status_kb("VmHWM") - rss_before) / 1024.0;
        std::cout << "result " << result_mib << " MiB, peak rise " << rise_mib << " MiB, " << threads << " threads"
                  << std::endl;
        EXPECT_LT(rise_mib - result_mib, bound_mib);
    }
}

}  // namespace
