// Per-node exponential weights of the node-edge index, CPU form.
//
// For every node n with groups c(n) .. c(n+1)-1 on a side (times t(g) from the
// index's per-group timestamps, lo(n) = t(c(n)), hi(n) = t(c(n+1)-1),
// scale s(n) from exponential_weights.h), forward weights fall from the
// node's first group and backward weights from its last. The arrays hold the
// relative log running sums of exponential_weights.h, restarted at each node:
//   outbound_forward: log(sum over the node's g' >= g of f(g') / f(g))  (0 at its last group);
//   outbound_backward / inbound_backward:
//     log(sum over the node's g' <= g of b(g') / b(g))                   (0 at its first group).
// A forward pick draws among a suffix of the node's groups, a backward pick
// among a prefix; each reads the array whose sums cover exactly its
// candidates, and every entry lies in [0, log of the node's group count]
// whatever the span of its timeline (pickers.h reads them).
//
// Work is split over the threads by groups, not by nodes: thread t takes the
// nodes whose first group lies in its t-th share of all groups, so a team
// stays balanced when a few nodes hold most of the groups. Each node is then
// handled by one thread from start to end (scale, then its running sums in
// group order), so the results do not depend on the team size. New arrays replace the old ones only after all of them
// have been filled.
#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "../../common/device_copy.h"
#include "../../common/large_arrays.h"
#include "../../common/memory.h"
#include "../../common/parallel.h"
#include "../../common/search.h"
#include "../exponential_weights.h"
#include "node_edge_index.h"
#include "node_edge_index_detail.h"

namespace {

using node_edge_index::detail::node_weights;

constexpr const char* kIndexMismatch =
    "node_edge_index::update_temporal_weights_std: the index does not describe the edge store; rebuild it first";

/// Fills forward (may be null) and backward cumulative weights of one side.
void compute_side_weights(const node_edge_index::detail::WeightSide& side, double timescale_bound, double* forward,
                          double* backward) {
    const size_t num_nodes = side.num_nodes;
    const size_t num_groups = side.num_groups;
    const size_t* c = side.group_prefix;
    const int64_t* t = side.group_times;
#pragma omp parallel num_threads(corvane_parallel::team_size(num_groups))
    {
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        const size_t me = static_cast<size_t>(omp_get_thread_num());
        // This thread's share of the groups, and the nodes whose first group falls in it.
        const size_t share_begin = num_groups / threads * me + std::min(me, num_groups % threads);
        const size_t share_end = share_begin + num_groups / threads + (me < num_groups % threads ? 1 : 0);
        const size_t node_begin = lower_bound_index(c, 0, num_nodes, share_begin);
        const size_t node_end = lower_bound_index(c, 0, num_nodes, share_end);
        for (size_t n = node_begin; n < node_end; ++n) {
            if (c[n + 1] > c[n]) node_weights(t, c[n], c[n + 1], timescale_bound, forward, backward);
        }
    }
}

}  // namespace

namespace node_edge_index {

namespace detail {

WeightSide weight_side(const NodeEdgeIndexStore& s, bool inbound) {
    if (inbound) {
        return WeightSide{s.node_group_inbound_offsets_size - 1,   s.count_ts_group_per_node_inbound,
                          s.count_ts_group_per_node_inbound_size,  s.node_ts_group_inbound_offsets,
                          s.node_ts_group_inbound_timestamps,      s.node_ts_group_inbound_offsets_size,
                          s.node_ts_group_inbound_timestamps_size, s.node_ts_sorted_inbound_indices_size};
    }
    return WeightSide{s.node_group_outbound_offsets_size - 1,   s.count_ts_group_per_node_outbound,
                      s.count_ts_group_per_node_outbound_size,  s.node_ts_group_outbound_offsets,
                      s.node_ts_group_outbound_timestamps,      s.node_ts_group_outbound_offsets_size,
                      s.node_ts_group_outbound_timestamps_size, s.node_ts_sorted_outbound_indices_size};
}

void check_weight_side(const WeightSide& side, bool use_gpu, size_t expected_slots_a, size_t expected_slots_b,
                       const char* message) {
    const bool shapes_fit = side.group_prefix_size == side.num_nodes + 1 && side.num_group_times == side.num_groups &&
                            (side.num_slots == expected_slots_a || side.num_slots == expected_slots_b);
    if (!shapes_fit || value_to_host(side.group_prefix, side.num_nodes, use_gpu) != side.num_groups ||
        (side.num_groups > 0 && value_to_host(side.group_offsets, side.num_groups - 1, use_gpu) >= side.num_slots)) {
        throw std::invalid_argument(message);
    }
}

void node_weights(const int64_t* t, size_t first, size_t last, double timescale_bound, double* forward,
                  double* backward) {
    const auto times = [t](size_t g) { return t[g]; };
    const double s = exponential_weights::scale(t[first], t[last - 1], timescale_bound);
    exponential_weights::relative_running_sums(times, first, last, s, forward, backward);
}

}  // namespace detail

void update_temporal_weights_std(NodeEdgeIndexStore* store, const EdgeDataStore* edge_data, double timescale_bound) {
    if (store == nullptr || edge_data == nullptr) {
        throw std::invalid_argument("node_edge_index::update_temporal_weights_std: null store");
    }
    if (store->use_gpu || edge_data->use_gpu) {
        throw std::invalid_argument(
            "node_edge_index::update_temporal_weights_std: the stores live in device memory; use the GPU form");
    }
    const size_t num_edges = edge_data->timestamps_size;

    // An index that was never rebuilt has no node count: it is treated as having no nodes.
    using detail::WeightSide;
    const bool has_outbound = store->node_group_outbound_offsets_size > 0;
    const bool has_inbound = store->node_group_inbound_offsets_size > 0;
    const WeightSide out = has_outbound ? detail::weight_side(*store, false) : WeightSide{};
    const WeightSide in = has_inbound ? detail::weight_side(*store, true) : WeightSide{};
    if (has_outbound) detail::check_weight_side(out, false, num_edges, 2 * num_edges, kIndexMismatch);
    if (has_inbound) detail::check_weight_side(in, false, num_edges, num_edges, kIndexMismatch);

    HostArray<double> out_forward = large_host_array<double>(out.num_groups);
    HostArray<double> out_backward = large_host_array<double>(out.num_groups);
    HostArray<double> in_backward = large_host_array<double>(in.num_groups);
    if (out.num_groups > 0) {
        compute_side_weights(out, timescale_bound, out_forward.get(), out_backward.get());
    }
    if (in.num_groups > 0) {
        compute_side_weights(in, timescale_bound, nullptr, in_backward.get());
    }

    using detail::take_host_array;
    take_host_array(&store->outbound_forward_cumulative_weights_exponential,
                    store->outbound_forward_cumulative_weights_exponential_size, std::move(out_forward));
    take_host_array(&store->outbound_backward_cumulative_weights_exponential,
                    store->outbound_backward_cumulative_weights_exponential_size, std::move(out_backward));
    if (has_inbound) {
        take_host_array(&store->inbound_backward_cumulative_weights_exponential,
                        store->inbound_backward_cumulative_weights_exponential_size, std::move(in_backward));
    }
}

}  // namespace node_edge_index
