// Walk set: shapes and pre-fill, ownership through moves and owns_data, the
// count of non-empty walks, and the device copy (skipped without a device).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "common/macros.h"
#include "data/walk_set/walk_set.h"
#include "test_support.h"

#if CORVANE_CUDA_ENABLED
#include <cuda_runtime.h>
#endif

using test_support::has_cuda_device;

namespace {

// One walk-set shape: rows, row width and the padding node id. The cases include zero rows, zero
// width and both zero, so the arrays that are never acquired are covered.
struct ShapeCase {
    size_t num_walks;
    size_t max_walk_len;
    int padding;
};

// Gives gtest a readable case in failure messages, e.g. ShapeCase{3, 4, -1} prints as "3x4 padding
// -1".
std::ostream& operator<<(std::ostream& os, const ShapeCase& c) {
    return os << c.num_walks << "x" << c.max_walk_len << " padding " << c.padding;
}

class WalkSetShape : public ::testing::TestWithParam<ShapeCase> {};

// Before any walk is written: n x L padding nodes, n x L times -1, n lengths 0;
// arrays of 0 elements are not acquired, and nothing complains about them.
TEST_P(WalkSetShape, PreFilledAndSized) {
    const ShapeCase c = GetParam();
    testing::internal::CaptureStderr();
    // Stderr is captured around the construction alone, so a warning about a zero-size array would
    // fail the test.
    const WalkSet ws(c.num_walks, c.max_walk_len, c.padding, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Rows times width; {3, 4, -1} gives 12 node and time slots and 3 lengths, while {4, 0, 2}
    // gives 0 slots but 4 lengths, so walk_lens is acquired while nodes and timestamps stay null.
    const size_t total = c.num_walks * c.max_walk_len;
    EXPECT_EQ(ws.num_walks, c.num_walks);
    EXPECT_EQ(ws.max_walk_len, c.max_walk_len);
    EXPECT_EQ(ws.walk_padding_value, c.padding);
    EXPECT_FALSE(ws.use_gpu);
    EXPECT_TRUE(ws.owns_data);
    EXPECT_EQ(ws.total_len, total);
    EXPECT_EQ(ws.nodes_size, total);
    EXPECT_EQ(ws.timestamps_size, total);
    EXPECT_EQ(ws.walk_lens_size, c.num_walks);
    EXPECT_EQ(ws.nodes == nullptr, total == 0);
    EXPECT_EQ(ws.timestamps == nullptr, total == 0);
    EXPECT_EQ(ws.walk_lens == nullptr, c.num_walks == 0);
    for (size_t i = 0; i < total; ++i) {
        ASSERT_EQ(ws.nodes[i], c.padding);
        ASSERT_EQ(ws.timestamps[i], -1);
    }
    for (size_t w = 0; w < c.num_walks; ++w) ASSERT_EQ(ws.walk_lens[w], 0u);
    // size() counts walks of non-zero length, so a freshly filled set gives 0 whatever its shape.
    EXPECT_EQ(ws.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, WalkSetShape,
                         ::testing::Values(ShapeCase{3, 4, -1}, ShapeCase{1, 1, 7}, ShapeCase{0, 5, -1},
                                           ShapeCase{4, 0, 2}, ShapeCase{0, 0, -1}, ShapeCase{1000, 80, 0}));

// A default set holds no arrays but is still marked as owning them, so its destructor has only
// null pointers to release.
TEST(WalkSet, EmptyStateReleasesNothing) {
    const WalkSet ws;
    EXPECT_EQ(ws.num_walks, 0u);
    EXPECT_EQ(ws.max_walk_len, 0u);
    EXPECT_EQ(ws.walk_padding_value, -1);
    EXPECT_EQ(ws.nodes, nullptr);
    EXPECT_EQ(ws.timestamps, nullptr);
    EXPECT_EQ(ws.walk_lens, nullptr);
    EXPECT_TRUE(ws.owns_data);
    EXPECT_EQ(ws.size(), 0u);
}

// A shape whose byte count would wrap around is refused instead of under-allocated.
TEST(WalkSet, OverflowingShapeThrowsBadAlloc) {
    // Multiplying this by a width of 8 and by the element size goes past size_t.
    const size_t huge = std::numeric_limits<size_t>::max() / 4;
    EXPECT_THROW(WalkSet(huge, 8, -1, false), std::bad_alloc);
    // 2^40 times 2^40 is 2^80, which wraps to 0 in 64 bits and would otherwise look like an empty
    // set.
    EXPECT_THROW(WalkSet(size_t{1} << 40, size_t{1} << 40, -1, false), std::bad_alloc);
}

TEST(WalkSet, MoveAssignmentTransfersArrays) {
    WalkSet source(2, 3, 5, false);
    source.walk_lens[1] = 2;
    source.nodes[3] = 8;
    int* nodes = source.nodes;
    int64_t* timestamps = source.timestamps;
    size_t* lens = source.walk_lens;

    WalkSet target(7, 7, 0, false);  // its own arrays are released by the assignment
    target = std::move(source);
    EXPECT_EQ(target.nodes, nodes);
    EXPECT_EQ(target.timestamps, timestamps);
    EXPECT_EQ(target.walk_lens, lens);
    EXPECT_EQ(target.num_walks, 2u);
    EXPECT_EQ(target.max_walk_len, 3u);
    EXPECT_EQ(target.walk_padding_value, 5);
    EXPECT_EQ(target.total_len, 6u);
    EXPECT_EQ(target.nodes[3], 8);
    // Only walk 1 was given a length (2), so exactly one walk counts.
    EXPECT_EQ(target.size(), 1u);

    // The moved-from record is emptied, so its destructor cannot release the arrays the target now
    // holds.
    EXPECT_EQ(source.num_walks, 0u);
    EXPECT_EQ(source.max_walk_len, 0u);
    EXPECT_EQ(source.nodes, nullptr);
    EXPECT_EQ(source.timestamps, nullptr);
    EXPECT_EQ(source.walk_lens, nullptr);
    EXPECT_EQ(source.nodes_size + source.timestamps_size + source.walk_lens_size + source.total_len, 0u);
}

TEST(WalkSet, MoveConstructionTransfersArrays) {
    WalkSet source(3, 2, -1, false);
    int* nodes = source.nodes;
    WalkSet target(std::move(source));
    EXPECT_EQ(target.nodes, nodes);
    EXPECT_EQ(target.nodes_size, 6u);
    EXPECT_EQ(source.nodes, nullptr);
    EXPECT_EQ(source.walk_lens_size, 0u);
}

// With owns_data cleared the arrays outlive the record (their new owner frees them).
TEST(WalkSet, ClearedOwnershipKeepsArraysAlive) {
    int* nodes = nullptr;
    int64_t* timestamps = nullptr;
    size_t* lens = nullptr;
    {
        WalkSet ws(2, 2, 4, false);
        // With ownership cleared, leaving the scope releases nothing. The test then frees the
        // three arrays itself with std::free, as their new owner would.
        ws.owns_data = false;
        nodes = ws.nodes;
        timestamps = ws.timestamps;
        lens = ws.walk_lens;
    }
    // Slot 3 is the last of the 2x2 node slots and still holds padding 4.
    EXPECT_EQ(nodes[3], 4);
    EXPECT_EQ(timestamps[0], -1);
    EXPECT_EQ(lens[1], 0u);
    std::free(nodes);
    std::free(timestamps);
    std::free(lens);
}

#if CORVANE_CUDA_ENABLED
TEST(WalkSetDevice, CopyFromDeviceAndCount) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    // Three walks of width 2 in device memory. The lengths 0, 2 and 1 are copied in, so size()
    // finds two non-empty walks.
    WalkSet device_set(3, 2, 9, true);
    const size_t lens[] = {0, 2, 1};
    ASSERT_EQ(cudaMemcpy(device_set.walk_lens, lens, sizeof(lens), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(device_set.size(), 2u);
    WalkSet* d_walk_set = nullptr;
    // copy_from_device reads a WalkSet record that sits in device memory, so the record is copied
    // there; its array pointers already point to device memory.
    ASSERT_EQ(cudaMalloc(&d_walk_set, sizeof(WalkSet)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d_walk_set, &device_set, sizeof(WalkSet), cudaMemcpyHostToDevice), cudaSuccess);
    WalkSet host;
    host.copy_from_device(d_walk_set);
    EXPECT_FALSE(host.use_gpu);
    ASSERT_EQ(host.num_walks, 3u);
    EXPECT_EQ(host.walk_lens[1], 2u);
    // Slot 5 is the last of the 3x2 slots and keeps padding 9.
    EXPECT_EQ(host.nodes[5], 9);
    EXPECT_EQ(host.timestamps[0], -1);
    // Only the record copy is freed here; the arrays stay with device_set, whose destructor
    // releases them.
    cudaFree(d_walk_set);
}
#else
// Without CUDA, both reading from a device and building a device-side set throw
// std::runtime_error.
TEST(WalkSetDevice, CopyFromDeviceRefusedWithoutCuda) {
    WalkSet host;
    EXPECT_THROW(host.copy_from_device(nullptr), std::runtime_error);
    EXPECT_THROW(WalkSet(2, 2, -1, true), std::runtime_error);
}
#endif

}  // namespace
