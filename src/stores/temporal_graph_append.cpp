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
//   - node-edge index, node by node: the node's kept slots (the window takes
//     a prefix of its groups), edge positions moved down, then its slots
//     among the batch's edges in edge order; that is the list a rebuild
//     makes, slot for slot and group for group;
//   - per-node weights: a node's weights depend on its own group timestamps
//     alone, so a node whose groups did not change copies its entries and
//     the others are computed again by the rebuild's own function.
// The batch's slots are ordered by node with a radix sort of the batch alone;
// each pass over the nodes is one parallel loop that counts or moves their
// arrays into the new record. What depends on the whole timeline (the edge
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

#include "../common/large_arrays.h"
#include "../common/memory.h"
#include "../common/parallel.h"
#include "../common/search.h"
#include "ingest_steps.h"
#include "node_edge_index_detail.h"
#include "temporal_graph.h"

namespace {

using corvane_parallel::static_chunk;
using corvane_parallel::team_size;
using temporal_graph::detail::TimelineCut;

template <typename T>
T* take(T** field, size_t& field_size, HostArray<T>&& array) {
    free_memory(field, false);
    field_size = array.size();
    *field = array.release();
    return *field;
}

/// Positions i in [begin, end) where the timestamp changes (ts[i] != ts[i - 1]; begin > 0),
/// found by a team over fixed chunks: counted first, then handed to `emit(rank, i)` in order.
class TimeChanges {
public:
    TimeChanges(const int64_t* ts, size_t begin, size_t end)
        : ts_(ts), begin_(begin), n_(end - begin), chunks_(static_cast<size_t>(team_size(end - begin))),
          before_(chunks_ + 1, 0) {
#pragma omp parallel for schedule(static, 1) num_threads(static_cast<int>(chunks_))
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
#pragma omp parallel for schedule(static, 1) num_threads(static_cast<int>(chunks_))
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
    size_t begin_, n_, chunks_;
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
    /// First run whose node is at least v.
    size_t run_from(size_t v) const {
        return static_cast<size_t>(std::lower_bound(run_node.begin(), run_node.end(), static_cast<int64_t>(v),
                                                    [](int a, int64_t b) { return a < b; }) -
                                   run_node.begin());
    }
};

/// Sorts the slots of the batch edges [base, n) on one side: their sources (`sources`),
/// their targets, or both (undirected).
void sort_batch_slots(BatchSlots& b, const EdgeDataStore* edges, size_t base, bool sources, bool targets,
                      size_t num_nodes) {
    const size_t m = edges->timestamps_size - base;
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
    const double* forward = nullptr;   // weights that may be copied (null: none)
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
    k.first_group = cut.windowed ? upper_bound_index(old.group_times, old.prefix[v], k.end_group, cut.cutoff)
                                 : old.prefix[v];
    k.end_slot = old.offsets[v + 1];
    k.first_slot = k.first_group < k.end_group ? old.group_offsets[k.first_group] : k.end_slot;
    return k;
}

/// Appends the batch to one side of the index: `fresh` receives the side's arrays (and its
/// weight arrays when `weights`).
void append_side(NodeEdgeIndexStore& fresh, bool inbound, const OldSide& old, const BatchSlots& batch,
                 const EdgeDataStore* edges, const TimelineCut& cut, bool weights, double timescale_bound) {
    const size_t num_nodes = edges->active_node_ids_size;
    const size_t dropped = cut.dropped;
    const int64_t* ts = edges->timestamps;
    const node_edge_index::detail::SideArrays a = node_edge_index::detail::side_arrays(fresh, inbound);
    NewSide out;
    out.offsets = take(a.offsets, *a.offsets_size, large_host_array<size_t>(num_nodes + 1));
    out.prefix = take(a.group_prefix, *a.group_prefix_size, large_host_array<size_t>(num_nodes + 1));

    // Count: slots and groups of every node, then prefix sums.
    const int count_team = team_size(num_nodes);
#pragma omp parallel num_threads(count_team)
    {
        size_t vb, ve;
        static_chunk(num_nodes, static_cast<size_t>(omp_get_num_threads()),
                     static_cast<size_t>(omp_get_thread_num()), vb, ve);
        size_t r = batch.run_from(vb);
        for (size_t v = vb; v < ve; ++v) {
            const Kept k = kept_part(old, v, cut);
            size_t slots = k.slots(), groups = k.groups();
            if (r < batch.run_node.size() && static_cast<size_t>(batch.run_node[r]) == v) {
                bool has_last = groups > 0;
                int64_t last = has_last ? old.group_times[k.end_group - 1] : 0;
                for (size_t j = batch.run_begin[r]; j < batch.run_begin[r + 1]; ++j) {
                    const int64_t t = ts[batch.edge(j)];
                    if (!has_last || t != last) ++groups;
                    has_last = true;
                    last = t;
                }
                slots += batch.run_begin[r + 1] - batch.run_begin[r];
                ++r;
            }
            out.offsets[v + 1] = slots;
            out.prefix[v + 1] = groups;
        }
    }
    out.offsets[0] = 0;
    out.prefix[0] = 0;
    corvane_parallel::inclusive_scan(out.offsets + 1, out.offsets + 1, num_nodes);
    corvane_parallel::inclusive_scan(out.prefix + 1, out.prefix + 1, num_nodes);
    const size_t total_slots = out.offsets[num_nodes];
    const size_t total_groups = out.prefix[num_nodes];
    out.slots = take(a.slots, *a.slots_size, large_host_array<size_t>(total_slots));
    out.group_offsets = take(a.group_offsets, *a.group_offsets_size, large_host_array<size_t>(total_groups));
    out.group_times = take(a.group_times, *a.group_times_size, large_host_array<int64_t>(total_groups));
    if (weights) {
        if (inbound) {
            out.backward = take(&fresh.inbound_backward_cumulative_weights_exponential,
                                fresh.inbound_backward_cumulative_weights_exponential_size,
                                large_host_array<double>(total_groups));
        } else {
            out.forward = take(&fresh.outbound_forward_cumulative_weights_exponential,
                               fresh.outbound_forward_cumulative_weights_exponential_size,
                               large_host_array<double>(total_groups));
            out.backward = take(&fresh.outbound_backward_cumulative_weights_exponential,
                                fresh.outbound_backward_cumulative_weights_exponential_size,
                                large_host_array<double>(total_groups));
        }
    }

    // Place: each thread takes the nodes whose first new slot lies in its share of the slots.
#pragma omp parallel num_threads(team_size(total_slots))
    {
        size_t sb, se;
        static_chunk(total_slots, static_cast<size_t>(omp_get_num_threads()),
                     static_cast<size_t>(omp_get_thread_num()), sb, se);
        const size_t vb = lower_bound_index(out.offsets, 0, num_nodes, sb);
        const size_t ve = lower_bound_index(out.offsets, 0, num_nodes, se);
        size_t r = batch.run_from(vb);
        for (size_t v = vb; v < ve; ++v) {
            const Kept k = kept_part(old, v, cut);
            size_t p = out.offsets[v];
            size_t g = out.prefix[v];
            for (size_t s = k.first_slot; s < k.end_slot; ++s) out.slots[p++] = old.slots[s] - dropped;
            for (size_t q = k.first_group; q < k.end_group; ++q, ++g) {
                out.group_offsets[g] = old.group_offsets[q] - k.first_slot + out.offsets[v];
                out.group_times[g] = old.group_times[q];
            }
            bool added = false;
            if (r < batch.run_node.size() && static_cast<size_t>(batch.run_node[r]) == v) {
                added = true;
                bool has_last = k.groups() > 0;
                int64_t last = has_last ? old.group_times[k.end_group - 1] : 0;
                for (size_t j = batch.run_begin[r]; j < batch.run_begin[r + 1]; ++j, ++p) {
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
                ++r;
            }
            const size_t gb = out.prefix[v], ge = out.prefix[v + 1];
            if (!weights || gb == ge) continue;
            const bool unchanged = old.reuse_weights && !added && v < old.nodes && k.first_group == old.prefix[v];
            if (unchanged) {
                if (out.forward) std::copy(old.forward + k.first_group, old.forward + k.end_group, out.forward + gb);
                std::copy(old.backward + k.first_group, old.backward + k.end_group, out.backward + gb);
            } else {
                node_edge_index::detail::node_weights(out.group_times, gb, ge, timescale_bound, out.forward,
                                                      out.backward);
            }
        }
    }
}

/// The old index's side, with its weights when they can be copied.
OldSide old_side(const NodeEdgeIndexStore* index, bool inbound, bool weights) {
    OldSide s;
    const size_t offsets_size = inbound ? index->node_group_inbound_offsets_size : index->node_group_outbound_offsets_size;
    if (offsets_size == 0) return s;
    s.nodes = offsets_size - 1;
    s.offsets = inbound ? index->node_group_inbound_offsets : index->node_group_outbound_offsets;
    s.slots = inbound ? index->node_ts_sorted_inbound_indices : index->node_ts_sorted_outbound_indices;
    s.prefix = inbound ? index->count_ts_group_per_node_inbound : index->count_ts_group_per_node_outbound;
    s.group_offsets = inbound ? index->node_ts_group_inbound_offsets : index->node_ts_group_outbound_offsets;
    s.group_times = inbound ? index->node_ts_group_inbound_timestamps : index->node_ts_group_outbound_timestamps;
    const size_t groups = inbound ? index->node_ts_group_inbound_offsets_size : index->node_ts_group_outbound_offsets_size;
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
    const size_t offsets_size = inbound ? index->node_group_inbound_offsets_size : index->node_group_outbound_offsets_size;
    const size_t* offsets = inbound ? index->node_group_inbound_offsets : index->node_group_outbound_offsets;
    const size_t slots_size = inbound ? index->node_ts_sorted_inbound_indices_size : index->node_ts_sorted_outbound_indices_size;
    const size_t prefix_size = inbound ? index->count_ts_group_per_node_inbound_size : index->count_ts_group_per_node_outbound_size;
    const size_t* prefix = inbound ? index->count_ts_group_per_node_inbound : index->count_ts_group_per_node_outbound;
    const size_t groups = inbound ? index->node_ts_group_inbound_offsets_size : index->node_ts_group_outbound_offsets_size;
    const size_t times = inbound ? index->node_ts_group_inbound_timestamps_size : index->node_ts_group_outbound_timestamps_size;
    return offsets_size == nodes + 1 && prefix_size == nodes + 1 && slots_size == slots && offsets[nodes] == slots &&
           prefix[nodes] == groups && times == groups;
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
    take(&edges->timestamp_group_offsets, edges->timestamp_group_offsets_size, std::move(offsets));
    take(&edges->unique_timestamps, edges->unique_timestamps_size, std::move(unique));
}

void append_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edges, const NodeEdgeIndexStore* old,
                      const TimelineCut& cut, bool is_directed, bool weights, double timescale_bound) {
    const size_t base = cut.kept_old;
    const size_t num_nodes = edges->active_node_ids_size;
    {
        BatchSlots batch;
        sort_batch_slots(batch, edges, base, true, !is_directed, num_nodes);
        append_side(*fresh, false, old_side(old, false, weights), batch, edges, cut, weights, timescale_bound);
    }
    if (is_directed) {
        BatchSlots batch;
        sort_batch_slots(batch, edges, base, false, true, num_nodes);
        append_side(*fresh, true, old_side(old, true, weights), batch, edges, cut, weights, timescale_bound);
    }
}

}  // namespace temporal_graph::detail
