// Rules and figures that the graph store's ingestion paths and memory checks
// share: the sliding-window rule (batch_rules.h) at the ends of the int64
// range, which the CPU and the device ingestion, the window step and the host
// checks of a device batch all apply, and the per-id and per-edge byte figures
// of the stores (store_bytes.h), which the module's batch check and the device
// batch estimate read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "batch_test_helpers.h"
#include "stores/temporal_graph/batch_rules.h"
#include "stores/temporal_graph/store_bytes.h"
#include "stores/temporal_graph/temporal_graph.h"

using batch_test::add;
using batch_test::Batch;
using batch_test::batch_at;

// The latest timestamp is never negative, so the cutoff of any positive capacity is
// representable, down to INT64_MIN + 1; a capacity of 0 or below turns the window off.
TEST(WindowRule, AtTheEndsOfTheTimeRange) {
    const struct {
        int64_t latest, capacity;
        bool on;
        int64_t cutoff;
    } cases[] = {
        {100, 0, false, 0},
        {100, -5, false, 0},
        {INT64_MAX, INT64_MIN, false, 0},
        {9, 5, true, 4},
        {0, 10, true, -10},
        {0, INT64_MAX, true, INT64_MIN + 1},
        {INT64_MAX, 1, true, INT64_MAX - 1},
        {INT64_MAX, INT64_MAX, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("latest " + std::to_string(c.latest) + ", capacity " + std::to_string(c.capacity));
        const temporal_graph::detail::TimeWindow w = temporal_graph::detail::time_window(c.latest, c.capacity);
        EXPECT_EQ(w.on, c.on);
        EXPECT_EQ(w.cutoff, c.cutoff);
        // An edge at the cutoff goes, one just after it stays; nothing goes without a window.
        EXPECT_EQ(w.drops(c.cutoff), c.on);
        EXPECT_FALSE(w.drops(c.cutoff + 1));
        EXPECT_EQ(w.drops(INT64_MIN), c.on);
        EXPECT_FALSE(w.drops(c.latest));
    }
}

// The figures are lower bounds of what the stores keep, so that a refusal is never a
// false alarm, and close to it when one edge at a large id makes the per-id arrays
// nearly all of it (the three edges' own arrays and groups are well under 1% of the
// 300001 ids' arrays); the id span is that of the stored ids.
TEST(StoreBytes, FiguresBoundTheStoresFromBelow) {
    for (bool directed : {false, true}) {
        for (bool weights : {false, true}) {
            SCOPED_TRACE(std::string(directed ? "directed" : "undirected") + (weights ? ", weights" : ""));
            TemporalGraphStore g(directed, false, 0, weights, -1.0);
            EXPECT_EQ(temporal_graph::get_node_id_space(&g), 0u);
            Batch b = batch_at({1, 2, 2});
            b.targets[0] = 300000;
            add(g, b);
            EXPECT_EQ(temporal_graph::get_node_id_space(&g), 300001u);
            const uint64_t estimate =
                temporal_graph::get_node_id_space(&g) * temporal_graph::store_bytes_per_node_id(directed) +
                temporal_graph::get_total_edges(&g) * temporal_graph::store_bytes_per_edge();
            const uint64_t used = temporal_graph::get_memory_used(&g);
            EXPECT_LE(estimate, used);
            EXPECT_GE(static_cast<double>(estimate), 0.95 * static_cast<double>(used));
        }
    }
}
