// Edge pickers: a start edge over the whole graph (start_edge_picker.h), or the
// next edge of one node strictly after (forward) or strictly before (backward) a
// time (node_edge_picker.h), and their host entry points below.
//
// Both choose in two stages: first one timestamp group among the eligible
// ones with the bias PickerType (group_u, group_choice.h), then one edge of that
// group uniformly (edge_u). pick_start_edge and pick_node_edge are the single
// definition run by host code, the single-thread query kernels and the walk
// (CPU loops and GPU kernel); they only read the stores and return
// {-1, -1, -1} whenever there is no candidate.
//
// Staged picks. Each pick is a short chain of dependent loads (group bounds,
// group keys, group offsets, slot, edge). The stages of the two pickers are the
// links of that chain: each reads what the previous one found and records what
// the next one needs in a small pick record. pick_start_edge and pick_node_edge
// run the stages back to back; the CPU walk loop that keeps many walks in flight
// (core/walk_loop_interleaved.h) runs one stage per walk and round and
// prefetches, between two rounds, the memory the next stage of each walk reads.
// Both orders run the same code, so they pick the same edge.
//
// The temporal_graph::get_edge_at / get_node_edge_at wrappers are the host
// entry points; a timestamp of -1 there means "no time bound". They read host
// arrays only: a graph in device memory is picked from by the query kernels of
// the TemporalGraph class (TemporalGraph.cu), which run the same pickers.
#ifndef CORVANE_RANDOM_EDGE_PICKERS_H
#define CORVANE_RANDOM_EDGE_PICKERS_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "../data/structs.h"
#include "../stores/temporal_graph/temporal_graph.h"
#include "node_edge_picker.h"
#include "start_edge_picker.h"

namespace temporal_graph {

/// Refuses a host pick on a graph whose arrays live in device memory.
[[noreturn]] inline void throw_device_graph_on_host(const char* operation) {
    throw std::runtime_error(std::string(operation) +
                             ": the graph lives in GPU memory, which the host picker cannot read; use the "
                             "graph's query kernels instead (TemporalGraph::" +
                             operation + " of a GPU object)");
}

/// Start edge over the whole graph; timestamp -1 means no time bound. Host form of the
/// picker: a graph in device memory is refused.
template <bool Forward, RandomPickerType PickerType>
Edge get_edge_at(const TemporalGraphStore* graph, int64_t timestamp, double group_selector_rand_num,
                 double edge_selector_rand_num) {
    if (graph == nullptr || graph->edge_data == nullptr) {
        throw std::invalid_argument("get_edge_at: the graph has no edge store");
    }
    if (graph->use_gpu || graph->edge_data->use_gpu) throw_device_graph_on_host("get_edge_at");
    return pick_start_edge<Forward, PickerType>(graph, timestamp != -1, timestamp, group_selector_rand_num,
                                                edge_selector_rand_num);
}

/// Next edge of node_id after (Forward) or before `timestamp`; -1 means no time bound.
/// Host form of the picker: a graph in device memory is refused.
template <bool IsDirected, bool Forward, RandomPickerType PickerType>
Edge get_node_edge_at(TemporalGraphStore* graph, int node_id, int64_t timestamp, double group_selector_rand_num,
                      double edge_selector_rand_num) {
    if (graph == nullptr || graph->edge_data == nullptr || graph->node_edge_index == nullptr) {
        throw std::invalid_argument("get_node_edge_at: the graph has no edge store or node-edge index");
    }
    if (graph->use_gpu || graph->edge_data->use_gpu || graph->node_edge_index->use_gpu) {
        throw_device_graph_on_host("get_node_edge_at");
    }
    return pick_node_edge<IsDirected, Forward, PickerType>(graph, node_id, timestamp != -1, timestamp,
                                                           group_selector_rand_num, edge_selector_rand_num);
}

}  // namespace temporal_graph

#endif  // CORVANE_RANDOM_EDGE_PICKERS_H
