// Ingestion throughput of the CPU temporal graph store.
//
// Generates edges with a fixed seed (node ids uniform over --nodes, times
// rising with the edge number plus a jitter, so batches arrive slightly out
// of order and overlap in time), then times add_multiple_edges_std over the
// whole stream cut into batches, and prints edges per second with the OpenMP
// thread count. Edge generation is not timed.
//
// Without --edges/--batches it runs the two standard configurations: one
// batch of 10 million edges, and 100 batches of 100 thousand.
//
//   bench_ingest [--edges N] [--batches K] [--nodes M] [--seed S]
//                [--directed] [--weights] [--window W] [--trials T]
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stores/temporal_graph.h"

namespace {

constexpr uint64_t kDefaultSeed = 42;

struct Options {
    size_t edges = 0;
    size_t batches = 0;
    int nodes = 1000000;
    uint64_t seed = kDefaultSeed;
    bool directed = false;
    bool weights = false;
    int64_t window = 0;
    int trials = 1;
};

struct Stream {
    std::vector<int> sources;
    std::vector<int> targets;
    std::vector<int64_t> timestamps;
};

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--edges N] [--batches K] [--nodes M] [--seed S] [--directed] [--weights]"
                 " [--window W] [--trials T]\n",
                 program);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(argv[0]);
            return argv[++i];
        };
        if (arg == "--edges") o.edges = std::strtoull(value(), nullptr, 10);
        else if (arg == "--batches") o.batches = std::strtoull(value(), nullptr, 10);
        else if (arg == "--nodes") o.nodes = std::atoi(value());
        else if (arg == "--seed") o.seed = std::strtoull(value(), nullptr, 10);
        else if (arg == "--window") o.window = std::strtoll(value(), nullptr, 10);
        else if (arg == "--trials") o.trials = std::atoi(value());
        else if (arg == "--directed") o.directed = true;
        else if (arg == "--weights") o.weights = true;
        else usage(argv[0]);
    }
    if (o.nodes < 1 || o.trials < 1) usage(argv[0]);
    return o;
}

Stream generate(size_t n, int nodes, uint64_t seed) {
    Stream s;
    s.sources.resize(n);
    s.targets.resize(n);
    s.timestamps.resize(n);
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> node(0, nodes - 1);
    std::uniform_int_distribution<int64_t> jitter(0, 999);
    for (size_t i = 0; i < n; ++i) {
        s.sources[i] = node(rng);
        s.targets[i] = node(rng);
        s.timestamps[i] = static_cast<int64_t>(i / 10) + jitter(rng);
    }
    return s;
}

void run(const Options& o, size_t edges, size_t batches) {
    if (batches == 0) batches = 1;
    const Stream stream = generate(edges, o.nodes, o.seed);
    const size_t per_batch = (edges + batches - 1) / batches;
    std::printf("config: %zu edges in %zu batch(es) of up to %zu, %d node ids, %s, weights %s, window %lld,"
                " seed %llu, OpenMP threads %d\n",
                edges, batches, per_batch, o.nodes, o.directed ? "directed" : "undirected",
                o.weights ? "on" : "off", static_cast<long long>(o.window),
                static_cast<unsigned long long>(o.seed), omp_get_max_threads());
    double total_seconds = 0;
    for (int trial = 0; trial < o.trials; ++trial) {
        TemporalGraphStore graph(o.directed, false, o.window, o.weights, -1.0);
        const auto start = std::chrono::steady_clock::now();
        for (size_t from = 0; from < edges; from += per_batch) {
            const size_t n = std::min(per_batch, edges - from);
            temporal_graph::add_multiple_edges_std(&graph, stream.sources.data() + from,
                                                   stream.targets.data() + from,
                                                   stream.timestamps.data() + from, n);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total_seconds += seconds;
        std::printf("  trial %d: %.3f s, %.0f edges/s (stored %zu edges, %zu nodes)\n", trial + 1, seconds,
                    static_cast<double>(edges) / seconds, temporal_graph::get_total_edges(&graph),
                    temporal_graph::get_total_nodes(&graph));
    }
    const double average = total_seconds / o.trials;
    std::printf("  average: %.3f s, throughput %.0f edges/s\n", average, static_cast<double>(edges) / average);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.edges == 0 && o.batches == 0) {
        run(o, 10000000, 1);
        run(o, 10000000, 100);
    } else {
        run(o, o.edges ? o.edges : 10000000, o.batches ? o.batches : 1);
    }
    return 0;
}
