// Walk throughput and memory of the CPU walk requests.
//
// Graphs (directed, N nodes, M edges, timestamps uniform integers in [0, 1e6)):
//   uniform  endpoints uniform over [0, N);
//   rmat     R-MAT endpoints (a = .57, b = .19, c = .19, d = .05 over 2^ceil(log2 N)
//            ids, pairs with an id >= N drawn again), then every id relabelled by
//            a random permutation so that hubs are not clustered at low ids;
// both made by this program with a fixed seed, or read with --data from a
// directory holding sources.npy (int32), targets.npy (int32) and timestamps.npy
// (int64), so that other walkers can run on the very same graph.
//
// For each graph: ingestion time (edges/s) of one batch of all edges; then one
// request of --walks walks of --len entries (Uniform bias, forward in time, start
// edges over the whole graph unless changed by the flags), timed end to end as a
// caller sees it (result arrays, random numbers, walks), with the interleaved loop
// and with the one-walk-at-a-time loop, on all threads and on one thread (or the
// team sizes of --threads). A step is a walk entry after the first. "loop-only"
// rows time the walk loop by itself (generate_random_walks_std) over numbers drawn
// beforehand into a walk set written once before: no page faults, no number
// drawing (what other walkers call reusing their output). The peak memory of a request is the rise of
// the resident high-water mark (VmHWM, reset before the request); its extra
// memory is that rise minus the three result arrays.
//
// Flags:
//   --nodes N --edges M      size of the generated graphs (1e6, 1e7)
//   --graphs uniform,rmat    generated graphs to run
//   --data DIR               a graph read from .npy files (may be repeated; replaces --graphs)
//   --walks W --len L        request size (1e6, 80)
//   --threads T[,T...]       team sizes; "all" is every processor of the machine (all,1)
//   --no-loop-only           skip the loop-only rows (they hold walks x (2L + 1) doubles)
//   --reps R                 repetitions of each timing; the median is printed (3)
//   --biases B[,B...]        walk biases (Uniform); start bias = walk bias
//   --directions D[,D...]    forward, backward (forward)
//   --undirected             walk the graph as undirected as well
//   --all-nodes              also time all-nodes requests (walks per node = walks / nodes, at least 1)
//   --loops L[,L...]         interleaved, one-walk (both)
//   --seed S                 seed of the generated graphs (7)
//   --gpu                    also time the GPU requests on the same graph (rows with loop "gpu"), when
//                            a CUDA device is present; without one the program says so and skips them
//   --small-requests         also time requests of 1, 100, 10^4 and 10^5 walks (microseconds
//                            per call, median of the calls made in about a second) at each
//                            team size, on the machine as it is ("idle": no busy processes
//                            of the benchmark's own) and beside --busy processes that spin
//                            until the benchmark stops them
//   --busy B                 busy processes of the loaded rows (8)
//   --small-only             only the ingestion and the small-request rows
#include <malloc.h>
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/backend.h"
#include "core/corvane.h"
#include "proxies/Corvane.h"

namespace {

struct Config {
    long long nodes = 1000000;
    long long edges = 10000000;
    std::vector<std::string> graphs = {"uniform", "rmat"};
    std::vector<std::string> data_dirs;
    int walks = 1000000;
    int len = 80;
    std::vector<int> threads;  // 0: all processors
    bool loop_only = true;
    int reps = 3;
    std::vector<RandomPickerType> biases = {Uniform};
    std::vector<WalkDirection> directions = {Forward_In_Time};
    bool undirected = false;
    bool all_nodes = false;
    bool gpu = false;
    uint64_t seed = 7;
    std::vector<corvane::WalkLoop> loops = {corvane::WalkLoop::Interleaved, corvane::WalkLoop::OneWalk};
    bool small_requests = false;
    bool small_only = false;
    int busy = 8;
};

[[noreturn]] void usage(const char* prog) {
    std::fprintf(
        stderr,
        "usage: %s [--nodes N] [--edges M] [--graphs uniform,rmat] [--data DIR]... [--walks W] [--len L]\n"
        "          [--threads T,...] [--no-loop-only] [--reps R] [--biases B,...] [--directions forward,backward]\n"
        "          [--undirected] [--all-nodes] [--loops L,...] [--seed S] [--gpu] [--small-requests]\n"
        "          [--busy B] [--small-only]\n",
        prog);
    std::exit(2);
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= s.size()) {
        const size_t comma = s.find(',', from);
        const size_t to = comma == std::string::npos ? s.size() : comma;
        if (to > from) out.push_back(s.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

const char* bias_name(RandomPickerType b) {
    static const char* names[] = {"Uniform", "Linear", "ExponentialIndex", "ExponentialWeight", "First", "Last"};
    return names[static_cast<int>(b)];
}

RandomPickerType parse_bias(const std::string& s, const char* prog) {
    for (int b = 0; b < 6; ++b) {
        if (s == bias_name(static_cast<RandomPickerType>(b))) return static_cast<RandomPickerType>(b);
    }
    std::fprintf(stderr, "unknown bias %s\n", s.c_str());
    usage(prog);
}

Config parse(int argc, char** argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(argv[0]);
            return argv[++i];
        };
        if (arg == "--nodes") c.nodes = static_cast<long long>(std::stod(value()));
        else if (arg == "--edges") c.edges = static_cast<long long>(std::stod(value()));
        else if (arg == "--graphs") c.graphs = split(value());
        else if (arg == "--data") c.data_dirs.push_back(value());
        else if (arg == "--walks") c.walks = static_cast<int>(std::stod(value()));
        else if (arg == "--len") c.len = std::atoi(value().c_str());
        else if (arg == "--threads") {
            c.threads.clear();
            for (const std::string& t : split(value())) c.threads.push_back(t == "all" ? 0 : std::atoi(t.c_str()));
        } else if (arg == "--no-loop-only") c.loop_only = false;
        else if (arg == "--reps") c.reps = std::atoi(value().c_str());
        else if (arg == "--seed") c.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--undirected") c.undirected = true;
        else if (arg == "--all-nodes") c.all_nodes = true;
        else if (arg == "--gpu") c.gpu = true;
        else if (arg == "--small-requests") c.small_requests = true;
        else if (arg == "--small-only") c.small_requests = c.small_only = true;
        else if (arg == "--busy") c.busy = std::atoi(value().c_str());
        else if (arg == "--biases") {
            c.biases.clear();
            for (const std::string& b : split(value())) c.biases.push_back(parse_bias(b, argv[0]));
        } else if (arg == "--loops") {
            c.loops.clear();
            for (const std::string& l : split(value())) {
                if (l == "interleaved") c.loops.push_back(corvane::WalkLoop::Interleaved);
                else if (l == "one-walk") c.loops.push_back(corvane::WalkLoop::OneWalk);
                else usage(argv[0]);
            }
        } else if (arg == "--directions") {
            c.directions.clear();
            for (const std::string& d : split(value())) {
                if (d == "forward") c.directions.push_back(Forward_In_Time);
                else if (d == "backward") c.directions.push_back(Backward_In_Time);
                else usage(argv[0]);
            }
        } else {
            usage(argv[0]);
        }
    }
    for (const std::string& g : c.graphs) {
        if (g != "uniform" && g != "rmat") usage(argv[0]);
    }
    if (c.threads.empty()) c.threads = {0, 1};
    for (int& t : c.threads) {
        if (t < 0) usage(argv[0]);
        if (t == 0) t = omp_get_num_procs();
    }
    if (c.nodes < 1 || c.nodes > (1LL << 31) - 1 || c.edges < 1 || c.walks < 1 || c.len < 1 || c.reps < 1 ||
        c.biases.empty() || c.directions.empty() || c.loops.empty() || c.busy < 0) {
        std::fprintf(stderr, "sizes must be positive (nodes below 2^31)\n");
        std::exit(2);
    }
    return c;
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double a = -1, b = -1, c = -1;
    in >> a >> b >> c;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    return text;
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
    std::string name;
    std::vector<int> sources, targets;
    std::vector<int64_t> timestamps;
};

// ---- Generated graphs ------------------------------------------------------------

constexpr int64_t kTimeRange = 1000000;
constexpr long long kGenChunk = 1 << 20;  // edges per seeded piece: the graph does not depend on the team

/// One R-MAT id pair over [0, 2^scale).
void rmat_pair(std::mt19937_64& engine, int scale, long long& u, long long& v) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    u = 0;
    v = 0;
    for (int level = 0; level < scale; ++level) {
        const double r = uniform(engine);
        const int q = (r >= 0.57) + (r >= 0.57 + 0.19) + (r >= 0.57 + 0.19 + 0.19);
        u = (u << 1) | (q >> 1);
        v = (v << 1) | (q & 1);
    }
}

Graph make_graph(const std::string& kind, long long nodes, long long edges, uint64_t seed) {
    Graph g;
    g.name = kind;
    g.sources.resize(static_cast<size_t>(edges));
    g.targets.resize(static_cast<size_t>(edges));
    g.timestamps.resize(static_cast<size_t>(edges));
    const bool rmat = kind == "rmat";
    int scale = 1;
    while ((1LL << scale) < nodes) ++scale;
    const long long pieces = (edges + kGenChunk - 1) / kGenChunk;
#pragma omp parallel for schedule(dynamic)
    for (long long k = 0; k < pieces; ++k) {
        std::mt19937_64 engine(seed * 1000003ULL + (rmat ? 500009ULL : 0ULL) + static_cast<uint64_t>(k));
        std::uniform_int_distribution<long long> node(0, nodes - 1);
        std::uniform_int_distribution<int64_t> time(0, kTimeRange - 1);
        for (long long i = k * kGenChunk; i < std::min(edges, (k + 1) * kGenChunk); ++i) {
            long long u, v;
            if (rmat) {
                do {
                    rmat_pair(engine, scale, u, v);
                } while (u >= nodes || v >= nodes);
            } else {
                u = node(engine);
                v = node(engine);
            }
            g.sources[i] = static_cast<int>(u);
            g.targets[i] = static_cast<int>(v);
            g.timestamps[i] = time(engine);
        }
    }
    if (rmat) {
        std::vector<int> relabel(static_cast<size_t>(nodes));
        std::iota(relabel.begin(), relabel.end(), 0);
        std::mt19937_64 engine(seed * 7919ULL + 1);
        std::shuffle(relabel.begin(), relabel.end(), engine);
#pragma omp parallel for schedule(static)
        for (long long i = 0; i < edges; ++i) {
            g.sources[i] = relabel[g.sources[i]];
            g.targets[i] = relabel[g.targets[i]];
        }
    }
    return g;
}

// ---- .npy files --------------------------------------------------------------------

/// A 1-D little-endian .npy array of dtype `descr` ("<i4", "<i8"); exits on anything else.
template <typename T>
std::vector<T> load_npy(const std::string& path, const char* descr) {
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), what);
        std::exit(2);
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open");
    char magic[8];
    if (!in.read(magic, 8) || std::memcmp(magic, "\x93NUMPY", 6) != 0) fail("not a .npy file");
    uint32_t header_len = 0;
    if (magic[6] == 1) {
        unsigned char b[2];
        if (!in.read(reinterpret_cast<char*>(b), 2)) fail("truncated header");
        header_len = b[0] | (b[1] << 8);
    } else {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) fail("truncated header");
        header_len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    std::string header(header_len, '\0');
    if (!in.read(&header[0], header_len)) fail("truncated header");
    if (header.find(std::string("'descr': '") + descr + "'") == std::string::npos) fail("unexpected dtype");
    if (header.find("'fortran_order': False") == std::string::npos) fail("Fortran order");
    const size_t shape = header.find("'shape': (");
    const size_t close = shape == std::string::npos ? std::string::npos : header.find(')', shape);
    if (close == std::string::npos) fail("no shape");
    // One dimension: "(n,)".
    std::string dims;
    for (size_t i = shape + 10; i < close; ++i) {
        if (header[i] != ' ') dims += header[i];
    }
    if (dims.size() < 2 || dims.back() != ',' || dims.find_first_not_of("0123456789") != dims.size() - 1) {
        fail("not a 1-D array");
    }
    const size_t n = std::strtoull(dims.c_str(), nullptr, 10);
    std::vector<T> out(n);
    if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n * sizeof(T)))) {
        fail("truncated data");
    }
    return out;
}

Graph load_graph(const std::string& dir) {
    Graph g;
    g.name = dir;
    g.sources = load_npy<int>(dir + "/sources.npy", "<i4");
    g.targets = load_npy<int>(dir + "/targets.npy", "<i4");
    g.timestamps = load_npy<int64_t>(dir + "/timestamps.npy", "<i8");
    if (g.sources.size() != g.targets.size() || g.sources.size() != g.timestamps.size()) {
        std::fprintf(stderr, "%s: the three arrays differ in length\n", dir.c_str());
        std::exit(2);
    }
    return g;
}

// ---- Measurements ------------------------------------------------------------------

struct Figures {
    double seconds = 0;
    size_t walks = 0;
    size_t steps = 0;
};

size_t count_steps(const WalkSet& ws) {
    size_t steps = 0;
    for (size_t w = 0; w < ws.num_walks; ++w) steps += ws.walk_lens[w] > 0 ? ws.walk_lens[w] - 1 : 0;
    return steps;
}

/// One request as a caller sees it: the result is created, filled and then released (untimed).
Figures request_once(const CorvaneStore* store, const Config& c, RandomPickerType bias, WalkDirection dir,
                     corvane::WalkLoop loop, bool all_nodes, int per_node) {
    corvane::WalkRunOptions options;
    options.loop = loop;
    const double t0 = now_seconds();
    WalkSet ws =
        all_nodes
            ? corvane::get_random_walks_and_times_for_all_nodes_std(store, c.len, bias, per_node, nullptr, dir, options)
            : corvane::get_random_walks_and_times_std(store, c.len, bias, c.walks, nullptr, dir, options);
    Figures f;
    f.seconds = now_seconds() - t0;
    f.walks = ws.num_walks;
    f.steps = count_steps(ws);
    return f;
}

/// Median (by time) of reps requests.
Figures request_median(const CorvaneStore* store, const Config& c, RandomPickerType bias, WalkDirection dir,
                       corvane::WalkLoop loop, bool all_nodes, int per_node) {
    std::vector<Figures> runs;
    for (int r = 0; r < c.reps; ++r) runs.push_back(request_once(store, c, bias, dir, loop, all_nodes, per_node));
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

/// Inputs of the loop-only timing: numbers and a walk set written once beforehand.
struct LoopInputs {
    std::vector<double> numbers;
    std::vector<int> starts;
    WalkSet walk_set;

    LoopInputs(const Config& c)
        : starts(static_cast<size_t>(c.walks), -1),
          walk_set(static_cast<size_t>(c.walks), static_cast<size_t>(c.len), -1, false) {
        numbers.resize(static_cast<size_t>(c.walks) * (2 * static_cast<size_t>(c.len) + 1));
        std::mt19937_64 engine(12345);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (double& x : numbers) x = uniform(engine);
    }
};

/// The walk loop alone (median of reps) over the prepared numbers.
Figures loop_median(const CorvaneStore* store, const Config& c, LoopInputs& in, RandomPickerType bias,
                    WalkDirection dir, corvane::WalkLoop loop) {
    std::vector<Figures> runs;
    for (int r = 0; r < c.reps; ++r) {
        const double t0 = now_seconds();
        corvane::generate_random_walks_std(store->temporal_graph, &in.walk_set, c.len, in.starts.data(),
                                           in.numbers.data(), in.walk_set.num_walks, bias, bias, store->is_directed,
                                           dir != Backward_In_Time, loop);
        Figures f;
        f.seconds = now_seconds() - t0;
        f.walks = in.walk_set.num_walks;
        f.steps = count_steps(in.walk_set);
        runs.push_back(f);
    }
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

/// Peak memory of one request: the rise of VmHWM, and that rise minus the result arrays.
void report_peak_memory(const CorvaneStore* store, const Config& c, bool all_nodes, int per_node) {
    malloc_trim(0);
    const long long rss_before = status_kb("VmRSS");
    const bool reset = reset_peak_rss();
    const long long hwm_before = status_kb("VmHWM");
    size_t result_bytes = 0;
    double seconds = 0;
    {
        const double t0 = now_seconds();
        WalkSet ws = all_nodes ? corvane::get_random_walks_and_times_for_all_nodes_std(store, c.len, Uniform, per_node)
                               : corvane::get_random_walks_and_times_std(store, c.len, Uniform, c.walks);
        seconds = now_seconds() - t0;
        result_bytes =
            ws.nodes_size * sizeof(int) + ws.timestamps_size * sizeof(int64_t) + ws.walk_lens_size * sizeof(size_t);
    }
    const long long hwm_after = status_kb("VmHWM");
    const double rise_mb = (hwm_after - (reset ? rss_before : hwm_before)) / 1024.0;
    const double result_mb = result_bytes / 1048576.0;
    std::printf("  peak memory of one %s request (%.3f s): VmHWM +%.1f MiB, result arrays %.1f MiB, "
                "extra %.1f MiB%s\n",
                all_nodes ? "all-nodes" : "total", seconds, rise_mb, result_mb, rise_mb - result_mb,
                reset ? "" : " (high-water mark not reset: figures are bounds)");
}

/// One GPU request as a caller sees it: the walks and their copy into the host result.
Figures gpu_request_once(const CorvaneStore* store, const Config& c, RandomPickerType bias, WalkDirection dir,
                         bool all_nodes, int per_node) {
    const double t0 = now_seconds();
    WalkSet ws = dispatch(
        true, []() -> WalkSet { return WalkSet(); },
        CORVANE_GPU_FORM(
            all_nodes
                ? corvane::get_random_walks_and_times_for_all_nodes_cuda(store, c.len, bias, per_node, nullptr, dir)
                : corvane::get_random_walks_and_times_cuda(store, c.len, bias, c.walks, nullptr, dir)));
    Figures f;
    f.seconds = now_seconds() - t0;
    f.walks = ws.num_walks;
    f.steps = count_steps(ws);
    return f;
}

/// Empty when GPU rows can run, else why they are skipped.
std::string gpu_unavailable() {
    try {
        require_cuda_device();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return std::string();
}

/// Processes that spin on a processor each until stop() (or the destructor) kills them.
class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() { stop(); }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    void stop() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
        pids_.clear();
    }
    size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

/// Median microseconds per call of a request of `walks` walks: calls for about a
/// second (at least 5, at most 2000), each result released before the next call.
double small_request_us(const CorvaneStore* store, int walks, int len) {
    std::vector<double> us;
    const double start = now_seconds();
    while (us.size() < 5 || (us.size() < 2000 && now_seconds() - start < 1.0)) {
        const double t0 = now_seconds();
        {
            WalkSet ws = corvane::get_random_walks_and_times_std(store, len, Uniform, walks);
            us.push_back((now_seconds() - t0) * 1e6);
        }
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

/// Requests of 1, 100, 10^4 and 10^5 walks at every team size, idle and beside c.busy busy processes.
void run_small_requests(const CorvaneStore* store, const Config& c) {
    std::printf("  small requests (Uniform, forward, max_walk_len %d): median us per call; load average %s\n", c.len,
                load_average().c_str());
    std::printf("  %-6s %7s %9s %12s %12s\n", "load", "threads", "walks", "us/call", "vs 1 thread");
    for (int busy = 0; busy <= 1; ++busy) {
        BusyProcesses spinners(busy ? c.busy : 0);
        if (busy) usleep(200000);  // let the spinners take their processors
        for (int walks : {1, 100, 10000, 100000}) {
            double one_thread = 0;
            std::vector<int> teams = c.threads;
            std::sort(teams.begin(), teams.end());
            for (int threads : teams) {
                omp_set_num_threads(threads);
                const double us = small_request_us(store, walks, c.len);
                if (threads == teams.front()) one_thread = us;
                char label[32];
                std::snprintf(label, sizeof label, busy ? "busy%zu" : "idle", spinners.size());
                std::printf("  %-6s %7d %9d %12.1f %11.2fx\n", label, threads, walks, us, us / one_thread);
                std::fflush(stdout);
            }
        }
        spinners.stop();
    }
    std::printf("  load average after the small requests %s\n", load_average().c_str());
    omp_set_num_threads(*std::max_element(c.threads.begin(), c.threads.end()));
}

void print_row(const char* graph, const char* kind, const char* dir, const char* bias, const char* loop, int threads,
               const Figures& f) {
    std::printf("  %-8s %-9s %-9s %-17s %-11s %7d %9.3f %12.0f %13.0f %9.3f\n", graph, kind, dir, bias, loop, threads,
                f.seconds, f.walks / f.seconds, f.steps / f.seconds,
                f.walks ? 1.0 + static_cast<double>(f.steps) / f.walks : 0.0);
    std::fflush(stdout);
}

/// The GPU rows of one graph: the same requests on a GPU object holding the same edges.
void run_gpu_rows(const Graph& g, const Config& c, bool directed, const char* graph_kind, int per_node) {
    const std::string why_not = gpu_unavailable();
    if (!why_not.empty()) {
        std::printf("  gpu rows skipped (no CUDA device): %s\n", why_not.c_str());
        return;
    }
    const bool weights = std::find(c.biases.begin(), c.biases.end(), ExponentialWeight) != c.biases.end();
    auto store = std::make_unique<CorvaneStore>(directed, true, -1, weights, -1.0, -1);
    const double t0 = now_seconds();
    corvane::add_multiple_edges(store.get(), g.sources.data(), g.targets.data(), g.timestamps.data(), g.sources.size());
    std::printf("  gpu ingestion: %.3f s, %zu active nodes\n", now_seconds() - t0,
                corvane::get_node_count(store.get()));
    {
        Config warm = c;
        warm.walks = std::min(c.walks, 20000);
        gpu_request_once(store.get(), warm, Uniform, Forward_In_Time, false, 1);  // load the kernels
    }
    for (WalkDirection dir : c.directions) {
        const char* dir_name = dir == Forward_In_Time ? "forward" : "backward";
        for (RandomPickerType bias : c.biases) {
            for (int all_nodes = 0; all_nodes <= (c.all_nodes ? 1 : 0); ++all_nodes) {
                std::vector<Figures> runs;
                for (int r = 0; r < c.reps; ++r) {
                    runs.push_back(gpu_request_once(store.get(), c, bias, dir, all_nodes, per_node));
                }
                std::sort(runs.begin(), runs.end(),
                          [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
                print_row(graph_kind, all_nodes ? "all-nodes" : "total", dir_name, bias_name(bias), "gpu", 0,
                          runs[runs.size() / 2]);
            }
        }
    }
}

void run_graph(const Graph& g, const Config& c) {
    const int all_threads = *std::max_element(c.threads.begin(), c.threads.end());
    int max_id = 0;
    for (size_t i = 0; i < g.sources.size(); ++i) max_id = std::max({max_id, g.sources[i], g.targets[i]});
    std::printf("\n== graph %s: %zu edges, node ids below %d\n", g.name.c_str(), g.sources.size(), max_id + 1);
    for (int undirected = 0; undirected <= (c.undirected ? 1 : 0); ++undirected) {
        omp_set_num_threads(all_threads);
        const bool weights = std::find(c.biases.begin(), c.biases.end(), ExponentialWeight) != c.biases.end();
        auto store = std::make_unique<CorvaneStore>(!undirected, false, -1, weights, -1.0, -1);
#pragma omp parallel
        { (void)omp_get_thread_num(); }  // the team exists before the clock starts
        const double t0 = now_seconds();
        corvane::add_multiple_edges(store.get(), g.sources.data(), g.targets.data(), g.timestamps.data(),
                                    g.sources.size());
        const double ingest_s = now_seconds() - t0;
        std::printf("  ingestion (%s, weights %s, %d threads): %.3f s, %.0f edges/s, %zu active nodes, "
                    "store %.1f MiB\n",
                    undirected ? "undirected" : "directed", weights ? "on" : "off", all_threads, ingest_s,
                    g.sources.size() / ingest_s, corvane::get_node_count(store.get()),
                    corvane::get_memory_used(store.get()) / 1048576.0);
        std::printf("  requests (loop Auto) walk this graph with the %s loop (graphs up to %.0f MiB: one-walk)\n",
                    temporal_graph::get_memory_used(store->temporal_graph) <= corvane::kCacheResidentGraphBytes
                        ? "one-walk"
                        : "interleaved",
                    corvane::kCacheResidentGraphBytes / 1048576.0);
        const int per_node =
            std::max<int>(1, static_cast<int>(c.walks / std::max<size_t>(1, corvane::get_node_count(store.get()))));

        // Warm-up: page in the graph and start the team.
        {
            Config warm = c;
            warm.walks = std::min(c.walks, 20000);
            request_once(store.get(), warm, Uniform, Forward_In_Time, corvane::WalkLoop::Interleaved, false, 1);
        }
        if (c.small_requests) run_small_requests(store.get(), c);
        if (c.small_only) continue;
        report_peak_memory(store.get(), c, false, per_node);
        if (c.all_nodes) report_peak_memory(store.get(), c, true, per_node);

        std::unique_ptr<LoopInputs> loop_inputs;
        if (c.loop_only) loop_inputs = std::make_unique<LoopInputs>(c);
        std::printf("  %-8s %-9s %-9s %-17s %-11s %7s %9s %12s %13s %9s\n", "graph", "request", "direction", "bias",
                    "loop", "threads", "seconds", "walks/s", "steps/s", "mean_len");
        const char* graph_kind = undirected ? "undir" : "dir";
        for (WalkDirection dir : c.directions) {
            const char* dir_name = dir == Forward_In_Time ? "forward" : "backward";
            for (RandomPickerType bias : c.biases) {
                for (int threads : c.threads) {
                    omp_set_num_threads(threads);
                    for (int all_nodes = 0; all_nodes <= (c.all_nodes ? 1 : 0); ++all_nodes) {
                        for (corvane::WalkLoop loop : c.loops) {
                            const Figures f = request_median(store.get(), c, bias, dir, loop, all_nodes, per_node);
                            print_row(graph_kind, all_nodes ? "all-nodes" : "total", dir_name, bias_name(bias),
                                      loop == corvane::WalkLoop::Interleaved ? "interleaved" : "one-walk", threads, f);
                        }
                    }
                    if (loop_inputs) {
                        for (corvane::WalkLoop loop : c.loops) {
                            const Figures f = loop_median(store.get(), c, *loop_inputs, bias, dir, loop);
                            print_row(graph_kind, "loop-only", dir_name, bias_name(bias),
                                      loop == corvane::WalkLoop::Interleaved ? "interleaved" : "one-walk", threads, f);
                        }
                    }
                }
            }
        }
        if (c.gpu) run_gpu_rows(g, c, !undirected, graph_kind, per_node);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Config c = parse(argc, argv);
    const int all_threads = *std::max_element(c.threads.begin(), c.threads.end());
    std::string teams;
    for (int t : c.threads) teams += (teams.empty() ? "" : ",") + std::to_string(t);
    std::printf("bench_walks: %d walks, max_walk_len %d, threads %s, median of %d; %d processors; load average at "
                "start %s\n",
                c.walks, c.len, teams.c_str(), c.reps, omp_get_num_procs(), load_average().c_str());
    std::printf("total/all-nodes = the whole CPU request (result arrays, random numbers, walks); loop-only = the walk "
                "loop over numbers drawn beforehand into a walk set written before; steps = entries after the first; "
                "gpu = the GPU request (threads 0), result copied back to host memory\n");
    omp_set_num_threads(all_threads);
    if (!c.data_dirs.empty()) {
        for (const std::string& dir : c.data_dirs) run_graph(load_graph(dir), c);
    } else {
        for (const std::string& kind : c.graphs) {
            const double t0 = now_seconds();
            const Graph g = make_graph(kind, c.nodes, c.edges, c.seed);
            std::printf("\ngenerated %s graph: %lld nodes, %lld edges, seed %llu, %.2f s\n", kind.c_str(), c.nodes,
                        c.edges, static_cast<unsigned long long>(c.seed), now_seconds() - t0);
            run_graph(g, c);
        }
    }
    std::printf("\nload average at end %s\n", load_average().c_str());
    return 0;
}
