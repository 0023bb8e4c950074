// The sliding-window rule of the graph store (batch_rules.h), which the CPU
// and the device ingestion, the window step and the host checks of a device
// batch all apply, at the ends of the int64 range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stores/temporal_graph/batch_rules.h"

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
