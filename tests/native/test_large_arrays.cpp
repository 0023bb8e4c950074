// The generation of retired large blocks: which request takes which block, and
// what is released when.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/large_arrays.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

class RetiredBlocks : public ::testing::Test {
protected:
    void SetUp() override { release_retired_large_blocks(); }
    void TearDown() override { release_retired_large_blocks(); }
};

TEST_F(RetiredBlocks, RequestsTakeTheSmallestBlockThatHoldsThemWithLittleToSpare) {
    void* blocks[3] = {allocate_large_host_block(4 * kMiB), allocate_large_host_block(40 * kMiB),
                       allocate_large_host_block(1024)};  // small: released, never kept
    ASSERT_TRUE(blocks[0] && blocks[1] && blocks[2]);
    retire_large_host_blocks(blocks, 3);
    EXPECT_GE(retired_large_block_bytes(), 44 * kMiB);
    EXPECT_LT(retired_large_block_bytes(), 54 * kMiB);  // slack and alignment: a few huge pages

    void* small = allocate_large_host_block(6 * kMiB);  // the 4 MiB block, with its slack, holds it
    EXPECT_EQ(small, blocks[0]);
    void* tiny = allocate_large_host_block(2 * kMiB);  // 40 MiB would hide too much: fresh
    EXPECT_NE(tiny, blocks[1]);
    void* large = allocate_large_host_block(40 * kMiB);  // the same size again
    EXPECT_EQ(large, blocks[1]);
    EXPECT_EQ(retired_large_block_bytes(), 0u);
    std::free(small);
    std::free(tiny);
    std::free(large);
}

TEST_F(RetiredBlocks, AGenerationWaitsForTheNextOneOnlyAndAnOutgrownBlockGoesFirst) {
    void* first[2] = {allocate_large_host_block(8 * kMiB), allocate_large_host_block(16 * kMiB)};
    retire_large_host_blocks(first, 2);
    void* second[1] = {allocate_large_host_block(4 * kMiB)};
    retire_large_host_blocks(second, 1);  // the first generation's blocks go
    EXPECT_LT(retired_large_block_bytes(), 10 * kMiB);

    // A request slightly larger than the waiting block (a grown array) releases it.
    const size_t waiting = retired_large_block_bytes();
    void* grown = allocate_large_host_block(waiting + waiting / 16);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(retired_large_block_bytes(), 0u);
    std::free(grown);

    void* third[1] = {allocate_large_host_block(4 * kMiB)};
    retire_large_host_blocks(third, 1);
    EXPECT_GT(release_retired_large_blocks(), 0u);
    EXPECT_EQ(retired_large_block_bytes(), 0u);
}

}  // namespace
