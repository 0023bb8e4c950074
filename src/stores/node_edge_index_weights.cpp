// Per-node exponential weights of the node-edge index, CPU form.
//
// For every node n with groups c(n) .. c(n+1)-1 on a side (times t(g) taken
// from the first slot of each group, lo(n) = t(c(n)), hi(n) = t(c(n+1)-1),
// scale s(n) from exponential_weights.h):
//   forward  f(g) = exp((lo(n) - t(g)) * s(n)),  backward b(g) = exp((t(g) - hi(n)) * s(n)),
// normalised by the node's own sums. No exponent is positive, so every
// weight is finite whatever the time span; the node's extreme group has
// weight 1, so each node's sum is at least 1.
//
// Stored layout, restarted at each node's first group:
//   outbound_backward / inbound_backward: running sums from the node's first
//     group (the entry at its last group is ~1);
//   outbound_forward: running sums kept from the node's last group,
//     F[g] = f(g) + ... + f(c(n+1)-1) (the entry at its first group is ~1, the
//     entry at its last group is that group's own normalised weight).
// A forward pick draws among a suffix of the node's groups (those after the
// current time). With prefix sums the late entries of a node with a few dozen
// groups all round to 1.0 and late groups can no longer be told apart;
// suffix sums keep each late entry, and each difference F[g] - F[g+1], at
// full relative precision.
//
// All nodes are processed at once: a group-to-node map, per-group weights,
// per-node sums by atomic additions, then per-node running sums (each node by
// one thread, in group order). New arrays replace the old ones only after all
// of them have been filled.
#include <omp.h>

#include <memory>
#include <stdexcept>

#include "exponential_weights.h"
#include "node_edge_index.h"
#include "parallel_utils.h"

namespace {

using corvane_parallel::OwnedArray;

constexpr const char* kIndexMismatch =
    "node_edge_index::update_temporal_weights_std: the index does not describe the edge store; rebuild it first";

struct SideView {
    size_t num_nodes;
    const size_t* group_prefix;   // count_ts_group_per_node_*, num_nodes + 1 entries
    const size_t* group_offsets;  // node_ts_group_*_offsets, num_groups entries
    size_t num_groups;
    const size_t* slots;          // node_ts_sorted_*_indices
    size_t num_slots;
};

/// Checks that the side's arrays fit together and index the edge store, so that
/// every read below stays in range.
void check_side(const SideView& side, size_t group_prefix_size, size_t expected_slots_a, size_t expected_slots_b) {
    if (group_prefix_size != side.num_nodes + 1 || side.group_prefix[side.num_nodes] != side.num_groups ||
        (side.num_slots != expected_slots_a && side.num_slots != expected_slots_b) ||
        (side.num_groups > 0 && side.group_offsets[side.num_groups - 1] >= side.num_slots)) {
        throw std::invalid_argument(kIndexMismatch);
    }
}

/// Fills forward (may be null) and backward cumulative weights of one side.
void compute_side_weights(const SideView& side, const int64_t* timestamps, double timescale_bound,
                          double* forward, double* backward) {
    const size_t num_nodes = side.num_nodes;
    const size_t num_groups = side.num_groups;
    const size_t* c = side.group_prefix;
    auto group_time = [&](size_t g) { return timestamps[side.slots[side.group_offsets[g]]]; };

    std::unique_ptr<size_t[]> group_node(new size_t[num_groups]);
    std::unique_ptr<int64_t[]> lo(new int64_t[num_nodes]);
    std::unique_ptr<int64_t[]> hi(new int64_t[num_nodes]);
    std::unique_ptr<double[]> scale(new double[num_nodes]);
    std::unique_ptr<double[]> forward_sum(new double[num_nodes]);
    std::unique_ptr<double[]> backward_sum(new double[num_nodes]);

#pragma omp parallel for schedule(static)
    for (size_t n = 0; n < num_nodes; ++n) {
        for (size_t g = c[n]; g < c[n + 1]; ++g) group_node[g] = n;
    }
#pragma omp parallel for schedule(static)
    for (size_t n = 0; n < num_nodes; ++n) {
        if (c[n + 1] > c[n]) {
            lo[n] = group_time(c[n]);
            hi[n] = group_time(c[n + 1] - 1);
            scale[n] = exponential_weights::scale(lo[n], hi[n], timescale_bound);
        } else {
            lo[n] = hi[n] = 0;
            scale[n] = 1.0;
        }
        forward_sum[n] = 0.0;
        backward_sum[n] = 0.0;
    }
#pragma omp parallel for schedule(static)
    for (size_t g = 0; g < num_groups; ++g) {
        const size_t n = group_node[g];
        const int64_t t = group_time(g);
        if (forward) forward[g] = exponential_weights::forward_weight(t, lo[n], scale[n]);
        backward[g] = exponential_weights::backward_weight(t, hi[n], scale[n]);
    }
#pragma omp parallel for schedule(static)
    for (size_t g = 0; g < num_groups; ++g) {
        const size_t n = group_node[g];
        if (forward) {
#pragma omp atomic
            forward_sum[n] += forward[g];
        }
#pragma omp atomic
        backward_sum[n] += backward[g];
    }
#pragma omp parallel for schedule(static)
    for (size_t g = 0; g < num_groups; ++g) {
        const size_t n = group_node[g];
        if (forward) forward[g] /= forward_sum[n];
        backward[g] /= backward_sum[n];
    }
#pragma omp parallel for schedule(static)
    for (size_t n = 0; n < num_nodes; ++n) {
        double running = 0.0;
        for (size_t g = c[n]; g < c[n + 1]; ++g) {
            running += backward[g];
            backward[g] = running;
        }
        if (forward) {
            running = 0.0;
            for (size_t g = c[n + 1]; g > c[n]; --g) {
                running += forward[g - 1];
                forward[g - 1] = running;
            }
        }
    }
}

template <typename T>
void replace_array(T** field, size_t& field_size, OwnedArray<T>& fresh) {
    free_memory(field, false);
    field_size = fresh.size();
    *field = fresh.release();
}

}  // namespace

namespace node_edge_index {

void update_temporal_weights_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data,
                                 double timescale_bound) {
    if (store == nullptr || edge_data == nullptr) {
        throw std::invalid_argument("node_edge_index::update_temporal_weights_std: null store");
    }
    if (store->use_gpu || edge_data->use_gpu) {
        throw std::invalid_argument(
            "node_edge_index::update_temporal_weights_std: the stores live in device memory; use the GPU form");
    }
    const size_t num_edges = edge_data->timestamps_size;

    // An index that was never rebuilt has no node count: it is treated as having no nodes.
    const bool has_outbound = store->node_group_outbound_offsets_size > 0;
    const bool has_inbound = store->node_group_inbound_offsets_size > 0;
    SideView out{};
    if (has_outbound) {
        out = SideView{store->node_group_outbound_offsets_size - 1, store->count_ts_group_per_node_outbound,
                       store->node_ts_group_outbound_offsets, store->node_ts_group_outbound_offsets_size,
                       store->node_ts_sorted_outbound_indices, store->node_ts_sorted_outbound_indices_size};
        check_side(out, store->count_ts_group_per_node_outbound_size, num_edges, 2 * num_edges);
    }
    SideView in{};
    if (has_inbound) {
        in = SideView{store->node_group_inbound_offsets_size - 1, store->count_ts_group_per_node_inbound,
                      store->node_ts_group_inbound_offsets, store->node_ts_group_inbound_offsets_size,
                      store->node_ts_sorted_inbound_indices, store->node_ts_sorted_inbound_indices_size};
        check_side(in, store->count_ts_group_per_node_inbound_size, num_edges, num_edges);
    }

    OwnedArray<double> out_forward(out.num_groups, false);
    OwnedArray<double> out_backward(out.num_groups, false);
    OwnedArray<double> in_backward(in.num_groups, false);
    if (out.num_groups > 0) {
        compute_side_weights(out, edge_data->timestamps, timescale_bound, out_forward.get(), out_backward.get());
    }
    if (in.num_groups > 0) {
        compute_side_weights(in, edge_data->timestamps, timescale_bound, nullptr, in_backward.get());
    }

    replace_array(&store->outbound_forward_cumulative_weights_exponential,
                  store->outbound_forward_cumulative_weights_exponential_size, out_forward);
    replace_array(&store->outbound_backward_cumulative_weights_exponential,
                  store->outbound_backward_cumulative_weights_exponential_size, out_backward);
    if (has_inbound) {
        replace_array(&store->inbound_backward_cumulative_weights_exponential,
                      store->inbound_backward_cumulative_weights_exponential_size, in_backward);
    }
}

}  // namespace node_edge_index
