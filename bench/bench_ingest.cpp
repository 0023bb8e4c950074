// Ingestion throughput of the CPU temporal graph store.
//
// Generates edges with a fixed seed (node ids uniform over --nodes, times
// rising with the edge number plus a jitter, so batches arrive slightly out
// of order and overlap in time), then times add_multiple_edges_std over the
// whole stream cut into batches, and prints edges per second with the OpenMP
// thread count and the load average of the machine. Edge generation is not
// timed. Each configuration runs --trials times on a fresh graph; the first
// trial pays for memory the process has not used before, so the best of the
// trials is printed beside it.
//
// Without --edges/--batches it runs the standard table: one batch of 10
// million edges and 100 batches of 100 thousand, undirected and directed,
// weights off and on, on one thread and on all threads (--threads T sets
// "all"; the default is the OpenMP default team). With --edges/--batches it
// runs that one configuration with the flags given.
//
// With --stream it feeds a stream of time-ordered edges (ten per time unit,
// node ids uniform) in --stream-batches batches of --batch-size edges, after
// --prefill edges added as one untimed batch: into a growing store (no
// window) and into a window of --stream-window time units (about ten edges
// each), weights off and on. It prints edges per second over the timed
// batches and the milliseconds per batch, mean and over the last tenth of
// the batches. The default stream is the full 1000 batches of 10k edges into
// a store that grows to 10 million and into a window of about 1 million;
// --prefill lets a shorter run start from a full store, --stream-window 0
// leaves out the window rows.
//
//   bench_ingest [--edges N] [--batches K] [--nodes M] [--seed S]
//                [--directed] [--weights] [--window W] [--trials T] [--threads T]
//   bench_ingest --stream [--stream-batches K] [--batch-size B] [--prefill P]
//                [--stream-window W] [--nodes M] [--directed] [--threads T]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stores/temporal_graph/temporal_graph.h"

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
    int trials = 0;   // 0: the default of the mode
    int threads = 0;  // 0: the OpenMP default team
    bool stream = false;
    size_t stream_batches = 1000;
    size_t batch_size = 10000;
    size_t prefill = 0;
    int64_t stream_window = 100000;
};

struct Stream {
    std::vector<int> sources;
    std::vector<int> targets;
    std::vector<int64_t> timestamps;
};

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--edges N] [--batches K] [--nodes M] [--seed S] [--directed] [--weights]"
                 " [--window W] [--trials T] [--threads T]\n"
                 "       %s --stream [--stream-batches K] [--batch-size B] [--prefill P] [--stream-window W]"
                 " [--nodes M] [--directed] [--threads T]\n",
                 program, program);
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
        else if (arg == "--threads") o.threads = std::atoi(value());
        else if (arg == "--directed") o.directed = true;
        else if (arg == "--weights") o.weights = true;
        else if (arg == "--stream") o.stream = true;
        else if (arg == "--stream-batches") o.stream_batches = std::strtoull(value(), nullptr, 10);
        else if (arg == "--batch-size") o.batch_size = std::strtoull(value(), nullptr, 10);
        else if (arg == "--prefill") o.prefill = std::strtoull(value(), nullptr, 10);
        else if (arg == "--stream-window") o.stream_window = std::strtoll(value(), nullptr, 10);
        else usage(argv[0]);
    }
    if (o.nodes < 1 || o.trials < 0 || o.threads < 0 || o.batch_size < 1 || o.stream_window < 0) usage(argv[0]);
    return o;
}

/// Ten edges per time unit, each moved later by a jitter of 0 .. 999 units unless `ordered`.
Stream generate(size_t n, int nodes, uint64_t seed, bool ordered = false) {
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
        s.timestamps[i] = static_cast<int64_t>(i / 10) + (ordered ? 0 : jitter(rng));
    }
    return s;
}

double load_average() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

struct Run {
    size_t batches;
    bool directed;
    bool weights;
    int threads;
};

/// Times the whole stream in `batches` batches `trials` times; prints one table row.
void run(const Options& o, const Stream& stream, const Run& r, int trials) {
    const size_t edges = stream.timestamps.size();
    const size_t batches = std::max<size_t>(r.batches, 1);
    const size_t per_batch = (edges + batches - 1) / batches;
    omp_set_num_threads(r.threads);
    const double load_before = load_average();
    std::vector<double> rates;
    size_t stored_edges = 0, stored_nodes = 0;
    for (int trial = 0; trial < trials; ++trial) {
        TemporalGraphStore graph(r.directed, false, o.window, r.weights, -1.0);
        const auto start = std::chrono::steady_clock::now();
        for (size_t from = 0; from < edges; from += per_batch) {
            const size_t n = std::min(per_batch, edges - from);
            temporal_graph::add_multiple_edges_std(&graph, stream.sources.data() + from, stream.targets.data() + from,
                                                   stream.timestamps.data() + from, n);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.push_back(static_cast<double>(edges) / seconds);
        stored_edges = temporal_graph::get_total_edges(&graph);
        stored_nodes = temporal_graph::get_total_nodes(&graph);
    }
    std::printf("%4zu x %-9zu %-10s %-7s %7d %12.0f %12.0f   %5.2f   %zu edges, %zu nodes\n", batches, per_batch,
                r.directed ? "directed" : "undirected", r.weights ? "on" : "off", r.threads, rates.front(),
                *std::max_element(rates.begin(), rates.end()), load_before, stored_edges, stored_nodes);
    std::fflush(stdout);
}

/// Feeds the ordered stream: the prefill as one untimed batch, then the timed batches;
/// prints one row.
void run_stream(const Options& o, const Stream& stream, int64_t window, bool weights, int threads) {
    omp_set_num_threads(threads);
    const double load_before = load_average();
    TemporalGraphStore graph(o.directed, false, window, weights, -1.0);
    auto add = [&](size_t from, size_t n) {
        temporal_graph::add_multiple_edges_std(&graph, stream.sources.data() + from, stream.targets.data() + from,
                                               stream.timestamps.data() + from, n);
    };
    if (o.prefill > 0) add(0, o.prefill);
    std::vector<double> ms;
    for (size_t b = 0; b < o.stream_batches; ++b) {
        const auto start = std::chrono::steady_clock::now();
        add(o.prefill + b * o.batch_size, o.batch_size);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    double total = 0.0, last = 0.0;
    const size_t tail = std::max<size_t>(1, ms.size() / 10);
    for (size_t i = 0; i < ms.size(); ++i) {
        total += ms[i];
        if (i + tail >= ms.size()) last += ms[i];
    }
    const double timed_edges = static_cast<double>(o.stream_batches * o.batch_size);
    std::printf("%-8s %-10s %-7s %7d %12.0f %10.2f %10.2f   %5.2f   %zu edges, %zu nodes\n",
                window > 0 ? std::to_string(window).c_str() : "none", o.directed ? "directed" : "undirected",
                weights ? "on" : "off", threads, timed_edges / (total / 1000.0), total / ms.size(), last / tail,
                load_before, temporal_graph::get_total_edges(&graph), temporal_graph::get_total_nodes(&graph));
    std::fflush(stdout);
}

void print_header(const Options& o, size_t edges) {
    std::printf("stream: %zu edges, %d node ids, seed %llu, window %lld, timescale_bound -1\n", edges, o.nodes,
                static_cast<unsigned long long>(o.seed), static_cast<long long>(o.window));
    std::printf("%-16s %-10s %-7s %7s %12s %12s   %5s\n", "batches x size", "graph", "weights", "threads", "first e/s",
                "best e/s", "load");
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const int all_threads = o.threads > 0 ? o.threads : omp_get_max_threads();
    if (o.stream) {
        const Stream stream = generate(o.prefill + o.stream_batches * o.batch_size, o.nodes, o.seed, true);
        std::printf("ordered stream: %zu untimed edges, then %zu batches of %zu edges; %d node ids, seed %llu,"
                    " ten edges per time unit, timescale_bound -1\n",
                    o.prefill, o.stream_batches, o.batch_size, o.nodes, static_cast<unsigned long long>(o.seed));
        std::printf("%-8s %-10s %-7s %7s %12s %10s %10s   %5s\n", "window", "graph", "weights", "threads", "e/s",
                    "ms/batch", "ms (last)", "load");
        // --stream-window 0 leaves out the window rows.
        const std::vector<int64_t> windows =
            o.stream_window > 0 ? std::vector<int64_t>{0, o.stream_window} : std::vector<int64_t>{0};
        for (int64_t window : windows) {
            for (bool weights : {false, true}) run_stream(o, stream, window, weights, all_threads);
        }
        return 0;
    }
    if (o.edges != 0 || o.batches != 0) {
        const Stream stream = generate(o.edges ? o.edges : 10000000, o.nodes, o.seed);
        print_header(o, stream.timestamps.size());
        run(o, stream, Run{o.batches ? o.batches : 1, o.directed, o.weights, all_threads}, o.trials ? o.trials : 1);
        return 0;
    }
    const Stream stream = generate(10000000, o.nodes, o.seed);
    print_header(o, stream.timestamps.size());
    for (size_t batches : {size_t{1}, size_t{100}}) {
        // One long batch is quick: a few trials show the cold first one and the warm ones.
        const int trials = o.trials ? o.trials : (batches == 1 ? 3 : 1);
        for (bool directed : {false, true}) {
            for (bool weights : {false, true}) {
                for (int threads : {1, all_threads}) {
                    run(o, stream, Run{batches, directed, weights, threads}, trials);
                    if (all_threads == 1) break;
                }
            }
        }
    }
    return 0;
}
