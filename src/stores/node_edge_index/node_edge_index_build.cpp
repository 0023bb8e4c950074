// Node-edge index, CPU rebuild in one pass.
//
// The rebuild lists every edge position under the node(s) it belongs to,
// node by node, keeping edge-store order (time order) within a node, and
// splits each node's list into runs of equal timestamp (groups: a group
// starts at the node's first slot and wherever the timestamp changes). It is
// a stable counting sort by node in two levels, so that the scattered writes
// stay inside a core's cache:
//   1. partition: node ids are cut into buckets of consecutive ids (about
//      kBucketSlots slots per bucket); each thread takes a contiguous range of
//      edges, counts its slots per bucket, and after a prefix over (bucket,
//      thread) writes one record (edge, node, timestamp) per slot into its
//      bucket, so every bucket lists its slots in edge order;
//   2. count, bucket by bucket: slots and groups of each node of the bucket;
//      a prefix over the buckets' group totals numbers the groups;
//   3. place, bucket by bucket: node offsets and group prefixes of the
//      bucket's nodes, each slot at its node's next position, and for a slot
//      that starts a group, the group's first slot and timestamp.
// Buckets are shared out dynamically. Every node is filled in edge order by
// one thread, so the arrays are the same for any team size. An undirected
// edge is listed under its source and then under its target; a self-loop
// gives its node two adjacent slots.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../../common/large_arrays.h"
#include "../../common/parallel.h"
#include "node_edge_index_detail.h"

namespace {

/// Slots per bucket: a bucket's records and output stay in a core's cache while it is
/// processed (16K slots of 16-byte records and 8-byte outputs, about 400 KiB).
constexpr size_t kBucketSlots = 16384;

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

/// About kBucketSlots slots per bucket, at most 4096 buckets unless that would leave
/// more than 64K nodes per bucket.
Buckets choose_buckets(size_t num_nodes, size_t num_slots) {
    const int node_bits = corvane_parallel::bit_width(num_nodes > 0 ? num_nodes - 1 : 0);
    int bucket_bits = std::min(corvane_parallel::bit_width(num_slots / kBucketSlots), 12);
    bucket_bits = std::max(bucket_bits, node_bits - 16);
    bucket_bits = std::min(bucket_bits, node_bits);
    Buckets b;
    b.shift = node_bits - bucket_bits;
    b.count = num_nodes == 0 ? 1 : ((num_nodes - 1) >> b.shift) + 1;
    return b;
}

/// Arrays of one side under construction, with its slot records grouped by bucket.
struct SideBuild {
    bool active = false;             // the graph has this side
    size_t* offsets = nullptr;       // N + 1
    size_t* group_prefix = nullptr;  // N + 1
    size_t* slots = nullptr;
    size_t* group_offsets = nullptr;
    int64_t* group_times = nullptr;
    SlotRecord* records = nullptr;      // one per slot, bucket by bucket, edge order within a bucket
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

}  // namespace

namespace node_edge_index::detail {

/// The CPU rebuild into a fresh record; arrays are owned by the record as soon as they
/// exist, so that a failure releases them with it.
void build_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edge_data, bool is_directed) {
    const size_t num_edges = edge_data->timestamps_size;
    const size_t num_nodes = edge_data->active_node_ids_size;
    const size_t outbound_slots = is_directed ? num_edges : 2 * num_edges;
    const int threads = corvane_parallel::team_size(std::max(num_edges, num_nodes));
    const Buckets buckets = choose_buckets(num_nodes, outbound_slots);
    NodeEdgeIndexStore& f = *fresh;
    SideBuild out, in;
    HostArray<SlotRecord> out_records = large_host_array<SlotRecord>(outbound_slots);
    HostArray<SlotRecord> in_records = large_host_array<SlotRecord>(is_directed ? num_edges : 0);
    // A side's arrays of known length now; its group arrays once the groups are counted.
    auto start_side = [&](SideBuild& side, bool inbound, size_t slots, const HostArray<SlotRecord>& records) {
        const SideArrays a = side_arrays(f, inbound);
        take_host_array(a.offsets, *a.offsets_size, large_host_array<size_t>(num_nodes + 1));
        take_host_array(a.group_prefix, *a.group_prefix_size, large_host_array<size_t>(num_nodes + 1));
        take_host_array(a.slots, *a.slots_size, large_host_array<size_t>(slots));
        side.offsets = *a.offsets;
        side.group_prefix = *a.group_prefix;
        side.slots = *a.slots;
        side.active = true;
        side.records = records.get();
    };
    auto finish_side = [&](SideBuild& side, bool inbound) {
        const size_t groups = side.bucket_groups[buckets.count];
        const SideArrays a = side_arrays(f, inbound);
        take_host_array(a.group_offsets, *a.group_offsets_size, large_host_array<size_t>(groups));
        take_host_array(a.group_times, *a.group_times_size, large_host_array<int64_t>(groups));
        side.group_offsets = *a.group_offsets;
        side.group_times = *a.group_times;
    };
    start_side(out, false, outbound_slots, out_records);
    if (is_directed) start_side(in, true, num_edges, in_records);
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

    finish_side(out, false);
    if (is_directed) finish_side(in, true);

#pragma omp parallel num_threads(threads)
    {
        LocalNode* mine = local.get() + static_cast<size_t>(omp_get_thread_num()) * buckets.width();
#pragma omp for schedule(dynamic, 1)
        for (size_t w = 0; w < work; ++w) place_bucket(*sides[w / nb], buckets, num_nodes, w % nb, mine);
    }
}

}  // namespace node_edge_index::detail
