// CPU walk requests: argument checks, the result set, the start-node list and the
// parallel walk loop.
//
// Every argument is checked before anything is acquired. The result set is
// acquired first (the largest block: a request too large for the memory fails
// before anything else) and is not filled: every walk writes its whole row and
// its length; the thread that walks a row writes (and so first touches) it. The
// walks go in pieces of a few hundred; each thread takes the pieces of one
// contiguous share first, so that few huge pages of the result are first touched
// by two threads at once, then helps with the others' (PieceQueue, walk_chunk.h).
// A walk's block of 2L + 1 numbers (the layout of walk_generation.h) is a
// stretch of the request's positional stream (random/positional_numbers.h, seeded
// afresh per request), and a walk computes only the numbers it reads: nothing is
// drawn beforehand, so the memory a request takes beyond its result is the
// pieces' start nodes and the walks in flight, whatever the number or the length
// of its walks. An all-nodes request keeps its shuffled start list in the
// result's length array, which each walk overwrites with its length after it has
// read its start node; the list of active node ids it is made from is as long as
// the graph's node count.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "../common/memory.h"
#include "../common/parallel.h"
#include "../random/picker_switch.h"
#include "../utils/random.h"
#include "corvane.h"
#include "walk_chunk.h"
#include "walk_loops.h"

namespace corvane {

namespace {

/// A request holds fewer walks than this: walk indices are 32-bit signed.
constexpr size_t kMaxWalks = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

/// Walks a thread takes at a time from a request (and of generate_random_walks_std).
/// The loops keep their walks in flight from one piece to the next, so a small
/// piece costs nothing there, and the last pieces of a request spread evenly.
constexpr size_t kPieceWalks = 512;

/// The loop that runs walks on `graph` for the choice `loop`.
WalkLoop resolve_loop(const TemporalGraphStore* graph, WalkLoop loop) {
    if (loop != WalkLoop::Auto) return loop;
    return temporal_graph::get_memory_used(graph) <= kCacheResidentGraphBytes ? WalkLoop::OneWalk
                                                                              : WalkLoop::Interleaved;
}

template <typename Blocks>
using ChunkDispatcher = bool (*)(const TemporalGraphStore*, WalkSet*, int, const ChunkSource<Blocks>&,
                                 RandomPickerType, RandomPickerType, WalkLoop);

template <typename Blocks>
ChunkDispatcher<Blocks> select_chunk_dispatcher(bool is_directed, bool forward) {
    if (is_directed) {
        return forward ? &dispatch_walk_chunks<true, true, Blocks> : &dispatch_walk_chunks<true, false, Blocks>;
    }
    return forward ? &dispatch_walk_chunks<false, true, Blocks> : &dispatch_walk_chunks<false, false, Blocks>;
}

RandomPickerType effective_start_bias(const RandomPickerType& walk_bias, const RandomPickerType* initial_edge_bias) {
    return initial_edge_bias ? *initial_edge_bias : walk_bias;
}

/// Checks shared by both CPU requests; `count_name` names the count argument.
void check_request(const CorvaneStore* store, int max_walk_len, int count, const char* count_name,
                   RandomPickerType walk_bias, RandomPickerType start_bias) {
    if (store == nullptr || store->temporal_graph == nullptr || store->temporal_graph->edge_data == nullptr ||
        store->temporal_graph->node_edge_index == nullptr) {
        throw std::invalid_argument("walk request on a store without a graph");
    }
    if (store->use_gpu || store->temporal_graph->use_gpu) {
        throw std::invalid_argument("CPU walk request on a store whose graph lives in GPU memory");
    }
    if (max_walk_len < 1) {
        throw std::invalid_argument("max_walk_len must be at least 1, got " + std::to_string(max_walk_len));
    }
    if (count < 0) {
        throw std::invalid_argument(std::string(count_name) + " must not be negative, got " +
                                    std::to_string(count));
    }
    // Without computed weights every weighted pick would find nothing and the
    // request would quietly return empty walks.
    if ((walk_bias == ExponentialWeight || start_bias == ExponentialWeight) &&
        !store->temporal_graph->enable_weight_computation) {
        throw std::invalid_argument("ExponentialWeight bias requires enable_weight_computation=True");
    }
}

/// Where the walks of a request start.
enum class StartList {
    WholeGraph,  // every walk draws its start edge over the whole graph
    InLengths,   // walk w starts from the node id held in walk_lens[w]
};

/// The pieces one thread of a request takes from the team's queue, as chunks.
struct RequestPieces {
    PieceQueue* queue;
    int thread;
    WalkSet* walk_set;
    StartList starts;
    int* piece_starts;  // kPieceWalks start nodes of the thread's current piece
    uint64_t seed;
    size_t block;  // numbers per walk

    static bool next(void* state, WalkChunk<PositionalBlocks>& chunk) {
        auto& self = *static_cast<RequestPieces*>(state);
        size_t piece;
        if (!self.queue->next(self.thread, piece)) return false;
        const size_t first = piece * kPieceWalks;
        const size_t count = std::min(kPieceWalks, self.walk_set->num_walks - first);
        if (self.starts == StartList::InLengths) {
            for (size_t k = 0; k < count; ++k) {
                self.piece_starts[k] = static_cast<int>(self.walk_set->walk_lens[first + k]);
            }
        }
        chunk = WalkChunk<PositionalBlocks>{static_cast<int>(first), static_cast<int>(count), self.piece_starts,
                                            PositionalBlocks{self.seed, first, self.block}};
        return true;
    }
};

/// The walks of a request into walk_set (every row and length is written), in pieces
/// of kPieceWalks walks shared out by a PieceQueue; walk w reads numbers
/// w (2L + 1) .. w (2L + 1) + 2L of the request's positional stream, so the walks do
/// not depend on which thread runs them or when.
void run_walks(const CorvaneStore* store, WalkSet& walk_set, int max_walk_len, StartList starts,
               RandomPickerType walk_bias, RandomPickerType start_bias, WalkDirection walk_direction,
               const WalkRunOptions& options) {
    const size_t num_walks = walk_set.num_walks;
    if (num_walks == 0) return;
    const size_t pieces = (num_walks + kPieceWalks - 1) / kPieceWalks;
    if (!is_picker_type(walk_bias) || !is_picker_type(start_bias)) {
        // An unknown bias walks nothing: empty rows.
#pragma omp parallel for schedule(static) num_threads(corvane_parallel::max_team_size())
        for (size_t w = 0; w < num_walks; ++w) {
            walk_set.walk_lens[w] = 0;
            walk_pad_row(&walk_set, static_cast<int>(w), 0);
        }
        return;
    }
    const TemporalGraphStore* graph = store->temporal_graph;
    const ChunkDispatcher<PositionalBlocks> dispatch =
        select_chunk_dispatcher<PositionalBlocks>(store->is_directed, walk_direction != Backward_In_Time);
    const size_t block = 2 * static_cast<size_t>(max_walk_len) + 1;  // numbers per walk
    const uint64_t seed = options.fixed_seed ? options.seed : draw_request_seed();
    const WalkLoop loop = resolve_loop(graph, options.loop);
    // The start nodes of the piece each thread runs.
    const int team = corvane_parallel::max_team_size();
    HostArray<int> start_nodes(static_cast<size_t>(team) * kPieceWalks);
    if (starts == StartList::WholeGraph) std::fill(start_nodes.get(), start_nodes.get() + start_nodes.size(), -1);

    PieceQueue queue(pieces, team);
    // An exception must not leave the parallel region: the first one is kept and
    // thrown once every thread is done (the caller's walk set is then released).
    std::exception_ptr error;
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num();
        RequestPieces state{&queue, t, &walk_set, starts, start_nodes.get() + static_cast<size_t>(t) * kPieceWalks,
                            seed, block};
        try {
            dispatch(graph, &walk_set, max_walk_len, ChunkSource<PositionalBlocks>{&RequestPieces::next, &state},
                     walk_bias, start_bias, loop);
        } catch (...) {
#pragma omp critical(corvane_walk_request_error)
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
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

void generate_random_walks_std(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                               const int* start_node_ids, const double* rand_nums, size_t num_walks,
                               RandomPickerType walk_bias, RandomPickerType initial_edge_bias,
                               bool is_directed, bool forward, WalkLoop loop) {
    if (num_walks >= kMaxWalks) {
        throw std::invalid_argument("a walk request takes fewer than 2^31 walks");
    }
    if (num_walks == 0 || max_walk_len < 1) return;
    if (graph == nullptr || graph->edge_data == nullptr || graph->node_edge_index == nullptr ||
        walk_set == nullptr || start_node_ids == nullptr || rand_nums == nullptr) {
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
    if (!is_picker_type(walk_bias) || !is_picker_type(initial_edge_bias)) return;  // writes nothing
    const ChunkDispatcher<NumberBlocks> dispatch = select_chunk_dispatcher<NumberBlocks>(is_directed, forward);
    loop = resolve_loop(graph, loop);
    const size_t block = 2 * static_cast<size_t>(max_walk_len) + 1;
#pragma omp parallel num_threads(corvane_parallel::max_team_size())
    {
        GivenPieces state{start_node_ids, rand_nums, block, 0, 0};
        static_chunk(num_walks, static_cast<size_t>(omp_get_num_threads()),
                     static_cast<size_t>(omp_get_thread_num()), state.next_walk, state.end);
        dispatch(graph, walk_set, max_walk_len, ChunkSource<NumberBlocks>{&GivenPieces::next, &state}, walk_bias,
                 initial_edge_bias, loop);
    }
}

WalkSet get_random_walks_and_times_std(const CorvaneStore* store, int max_walk_len,
                                       const RandomPickerType& walk_bias, int num_walks_total,
                                       const RandomPickerType* initial_edge_bias, WalkDirection walk_direction) {
    return get_random_walks_and_times_std(store, max_walk_len, walk_bias, num_walks_total, initial_edge_bias,
                                          walk_direction, WalkRunOptions{});
}

WalkSet get_random_walks_and_times_std(const CorvaneStore* store, int max_walk_len,
                                       const RandomPickerType& walk_bias, int num_walks_total,
                                       const RandomPickerType* initial_edge_bias, WalkDirection walk_direction,
                                       const WalkRunOptions& options) {
    const RandomPickerType start_bias = effective_start_bias(walk_bias, initial_edge_bias);
    check_request(store, max_walk_len, num_walks_total, "num_walks_total", walk_bias, start_bias);
    const size_t num_walks = static_cast<size_t>(num_walks_total);

    WalkSet walk_set = WalkSet::unfilled_host(num_walks, static_cast<size_t>(max_walk_len),
                                              store->walk_padding_value);
    run_walks(store, walk_set, max_walk_len, StartList::WholeGraph, walk_bias, start_bias, walk_direction, options);
    return walk_set;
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
    const RandomPickerType start_bias = effective_start_bias(walk_bias, initial_edge_bias);
    check_request(store, max_walk_len, num_walks_per_node, "num_walks_per_node", walk_bias, start_bias);

    const size_t num_nodes = temporal_graph::get_total_nodes(store->temporal_graph);
    const size_t per_node = static_cast<size_t>(num_walks_per_node);
    if (per_node != 0 && num_nodes >= (kMaxWalks + per_node - 1) / per_node) {
        throw std::invalid_argument("too many walks: " + std::to_string(num_nodes) + " active nodes x " +
                                    std::to_string(per_node) +
                                    " walks per node; a request takes fewer than 2^31 walks");
    }
    const size_t num_walks = num_nodes * per_node;

    WalkSet walk_set = WalkSet::unfilled_host(num_walks, static_cast<size_t>(max_walk_len),
                                              store->walk_padding_value);
    if (num_walks == 0) return walk_set;
    // The start list: every active node id num_walks_per_node times in a row, in
    // ascending order, then shuffled. It lives in walk_lens until the walks replace
    // it by their lengths; each thread writes (and so first touches) the part of
    // walk_lens that its walks write later.
    {
        const DataBlock<int> node_ids = temporal_graph::get_node_ids(store->temporal_graph);
        if (node_ids.size != num_nodes) {
            throw std::runtime_error("the active node list does not match the active node count");
        }
        size_t* list = walk_set.walk_lens;
        const int* ids = node_ids.data;
#pragma omp parallel num_threads(corvane_parallel::max_team_size())
        {
            size_t begin, end;
            static_chunk(num_walks, static_cast<size_t>(omp_get_num_threads()),
                         static_cast<size_t>(omp_get_thread_num()), begin, end);
            for (size_t i = begin; i < end; ++i) list[i] = static_cast<size_t>(ids[i / per_node]);
        }
    }
    shuffle_values_host(walk_set.walk_lens, num_walks);
    run_walks(store, walk_set, max_walk_len, StartList::InLengths, walk_bias, start_bias, walk_direction, options);
    return walk_set;
}

}  // namespace corvane
