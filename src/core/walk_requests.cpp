// CPU walk requests: argument checks, the result set, the start-node list and the
// parallel walk loop.
//
// The four entry points build one WalkRequest (walk_request.h) from their
// arguments and hand it to run_request, which checks it (walk_request_rules.h)
// before anything is acquired. The result set is acquired first (the largest
// block: a request too large for the memory fails before anything else) and is
// not filled: every walk writes its whole row and
// its length; the thread that walks a row writes (and so first touches) it. A
// request wakes one thread per few hundred walks at most (per few ten thousand on
// an oversubscribed machine). The walks go in pieces of a few hundred; each
// thread takes the pieces of one contiguous share first, so that few huge pages
// of the result are first touched by two threads at once, then helps with the
// others' (PieceQueue, walk_chunk.h). A walk's block of 2L + 1 numbers (the
// layout of walk_generation.h) is a stretch of the request's positional stream
// (random/positional_numbers.h, seeded afresh per request), and a walk computes
// only the numbers it reads: nothing is
// drawn beforehand, so the memory a request takes beyond its result is the
// pieces' start nodes and the walks in flight, whatever the number or the length
// of its walks. An all-nodes request shuffles its start list in parallel straight
// into the result's length array (random/shuffles.h, drawn from the request's seed),
// which each walk overwrites with its length after it has read its start node;
// the list of active node ids it is made from is as long as the graph's node
// count.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "../common/host_array.h"
#include "../common/parallel.h"
#include "../random/seed_source.h"
#include "../random/shuffles.h"
#include "corvane.h"
#include "walk_chunk.h"
#include "walk_generation.h"
#include "walk_loops.h"
#include "walk_request.h"
#include "walk_request_rules.h"

namespace corvane {

namespace {

/// Walks a thread takes at a time from a request (and of generate_random_walks_std).
/// The loops keep their walks in flight from one piece to the next, so a small
/// piece costs nothing there, and the last pieces of a request spread evenly.
constexpr size_t kPieceWalks = 512;

/// Fewest walks per thread of a request: a walk of a few tens of steps takes about
/// a microsecond, so a request of a few hundred walks gains nothing from a second
/// thread on an idle machine and loses milliseconds to it on a loaded one.
constexpr size_t kWalksPerThread = 256;

/// The same on an oversubscribed machine, where a region of several threads costs
/// tens of milliseconds (measured on the 8-core machine at a load average of 20-30:
/// 40-80 ms for a request of 100 walks on 8 threads, against 0.07 ms on one), about
/// the time of 10^5 walks on one thread: smaller requests run on the calling thread,
/// large ones still get their team.
constexpr size_t kLoadedWalksPerThread = 32768;

/// The loop that runs walks on `graph` for the choice `loop`.
WalkLoop resolve_loop(const TemporalGraphStore* graph, WalkLoop loop) {
    if (loop != WalkLoop::Auto) return loop;
    return temporal_graph::get_memory_used(graph) <= kCacheResidentGraphBytes ? WalkLoop::OneWalk
                                                                              : WalkLoop::Interleaved;
}

/// The seed of a request's positional stream (and of an all-nodes request's start order).
uint64_t request_seed(const WalkRunOptions& options) { return options.fixed_seed ? options.seed : draw_request_seed(); }

/// The pieces one thread of a request takes from the team's queue, as chunks.
struct RequestPieces {
    PieceQueue* queue;
    int thread;
    WalkSet* walk_set;
    WalkCount counting;  // PerNode: walk w starts from the node id held in walk_lens[w]
    int* piece_starts;   // piece_walks start nodes of the thread's current piece
    size_t piece_walks;
    uint64_t seed;
    size_t block;  // numbers per walk

    static bool next(void* state, WalkChunk<PositionalBlocks>& chunk) {
        auto& self = *static_cast<RequestPieces*>(state);
        size_t piece;
        if (!self.queue->next(self.thread, piece)) return false;
        const size_t first = piece * self.piece_walks;
        const size_t count = std::min(self.piece_walks, self.walk_set->num_walks - first);
        if (self.counting == WalkCount::PerNode) {
            for (size_t k = 0; k < count; ++k) {
                self.piece_starts[k] = static_cast<int>(self.walk_set->walk_lens[first + k]);
            }
        }
        chunk = WalkChunk<PositionalBlocks>{static_cast<int>(first), static_cast<int>(count), self.piece_starts,
                                            PositionalBlocks{self.seed, first, self.block}};
        return true;
    }
};

/// The walks of a request into walk_set (every row and length is written), on a team
/// of one thread per kWalksPerThread walks at most, in pieces of up to kPieceWalks
/// walks shared out by a PieceQueue; walk w reads numbers
/// w (2L + 1) .. w (2L + 1) + 2L of the request's positional stream, so the walks do
/// not depend on which thread runs them or when. A total request's walks start over
/// the whole graph, an all-nodes request's from the node ids its walk_lens hold.
void run_walks(const CorvaneStore* store, WalkSet& walk_set, const WalkRequest& request, WalkLoop loop_choice) {
    const size_t num_walks = walk_set.num_walks;
    if (num_walks == 0) return;
    const ChunkLoop<PositionalBlocks> chunk_loop = select_chunk_loop<PositionalBlocks>(store->is_directed, request);
    if (chunk_loop == nullptr) {
        // An unknown bias walks nothing: empty rows.
#pragma omp parallel for schedule(static) num_threads(corvane_parallel::team_size(num_walks))
        for (size_t w = 0; w < num_walks; ++w) {
            walk_set.walk_lens[w] = 0;
            walk_pad_row(&walk_set, static_cast<int>(w), 0);
        }
        return;
    }
    const TemporalGraphStore* graph = store->temporal_graph;
    const size_t block = walk_block_size(request.max_walk_len);
    const WalkLoop loop = resolve_loop(graph, loop_choice);
    const int team = walk_team_size(num_walks);
    // Pieces small enough that every thread of the team gets one.
    const size_t piece_walks = std::min(kPieceWalks, (num_walks + team - 1) / static_cast<size_t>(team));
    const size_t pieces = (num_walks + piece_walks - 1) / piece_walks;
    // The start nodes of the piece each thread runs.
    HostArray<int> start_nodes(static_cast<size_t>(team) * piece_walks);
    if (request.counting == WalkCount::Total) {
        std::fill(start_nodes.get(), start_nodes.get() + start_nodes.size(), -1);
    }

    PieceQueue queue(pieces, team);
    // An exception must not leave the parallel region: the first one is kept and
    // thrown once every thread is done (the caller's walk set is then released).
    std::exception_ptr error;
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num();
        int* piece_starts = start_nodes.get() + static_cast<size_t>(t) * piece_walks;
        RequestPieces state{&queue, t, &walk_set, request.counting, piece_starts, piece_walks, request.seed, block};
        try {
            chunk_loop(graph, &walk_set, request.max_walk_len,
                       ChunkSource<PositionalBlocks>{&RequestPieces::next, &state}, loop);
        } catch (...) {
#pragma omp critical(corvane_walk_request_error)
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

/// A request from its entry point: checked, its result acquired, its seed drawn,
/// an all-nodes request's start list shuffled into the result, its walks run.
WalkSet run_request(const CorvaneStore* store, WalkRequest request, const WalkRunOptions& options) {
    check_walk_request(store, false, request);
    const bool per_node = request.counting == WalkCount::PerNode;
    const size_t num_nodes = per_node ? temporal_graph::get_total_nodes(store->temporal_graph) : 0;
    const size_t num_walks =
        per_node ? all_nodes_walk_count(num_nodes, request.count) : static_cast<size_t>(request.count);

    WalkSet walk_set =
        WalkSet::unfilled_host(num_walks, static_cast<size_t>(request.max_walk_len), store->walk_padding_value);
    // An all-nodes request of no walks ends here, before it draws a seed.
    if (per_node && num_walks == 0) return walk_set;
    request.seed = request_seed(options);
    if (per_node) {
        // The start list: every active node id num_walks_per_node times, in a random
        // order drawn from the request's seed. It lives in walk_lens until the walks
        // replace it by their lengths.
        const DataBlock<int> node_ids = temporal_graph::get_node_ids(store->temporal_graph);
        if (node_ids.size != num_nodes) {
            throw std::runtime_error("the active node list does not match the active node count");
        }
        shuffled_repeats_host(node_ids.data, num_nodes, static_cast<size_t>(request.count), request.seed,
                              walk_set.walk_lens);
    }
    run_walks(store, walk_set, request, options.loop);
    return walk_set;
}

/// A thread's static share of walks over given start nodes and numbers, in pieces.
struct GivenPieces {
    const int* start_nodes;
    const double* numbers;
    size_t block;      // numbers per walk
    size_t next_walk;  // first walk of the next piece
    size_t end;        // end of the share

    static bool next(void* state, WalkChunk<NumberBlocks>& chunk) {
        auto& self = *static_cast<GivenPieces*>(state);
        if (self.next_walk >= self.end) return false;
        const size_t first = self.next_walk;
        const size_t count = std::min(kPieceWalks, self.end - first);
        self.next_walk += count;
        chunk = WalkChunk<NumberBlocks>{static_cast<int>(first), static_cast<int>(count), self.start_nodes + first,
                                        NumberBlocks{self.numbers + first * self.block, self.block}};
        return true;
    }
};

}  // namespace

int walk_team_size(size_t num_walks) {
    const int team = corvane_parallel::team_size_for(num_walks, kWalksPerThread);
    if (team == 1 || !corvane_parallel::machine_oversubscribed()) return team;
    return corvane_parallel::team_size_for(num_walks, kLoadedWalksPerThread);
}

void generate_random_walks_std(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                               const int* start_node_ids, const double* rand_nums, size_t num_walks,
                               RandomPickerType walk_bias, RandomPickerType initial_edge_bias, bool is_directed,
                               bool forward, WalkLoop loop) {
    if (num_walks >= kMaxWalks) {
        throw std::invalid_argument("a walk request takes fewer than 2^31 walks");
    }
    if (num_walks == 0 || !walk_length_valid(max_walk_len)) return;
    if (graph == nullptr || graph->edge_data == nullptr || graph->node_edge_index == nullptr || walk_set == nullptr ||
        start_node_ids == nullptr || rand_nums == nullptr) {
        throw std::invalid_argument("generate_random_walks_std: missing graph, walk set, start nodes or numbers");
    }
    if (graph->use_gpu || graph->edge_data->use_gpu || graph->node_edge_index->use_gpu) {
        throw std::invalid_argument("generate_random_walks_std: the graph lives in GPU memory");
    }
    if (walk_set->use_gpu || walk_set->max_walk_len < static_cast<size_t>(max_walk_len) ||
        num_walks > walk_set->walk_lens_size || num_walks * walk_set->max_walk_len > walk_set->nodes_size ||
        num_walks * walk_set->max_walk_len > walk_set->timestamps_size) {
        throw std::invalid_argument("the walk set has no host rows for the requested walks");
    }
    const WalkRequest request = WalkRequest::of(WalkCount::Total, static_cast<int>(num_walks), max_walk_len, walk_bias,
                                                &initial_edge_bias, forward ? Forward_In_Time : Backward_In_Time);
    const ChunkLoop<NumberBlocks> chunk_loop = select_chunk_loop<NumberBlocks>(is_directed, request);
    if (chunk_loop == nullptr) return;  // an unknown bias writes nothing
    loop = resolve_loop(graph, loop);
    const size_t block = walk_block_size(max_walk_len);
#pragma omp parallel num_threads(walk_team_size(num_walks))
    {
        GivenPieces state{start_node_ids, rand_nums, block, 0, 0};
        static_chunk(num_walks, static_cast<size_t>(omp_get_num_threads()), static_cast<size_t>(omp_get_thread_num()),
                     state.next_walk, state.end);
        chunk_loop(graph, walk_set, max_walk_len, ChunkSource<NumberBlocks>{&GivenPieces::next, &state}, loop);
    }
}

WalkSet get_random_walks_and_times_std(const CorvaneStore* store, int max_walk_len, const RandomPickerType& walk_bias,
                                       int num_walks_total, const RandomPickerType* initial_edge_bias,
                                       WalkDirection walk_direction) {
    return get_random_walks_and_times_std(store, max_walk_len, walk_bias, num_walks_total, initial_edge_bias,
                                          walk_direction, WalkRunOptions{});
}

WalkSet get_random_walks_and_times_std(const CorvaneStore* store, int max_walk_len, const RandomPickerType& walk_bias,
                                       int num_walks_total, const RandomPickerType* initial_edge_bias,
                                       WalkDirection walk_direction, const WalkRunOptions& options) {
    return run_request(
        store,
        WalkRequest::of(WalkCount::Total, num_walks_total, max_walk_len, walk_bias, initial_edge_bias, walk_direction),
        options);
}

WalkSet get_random_walks_and_times_for_all_nodes_std(const CorvaneStore* store, int max_walk_len,
                                                     const RandomPickerType& walk_bias, int num_walks_per_node,
                                                     const RandomPickerType* initial_edge_bias,
                                                     WalkDirection walk_direction) {
    return get_random_walks_and_times_for_all_nodes_std(store, max_walk_len, walk_bias, num_walks_per_node,
                                                        initial_edge_bias, walk_direction, WalkRunOptions{});
}

WalkSet get_random_walks_and_times_for_all_nodes_std(const CorvaneStore* store, int max_walk_len,
                                                     const RandomPickerType& walk_bias, int num_walks_per_node,
                                                     const RandomPickerType* initial_edge_bias,
                                                     WalkDirection walk_direction, const WalkRunOptions& options) {
    return run_request(store,
                       WalkRequest::of(WalkCount::PerNode, num_walks_per_node, max_walk_len, walk_bias,
                                       initial_edge_bias, walk_direction),
                       options);
}

}  // namespace corvane
