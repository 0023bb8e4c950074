// Steps of a batch that continues the stored timeline (temporal_graph_append.cpp):
// the CPU ingestion (temporal_graph_ingest.cpp) extends the derived arrays
// with them instead of rebuilding them. Also the ingestion that rebuilds
// everything for every batch, the reference that the extended state is
// checked against.
#ifndef CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_APPEND_H
#define CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_APPEND_H

#include <cstddef>
#include <cstdint>

#include "../edge_data/edge_data.h"
#include "../node_edge_index/node_edge_index.h"
#include "temporal_graph.h"

namespace temporal_graph::detail {

/// What the window takes from the stored edges: those at or before cutoff (when
/// windowed), the first `dropped` ones; the other kept_old stay.
struct TimelineCut {
    bool windowed = false;
    int64_t cutoff = 0;
    size_t dropped = 0;
    size_t kept_old = 0;
};

/// True when the graph's groups and index have the sizes of a state derived from its
/// stored edges (at least one), as every batch leaves them; the separate merge and
/// window steps change the edges alone.
bool derived_state_matches(const TemporalGraphStore* graph);

/// Timestamp groups of `edges` (the kept stored edges of `old`, then the batch, none
/// of whose timestamps is earlier) from the groups of `old`.
void append_timestamp_groups_std(EdgeDataStore* edges, const EdgeDataStore* old, const TimelineCut& cut);

/// Node-edge index of `edges` (as above; node flags sized) into the fresh record, from
/// the stored edges `old_edges` and their index `old`; with `weights`, the per-node
/// weights too.
void append_index_std(NodeEdgeIndexStore* fresh, const EdgeDataStore* edges, const EdgeDataStore* old_edges,
                      const NodeEdgeIndexStore* old, const TimelineCut& cut, bool is_directed, bool weights,
                      double timescale_bound);

/// add_multiple_edges_std that rebuilds everything derived for every batch, also for
/// one that continues the timeline: the reference the extended state is checked against.
void add_multiple_edges_rebuild_std(TemporalGraphStore* graph, const int* sources, const int* targets,
                                    const int64_t* timestamps, size_t num_new_edges);

}  // namespace temporal_graph::detail

#endif  // CORVANE_STORES_TEMPORAL_GRAPH_TEMPORAL_GRAPH_APPEND_H
