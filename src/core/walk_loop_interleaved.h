// The interleaved CPU walk loop: kWalkLanes walks of a thread's chunks in
// flight, advanced round by round. A lane whose walk ends launches the next walk
// of the current chunk, or of the next chunk from the source: the lanes stay
// full up to the thread's last walks.
//
// In one visit a walk runs the next stage of its current pick (group bounds,
// search probe, group, slot, edge position, edge; random/edge_pickers.h), which
// reads memory that was prefetched after its previous stage, then prefetches
// what its following stage reads. While one walk waits for memory the others
// work, so the cache misses of many walks overlap. A walk goes through the same
// stages with the same numbers as walk_one_with (walk_generation.h), so this
// loop writes the same rows as the one-walk loop of walk_loops.h.
#ifndef CORVANE_CORE_WALK_LOOP_INTERLEAVED_H
#define CORVANE_CORE_WALK_LOOP_INTERLEAVED_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "../data/structs.h"
#include "../data/walk_set/walk_set.h"
#include "../random/node_edge_picker.h"
#include "../random/positional_numbers.h"
#include "../random/start_edge_picker.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "walk_chunk.h"
#include "walk_generation.h"

namespace corvane {

/// Walks the loop keeps in flight per thread.
inline constexpr int kWalkLanes = 32;
/// Walks ahead of the one being launched whose first numbers are prefetched.
inline constexpr int kNumbersAhead = 4;
/// Search windows of at most this many groups are prefetched whole and finished in one visit.
inline constexpr size_t kSearchSpan = 16;

namespace walk_loop_detail {

// The loop's helpers are always inlined: the loop body must be one function for the
// compiler to keep the lanes' state in place (and a call that only prefetches could
// otherwise be dropped as having no effect). The loop body is flattened: the pick
// functions it calls are inlined too, which the compiler would otherwise leave as
// calls in so large a function. Only the rare steps (the lanes' first walks, the
// step to the next chunk) stay out of line, to keep the body small.
#if defined(__GNUC__) || defined(__clang__)
#define CORVANE_LOOP_INLINE inline __attribute__((always_inline))
#define CORVANE_LOOP_OUTLINE __attribute__((noinline))
#define CORVANE_LOOP_FLAT __attribute__((flatten))
#else
#define CORVANE_LOOP_INLINE inline
#define CORVANE_LOOP_OUTLINE
#define CORVANE_LOOP_FLAT
#endif

CORVANE_LOOP_INLINE void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

/// Prefetches number k of a block held in memory; numbers computed from their
/// position need none.
CORVANE_LOOP_INLINE void prefetch_number(const double* block, size_t k) { prefetch(block + k); }
CORVANE_LOOP_INLINE void prefetch_number(const PositionalBlock&, size_t) {}

/// Prefetches every cache line of a[from, to).
template <typename T>
CORVANE_LOOP_INLINE void prefetch_range(const T* a, size_t from, size_t to) {
    constexpr uintptr_t kLine = 64;
    const uintptr_t last = reinterpret_cast<uintptr_t>(a + to - 1) & ~(kLine - 1);
    for (uintptr_t line = reinterpret_cast<uintptr_t>(a + from) & ~(kLine - 1); line <= last; line += kLine) {
        prefetch(reinterpret_cast<const void*>(line));
    }
}

/// Where one walk of the interleaved loop stands: the stage its next visit runs.
enum class LaneStage : uint8_t {
    Idle,        // no walk
    StartSlot,   // start over the whole graph: group chosen, its offsets prefetched
    StartEdge,   // start edge position chosen, the edge prefetched
    NodeOpen,    // node pick: the node's group bounds prefetched
    NodeSearch,  // time-bound search: the window's keys (or its middle key) prefetched
    NodeGroup,   // weighted group pick: the ends of the weight range prefetched
    NodeSlot,    // group chosen, its offsets prefetched
    NodeEdge,    // slot chosen, its edge position prefetched
    NodeTake,    // edge position known, the edge prefetched
};

template <typename Numbers>
struct WalkLane {
    WalkCursorOf<Numbers> cur;
    NodeEdgePick node;
    StartEdgePick start;
    int walk;
    int start_node;
    bool starting;  // the node pick draws the start edge: start bias, no time bound
    LaneStage stage;
};

/// The interleaved loop over a thread's chunks: its lanes and the stages a visit runs.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker, typename Blocks>
class InterleavedWalks {
public:
    using Numbers = decltype(std::declval<Blocks>().at(0));
    using Lane = WalkLane<Numbers>;

    InterleavedWalks(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                     const ChunkSource<Blocks>& source)
        : edge_data_(graph->edge_data),
          timescale_bound_(graph->timescale_bound),
          side_(node_edge_side<IsDirected, Forward>(graph->node_edge_index, graph->timescale_bound)),
          walk_set_(walk_set),
          max_walk_len_(max_walk_len),
          limit_(static_cast<size_t>(max_walk_len)),
          source_(source) {}

    CORVANE_LOOP_FLAT void run() {
        Lane lanes[kWalkLanes];
        int active = 0;
        for (Lane& l : lanes) active += launch_first(l) ? 1 : 0;
        while (active > 0) {
            for (Lane& l : lanes) {
                if (l.stage == LaneStage::Idle) continue;
                if (advance(l)) continue;
                end_walk(l);
                if (!launch(l)) --active;
            }
        }
    }

private:
    /// The node's group bounds (and its active flag when it is a start node).
    CORVANE_LOOP_INLINE void prefetch_node(int node_id, bool check_active) const {
        if (node_id < 0) return;
        const size_t node = static_cast<size_t>(node_id);
        if (check_active && node < edge_data_->active_node_ids_size) {
            prefetch(&edge_data_->active_node_ids[node]);
        }
        if (node + 1 < side_.group_counts_size) {
            prefetch(&side_.group_counts[node]);
            prefetch(&side_.group_counts[node + 1]);
        }
    }

    /// What start_pick_edge reads.
    CORVANE_LOOP_INLINE void prefetch_start_edge(size_t e) const {
        prefetch(&edge_data_->sources[e]);
        prefetch(&edge_data_->targets[e]);
        prefetch(&edge_data_->timestamps[e]);
    }

    /// What node_pick_edge reads: the far end (both ends when undirected), and the
    /// time when the index keeps no per-group timestamps.
    CORVANE_LOOP_INLINE void prefetch_node_edge(size_t e) const {
        if (!IsDirected || !Forward) prefetch(&edge_data_->sources[e]);
        if (!IsDirected || Forward) prefetch(&edge_data_->targets[e]);
        if (side_.group_timestamps == nullptr) prefetch(&edge_data_->timestamps[e]);
    }

    /// Writes the ended walk's length and padding (also for a walk that never started).
    CORVANE_LOOP_INLINE void end_walk(Lane& l) const {
        walk_finish<Forward>(walk_set_, l.walk, l.cur);
        walk_pad_row(walk_set_, l.walk, l.cur.len);
    }

    /// After an entry was appended: the next step's node pick, or the end of the walk.
    CORVANE_LOOP_INLINE bool go_on(Lane& l) const {
        if (l.cur.len >= limit_) return false;
        l.starting = false;
        prefetch_node(l.cur.node, false);
        prefetch_number(l.cur.r, walk_step_slot(l.cur) + 1);
        l.stage = LaneStage::NodeOpen;
        return true;
    }

    /// The group number and the in-group number of the lane's current node pick.
    CORVANE_LOOP_INLINE double group_number(const Lane& l) const {
        return l.starting ? l.cur.r[0] : l.cur.r[walk_step_slot(l.cur)];
    }
    CORVANE_LOOP_INLINE double edge_number(const Lane& l) const {
        return l.starting ? l.cur.r[1] : l.cur.r[walk_step_slot(l.cur) + 1];
    }

    /// Picks the group with the bias of the pick and prefetches its offsets.
    CORVANE_LOOP_INLINE bool pick_group(Lane& l) const {
        const double u = group_number(l);
        const bool ok = l.starting ? node_pick_group<Forward, StartPicker>(edge_data_, side_, u, l.node)
                                   : node_pick_group<Forward, EdgePicker>(edge_data_, side_, u, l.node);
        if (!ok) return false;
        const size_t g = l.node.group;
        prefetch(&side_.group_offsets[g]);
        if (g + 1 < side_.group_offsets_size) {
            prefetch(&side_.group_offsets[g + 1]);
        } else {
            prefetch(&side_.node_slots[l.node.node + 1]);
        }
        l.stage = LaneStage::NodeSlot;
        return true;
    }

    /// With the eligible groups known: a weighted pick first fetches the ends of its
    /// weight range and their timestamps (and, with a positive timescale_bound, the
    /// node's first and last timestamps, which give its scale); the other biases
    /// choose at once.
    CORVANE_LOOP_INLINE bool eligible_groups(Lane& l) const {
        const bool weighted = l.starting ? StartPicker == ExponentialWeight : EdgePicker == ExponentialWeight;
        if (weighted) {
            if (side_.weights != nullptr && l.node.hi <= side_.weights_size) {
                prefetch(&side_.weights[l.node.lo]);
                prefetch(&side_.weights[l.node.hi - 1]);
                if (l.node.lo > 0) prefetch(&side_.weights[l.node.lo - 1]);
                if (l.node.hi < side_.weights_size) prefetch(&side_.weights[l.node.hi]);
            }
            if (side_.group_timestamps != nullptr) {
                prefetch(&side_.group_timestamps[l.node.lo]);
                prefetch(&side_.group_timestamps[l.node.hi - 1]);
                if (timescale_bound_ > 0) {
                    prefetch(&side_.group_timestamps[l.node.first]);
                    prefetch(&side_.group_timestamps[l.node.last - 1]);
                }
            }
            l.stage = LaneStage::NodeGroup;
            return true;
        }
        return pick_group(l);
    }

    /// Prefetches the keys the next search visit reads.
    CORVANE_LOOP_INLINE bool schedule_search(Lane& l) const {
        if (side_.group_timestamps == nullptr) {
            // Keys behind slot and edge: the search runs in one visit.
            if (!node_pick_bound<Forward>(edge_data_, side_, l.cur.time, l.node)) return false;
            return eligible_groups(l);
        }
        const size_t n = l.node.hi - l.node.lo;
        if (n <= kSearchSpan) {
            prefetch_range(side_.group_timestamps, l.node.lo, l.node.hi);
        } else {
            prefetch(&side_.group_timestamps[l.node.lo + n / 2]);
        }
        l.stage = LaneStage::NodeSearch;
        return true;
    }

    /// Starts the next walk in lane l (taking the next chunk when the current one has
    /// launched all its walks); walks that end at once are finished on the way.
    /// False: the thread has no walk left.
    CORVANE_LOOP_INLINE bool launch(Lane& l) {
        while (next_ < chunk_.count || next_chunk()) {
            const int k = next_++;
            // The numbers of a walk a few launches ahead.
            if (k + kNumbersAhead < chunk_.count) {
                prefetch_number(chunk_.blocks.at(static_cast<size_t>(k + kNumbersAhead)), 0);
            }
            l.walk = chunk_.first + k;
            l.cur = walk_cursor_with(walk_set_, l.walk, chunk_.blocks.at(static_cast<size_t>(k)));
            l.start_node = chunk_.start_nodes[k];
            if (l.start_node != -1) {
                l.starting = true;
                prefetch_node(l.start_node, true);
                l.stage = LaneStage::NodeOpen;
                return true;
            }
            if (start_pick_open<Forward>(edge_data_, false, 0, l.start) &&
                start_pick_group<Forward, StartPicker>(edge_data_, timescale_bound_, l.cur.r[0], l.start)) {
                prefetch(&edge_data_->timestamp_group_offsets[l.start.group]);
                prefetch(&edge_data_->timestamp_group_offsets[l.start.group + 1]);
                l.stage = LaneStage::StartSlot;
                return true;
            }
            end_walk(l);
        }
        l.stage = LaneStage::Idle;
        return false;
    }

    /// launch for the lanes' first walks, out of line: the loop body keeps one copy
    /// of launch.
    CORVANE_LOOP_OUTLINE bool launch_first(Lane& l) { return launch(l); }

    /// Takes the source's next chunk that holds walks (their start nodes are copied
    /// into the lanes at launch, so the source may reuse its buffer). False: none is left.
    CORVANE_LOOP_OUTLINE bool next_chunk() {
        next_ = 0;
        while (!drained_) {
            drained_ = !source_(chunk_);
            if (!drained_ && chunk_.count > 0) return true;
        }
        chunk_.count = 0;
        return false;
    }

    /// One visit: the lane's next stage. False: the walk has ended.
    CORVANE_LOOP_INLINE bool advance(Lane& l) const {
        switch (l.stage) {
            case LaneStage::StartSlot:
                if (!start_pick_slot(edge_data_, l.cur.r[1], l.start)) return false;
                prefetch_start_edge(l.start.slot);
                l.stage = LaneStage::StartEdge;
                return true;
            case LaneStage::StartEdge:
                if (!walk_begin<IsDirected, Forward>(l.cur, start_pick_edge(edge_data_, l.start), -1, max_walk_len_)) {
                    return false;
                }
                return go_on(l);
            case LaneStage::NodeOpen:
                if (l.starting) {
                    if (!node_pick_open<true>(edge_data_, side_, l.start_node, l.node)) return false;
                    return eligible_groups(l);  // no time bound
                }
                if (!node_pick_open<false>(edge_data_, side_, l.cur.node, l.node)) return false;
                return schedule_search(l);
            case LaneStage::NodeSearch:
                if (l.node.hi - l.node.lo > kSearchSpan) {
                    node_pick_probe<Forward>(edge_data_, side_, l.cur.time, l.node);
                    return schedule_search(l);
                }
                if (!node_pick_bound<Forward>(edge_data_, side_, l.cur.time, l.node)) return false;
                return eligible_groups(l);
            case LaneStage::NodeGroup: return pick_group(l);
            case LaneStage::NodeSlot:
                if (!node_pick_slot(side_, edge_number(l), l.node)) return false;
                prefetch(&side_.sorted[l.node.slot]);
                l.stage = LaneStage::NodeEdge;
                return true;
            case LaneStage::NodeEdge:
                if (!node_pick_edge_position(edge_data_, side_, l.node)) return false;
                prefetch_node_edge(l.node.edge);
                l.stage = LaneStage::NodeTake;
                return true;
            case LaneStage::NodeTake: {
                const Edge e = node_pick_edge<IsDirected, Forward>(edge_data_, side_, l.node);
                const bool ok = l.starting ? walk_begin<IsDirected, Forward>(l.cur, e, l.start_node, max_walk_len_)
                                           : walk_advance<IsDirected, Forward>(l.cur, e);
                if (!ok) return false;
                return go_on(l);
            }
            case LaneStage::Idle: break;
        }
        return false;
    }

    const EdgeDataStore* edge_data_;
    const double timescale_bound_;
    const NodeEdgeSide side_;
    WalkSet* walk_set_;
    int max_walk_len_;
    size_t limit_;
    const ChunkSource<Blocks>& source_;
    WalkChunk<Blocks> chunk_{};  // the chunk walks are launched from
    int next_ = 0;               // next walk of chunk_ to launch
    bool drained_ = false;       // the source has no chunk left
};

}  // namespace walk_loop_detail

/// The walks of the source's chunks, kWalkLanes at a time, one pick stage per walk
/// and round.
template <bool IsDirected, bool Forward, RandomPickerType EdgePicker, RandomPickerType StartPicker, typename Blocks>
void run_walks_interleaved(const TemporalGraphStore* graph, WalkSet* walk_set, int max_walk_len,
                           const ChunkSource<Blocks>& source) {
    walk_loop_detail::InterleavedWalks<IsDirected, Forward, EdgePicker, StartPicker, Blocks>(graph, walk_set,
                                                                                             max_walk_len, source)
        .run();
}

}  // namespace corvane

#endif  // CORVANE_CORE_WALK_LOOP_INTERLEAVED_H
