// Memory helpers (host paths and their edge cases, failed host allocations),
// the scratch owner HostArray, DataBlock ownership, and the device side:
// the CUDA error report of a failed device allocation in a CUDA build on a
// machine without a device, the refusal of device work in a CPU-only build,
// and device round trips when a device is present.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/host_array.h"
#include "common/memory.h"
#include "data/structs.h"
#include "test_support.h"

using test_support::has_cuda_device;
using test_support::to_vector;

namespace {

constexpr size_t kHuge = std::numeric_limits<size_t>::max() / 16;  // bytes fit in size_t, malloc fails

/// The helpers' failure message stands in the captured stderr as one whole line, once.
/// Other lines may be there: AddressSanitizer writes its own warning when an
/// impossible allocation fails.
void expect_reported_once(const std::string& captured, const std::string& line) {
    const std::string text = "\n" + captured;
    const std::string whole_line = "\n" + line + "\n";
    size_t found = 0;
    for (size_t at = text.find(whole_line); at != std::string::npos; at = text.find(whole_line, at + 1)) ++found;
    EXPECT_EQ(found, 1u) << "stderr was: " << captured;
}

}  // namespace

// Growing from 4 to 8 keeps the first four values and shrinking from 8 to 2 keeps the first two,
// so a resize copies the common prefix; a new size of 0 releases the block and leaves the pointer
// null.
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

// A count of 0 does not touch the block: the same pointer and its values survive. A nonzero count
// gives a new block of that many elements, and only the new block's own writes are read back.
TEST(MemoryHelpers, AllocateZeroKeepsBlockAndContents) {
    int* data = nullptr;
    allocate_memory(&data, 3, false);
    ASSERT_NE(data, nullptr);
    data[0] = 7;
    data[2] = 9;
    int* before = data;
    allocate_memory(&data, 0, false);
    EXPECT_EQ(data, before);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[2], 9);
    allocate_memory(&data, 5, false);  // replaces the block; contents are not kept
    ASSERT_NE(data, nullptr);
    data[4] = 1;
    free_memory(&data, false);
    EXPECT_EQ(data, nullptr);
}

// A resize to 0 is a normal release, so none of the failure messages the helpers print may appear
// on stderr; resizing a null pointer from 0 to 0 allocates nothing.
TEST(MemoryHelpers, ResizeToZeroWritesNoMessage) {
    double* data = nullptr;
    resize_memory(&data, 0, 3, false);
    testing::internal::CaptureStderr();
    resize_memory(&data, 3, 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(data, nullptr);
    resize_memory(&data, 0, 0, false);  // null stays null
    EXPECT_EQ(data, nullptr);
}

TEST(MemoryHelpers, AppendEdgeCases) {
    int* data = nullptr;
    size_t size = 0;
    const int first[] = {1, 2, 3};
    // A count of 0, and at 308 a null source with a count of 3, are both ignored: no block is made
    // and the count stays 0.
    append_memory(&data, size, first, 0, false);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    append_memory(&data, size, static_cast<const int*>(nullptr), 3, false);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    append_memory(&data, size, first, 3, false);  // onto an empty array: exactly the new elements
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(to_vector(data, size), (std::vector<int>{1, 2, 3}));
    const int second[] = {4, 5};
    append_memory(&data, size, second, 2, false);
    EXPECT_EQ(to_vector(data, size), (std::vector<int>{1, 2, 3, 4, 5}));

    // A count of 0 with a block still in place (as after set_size(0)) starts afresh.
    size = 0;
    // With the count at 0 the two new elements are written from index 0 over the old contents, and
    // the count becomes 2, not 7.
    append_memory(&data, size, second, 2, false);
    EXPECT_EQ(to_vector(data, size), (std::vector<int>{4, 5}));
    free_memory(&data, false);
}

// Only the first `count` elements are written: a count of 0 leaves all three values, and a count
// of 2 leaves the third at 3.
TEST(MemoryHelpers, FillEdgeCases) {
    int64_t values[3] = {1, 2, 3};
    fill_memory<int64_t>(values, 0, 9, false);
    EXPECT_EQ(to_vector(values, 3), (std::vector<int64_t>{1, 2, 3}));
    fill_memory<int64_t>(values, 2, 9, false);
    EXPECT_EQ(to_vector(values, 3), (std::vector<int64_t>{9, 9, 3}));

    testing::internal::CaptureStderr();
    // A null target is reported on stderr with this exact line and does not throw, since the test
    // goes on to read the captured text.
    fill_memory<int>(nullptr, 4, 1, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: memory is NULL!\n");
}

TEST(MemoryHelpers, RemoveFirstN) {
    struct Case {
        size_t n;
        std::vector<int> expected;
    };
    // Removing 1 or 3 of 4 elements shifts the rest to the front, for example n = 3 leaves {40}. A
    // count of 0, or one of 4 or 5 (not below the size), leaves all four elements in place.
    const std::vector<Case> cases = {
        {0, {10, 20, 30, 40}}, {4, {10, 20, 30, 40}}, {5, {10, 20, 30, 40}}, {1, {20, 30, 40}}, {3, {40}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n);
        int* data = nullptr;
        size_t size = 0;
        const int initial[] = {10, 20, 30, 40};
        append_memory(&data, size, initial, 4, false);
        remove_first_n_memory(&data, size, c.n, false);
        EXPECT_EQ(size, c.expected.size());
        EXPECT_EQ(to_vector(data, size), c.expected);
        free_memory(&data, false);
    }
    // A null array is left alone, and its count stays at 5 although 2 were asked to be removed.
    int* null_data = nullptr;
    size_t size = 5;
    remove_first_n_memory(&null_data, size, 2, false);
    EXPECT_EQ(null_data, nullptr);
    EXPECT_EQ(size, 5u);
}

// Releasing a null pointer is a no-op on both the host path and the device path. A null
// pointer-to-pointer is accepted as well.
TEST(MemoryHelpers, FreeNullIsNoOp) {
    int* data = nullptr;
    free_memory(&data, false);
    free_memory(&data, true);
    EXPECT_EQ(data, nullptr);
    free_memory(static_cast<int**>(nullptr), false);
}

TEST(MemoryHelpers, DeviceFreeOfHostPointerReleasesNothing) {
    // The device path must not release host memory; the pointer becomes null all the same.
    int* host = static_cast<int*>(std::malloc(4 * sizeof(int)));
    ASSERT_NE(host, nullptr);
    host[3] = 42;
    int* alias = host;
    // Called with the device flag on host memory, the helper still sets the caller's pointer to
    // null, while the block and its value 42 stay intact.
    free_memory(&alias, true);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(host[3], 42);
    std::free(host);  // would be a double free had the helper released it
}

// A failed host allocation throws std::bad_alloc after its message and
// leaves the array and its count exactly as they were.
TEST(MemoryHelpersFailure, AllocateThrowsAndKeepsOldBlock) {
    // The existing block and its first value must survive the failed call at 391 unchanged.
    int64_t* data = nullptr;
    allocate_memory(&data, 2, false);
    data[0] = 5;
    int64_t* before = data;
    testing::internal::CaptureStderr();
    // With 8-byte elements kHuge needs about half of size_t's range in bytes, so the byte count
    // does not wrap and the request fails only in the allocator.
    EXPECT_THROW(allocate_memory(&data, kHuge, false), std::bad_alloc);
    expect_reported_once(testing::internal::GetCapturedStderr(), "Memory allocation failed!");
    EXPECT_EQ(data, before);
    EXPECT_EQ(data[0], 5);
    // A count whose byte size wraps around size_t is refused, not truncated.
    testing::internal::CaptureStderr();
    EXPECT_THROW(allocate_memory(&data, std::numeric_limits<size_t>::max() / 2, false), std::bad_alloc);
    // The captured text is only drained here, because the helper's message for a wrapping count is
    // not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(data, before);
    free_memory(&data, false);
}

TEST(MemoryHelpersFailure, ResizeThrowsAndKeepsContents) {
    int64_t* data = nullptr;
    resize_memory(&data, 0, 3, false);
    for (int i = 0; i < 3; ++i) data[i] = 100 + i;
    int64_t* before = data;
    testing::internal::CaptureStderr();
    // The failed growth from 3 to kHuge elements must leave the old pointer and all three values
    // where they were, so no new block is put in place before the allocation succeeds.
    EXPECT_THROW(resize_memory(&data, 3, kHuge, false), std::bad_alloc);
    expect_reported_once(testing::internal::GetCapturedStderr(), "Memory reallocation failed!");
    EXPECT_EQ(data, before);
    EXPECT_EQ(to_vector(data, 3), (std::vector<int64_t>{100, 101, 102}));
    free_memory(&data, false);
}

TEST(MemoryHelpersFailure, AppendThrowsAndKeepsArrayAndCount) {
    int* data = nullptr;
    size_t size = 0;
    const int initial[] = {1, 2};
    append_memory(&data, size, initial, 2, false);
    int* before = data;
    testing::internal::CaptureStderr();
    // The new data is never read when the block cannot be grown.
    EXPECT_THROW(append_memory(&data, size, initial, kHuge, false), std::bad_alloc);
    expect_reported_once(testing::internal::GetCapturedStderr(), "Memory append failed!");
    EXPECT_EQ(data, before);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(to_vector(data, size), (std::vector<int>{1, 2}));
    // A total that wraps around is refused as well.
    testing::internal::CaptureStderr();
    // With 2 elements already held, adding max - 1 makes the new total wrap past size_t's maximum,
    // so the helper must catch the overflow instead of allocating a small block.
    EXPECT_THROW(append_memory(&data, size, initial, std::numeric_limits<size_t>::max() - 1, false), std::bad_alloc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(size, 2u);
    free_memory(&data, false);
}

// Both a default HostArray and one of size 0 hold null with size 0.
TEST(HostArray, OwnsMovesAndReleases) {
    HostArray<int> empty;
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(HostArray<int>(0).get(), nullptr);

    HostArray<int> a(3);
    ASSERT_NE(a.get(), nullptr);
    a[2] = 8;
    int* block = a.get();
    // Moving out of `a` leaves it empty (null, size 0) and hands `b` the same block and size.
    HostArray<int> b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.get(), block);
    EXPECT_EQ(b.size(), 3u);
    HostArray<int> c(2);
    c = std::move(b);  // releases c's own block
    EXPECT_EQ(c.get(), block);
    // release() gives up ownership: the array becomes null and the caller must free the block,
    // here with free_memory on the host path.
    int* raw = c.release();
    EXPECT_EQ(c.get(), nullptr);
    EXPECT_EQ(raw[2], 8);
    free_memory(&raw, false);

    testing::internal::CaptureStderr();
    // A failed host allocation inside the constructor throws std::bad_alloc. The helper's message
    // is captured only so it does not reach the output.
    EXPECT_THROW(HostArray<int64_t>{kHuge}, std::bad_alloc);
    testing::internal::GetCapturedStderr();
}

TEST(DataBlock, SizeZeroHoldsNothing) {
    // A size of 0 allocates nothing and leaves data null.
    DataBlock<int> block(0, false);
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.size, 0u);
#if CORVANE_CUDA_ENABLED
    DataBlock<Edge> device_block(0, true);  // no device call for an empty block
    EXPECT_EQ(device_block.data, nullptr);
#endif
}

TEST(DataBlock, MoveTransfersOwnership) {
    // Move construction and move assignment both move the pointer, size and flags, and leave the
    // source null with size 0.
    DataBlock<int> a(4, false);
    ASSERT_NE(a.data, nullptr);
    for (int i = 0; i < 4; ++i) a.data[i] = i;
    int* block = a.data;

    DataBlock<int> b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(b.size, 4u);
    EXPECT_FALSE(b.use_gpu);

    DataBlock<int> c(2, false);
    // Assigning into `c`, which already holds two elements, leaves `c` with b's block of four
    // values {0, 1, 2, 3}.
    c = std::move(b);
    EXPECT_EQ(c.data, block);
    EXPECT_EQ(c.size, 4u);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(to_vector(c.data, c.size), (std::vector<int>{0, 1, 2, 3}));

    // A self-move must not release the block it is about to keep.
    c = std::move(c);  // self-move keeps the block
    EXPECT_EQ(c.data, block);
}

#if CORVANE_CUDA_ENABLED

// Runs only where no device exists, so cudaMalloc is certain to fail. The "threadsafe" style runs
// the child in a fresh process of the test binary. The expected stderr has three lines: the
// memory.h location, the CUDA error code with its text, and the failing call as written in the
// source, after which the process exits with code 1.
TEST(CudaErrorReportDeathTest, FailedDeviceAllocationReportsAndExits) {
    if (has_cuda_device()) GTEST_SKIP() << "a CUDA device is present, so the allocation would succeed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int* p = nullptr;
            allocate_memory<int>(&p, 10, true);
        },
        testing::ExitedWithCode(1),
        "CUDA error in [^\n]*memory\\.h:[0-9]+\n"
        "  Code: [0-9]+ \\([^\n]+\\)\n"
        "  Call: cudaMalloc\\(data_ptr, size \\* sizeof\\(T\\)\\)\n");
}

// Appending all five values and then the first two gives {3, 1, 4, 1, 5, 3, 1}, size 7. Removing
// the first three leaves {1, 5, 3, 1}, and filling with 6 turns all four into 6.
TEST(MemoryHelpersDevice, RoundTripOfAllHelpers) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    int* d = nullptr;
    size_t size = 0;
    const std::vector<int> host = {3, 1, 4, 1, 5};
    int* d_src = nullptr;
    allocate_memory(&d_src, host.size(), true);
    ASSERT_EQ(cudaMemcpy(d_src, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    append_memory(&d, size, d_src, host.size(), true);
    append_memory(&d, size, d_src, 2, true);
    ASSERT_EQ(size, 7u);
    remove_first_n_memory(&d, size, 3, true);
    std::vector<int> back(size);
    ASSERT_EQ(cudaMemcpy(back.data(), d, size * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, (std::vector<int>{1, 5, 3, 1}));
    fill_memory(d, size, 6, true);
    ASSERT_EQ(cudaMemcpy(back.data(), d, size * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, (std::vector<int>(4, 6)));
    free_memory(&d, true);
    free_memory(&d_src, true);
    EXPECT_EQ(d, nullptr);
}

// The keys {5, -3, 5, 0, -3, 2} sort to -3, -3, 0, 2, 5, 5. Negatives come first, and among equal
// keys the values keep their input order (1 before 4, 0 before 2), giving {1, 4, 3, 5, 0, 2}. The
// key array itself reads back unchanged.
TEST(MemoryHelpersDevice, RadixSortIsStableAndSigned) {
    if (!has_cuda_device()) GTEST_SKIP() << "no CUDA device";
    const std::vector<int64_t> keys = {5, -3, 5, 0, -3, 2};
    const std::vector<int> values = {0, 1, 2, 3, 4, 5};
    int64_t* d_keys = nullptr;
    int* d_values = nullptr;
    allocate_memory(&d_keys, keys.size(), true);
    allocate_memory(&d_values, values.size(), true);
    cudaMemcpy(d_keys, keys.data(), keys.size() * sizeof(int64_t), cudaMemcpyHostToDevice);
    cudaMemcpy(d_values, values.data(), values.size() * sizeof(int), cudaMemcpyHostToDevice);
    radix_sort_values_by_keys(d_keys, d_values, keys.size());
    cudaDeviceSynchronize();
    std::vector<int> sorted(values.size());
    std::vector<int64_t> keys_after(keys.size());
    cudaMemcpy(sorted.data(), d_values, sorted.size() * sizeof(int), cudaMemcpyDeviceToHost);
    cudaMemcpy(keys_after.data(), d_keys, keys.size() * sizeof(int64_t), cudaMemcpyDeviceToHost);
    EXPECT_EQ(sorted, (std::vector<int>{1, 4, 3, 5, 0, 2}));
    EXPECT_EQ(keys_after, keys);
    free_memory(&d_keys, true);
    free_memory(&d_values, true);
}

#else  // CPU-only build: every device request is refused.

// Every helper given the device flag throws std::runtime_error before doing any work. The count of
// `q` stays 8, `p` stays null, and `q` is still the caller's to free with std::free.
TEST(MemoryHelpersNoCuda, DeviceRequestsThrow) {
    int* p = nullptr;
    size_t size = 0;
    const int one[] = {1};
    EXPECT_THROW(allocate_memory<int>(&p, 10, true), std::runtime_error);
    EXPECT_THROW(resize_memory<int>(&p, 0, 10, true), std::runtime_error);
    EXPECT_THROW(append_memory<int>(&p, size, one, 1, true), std::runtime_error);
    int host[2] = {0, 0};
    EXPECT_THROW(fill_memory<int>(host, 2, 1, true), std::runtime_error);
    int* q = static_cast<int*>(std::malloc(8 * sizeof(int)));
    size_t q_size = 8;
    EXPECT_THROW(remove_first_n_memory<int>(&q, q_size, 2, true), std::runtime_error);
    EXPECT_EQ(q_size, 8u);
    std::free(q);
    EXPECT_THROW((DataBlock<int>(3, true)), std::runtime_error);
    EXPECT_EQ(p, nullptr);
}

#endif
