// Walk throughput of the CPU walk requests.
//
// Builds, with a fixed seed, a temporal graph with a skewed degree
// distribution: both endpoints of every edge are drawn from a Zipf-like law
// (node = floor((N + 1)^u) - 1 for uniform u, so P(node k) ~ 1 / (k + 1)),
// timestamps uniform over [0, 10 * edges). Ingestion is timed apart. Then,
// for directed and undirected graphs, forward and backward walks, each walk
// bias (start bias = walk bias) and 1 thread vs all threads, one request of
// --walks walks of length --len is timed end to end (random numbers, start
// list, walks), and walks/s and steps/s (entries after the first) are
// printed; so are the figures of the walk loop alone over pre-drawn numbers
// (the same number of walks; steps counted from the request). Before those runs, the peak memory of one request (RSS high-water
// mark above the RSS before it) is measured.
//
// Flags: --nodes N --edges M --walks W --len L --threads T (0: all) --seed S
#include <malloc.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/memory.h"
#include "core/corvane.h"
#include "utils/random.h"

namespace {

struct Config {
    long long nodes = 1000000;
    long long edges = 10000000;
    int walks = 1000000;
    int len = 80;
    int threads = 0;
    uint64_t seed = 42;
};

Config parse(int argc, char** argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--nodes") c.nodes = std::atoll(value());
        else if (arg == "--edges") c.edges = std::atoll(value());
        else if (arg == "--walks") c.walks = std::atoi(value());
        else if (arg == "--len") c.len = std::atoi(value());
        else if (arg == "--threads") c.threads = std::atoi(value());
        else if (arg == "--seed") c.seed = std::strtoull(value(), nullptr, 10);
        else {
            std::fprintf(stderr, "usage: %s [--nodes N] [--edges M] [--walks W] [--len L] [--threads T] [--seed S]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    if (c.nodes < 1 || c.edges < 1 || c.walks < 1 || c.len < 1 || c.threads < 0) {
        std::fprintf(stderr, "all sizes must be positive\n");
        std::exit(2);
    }
    return c;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// A field of /proc/self/status in kB (VmRSS, VmHWM); -1 when unavailable.
long long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::atoll(line.c_str() + n + 1);
        }
    }
    return -1;
}

/// Resets the RSS high-water mark to the current RSS (Linux clear_refs 5).
bool reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    if (!out) return false;
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

struct Graph {
    std::vector<int> sources, targets;
    std::vector<int64_t> timestamps;
};

Graph make_graph(const Config& c) {
    Graph g;
    g.sources.resize(static_cast<size_t>(c.edges));
    g.targets.resize(static_cast<size_t>(c.edges));
    g.timestamps.resize(static_cast<size_t>(c.edges));
    const double log_n = std::log(static_cast<double>(c.nodes) + 1.0);
    const int64_t horizon = 10 * c.edges;
    // Fixed chunks with their own seeds: the graph is the same for any team size.
    const long long chunk = 1 << 20;
    const long long chunks = (c.edges + chunk - 1) / chunk;
#pragma omp parallel for schedule(dynamic)
    for (long long k = 0; k < chunks; ++k) {
        std::mt19937_64 engine(c.seed * 1000003ULL + static_cast<uint64_t>(k));
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::uniform_int_distribution<int64_t> t(0, horizon - 1);
        const auto zipf = [&]() {
            const long long v = static_cast<long long>(std::exp(u(engine) * log_n)) - 1;
            return static_cast<int>(v < 0 ? 0 : (v >= c.nodes ? c.nodes - 1 : v));
        };
        for (long long i = k * chunk; i < std::min(c.edges, (k + 1) * chunk); ++i) {
            g.sources[i] = zipf();
            g.targets[i] = zipf();
            g.timestamps[i] = t(engine);
        }
    }
    return g;
}

struct Measure {
    double seconds;
    size_t walks;
    size_t steps;
};

Measure run(const CorvaneStore* store, const Config& c, RandomPickerType bias, WalkDirection dir) {
    const auto t0 = std::chrono::steady_clock::now();
    const WalkSet ws = corvane::get_random_walks_and_times_std(store, c.len, bias, c.walks, nullptr, dir);
    const double s = seconds_since(t0);
    size_t steps = 0;
    for (size_t w = 0; w < ws.num_walks; ++w) steps += ws.walk_lens[w] > 0 ? ws.walk_lens[w] - 1 : 0;
    return {s, ws.num_walks, steps};
}

/// Pre-drawn inputs for timing the walk loop by itself.
struct LoopInputs {
    WalkSet walk_set;
    std::vector<int> start_node_ids;
    double* rand_nums = nullptr;

    LoopInputs(const Config& c)
        : walk_set(static_cast<size_t>(c.walks), static_cast<size_t>(c.len), -1, false),
          start_node_ids(static_cast<size_t>(c.walks), -1),
          rand_nums(generate_random_numbers_host(static_cast<size_t>(c.walks) * (2 * static_cast<size_t>(c.len) + 1))) {}
    ~LoopInputs() { free_memory(&rand_nums, false); }
    LoopInputs(const LoopInputs&) = delete;
    LoopInputs& operator=(const LoopInputs&) = delete;
};

/// The CPU walk loop alone (numbers drawn and rows allocated beforehand).
double run_loop(const CorvaneStore* store, const Config& c, LoopInputs& in, RandomPickerType bias,
                WalkDirection dir) {
    std::fill(in.walk_set.walk_lens, in.walk_set.walk_lens + in.walk_set.num_walks, size_t{0});
    const auto t0 = std::chrono::steady_clock::now();
    corvane::generate_random_walks_std(store->temporal_graph, &in.walk_set, c.len, in.start_node_ids.data(),
                                       in.rand_nums, in.walk_set.num_walks, bias, bias, store->is_directed,
                                       dir != Backward_In_Time);
    return seconds_since(t0);
}

const char* bias_name(RandomPickerType b) {
    static const char* names[] = {"Uniform", "Linear", "ExponentialIndex", "ExponentialWeight", "First", "Last"};
    return names[static_cast<int>(b)];
}

}  // namespace

int main(int argc, char** argv) {
    const Config c = parse(argc, argv);
    const int all_threads = c.threads > 0 ? c.threads : omp_get_max_threads();
    std::printf("config: nodes %lld, edges %lld, walks %d, max_walk_len %d, threads 1 and %d, seed %llu\n",
                c.nodes, c.edges, c.walks, c.len, all_threads, static_cast<unsigned long long>(c.seed));

    omp_set_num_threads(all_threads);
    auto t0 = std::chrono::steady_clock::now();
    Graph g = make_graph(c);
    std::printf("graph generation: %.2f s\n", seconds_since(t0));

    std::unique_ptr<CorvaneStore> stores[2];
    for (int d = 0; d < 2; ++d) {
        const bool directed = d == 0;
        stores[d] = std::make_unique<CorvaneStore>(directed, false, -1, true, -1.0, -1);
        t0 = std::chrono::steady_clock::now();
        corvane::add_multiple_edges(stores[d].get(), g.sources.data(), g.targets.data(), g.timestamps.data(),
                                    g.sources.size());
        std::printf("ingest (%s, weights on, %d threads): %.2f s, %zu active nodes, %.1f MB\n",
                    directed ? "directed" : "undirected", all_threads, seconds_since(t0),
                    corvane::get_node_count(stores[d].get()),
                    corvane::get_memory_used(stores[d].get()) / 1048576.0);
    }
    g = Graph{};

    // Warm-up: page in the graph and start the thread team.
    {
        Config warm = c;
        warm.walks = std::min(c.walks, 10000);
        run(stores[0].get(), warm, Uniform, Forward_In_Time);
    }

    // Peak memory of one request of --walks walks of length --len.
    omp_set_num_threads(all_threads);
    malloc_trim(0);  // freed heap would otherwise be reused without showing in the RSS
    const long long rss_before = status_kb("VmRSS");
    const bool reset = reset_peak_rss();
    const long long hwm_before = status_kb("VmHWM");
    const Measure m = run(stores[0].get(), c, Uniform, Forward_In_Time);
    const long long hwm_after = status_kb("VmHWM");
    const long long base = reset ? rss_before : hwm_before;
    std::printf("peak memory of one request (%d walks, length %d, directed forward Uniform, %.2f s): "
                "+%.1f MB above %s (walk set %.1f MB, random numbers %.1f MB by their sizes)\n",
                c.walks, c.len, m.seconds, (hwm_after - base) / 1024.0,
                reset ? "the RSS before the request" : "the previous high-water mark",
                c.walks * static_cast<double>(c.len) * (sizeof(int) + sizeof(int64_t)) / 1048576.0 +
                    c.walks * sizeof(size_t) / 1048576.0,
                c.walks * (2.0 * c.len + 1) * sizeof(double) / 1048576.0);
    LoopInputs loop_inputs(c);
    std::printf("\nrequest = whole CPU request (numbers, rows, start list, walks); loop = the walk loop alone\n");
    std::printf("%-10s %-9s %-17s %7s %9s %12s %12s %9s %12s %12s %9s\n", "graph", "direction", "bias", "threads",
                "request_s", "walks/s", "steps/s", "loop_s", "loop walks/s", "loop steps/s", "mean_len");
    const RandomPickerType biases[] = {Uniform, Linear, ExponentialIndex, ExponentialWeight, First, Last};
    for (int d = 0; d < 2; ++d) {
        for (WalkDirection dir : {Forward_In_Time, Backward_In_Time}) {
            for (RandomPickerType bias : biases) {
                for (int threads : {1, all_threads}) {
                    omp_set_num_threads(threads);
                    const Measure m = run(stores[d].get(), c, bias, dir);
                    const double loop_s = run_loop(stores[d].get(), c, loop_inputs, bias, dir);
                    std::printf("%-10s %-9s %-17s %7d %9.3f %12.0f %12.0f %9.3f %12.0f %12.0f %9.2f\n",
                                d == 0 ? "directed" : "undirected", dir == Forward_In_Time ? "forward" : "backward",
                                bias_name(bias), threads, m.seconds, m.walks / m.seconds, m.steps / m.seconds, loop_s,
                                m.walks / loop_s, m.steps / loop_s,
                                m.walks ? 1.0 + static_cast<double>(m.steps) / m.walks : 0.0);
                    std::fflush(stdout);
                }
            }
        }
    }

    return 0;
}
