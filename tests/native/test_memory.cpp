// Memory helpers on the host path, and the device error report.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/memory.h"
#include "data/structs.h"

TEST(MemoryHelpers, ResizeKeepsPrefixAndZeroReleases) {
    int64_t* data = nullptr;
    resize_memory(&data, 0, 4, false);
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 4; ++i) data[i] = i * 10;
    resize_memory(&data, 4, 8, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], i * 10);
    resize_memory(&data, 8, 2, false);
    EXPECT_EQ(data[1], 10);
    resize_memory(&data, 2, 0, false);
    EXPECT_EQ(data, nullptr);
}
