// Node-edge index: record operations and the CPU rebuild.
//
// A CPU rebuild lists every edge position under the node(s) it belongs to,
// node by node, keeping edge-store order (time order) within a node, and
// splits each node's list into runs of equal timestamp (groups: a group
// starts at the node's first slot and wherever the timestamp changes). It is
// a stable counting sort by node in two levels, so that the scattered writes
// stay inside a core's cache:
//   1. partition: node ids are cut into buckets of consecutive ids (about
//      16K slots per bucket); each thread takes a contiguous range of edges,
//      counts its slots per bucket, and after a prefix over (bucket, thread)
//      writes one record (edge, node, timestamp) per slot into its bucket, so
//      every bucket lists its slots in edge order;
//   2. count, bucket by bucket: slots and groups of each node of the bucket;
//      a prefix over the buckets' group totals numbers the groups;
//   3. place, bucket by bucket: node offsets and group prefixes of the
//      bucket's nodes, each slot at its node's next position, and for a slot
//      that starts a group, the group's first slot and timestamp.
// Buckets are shared out dynamically. Every node is filled in edge order by
// one thread, so the arrays are the same for any team size. An undirected
// edge is listed under its source and then under its target; a self-loop
// gives its node two adjacent slots.
//
// The new arrays are built in a separate record and swapped in only when the
// whole rebuild has succeeded: a failure (bad input, exhausted memory) leaves
// the previous index complete, and every temporary is released on the way out.
//
// The separate step functions (offsets, sorted indices, groups) produce the
// same arrays one step at a time, with the node of every slot in a key array.
#include "node_edge_index.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>
#include <stdexcept>
#include <utility>

#include "ingest_steps.h"
#include "../common/large_arrays.h"
#include "../common/parallel.h"

using corvane_parallel::team_size;

NodeEdgeIndexStore::~NodeEdgeIndexStore() {
    if (!owns_data) return;
    free_memory(&node_group_outbound_offsets, use_gpu);
    free_memory(&node_group_inbound_offsets, use_gpu);
    free_memory(&node_ts_sorted_outbound_indices, use_gpu);
    free_memory(&node_ts_sorted_inbound_indices, use_gpu);
    free_memory(&count_ts_group_per_node_outbound, use_gpu);
    free_memory(&count_ts_group_per_node_inbound, use_gpu);
    free_memory(&node_ts_group_outbound_offsets, use_gpu);
    free_memory(&node_ts_group_inbound_offsets, use_gpu);
    free_memory(&outbound_forward_cumulative_weights_exponential, use_gpu);
    free_memory(&outbound_backward_cumulative_weights_exponential, use_gpu);
    free_memory(&inbound_backward_cumulative_weights_exponential, use_gpu);
    free_memory(&node_ts_group_outbound_timestamps, use_gpu);
    free_memory(&node_ts_group_inbound_timestamps, use_gpu);
}

namespace {

template <typename T>
void swap_array(T*& a, size_t& a_size, T*& b, size_t& b_size) {
    std::swap(a, b);
    std::swap(a_size, b_size);
}

void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

/// The CPU rebuild reads every endpoint as an index below N and relies on time order.
void check_edges_for_rebuild(const EdgeDataStore* edge_data) {
    const size_t num_edges = edge_data->timestamps_size;
    require(edge_data->sources_size == num_edges && edge_data->targets_size == num_edges,
            "node_edge_index::rebuild: the edge store's sources, targets and timestamps differ in length");
    const int64_t num_nodes = static_cast<int64_t>(edge_data->active_node_ids_size);
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
    const int64_t* timestamps = edge_data->timestamps;
    bool bad_node = false;
    bool unordered = false;
#pragma omp parallel for schedule(static) num_threads(team_size(num_edges)) reduction(|| : bad_node, unordered)
    for (size_t k = 0; k < num_edges; ++k) {
        bad_node = bad_node || sources[k] < 0 || sources[k] >= num_nodes || targets[k] < 0 ||
                   targets[k] >= num_nodes;
        unordered = unordered || (k > 0 && timestamps[k] < timestamps[k - 1]);
    }
    require(!bad_node,
            "node_edge_index::rebuild: an edge endpoint lies outside the node-id range of the edge store");
    require(!unordered, "node_edge_index::rebuild: the edge timestamps are not in non-decreasing order");
}

/// Group starts, group offsets and timestamps, and the per-node group prefix of one side,
/// from its slots and the node of each slot (the separate group step).
void compute_side_groups(size_t n, const size_t* slots, const int* keys, const int64_t* timestamps,
                         size_t num_nodes, bool use_gpu, size_t** group_offsets, size_t& group_offsets_size,
                         int64_t** group_timestamps, size_t& group_timestamps_size,
                         size_t** group_prefix, size_t& group_prefix_size) {
    std::unique_ptr<size_t[]> flags(new size_t[n]);
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) {
        flags[i] = (i == 0 || keys[i] != keys[i - 1] ||
                    timestamps[slots[i]] != timestamps[slots[i - 1]]) ? 1 : 0;
    }

    size_t num_groups = 0;
#pragma omp parallel num_threads(team_size(n))
    {
        size_t local = 0;
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < n; ++i) local += flags[i];
#pragma omp atomic
        num_groups += local;
    }

    resize_memory(group_offsets, group_offsets_size, num_groups, use_gpu);
    group_offsets_size = num_groups;
    resize_memory(group_timestamps, group_timestamps_size, num_groups, use_gpu);
    group_timestamps_size = num_groups;

    // numbers[i] = number of group starts before position i.
    std::unique_ptr<size_t[]> numbers(new size_t[n + 1]);
    numbers[0] = 0;
    corvane_parallel::inclusive_scan(flags.get(), numbers.get() + 1, n);

    size_t* offsets = *group_offsets;
    int64_t* group_times = *group_timestamps;
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) {
        if (flags[i]) {
            offsets[numbers[i]] = i;
            group_times[numbers[i]] = timestamps[slots[i]];
        }
    }

    std::unique_ptr<size_t[]> counters(new size_t[num_nodes]);
#pragma omp parallel for schedule(static) num_threads(team_size(num_nodes))
    for (size_t v = 0; v < num_nodes; ++v) counters[v] = 0;
    const int64_t node_limit = static_cast<int64_t>(num_nodes);
#pragma omp parallel for schedule(static) num_threads(team_size(n))
    for (size_t i = 0; i < n; ++i) {
        if (flags[i] && keys[i] >= 0 && keys[i] < node_limit) {
#pragma omp atomic
            counters[keys[i]] += 1;
        }
    }

    resize_memory(group_prefix, group_prefix_size, num_nodes + 1, use_gpu);
    group_prefix_size = num_nodes + 1;
    corvane_parallel::inclusive_scan(counters.get(), counters.get(), num_nodes);
    size_t* prefix = *group_prefix;
    prefix[0] = 0;
#pragma omp parallel for schedule(static) num_threads(team_size(num_nodes))
    for (size_t v = 0; v < num_nodes; ++v) prefix[v + 1] = counters[v];
}

/// One slot on its way into its node's list: the edge position, the node it is
/// listed under and the edge's timestamp (carried along so that the group split
/// reads it in order instead of looking it up at random).
struct SlotRecord {
    uint32_t edge;
    uint32_t node;
    int64_t time;
};

/// Per-node state while a bucket is processed: slot and group counts (then the
/// next free slot and group), the node's first slot and its latest group's time.
struct LocalNode {
    size_t slot;
    size_t group;
    size_t first;
    int64_t last;
};

/// Buckets of consecutive node ids: node v lies in bucket v >> shift.
struct Buckets {
    int shift = 0;
    size_t count = 1;
    size_t width() const { return size_t{1} << shift; }
};


/// About 16K slots per bucket (a bucket's records and output stay in the core's cache
/// while it is processed), at most 4096 buckets unless that would leave more than 64K
/// nodes per bucket.
Buckets choose_buckets(size_t num_nodes, size_t num_slots) {
    const int node_bits = corvane_parallel::bit_width(num_nodes > 0 ? num_nodes - 1 : 0);
    int bucket_bits = std::min(corvane_parallel::bit_width(num_slots / 16384), 12);
    bucket_bits = std::max(bucket_bits, node_bits - 16);
    bucket_bits = std::min(bucket_bits, node_bits);
    Buckets b;
    b.shift = node_bits - bucket_bits;
    b.count = num_nodes == 0 ? 1 : ((num_nodes - 1) >> b.shift) + 1;
    return b;
}

/// Arrays of one side under construction, with its slot records grouped by bucket.
struct SideBuild {
    bool active = false;              // the graph has this side
    size_t* offsets = nullptr;        // N + 1
    size_t* group_prefix = nullptr;   // N + 1
    size_t* slots = nullptr;
    size_t* group_offsets = nullptr;
    int64_t* group_times = nullptr;
    SlotRecord* records = nullptr;    // one per slot, bucket by bucket, edge order within a bucket
    std::vector<size_t> bucket_slots;   // B + 1: first record (= first slot) of each bucket
    std::vector<size_t> bucket_groups;  // B + 1: group count of each bucket, then first group number
    std::vector<size_t> counts;         // threads x B: records of each bucket per thread
};

/// Records of every slot of both sides (the inbound one when directed), grouped by the
/// bucket of their node. Each thread takes a contiguous range of edges and writes, bucket
/// by bucket, after the records of the threads before it, so a bucket lists its records
/// in edge order; an undirected edge gives its source record before its target record.
void partition_slots(const EdgeDataStore* edge_data, bool is_directed, const Buckets& buckets, SideBuild& out,
                     SideBuild& in, int threads) {
    const size_t num_edges = edge_data->timestamps_size;
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
    const int64_t* timestamps = edge_data->timestamps;
    const size_t nb = buckets.count;
    const int shift = buckets.shift;
    SideBuild& target_side = is_directed ? in : out;
#pragma omp parallel num_threads(threads)
    {
        const int nt = omp_get_num_threads();
        const int t = omp_get_thread_num();
        size_t begin, end;
        corvane_parallel::static_chunk(num_edges, nt, t, begin, end);
        size_t* out_count = out.counts.data() + static_cast<size_t>(t) * nb;
        size_t* target_count = target_side.counts.data() + static_cast<size_t>(t) * nb;
        std::fill(out_count, out_count + nb, size_t{0});
        if (is_directed) std::fill(target_count, target_count + nb, size_t{0});
        for (size_t k = begin; k < end; ++k) {
            ++out_count[static_cast<size_t>(sources[k]) >> shift];
            ++target_count[static_cast<size_t>(targets[k]) >> shift];
        }
#pragma omp barrier
#pragma omp single
        {
            for (SideBuild* side : {&out, &in}) {
                if (!side->active) continue;
                size_t running = 0;
                for (size_t b = 0; b < nb; ++b) {
                    side->bucket_slots[b] = running;
                    for (int k = 0; k < nt; ++k) {
                        size_t& c = side->counts[static_cast<size_t>(k) * nb + b];
                        const size_t count = c;
                        c = running;
                        running += count;
                    }
                }
                side->bucket_slots[nb] = running;
            }
        }
        SlotRecord* out_records = out.records;
        SlotRecord* target_records = target_side.records;
        for (size_t k = begin; k < end; ++k) {
            const uint32_t s = static_cast<uint32_t>(sources[k]);
            const uint32_t d = static_cast<uint32_t>(targets[k]);
            const int64_t time = timestamps[k];
            out_records[out_count[s >> shift]++] = SlotRecord{static_cast<uint32_t>(k), s, time};
            target_records[target_count[d >> shift]++] = SlotRecord{static_cast<uint32_t>(k), d, time};
        }
    }
}

/// First pass over one bucket: slot and group count of each of its nodes, kept in
/// offsets[v + 1] and group_prefix[v + 1] until the second pass; returns the bucket's groups.
size_t count_bucket(const SideBuild& side, const Buckets& buckets, size_t num_nodes, size_t b, LocalNode* local) {
    const size_t base = b << buckets.shift;
    const size_t nodes = std::min(num_nodes, base + buckets.width()) - base;
    for (size_t u = 0; u < nodes; ++u) local[u] = LocalNode{0, 0, 0, 0};
    for (size_t r = side.bucket_slots[b]; r < side.bucket_slots[b + 1]; ++r) {
        const SlotRecord rec = side.records[r];
        LocalNode& node = local[rec.node - base];
        if (node.slot == 0 || node.last != rec.time) {
            ++node.group;
            node.last = rec.time;
        }
        ++node.slot;
    }
    size_t groups = 0;
    for (size_t u = 0; u < nodes; ++u) {
        side.offsets[base + u + 1] = local[u].slot;
        side.group_prefix[base + u + 1] = local[u].group;
        groups += local[u].group;
    }
    return groups;
}

/// Second pass over one bucket: final node offsets and group prefixes of its nodes, then
/// every slot in place and, for a slot that starts a group, the group's slot and time.
void place_bucket(const SideBuild& side, const Buckets& buckets, size_t num_nodes, size_t b, LocalNode* local) {
    const size_t base = b << buckets.shift;
    const size_t nodes = std::min(num_nodes, base + buckets.width()) - base;
    size_t slot = side.bucket_slots[b];
    size_t group = side.bucket_groups[b];
    for (size_t u = 0; u < nodes; ++u) {
        local[u] = LocalNode{slot, group, slot, 0};
        slot += side.offsets[base + u + 1];
        group += side.group_prefix[base + u + 1];
        side.offsets[base + u + 1] = slot;
        side.group_prefix[base + u + 1] = group;
    }
    for (size_t r = side.bucket_slots[b]; r < side.bucket_slots[b + 1]; ++r) {
        const SlotRecord rec = side.records[r];
        LocalNode& node = local[rec.node - base];
        const size_t p = node.slot++;
        side.slots[p] = rec.edge;
        if (p == node.first || node.last != rec.time) {
            const size_t g = node.group++;
            side.group_offsets[g] = p;
            side.group_times[g] = rec.time;
            node.last = rec.time;
        }
    }
}

/// Contiguous node range [begin, end) of one thread.
struct NodeRange {
    size_t begin = 0;
    size_t end = 0;
    bool contains(int node) const { return static_cast<size_t>(node) - begin < end - begin; }
};

/// Range of thread t of nt over num_nodes nodes, split so that each range holds about the
/// same number of slots: node v goes to the thread whose share of the slots holds offsets[v].
NodeRange range_by_slots(const size_t* offsets, size_t num_nodes, int nt, int t) {
    size_t share_begin, share_end;
    corvane_parallel::static_chunk(offsets[num_nodes], nt, t, share_begin, share_end);
    NodeRange r;
    r.begin = t == 0 ? 0 : static_cast<size_t>(std::lower_bound(offsets, offsets + num_nodes, share_begin) - offsets);
    r.end = t == nt - 1 ? num_nodes
                        : static_cast<size_t>(std::lower_bound(offsets, offsets + num_nodes, share_end) - offsets);
    return r;
}

/// Slots of one side in edge order placed by node: slots[i] = edge position and keys[i] =
/// node of slot i, from the side's node offsets (a stable counting sort by node). Each
/// thread owns the nodes of about an equal share of the slots and scans all edges for
/// the slots of its nodes, so each node is filled in edge order by one thread.
void scatter_slots_by_node(const EdgeDataStore* edge_data, bool is_directed, bool inbound, const size_t* offsets,
                           size_t num_nodes, size_t* slots, int* keys) {
    const size_t num_edges = edge_data->timestamps_size;
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
    const bool both_endpoints = !is_directed;
    HostArray<size_t> cursor(num_nodes);
    size_t* next = cursor.get();
#pragma omp parallel num_threads(corvane_parallel::team_size(num_edges + num_nodes))
    {
        const NodeRange r = range_by_slots(offsets, num_nodes, omp_get_num_threads(), omp_get_thread_num());
        for (size_t v = r.begin; v < r.end; ++v) next[v] = offsets[v];
        for (size_t k = 0; k < num_edges; ++k) {
            const int first = inbound ? targets[k] : sources[k];
            if (r.contains(first)) {
                slots[next[first]] = k;
                keys[next[first]++] = first;
            }
            if (both_endpoints && r.contains(targets[k])) {
                slots[next[targets[k]]] = k;
                keys[next[targets[k]]++] = targets[k];
            }
        }
    }
}

/// The CPU rebuild into a fresh record; arrays are owned by the record as soon as they
/// exist, so that a failure releases them with it.
void build_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edge_data, bool is_directed) {
    const size_t num_edges = edge_data->timestamps_size;
    const size_t num_nodes = edge_data->active_node_ids_size;
    const size_t outbound_slots = is_directed ? num_edges : 2 * num_edges;
    const int threads = corvane_parallel::team_size(std::max(num_edges, num_nodes));
    const Buckets buckets = choose_buckets(num_nodes, outbound_slots);
    auto take = [](auto** field, size_t& field_size, auto&& array) {
        field_size = array.size();
        *field = array.release();
    };
    NodeEdgeIndexStore& f = *fresh;
    SideBuild out, in;
    HostArray<SlotRecord> out_records = large_host_array<SlotRecord>(outbound_slots);
    HostArray<SlotRecord> in_records = large_host_array<SlotRecord>(is_directed ? num_edges : 0);
    take(&f.node_group_outbound_offsets, f.node_group_outbound_offsets_size, large_host_array<size_t>(num_nodes + 1));
    take(&f.count_ts_group_per_node_outbound, f.count_ts_group_per_node_outbound_size,
         large_host_array<size_t>(num_nodes + 1));
    take(&f.node_ts_sorted_outbound_indices, f.node_ts_sorted_outbound_indices_size,
         large_host_array<size_t>(outbound_slots));
    out.offsets = f.node_group_outbound_offsets;
    out.group_prefix = f.count_ts_group_per_node_outbound;
    out.slots = f.node_ts_sorted_outbound_indices;
    out.active = true;
    out.records = out_records.get();
    if (is_directed) {
        take(&f.node_group_inbound_offsets, f.node_group_inbound_offsets_size, large_host_array<size_t>(num_nodes + 1));
        take(&f.count_ts_group_per_node_inbound, f.count_ts_group_per_node_inbound_size,
             large_host_array<size_t>(num_nodes + 1));
        take(&f.node_ts_sorted_inbound_indices, f.node_ts_sorted_inbound_indices_size,
             large_host_array<size_t>(num_edges));
        in.offsets = f.node_group_inbound_offsets;
        in.group_prefix = f.count_ts_group_per_node_inbound;
        in.slots = f.node_ts_sorted_inbound_indices;
        in.active = true;
        in.records = in_records.get();
    }
    std::vector<SideBuild*> sides = {&out};
    if (is_directed) sides.push_back(&in);
    for (SideBuild* side : sides) {
        side->bucket_slots.assign(buckets.count + 1, 0);
        side->bucket_groups.assign(buckets.count + 1, 0);
        side->counts.assign(static_cast<size_t>(threads) * buckets.count, 0);
    }
    HostArray<LocalNode> local = large_host_array<LocalNode>(static_cast<size_t>(threads) * buckets.width());

    partition_slots(edge_data, is_directed, buckets, out, in, threads);

    const size_t nb = buckets.count;
    const size_t work = nb * sides.size();
#pragma omp parallel num_threads(threads)
    {
        LocalNode* mine = local.get() + static_cast<size_t>(omp_get_thread_num()) * buckets.width();
#pragma omp for schedule(dynamic, 1)
        for (size_t w = 0; w < work; ++w) {
            SideBuild& side = *sides[w / nb];
            side.bucket_groups[w % nb] = count_bucket(side, buckets, num_nodes, w % nb, mine);
        }
    }
    for (SideBuild* side : sides) {
        size_t running = 0;
        for (size_t b = 0; b <= nb; ++b) {
            const size_t groups = side->bucket_groups[b];
            side->bucket_groups[b] = running;
            running += groups;
        }
        side->offsets[0] = 0;
        side->group_prefix[0] = 0;
    }

    const size_t out_groups = out.bucket_groups[nb];
    take(&f.node_ts_group_outbound_offsets, f.node_ts_group_outbound_offsets_size, large_host_array<size_t>(out_groups));
    take(&f.node_ts_group_outbound_timestamps, f.node_ts_group_outbound_timestamps_size,
         large_host_array<int64_t>(out_groups));
    out.group_offsets = f.node_ts_group_outbound_offsets;
    out.group_times = f.node_ts_group_outbound_timestamps;
    if (is_directed) {
        const size_t in_groups = in.bucket_groups[nb];
        take(&f.node_ts_group_inbound_offsets, f.node_ts_group_inbound_offsets_size, large_host_array<size_t>(in_groups));
        take(&f.node_ts_group_inbound_timestamps, f.node_ts_group_inbound_timestamps_size,
             large_host_array<int64_t>(in_groups));
        in.group_offsets = f.node_ts_group_inbound_offsets;
        in.group_times = f.node_ts_group_inbound_timestamps;
    }

#pragma omp parallel num_threads(threads)
    {
        LocalNode* mine = local.get() + static_cast<size_t>(omp_get_thread_num()) * buckets.width();
#pragma omp for schedule(dynamic, 1)
        for (size_t w = 0; w < work; ++w) place_bucket(*sides[w / nb], buckets, num_nodes, w % nb, mine);
    }
}

/// Commit of a rebuild: the index takes the new arrays, `fresh` takes the old ones and
/// releases them when the index owned them. Weight arrays, and the inbound side of an
/// undirected graph, stay as they were.
void commit_index(NodeEdgeIndexStore* store, NodeEdgeIndexStore& fresh, bool is_directed) noexcept {
    NodeEdgeIndexStore& s = *store;
    swap_array(s.node_group_outbound_offsets, s.node_group_outbound_offsets_size,
               fresh.node_group_outbound_offsets, fresh.node_group_outbound_offsets_size);
    swap_array(s.node_ts_sorted_outbound_indices, s.node_ts_sorted_outbound_indices_size,
               fresh.node_ts_sorted_outbound_indices, fresh.node_ts_sorted_outbound_indices_size);
    swap_array(s.count_ts_group_per_node_outbound, s.count_ts_group_per_node_outbound_size,
               fresh.count_ts_group_per_node_outbound, fresh.count_ts_group_per_node_outbound_size);
    swap_array(s.node_ts_group_outbound_offsets, s.node_ts_group_outbound_offsets_size,
               fresh.node_ts_group_outbound_offsets, fresh.node_ts_group_outbound_offsets_size);
    swap_array(s.node_ts_group_outbound_timestamps, s.node_ts_group_outbound_timestamps_size,
               fresh.node_ts_group_outbound_timestamps, fresh.node_ts_group_outbound_timestamps_size);
    if (is_directed) {
        swap_array(s.node_group_inbound_offsets, s.node_group_inbound_offsets_size,
                   fresh.node_group_inbound_offsets, fresh.node_group_inbound_offsets_size);
        swap_array(s.node_ts_sorted_inbound_indices, s.node_ts_sorted_inbound_indices_size,
                   fresh.node_ts_sorted_inbound_indices, fresh.node_ts_sorted_inbound_indices_size);
        swap_array(s.count_ts_group_per_node_inbound, s.count_ts_group_per_node_inbound_size,
                   fresh.count_ts_group_per_node_inbound, fresh.count_ts_group_per_node_inbound_size);
        swap_array(s.node_ts_group_inbound_offsets, s.node_ts_group_inbound_offsets_size,
                   fresh.node_ts_group_inbound_offsets, fresh.node_ts_group_inbound_offsets_size);
        swap_array(s.node_ts_group_inbound_timestamps, s.node_ts_group_inbound_timestamps_size,
                   fresh.node_ts_group_inbound_timestamps, fresh.node_ts_group_inbound_timestamps_size);
    }
    fresh.owns_data = s.owns_data;
}

}  // namespace

namespace node_edge_index {

size_t get_memory_used(const NodeEdgeIndexStore* store) {
    const size_t elements =
        store->node_group_outbound_offsets_size + store->node_group_inbound_offsets_size +
        store->node_ts_sorted_outbound_indices_size + store->node_ts_sorted_inbound_indices_size +
        store->count_ts_group_per_node_outbound_size + store->count_ts_group_per_node_inbound_size +
        store->node_ts_group_outbound_offsets_size + store->node_ts_group_inbound_offsets_size +
        store->outbound_forward_cumulative_weights_exponential_size +
        store->outbound_backward_cumulative_weights_exponential_size +
        store->inbound_backward_cumulative_weights_exponential_size +
        store->node_ts_group_outbound_timestamps_size + store->node_ts_group_inbound_timestamps_size;
    return 8 * elements;
}

void clear(NodeEdgeIndexStore* store) {
    const bool gpu = store->use_gpu;
    auto release = [gpu](auto** data, size_t& size) {
        free_memory(data, gpu);
        size = 0;
    };
    NodeEdgeIndexStore& s = *store;
    release(&s.node_group_outbound_offsets, s.node_group_outbound_offsets_size);
    release(&s.node_ts_sorted_outbound_indices, s.node_ts_sorted_outbound_indices_size);
    release(&s.count_ts_group_per_node_outbound, s.count_ts_group_per_node_outbound_size);
    release(&s.node_ts_group_outbound_offsets, s.node_ts_group_outbound_offsets_size);
    release(&s.node_group_inbound_offsets, s.node_group_inbound_offsets_size);
    release(&s.node_ts_sorted_inbound_indices, s.node_ts_sorted_inbound_indices_size);
    release(&s.count_ts_group_per_node_inbound, s.count_ts_group_per_node_inbound_size);
    release(&s.node_ts_group_inbound_offsets, s.node_ts_group_inbound_offsets_size);
    release(&s.outbound_forward_cumulative_weights_exponential,
            s.outbound_forward_cumulative_weights_exponential_size);
    release(&s.outbound_backward_cumulative_weights_exponential,
            s.outbound_backward_cumulative_weights_exponential_size);
    release(&s.inbound_backward_cumulative_weights_exponential,
            s.inbound_backward_cumulative_weights_exponential_size);
    release(&s.node_ts_group_outbound_timestamps, s.node_ts_group_outbound_timestamps_size);
    release(&s.node_ts_group_inbound_timestamps, s.node_ts_group_inbound_timestamps_size);
}

NodeEdgeIndexStore* copy_to_device(const NodeEdgeIndexStore* node_edge_index) {
#if CORVANE_CUDA_ENABLED
    NodeEdgeIndexStore* device_node_edge_index = nullptr;
    CUDA_CHECK(cudaMalloc(&device_node_edge_index, sizeof(NodeEdgeIndexStore)));
    NodeEdgeIndexStore temp_node_edge_index = *node_edge_index;
    temp_node_edge_index.owns_data = false;
    if (!node_edge_index->use_gpu) {
        // Deep copy of a host store: each non-null array gets a device twin owned by the copy.
        temp_node_edge_index.owns_data = true;
#define CORVANE_COPY_ARRAY_TO_DEVICE(d_name, field, T)                                               \
    if (node_edge_index->field) {                                                                     \
        T* d_name = nullptr;                                                                          \
        CUDA_CHECK(cudaMalloc(&d_name, node_edge_index->field##_size * sizeof(T)));                   \
        CUDA_CHECK(cudaMemcpy(d_name, node_edge_index->field, node_edge_index->field##_size * sizeof(T), \
                              cudaMemcpyHostToDevice));                                               \
        temp_node_edge_index.field = d_name;                                                          \
    }
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_offsets, node_group_outbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_offsets, node_group_inbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_indices, node_ts_sorted_outbound_indices, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_indices, node_ts_sorted_inbound_indices, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_timestamp_group_offsets, count_ts_group_per_node_outbound, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_timestamp_group_offsets, count_ts_group_per_node_inbound, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_timestamp_group_indices, node_ts_group_outbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_timestamp_group_indices, node_ts_group_inbound_offsets, size_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_forward_weights, outbound_forward_cumulative_weights_exponential,
                                     double)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_backward_weights, outbound_backward_cumulative_weights_exponential,
                                     double)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_backward_weights, inbound_backward_cumulative_weights_exponential,
                                     double)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_outbound_group_timestamps, node_ts_group_outbound_timestamps, int64_t)
        CORVANE_COPY_ARRAY_TO_DEVICE(d_inbound_group_timestamps, node_ts_group_inbound_timestamps, int64_t)
#undef CORVANE_COPY_ARRAY_TO_DEVICE
        temp_node_edge_index.use_gpu = true;
    }
    CUDA_CHECK(cudaMemcpy(device_node_edge_index, &temp_node_edge_index, sizeof(NodeEdgeIndexStore), cudaMemcpyHostToDevice));
    // The host copy only described the device record; it must not release anything.
    temp_node_edge_index.owns_data = false;
    return device_node_edge_index;
#else
    (void)node_edge_index;
    throw_no_cuda();
#endif
}

void allocate_node_group_offsets(NodeEdgeIndexStore* store, size_t num_nodes, bool is_directed) {
    allocate_memory(&store->node_group_outbound_offsets, num_nodes + 1, store->use_gpu);
    store->node_group_outbound_offsets_size = num_nodes + 1;
    fill_memory(store->node_group_outbound_offsets, num_nodes + 1, size_t{0}, store->use_gpu);
    if (is_directed) {
        allocate_memory(&store->node_group_inbound_offsets, num_nodes + 1, store->use_gpu);
        store->node_group_inbound_offsets_size = num_nodes + 1;
        fill_memory(store->node_group_inbound_offsets, num_nodes + 1, size_t{0}, store->use_gpu);
    }
}

void compute_node_group_offsets_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data,
                                    bool is_directed) {
    const size_t num_edges = edge_data->timestamps_size;
    const size_t num_nodes = edge_data->active_node_ids_size;
    require(store->node_group_outbound_offsets_size == num_nodes + 1 &&
                (!is_directed || store->node_group_inbound_offsets_size == num_nodes + 1),
            "compute_node_group_offsets_std: the offsets arrays are not sized for the edge store's nodes");
    size_t* outbound = store->node_group_outbound_offsets;
    size_t* inbound = store->node_group_inbound_offsets;
    const int* sources = edge_data->sources;
    const int* targets = edge_data->targets;
#pragma omp parallel for schedule(static) num_threads(team_size(num_edges))
    for (size_t k = 0; k < num_edges; ++k) {
#pragma omp atomic
        outbound[static_cast<size_t>(sources[k]) + 1] += 1;
        size_t* other = is_directed ? inbound : outbound;
#pragma omp atomic
        other[static_cast<size_t>(targets[k]) + 1] += 1;
    }
    corvane_parallel::inclusive_scan(outbound + 1, outbound + 1, num_nodes);
    if (is_directed) corvane_parallel::inclusive_scan(inbound + 1, inbound + 1, num_nodes);
}

void allocate_node_ts_sorted_indices(NodeEdgeIndexStore* node_edge_index, bool is_directed) {
    require(node_edge_index->node_group_outbound_offsets_size > 0 &&
                (!is_directed || node_edge_index->node_group_inbound_offsets_size > 0),
            "allocate_node_ts_sorted_indices: the node offsets have not been computed");
    size_t num_outbound_edges = 0;
    size_t num_inbound_edges = 0;
    if (node_edge_index->use_gpu) {
#if CORVANE_CUDA_ENABLED
        CUDA_CHECK(cudaMemcpy(&num_outbound_edges, node_edge_index->node_group_outbound_offsets + (node_edge_index->node_group_outbound_offsets_size - 1), sizeof(size_t), cudaMemcpyDeviceToHost));
        if (is_directed) {
            CUDA_CHECK(cudaMemcpy(&num_inbound_edges, node_edge_index->node_group_inbound_offsets + (node_edge_index->node_group_inbound_offsets_size - 1), sizeof(size_t), cudaMemcpyDeviceToHost));
        }
#else
        throw_no_cuda();
#endif
    } else {
        num_outbound_edges =
            node_edge_index->node_group_outbound_offsets[node_edge_index->node_group_outbound_offsets_size - 1];
        if (is_directed) {
            num_inbound_edges =
                node_edge_index->node_group_inbound_offsets[node_edge_index->node_group_inbound_offsets_size - 1];
        }
    }
    allocate_memory(&node_edge_index->node_ts_sorted_outbound_indices, num_outbound_edges, node_edge_index->use_gpu);
    node_edge_index->node_ts_sorted_outbound_indices_size = num_outbound_edges;
    if (is_directed) {
        allocate_memory(&node_edge_index->node_ts_sorted_inbound_indices, num_inbound_edges, node_edge_index->use_gpu);
        node_edge_index->node_ts_sorted_inbound_indices_size = num_inbound_edges;
    }
}

void compute_node_ts_sorted_indices_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data,
                                        bool is_directed, size_t outbound_size, int* outbound_node_ids,
                                        int* inbound_node_ids) {
    const size_t num_edges = edge_data->timestamps_size;
    require(outbound_size == (is_directed ? num_edges : 2 * num_edges) &&
                store->node_ts_sorted_outbound_indices_size == outbound_size &&
                (!is_directed || store->node_ts_sorted_inbound_indices_size == num_edges),
            "compute_node_ts_sorted_indices_std: the slot arrays do not match the edge count");
    if (num_edges == 0) return;
    const size_t num_nodes = store->node_group_outbound_offsets_size - 1;
    require(store->node_group_outbound_offsets_size > 0 &&
                store->node_group_outbound_offsets[num_nodes] == outbound_size &&
                (!is_directed || (store->node_group_inbound_offsets_size == num_nodes + 1 &&
                                  store->node_group_inbound_offsets[num_nodes] == num_edges)),
            "compute_node_ts_sorted_indices_std: the node offsets do not match the edge count");
    // Undirected: each edge under its source, then under its target.
    scatter_slots_by_node(edge_data, is_directed, false, store->node_group_outbound_offsets, num_nodes,
                          store->node_ts_sorted_outbound_indices, outbound_node_ids);
    if (!is_directed) return;
    scatter_slots_by_node(edge_data, true, true, store->node_group_inbound_offsets, num_nodes,
                          store->node_ts_sorted_inbound_indices, inbound_node_ids);
}

void allocate_and_compute_node_ts_group_counts_and_offsets_std(NodeEdgeIndexStore* store,
                                                               const EdgeDataStore* edge_data,
                                                               size_t num_nodes, bool is_directed,
                                                               const int* outbound_node_ids,
                                                               const int* inbound_node_ids) {
    compute_side_groups(store->node_ts_sorted_outbound_indices_size, store->node_ts_sorted_outbound_indices,
                        outbound_node_ids, edge_data->timestamps, num_nodes, store->use_gpu,
                        &store->node_ts_group_outbound_offsets, store->node_ts_group_outbound_offsets_size,
                        &store->node_ts_group_outbound_timestamps, store->node_ts_group_outbound_timestamps_size,
                        &store->count_ts_group_per_node_outbound, store->count_ts_group_per_node_outbound_size);
    if (!is_directed) return;
    compute_side_groups(store->node_ts_sorted_inbound_indices_size, store->node_ts_sorted_inbound_indices,
                        inbound_node_ids, edge_data->timestamps, num_nodes, store->use_gpu,
                        &store->node_ts_group_inbound_offsets, store->node_ts_group_inbound_offsets_size,
                        &store->node_ts_group_inbound_timestamps, store->node_ts_group_inbound_timestamps_size,
                        &store->count_ts_group_per_node_inbound, store->count_ts_group_per_node_inbound_size);
}

void rebuild(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    require(store != nullptr && edge_data != nullptr, "node_edge_index::rebuild: null store");
    require(store->use_gpu == edge_data->use_gpu,
            "node_edge_index::rebuild: the index and the edge store live in different kinds of memory");
    const bool gpu = store->use_gpu;
#if !CORVANE_CUDA_ENABLED
    if (gpu) throw_no_cuda();
#endif

    NodeEdgeIndexStore fresh(gpu);
#if CORVANE_CUDA_ENABLED
    if (gpu) {
        // Device steps, each on the record's arrays; the scratch keys hold the node of every slot.
        const size_t num_edges = edge_data->timestamps_size;
        const size_t num_nodes = edge_data->active_node_ids_size;
        const size_t outbound_size = is_directed ? num_edges : 2 * num_edges;
        allocate_node_group_offsets(&fresh, num_nodes, is_directed);
        compute_node_group_offsets_cuda(&fresh, edge_data, is_directed);
        allocate_node_ts_sorted_indices(&fresh, is_directed);
        int* d_outbound_node_ids = nullptr;
        int* d_inbound_node_ids = nullptr;
        allocate_memory(&d_outbound_node_ids, outbound_size, true);
        DeviceBuffer<int> outbound_node_ids(d_outbound_node_ids);
        allocate_memory(&d_inbound_node_ids, is_directed ? num_edges : 0, true);
        DeviceBuffer<int> inbound_node_ids(d_inbound_node_ids);
        compute_node_ts_sorted_indices_cuda(&fresh, edge_data, is_directed, outbound_size, outbound_node_ids.get(),
                                            inbound_node_ids.get());
        allocate_and_compute_node_ts_group_counts_and_offsets_cuda(&fresh, edge_data, num_nodes, is_directed,
                                                                   outbound_node_ids.get(), inbound_node_ids.get());
    } else
#endif
    {
        check_edges_for_rebuild(edge_data);
        build_index_std(&fresh, edge_data, is_directed);
    }

    commit_index(store, fresh, is_directed);
}

namespace detail {

void rebuild_valid_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, bool is_directed) {
    NodeEdgeIndexStore fresh(false);
    build_index_std(&fresh, edge_data, is_directed);
    commit_index(store, fresh, is_directed);
}

}  // namespace detail

#if !CORVANE_CUDA_ENABLED
// CPU-only build: the GPU forms exist so that callers link, and refuse every request.
void compute_node_group_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool) { throw_no_cuda(); }
void compute_node_ts_sorted_indices_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, bool, size_t, int*, int*) {
    throw_no_cuda();
}
void allocate_and_compute_node_ts_group_counts_and_offsets_cuda(NodeEdgeIndexStore*, const EdgeDataStore*,
                                                                size_t, bool, const int*, const int*) {
    throw_no_cuda();
}
void update_temporal_weights_cuda(NodeEdgeIndexStore*, const EdgeDataStore*, double) { throw_no_cuda(); }
#endif

}  // namespace node_edge_index
