// Ingestion of a batch that continues the stored timeline, CPU form.
//
// A batch none of whose timestamps is earlier than the latest stored one (the
// usual stream) lands after every stored edge; with a window, a prefix of the
// stored edges (whole timestamp groups) may go. Everything derived is then
// the old state with a prefix cut off and the batch's share appended, and is
// written that way instead of being rebuilt:
//   - timestamp groups: the kept groups, their offsets moved down by the
//     dropped edge count, then the batch's groups (its first one continues
//     the last stored group when they share a timestamp);
//   - node-edge index: a node that the batch or the window touches gets its
//     kept slots (the window takes a prefix of its groups), edge positions
//     moved down, then its slots among the batch's edges in edge order; that
//     is the list a rebuild makes, slot for slot and group for group. The
//     nodes between touched ones keep their lists, which move as blocks
//     (offsets shifted by the count changes of the touched nodes before);
//   - per-node weights: a node's weights depend on its own group timestamps
//     alone, so a node whose groups did not change copies its entries and
//     the others are computed again by the rebuild's own function.
// The touched nodes come from the slots of the batch and of the dropped
// edges, ordered by node with a radix sort of those few slots; each pass over
// the nodes is one parallel loop. What depends on the whole timeline (the edge
// store's weights, whose scale follows its first and last timestamps, and
// whose parallel sums depend on the group count) is left to the caller, who
// computes it in full.
//
// Every array is new and owned by the new record as soon as it exists, so a
// failure leaves the graph as it was.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../../common/large_arrays.h"
#include "../../common/memory.h"
#include "../../common/parallel.h"
#include "../../common/search.h"
#include "../node_edge_index/node_edge_index_detail.h"
#include "temporal_graph.h"
#include "temporal_graph_append.h"

namespace {

using corvane_parallel::static_chunk;
using corvane_parallel::team_size;
using node_edge_index::detail::take_host_array;
using temporal_graph::detail::TimelineCut;

/// Fewest touched nodes per thread when their count changes are worked out.
constexpr size_t kTouchedGrain = 1024;

/// Positions i in [begin, end) where the timestamp changes (ts[i] != ts[i - 1]; begin > 0),
/// found by a team over fixed chunks: counted first, then handed to `emit(rank, i)` in order.
class TimeChanges {
public:
    TimeChanges(const int64_t* ts, size_t begin, size_t end)
        : ts_(ts),
          begin_(begin),
          n_(end - begin),
          team_(team_size(end - begin)),
          chunks_(static_cast<size_t>(team_)),
          before_(chunks_ + 1, 0) {
#pragma omp parallel for schedule(static, 1) num_threads(team_)
        for (size_t c = 0; c < chunks_; ++c) {
            size_t b, e;
            static_chunk(n_, chunks_, c, b, e);
            size_t count = 0;
            for (size_t i = begin_ + b; i < begin_ + e; ++i) count += ts_[i] != ts_[i - 1] ? 1 : 0;
            before_[c + 1] = count;
        }
        for (size_t c = 0; c < chunks_; ++c) before_[c + 1] += before_[c];
    }
    size_t count() const { return before_[chunks_]; }
    template <typename Emit>
    void emit(Emit emit) const {
#pragma omp parallel for schedule(static, 1) num_threads(team_)
        for (size_t c = 0; c < chunks_; ++c) {
            size_t b, e;
            static_chunk(n_, chunks_, c, b, e);
            size_t rank = before_[c];
            for (size_t i = begin_ + b; i < begin_ + e; ++i) {
                if (ts_[i] != ts_[i - 1]) emit(rank++, i);
            }
        }
    }

private:
    const int64_t* ts_;
    size_t begin_, n_;
    int team_;
    size_t chunks_;
    std::vector<size_t> before_;
};

/// The batch's slots on one side, ordered by node (edge order within a node): words
/// holding the node above the slot's record number, and the runs of equal node.
struct BatchSlots {
    HostArray<uint64_t> words;
    HostArray<uint64_t> scratch;
    const uint64_t* sorted = nullptr;
    size_t count = 0;
    bool two_per_edge = false;  // undirected: records 2i (source) and 2i + 1 (target) of batch edge i
    size_t base = 0;            // position of the first batch edge
    std::vector<int> run_node;
    std::vector<size_t> run_begin;  // runs + 1 entries

    size_t edge(size_t j) const {
        const size_t r = static_cast<size_t>(sorted[j] & 0xffffffffu);
        return base + (two_per_edge ? r / 2 : r);
    }
};

/// Sorts the slots of the edges [base, end) of `edges` on one side: their sources
/// (`sources`), their targets, or both (undirected); node ids lie below num_nodes.
void sort_batch_slots(BatchSlots& b, const EdgeDataStore* edges, size_t base, size_t end, bool sources, bool targets,
                      size_t num_nodes) {
    const size_t m = end - base;
    b.base = base;
    b.two_per_edge = sources && targets;
    b.count = b.two_per_edge ? 2 * m : m;
    b.words = large_host_array<uint64_t>(b.count);
    b.scratch = large_host_array<uint64_t>(b.count);
    uint64_t* w = b.words.get();
    const int* src = edges->sources + base;
    const int* dst = edges->targets + base;
#pragma omp parallel for schedule(static) num_threads(team_size(m))
    for (size_t i = 0; i < m; ++i) {
        if (b.two_per_edge) {
            w[2 * i] = (static_cast<uint64_t>(src[i]) << 32) | (2 * i);
            w[2 * i + 1] = (static_cast<uint64_t>(dst[i]) << 32) | (2 * i + 1);
        } else {
            w[i] = (static_cast<uint64_t>(sources ? src[i] : dst[i]) << 32) | i;
        }
    }
    std::vector<size_t> counts(static_cast<size_t>(team_size(b.count)) << 11);
    const int node_bits = corvane_parallel::bit_width(num_nodes > 0 ? num_nodes - 1 : 0);
    b.sorted = corvane_parallel::radix_sort_bits(w, b.scratch.get(), b.count, 32, 32 + node_bits, counts);
    for (size_t j = 0; j < b.count; ++j) {
        const int node = static_cast<int>(b.sorted[j] >> 32);
        if (j == 0 || node != b.run_node.back()) {
            b.run_node.push_back(node);
            b.run_begin.push_back(j);
        }
    }
    b.run_begin.push_back(b.count);
}

/// One side of the old index, read only.
struct OldSide {
    size_t nodes = 0;  // node count of the old index (0: none)
    const size_t* offsets = nullptr;
    const size_t* slots = nullptr;
    const size_t* prefix = nullptr;
    const size_t* group_offsets = nullptr;
    const int64_t* group_times = nullptr;
    const double* forward = nullptr;  // weights that may be copied (null: none)
    const double* backward = nullptr;
    bool reuse_weights = false;
};

/// One side of the new index.
struct NewSide {
    size_t* offsets = nullptr;
    size_t* slots = nullptr;
    size_t* prefix = nullptr;
    size_t* group_offsets = nullptr;
    int64_t* group_times = nullptr;
    double* forward = nullptr;
    double* backward = nullptr;
};

/// The part of a node's old groups and slots that the window keeps.
struct Kept {
    size_t first_group = 0, end_group = 0, first_slot = 0, end_slot = 0;
    size_t groups() const { return end_group - first_group; }
    size_t slots() const { return end_slot - first_slot; }
};

Kept kept_part(const OldSide& old, size_t v, const TimelineCut& cut) {
    if (v >= old.nodes) return Kept{};
    Kept k;
    k.end_group = old.prefix[v + 1];
    k.first_group =
        cut.windowed ? upper_bound_index(old.group_times, old.prefix[v], k.end_group, cut.cutoff) : old.prefix[v];
    k.end_slot = old.offsets[v + 1];
    k.first_slot = k.first_group < k.end_group ? old.group_offsets[k.first_group] : k.end_slot;
    return k;
}

/// Nodes whose lists change on one side: those of the batch's slots (with their run) and
/// those of the dropped edges' slots, ascending; with each, how its slot and group counts
/// change, and the sums of those changes over the nodes before it.
struct Touched {
    std::vector<int> node;
    std::vector<size_t> run;             // batch run, or kNoRun
    std::vector<int64_t> slots_before;   // touched + 1 entries
    std::vector<int64_t> groups_before;  // touched + 1 entries
    static constexpr size_t kNoRun = ~size_t{0};
    size_t from(size_t v) const {
        return static_cast<size_t>(std::lower_bound(node.begin(), node.end(), static_cast<int64_t>(v),
                                                    [](int a, int64_t b) { return a < b; }) -
                                   node.begin());
    }
};

/// Merges the two ascending node lists of the batch's runs and of the dropped slots.
void merge_touched(Touched& t, const BatchSlots& batch, const BatchSlots& dropped) {
    const std::vector<int>& a = batch.run_node;
    const std::vector<int>& d = dropped.run_node;
    size_t i = 0, j = 0;
    while (i < a.size() || j < d.size()) {
        if (j >= d.size() || (i < a.size() && a[i] <= d[j])) {
            if (j < d.size() && a[i] == d[j]) ++j;
            t.node.push_back(a[i]);
            t.run.push_back(i++);
        } else {
            t.node.push_back(d[j++]);
            t.run.push_back(Touched::kNoRun);
        }
    }
}

/// Slots and groups that the batch run r adds to a node whose kept groups end with
/// `kept` groups, the last at time `last`.
void run_counts(const BatchSlots& batch, size_t r, const int64_t* ts, size_t kept, int64_t last, size_t& slots,
                size_t& groups) {
    bool has_last = kept > 0;
    for (size_t j = batch.run_begin[r]; j < batch.run_begin[r + 1]; ++j) {
        const int64_t t = ts[batch.edge(j)];
        if (!has_last || t != last) ++groups;
        has_last = true;
        last = t;
    }
    slots += batch.run_begin[r + 1] - batch.run_begin[r];
}

/// Appends the batch to one side of the index: `fresh` receives the side's arrays (and its
/// weight arrays when `weights`). Only the touched nodes are handled one by one; the nodes
/// between them keep their lists, which move as whole runs.
void append_side(NodeEdgeIndexStore& fresh, bool inbound, const OldSide& old, const BatchSlots& batch,
                 const BatchSlots& dropped_slots, const EdgeDataStore* edges, const TimelineCut& cut, bool weights,
                 double timescale_bound) {
    const size_t num_nodes = edges->active_node_ids_size;
    const size_t dropped = cut.dropped;
    const int64_t* ts = edges->timestamps;
    const node_edge_index::detail::SideArrays a = node_edge_index::detail::side_arrays(fresh, inbound);
    NewSide out;
    out.offsets = take_host_array(a.offsets, *a.offsets_size, large_host_array<size_t>(num_nodes + 1));
    out.prefix = take_host_array(a.group_prefix, *a.group_prefix_size, large_host_array<size_t>(num_nodes + 1));

    // Touched nodes and the change of their counts.
    Touched touched;
    merge_touched(touched, batch, dropped_slots);
    const size_t nt = touched.node.size();
    touched.slots_before.assign(nt + 1, 0);
    touched.groups_before.assign(nt + 1, 0);
    // Each node costs a few cache misses into the old index (about 0.1 us), so a
    // thread pays for itself from kTouchedGrain nodes on, long before kParallelGrain.
#pragma omp parallel for schedule(static) num_threads(corvane_parallel::team_size_for(nt, kTouchedGrain))
    for (size_t i = 0; i < nt; ++i) {
        const size_t v = static_cast<size_t>(touched.node[i]);
        const Kept k = kept_part(old, v, cut);
        size_t slots = k.slots(), groups = k.groups();
        if (touched.run[i] != Touched::kNoRun) {
            run_counts(batch, touched.run[i], ts, k.groups(), k.groups() ? old.group_times[k.end_group - 1] : 0, slots,
                       groups);
        }
        const size_t old_slots = v < old.nodes ? old.offsets[v + 1] - old.offsets[v] : 0;
        const size_t old_groups = v < old.nodes ? old.prefix[v + 1] - old.prefix[v] : 0;
        touched.slots_before[i + 1] = static_cast<int64_t>(slots) - static_cast<int64_t>(old_slots);
        touched.groups_before[i + 1] = static_cast<int64_t>(groups) - static_cast<int64_t>(old_groups);
    }
    for (size_t i = 0; i < nt; ++i) {
        touched.slots_before[i + 1] += touched.slots_before[i];
        touched.groups_before[i + 1] += touched.groups_before[i];
    }

    // Offsets: each node's old offset moved by the changes of the touched nodes before it.
    const size_t old_slot_total = old.nodes ? old.offsets[old.nodes] : 0;
    const size_t old_group_total = old.nodes ? old.prefix[old.nodes] : 0;
#pragma omp parallel num_threads(team_size(num_nodes + 1))
    {
        size_t vb, ve;
        static_chunk(num_nodes + 1, static_cast<size_t>(omp_get_num_threads()),
                     static_cast<size_t>(omp_get_thread_num()), vb, ve);
        size_t i = touched.from(vb);
        for (size_t v = vb; v < ve; ++v) {
            while (i < nt && static_cast<size_t>(touched.node[i]) < v) ++i;
            const bool had = v < old.nodes;
            out.offsets[v] = (had ? old.offsets[v] : old_slot_total) + static_cast<size_t>(touched.slots_before[i]);
            out.prefix[v] = (had ? old.prefix[v] : old_group_total) + static_cast<size_t>(touched.groups_before[i]);
        }
    }
    const size_t total_slots = out.offsets[num_nodes];
    const size_t total_groups = out.prefix[num_nodes];
    out.slots = take_host_array(a.slots, *a.slots_size, large_host_array<size_t>(total_slots));
    out.group_offsets = take_host_array(a.group_offsets, *a.group_offsets_size, large_host_array<size_t>(total_groups));
    out.group_times = take_host_array(a.group_times, *a.group_times_size, large_host_array<int64_t>(total_groups));
    if (weights) {
        if (inbound) {
            out.backward = take_host_array(&fresh.inbound_backward_cumulative_weights_exponential,
                                           fresh.inbound_backward_cumulative_weights_exponential_size,
                                           large_host_array<double>(total_groups));
        } else {
            out.forward = take_host_array(&fresh.outbound_forward_cumulative_weights_exponential,
                                          fresh.outbound_forward_cumulative_weights_exponential_size,
                                          large_host_array<double>(total_groups));
            out.backward = take_host_array(&fresh.outbound_backward_cumulative_weights_exponential,
                                           fresh.outbound_backward_cumulative_weights_exponential_size,
                                           large_host_array<double>(total_groups));
        }
    }

    // Nodes [from, to) below the old node count, none of them touched: their slots, groups
    // and weights move as one block, the slots' edge positions down by the dropped count,
    // the groups' first slots by the block's shift.
    auto move_block = [&](size_t from, size_t to) {
        if (from >= to) return;
        const size_t s0 = old.offsets[from], s1 = old.offsets[to];
        size_t* slots = out.slots + out.offsets[from];
        for (size_t s = s0; s < s1; ++s) slots[s - s0] = old.slots[s] - dropped;
        const size_t g0 = old.prefix[from], g1 = old.prefix[to];
        const size_t shift = out.offsets[from] - s0;  // modulo 2^64: the block may move down
        size_t* group_offsets = out.group_offsets + out.prefix[from];
        for (size_t g = g0; g < g1; ++g) group_offsets[g - g0] = old.group_offsets[g] + shift;
        std::copy(old.group_times + g0, old.group_times + g1, out.group_times + out.prefix[from]);
        if (!weights) return;
        if (old.reuse_weights) {
            if (out.forward) std::copy(old.forward + g0, old.forward + g1, out.forward + out.prefix[from]);
            std::copy(old.backward + g0, old.backward + g1, out.backward + out.prefix[from]);
            return;
        }
        for (size_t v = from; v < to; ++v) {
            if (out.prefix[v + 1] > out.prefix[v]) {
                node_edge_index::detail::node_weights(out.group_times, out.prefix[v], out.prefix[v + 1],
                                                      timescale_bound, out.forward, out.backward);
            }
        }
    };
    // A touched node: its kept slots and groups, then its slots among the batch's edges.
    auto place_touched = [&](size_t v, size_t run) {
        const Kept k = kept_part(old, v, cut);
        size_t p = out.offsets[v];
        size_t g = out.prefix[v];
        for (size_t s = k.first_slot; s < k.end_slot; ++s) out.slots[p++] = old.slots[s] - dropped;
        for (size_t q = k.first_group; q < k.end_group; ++q, ++g) {
            out.group_offsets[g] = old.group_offsets[q] - k.first_slot + out.offsets[v];
            out.group_times[g] = old.group_times[q];
        }
        if (run != Touched::kNoRun) {
            bool has_last = k.groups() > 0;
            int64_t last = has_last ? old.group_times[k.end_group - 1] : 0;
            for (size_t j = batch.run_begin[run]; j < batch.run_begin[run + 1]; ++j, ++p) {
                const size_t e = batch.edge(j);
                const int64_t t = ts[e];
                if (!has_last || t != last) {
                    out.group_offsets[g] = p;
                    out.group_times[g] = t;
                    ++g;
                }
                has_last = true;
                last = t;
                out.slots[p] = e;
            }
        }
        const size_t gb = out.prefix[v], ge = out.prefix[v + 1];
        if (!weights || gb == ge) return;
        // A node that only lost groups before the window or only gained groups also
        // changes its weights (scale and sums start at its first group, end at its last).
        const bool unchanged =
            old.reuse_weights && run == Touched::kNoRun && v < old.nodes && k.first_group == old.prefix[v];
        if (unchanged) {
            if (out.forward) std::copy(old.forward + k.first_group, old.forward + k.end_group, out.forward + gb);
            std::copy(old.backward + k.first_group, old.backward + k.end_group, out.backward + gb);
        } else {
            node_edge_index::detail::node_weights(out.group_times, gb, ge, timescale_bound, out.forward, out.backward);
        }
    };

    // Place: each thread takes the nodes whose first new slot lies in its share of the slots.
#pragma omp parallel num_threads(team_size(total_slots))
    {
        size_t sb, se;
        static_chunk(total_slots, static_cast<size_t>(omp_get_num_threads()), static_cast<size_t>(omp_get_thread_num()),
                     sb, se);
        const size_t vb = lower_bound_index(out.offsets, 0, num_nodes, sb);
        const size_t ve = lower_bound_index(out.offsets, 0, num_nodes, se);
        size_t i = touched.from(vb);
        size_t v = vb;
        while (v < ve) {
            const size_t next = i < nt ? std::min(static_cast<size_t>(touched.node[i]), ve) : ve;
            move_block(v, std::min(next, old.nodes));
            if (next == ve) break;
            place_touched(next, touched.run[i]);
            ++i;
            v = next + 1;
        }
    }
}

/// One side of a record read only (side_arrays gives the fields by address).
node_edge_index::detail::SideArrays read_side(const NodeEdgeIndexStore* index, bool inbound) {
    return node_edge_index::detail::side_arrays(const_cast<NodeEdgeIndexStore&>(*index), inbound);
}

/// The old index's side, with its weights when they can be copied.
OldSide old_side(const NodeEdgeIndexStore* index, bool inbound, bool weights) {
    const node_edge_index::detail::SideArrays a = read_side(index, inbound);
    OldSide s;
    if (*a.offsets_size == 0) return s;
    s.nodes = *a.offsets_size - 1;
    s.offsets = *a.offsets;
    s.slots = *a.slots;
    s.prefix = *a.group_prefix;
    s.group_offsets = *a.group_offsets;
    s.group_times = *a.group_times;
    const size_t groups = *a.group_offsets_size;
    if (weights) {
        if (inbound) {
            s.backward = index->inbound_backward_cumulative_weights_exponential;
            s.reuse_weights = index->inbound_backward_cumulative_weights_exponential_size == groups;
        } else {
            s.forward = index->outbound_forward_cumulative_weights_exponential;
            s.backward = index->outbound_backward_cumulative_weights_exponential;
            s.reuse_weights = index->outbound_forward_cumulative_weights_exponential_size == groups &&
                              index->outbound_backward_cumulative_weights_exponential_size == groups;
        }
    }
    return s;
}

/// True when one side of the index lists `slots` slots over `nodes` nodes in groups
/// that the prefix counts.
bool side_fits(const NodeEdgeIndexStore* index, bool inbound, size_t nodes, size_t slots) {
    const node_edge_index::detail::SideArrays a = read_side(index, inbound);
    const size_t groups = *a.group_offsets_size;
    return *a.offsets_size == nodes + 1 && *a.group_prefix_size == nodes + 1 && *a.slots_size == slots &&
           (*a.offsets)[nodes] == slots && (*a.group_prefix)[nodes] == groups && *a.group_times_size == groups;
}

}  // namespace

namespace temporal_graph::detail {

bool derived_state_matches(const TemporalGraphStore* graph) {
    const EdgeDataStore* e = graph->edge_data;
    const NodeEdgeIndexStore* x = graph->node_edge_index;
    const size_t n = edge_data::size(e);
    const size_t groups = e->unique_timestamps_size;
    if (n == 0 || groups == 0 || e->timestamp_group_offsets_size != groups + 1 ||
        e->timestamp_group_offsets[groups] != n || e->unique_timestamps[0] != e->timestamps[0] ||
        e->unique_timestamps[groups - 1] != e->timestamps[n - 1]) {
        return false;
    }
    const size_t nodes = e->active_node_ids_size;
    if (graph->is_directed) {
        return side_fits(x, false, nodes, n) && side_fits(x, true, nodes, n);
    }
    return side_fits(x, false, nodes, 2 * n) && x->node_group_inbound_offsets_size == 0;
}

void append_timestamp_groups_std(EdgeDataStore* edges, const EdgeDataStore* old, const TimelineCut& cut) {
    const size_t n = edges->timestamps_size;
    const size_t base = cut.kept_old;
    const size_t old_groups = old->unique_timestamps_size;
    const size_t first = cut.windowed ? upper_bound_index(old->unique_timestamps, 0, old_groups, cut.cutoff) : 0;
    const size_t kept = old_groups - first;
    // The edge before the batch is the last kept stored one.
    const TimeChanges changes(edges->timestamps, base, n);
    const size_t groups = kept + changes.count();
    HostArray<size_t> offsets = large_host_array<size_t>(groups + 1);
    HostArray<int64_t> unique = large_host_array<int64_t>(groups);
    size_t* off = offsets.get();
    int64_t* uniq = unique.get();
    const size_t* old_off = old->timestamp_group_offsets + first;
    const int64_t* old_uniq = old->unique_timestamps + first;
    const size_t dropped = cut.dropped;
#pragma omp parallel for schedule(static) num_threads(team_size(kept))
    for (size_t g = 0; g < kept; ++g) {
        off[g] = old_off[g] - dropped;
        uniq[g] = old_uniq[g];
    }
    const int64_t* ts = edges->timestamps;
    changes.emit([&](size_t rank, size_t i) {
        off[kept + rank] = i;
        uniq[kept + rank] = ts[i];
    });
    off[groups] = n;
    take_host_array(&edges->timestamp_group_offsets, edges->timestamp_group_offsets_size, std::move(offsets));
    take_host_array(&edges->unique_timestamps, edges->unique_timestamps_size, std::move(unique));
}

void append_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edges, const EdgeDataStore* old_edges,
                      const NodeEdgeIndexStore* old, const TimelineCut& cut, bool is_directed, bool weights,
                      double timescale_bound) {
    const size_t base = cut.kept_old;
    const size_t num_nodes = edges->active_node_ids_size;
    const size_t n = edges->timestamps_size;
    // The dropped edges' node ids may reach past the new node count.
    const size_t old_nodes = old_edges->active_node_ids_size;
    for (bool inbound : {false, true}) {
        if (inbound && !is_directed) break;
        const bool by_source = !inbound, by_target = inbound || !is_directed;
        BatchSlots batch, dropped;
        sort_batch_slots(batch, edges, base, n, by_source, by_target, num_nodes);
        sort_batch_slots(dropped, old_edges, 0, cut.dropped, by_source, by_target, old_nodes);
        append_side(*fresh, inbound, old_side(old, inbound, weights), batch, dropped, edges, cut, weights,
                    timescale_bound);
    }
}

}  // namespace temporal_graph::detail
