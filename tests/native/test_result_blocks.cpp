// Result blocks: the memory of a dropped result serves the next request of
// fitting size; what a request does not take, what passes the bound and what
// clear gives back returns to the system; small blocks stay malloc's; many
// threads and a fork meet the one mutex safely; and walks drawn into reused
// memory are as valid as walks drawn into fresh memory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "common/result_blocks.h"
#include "core/corvane.h"
#include "walk_checker.h"
#include "walk_fixtures.h"

using result_blocks::BlockCache;
using walk_checker::EdgeList;
using namespace walk_fixtures;

namespace {

constexpr size_t kMiB = size_t{1} << 20;

/// The memory the test caches may assume the process has (their bound is 1/8 of it).
uint64_t g_test_memory = uint64_t{1} << 40;
uint64_t test_memory() { return g_test_memory; }

/// A cache with the given process memory; every test starts from a fresh one.
struct CacheFixture : ::testing::Test {
    void SetUp() override { g_test_memory = uint64_t{1} << 40; }
    BlockCache cache{&test_memory};

    /// One result's blocks: acquire them, write every byte (as the walks do), return them.
    template <size_t N>
    std::array<void*, N> acquire_written(const std::array<size_t, N>& bytes, unsigned char pattern) {
        std::array<void*, N> blocks{};
        cache.acquire(bytes.data(), blocks.data(), N);
        for (size_t i = 0; i < N; ++i) {
            if (bytes[i] != 0) std::memset(blocks[i], pattern, bytes[i]);
        }
        return blocks;
    }

    template <size_t N>
    void release_all(const std::array<void*, N>& blocks, const std::array<size_t, N>& bytes) {
        for (size_t i = 0; i < N; ++i) cache.release(blocks[i], bytes[i]);
    }
};

using ResultBlocks = CacheFixture;

// The same request again takes the very blocks of the dropped result: one per
// array, each back in the array of its size (largest first, smallest fitting block).
TEST_F(ResultBlocks, DroppedResultServesTheSameRequest) {
    const std::array<size_t, 3> bytes = {12 * kMiB + 4, 24 * kMiB + 8, 3 * kMiB};
    const auto first = acquire_written(bytes, 0x5a);
    release_all(first, bytes);
    result_blocks::Stats s = cache.stats();
    EXPECT_EQ(s.retained_blocks, 3u);
    EXPECT_EQ(s.retained_bytes, (14 + 26 + 4) * kMiB);  // whole huge pages
    EXPECT_EQ(s.missed_blocks, 3u);
    EXPECT_EQ(s.reused_blocks, 0u);

    const auto second = acquire_written(bytes, 0x33);
    EXPECT_EQ(second, first);
    s = cache.stats();
    EXPECT_EQ(s.reused_blocks, 3u);
    EXPECT_EQ(s.missed_blocks, 3u);
    EXPECT_EQ(s.retained_bytes, 0u);
    release_all(second, bytes);
}

// Kept blocks are 2 MiB aligned, the alignment transparent huge pages need.
TEST_F(ResultBlocks, KeptSizeBlocksAreHugePageAligned) {
    const std::array<size_t, 2> bytes = {2 * kMiB, 5 * kMiB + 1};
    const auto blocks = acquire_written(bytes, 1);
    for (void* p : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u);
    release_all(blocks, bytes);
}

// A smaller request takes the smallest block that holds each array (cut to size);
// every block it does not take goes back to the system, and so does everything
// when a larger request finds nothing that fits.
TEST_F(ResultBlocks, BlocksARequestDoesNotTakeAreReleased) {
    const std::array<size_t, 3> big = {16 * kMiB, 32 * kMiB, 4 * kMiB};
    const auto first = acquire_written(big, 7);
    release_all(first, big);

    const std::array<size_t, 1> smaller = {10 * kMiB};  // fits the 16 MiB block best
    const auto second = acquire_written(smaller, 8);
    EXPECT_EQ(second[0], first[0]);
    result_blocks::Stats s = cache.stats();
    EXPECT_EQ(s.retained_blocks, 0u);
    EXPECT_EQ(s.retained_bytes, 0u);
    EXPECT_EQ(s.cap_bytes, 10 * kMiB);
    cache.release(second[0], smaller[0]);
    EXPECT_EQ(cache.stats().retained_bytes, 10 * kMiB);  // the cut block, 10 MiB mapped

    const std::array<size_t, 1> larger = {64 * kMiB};
    const uint64_t missed = cache.stats().missed_blocks;
    const auto third = acquire_written(larger, 9);
    s = cache.stats();
    EXPECT_EQ(s.missed_blocks, missed + 1);
    EXPECT_EQ(s.retained_blocks, 0u);
    cache.release(third[0], larger[0]);
}

// The bound is the latest request's kept-size bytes: results dropped beyond one
// result's worth go back to the system, whatever the caller held at once.
TEST_F(ResultBlocks, RetainedMemoryStaysWithinOneResult) {
    const std::array<size_t, 2> bytes = {6 * kMiB, 12 * kMiB};
    std::vector<std::array<void*, 2>> held;
    for (int r = 0; r < 4; ++r) held.push_back(acquire_written(bytes, static_cast<unsigned char>(r)));
    for (const auto& blocks : held) release_all(blocks, bytes);
    const result_blocks::Stats s = cache.stats();
    EXPECT_EQ(s.cap_bytes, 18 * kMiB);
    EXPECT_EQ(s.retained_bytes, 18 * kMiB);
    EXPECT_EQ(s.retained_blocks, 2u);
}

// The other term of the bound: at most 1/8 of the memory the process can have.
TEST_F(ResultBlocks, RetainedMemoryStaysWithinAFractionOfTheProcessMemory) {
    g_test_memory = 8 * 10 * kMiB;  // bound 10 MiB, below one result of 16 MiB
    const std::array<size_t, 2> bytes = {8 * kMiB, 8 * kMiB};
    const auto blocks = acquire_written(bytes, 3);
    release_all(blocks, bytes);
    result_blocks::Stats s = cache.stats();
    EXPECT_EQ(s.cap_bytes, 10 * kMiB);
    EXPECT_EQ(s.retained_bytes, 8 * kMiB);
    EXPECT_EQ(s.retained_blocks, 1u);

    g_test_memory = 8 * 4 * kMiB;  // below every block: nothing more is kept
    const auto again = acquire_written(bytes, 4);
    release_all(again, bytes);
    s = cache.stats();
    EXPECT_EQ(s.cap_bytes, 4 * kMiB);
    EXPECT_EQ(s.retained_bytes, 0u);
}

TEST_F(ResultBlocks, ReleaseRetainedGivesEverythingBack) {
    const std::array<size_t, 3> bytes = {4 * kMiB, 8 * kMiB, 2 * kMiB};
    const auto blocks = acquire_written(bytes, 5);
    release_all(blocks, bytes);
    ASSERT_EQ(cache.stats().retained_blocks, 3u);
    cache.release_retained();
    result_blocks::Stats s = cache.stats();
    EXPECT_EQ(s.retained_blocks, 0u);
    EXPECT_EQ(s.retained_bytes, 0u);
    const uint64_t missed = s.missed_blocks;
    const auto fresh = acquire_written(bytes, 6);
    EXPECT_EQ(cache.stats().missed_blocks, missed + 3);
    release_all(fresh, bytes);
}

// Blocks under 2 MiB are malloc's: free() releases them, the cache never sees
// them, and a request made only of them leaves the kept blocks alone. Arrays of
// 0 bytes are null.
TEST_F(ResultBlocks, SmallBlocksBypassTheCache) {
    const std::array<size_t, 1> big = {4 * kMiB};
    release_all(acquire_written(big, 1), big);
    const std::array<size_t, 3> small = {100, 2 * kMiB - 1, 0};
    const auto blocks = acquire_written(small, 2);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    std::free(blocks[0]);
    cache.release(blocks[1], small[1]);
    cache.release(blocks[2], small[2]);
    const result_blocks::Stats s = cache.stats();
    EXPECT_EQ(s.retained_blocks, 1u);
    EXPECT_EQ(s.retained_bytes, 4 * kMiB);
    EXPECT_EQ(s.missed_blocks, 1u);
}

// A block that cannot be had fails the whole acquisition with the helpers'
// message: the blocks already acquired for it go back, none is handed out.
TEST_F(ResultBlocks, FailedAcquisitionKeepsNothingOut) {
    const std::array<size_t, 2> bytes = {4 * kMiB, 8 * kMiB};
    release_all(acquire_written(bytes, 1), bytes);
    const std::array<size_t, 3> impossible = {4 * kMiB, size_t{1} << 60, 200};
    std::array<void*, 3> blocks{};
    testing::internal::CaptureStderr();
    EXPECT_THROW(cache.acquire(impossible.data(), blocks.data(), 3), std::bad_alloc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Memory allocation failed!\n");
    for (void* p : blocks) EXPECT_EQ(p, nullptr);
    // The reused 4 MiB block came back to the cache; the rest went to the system.
    const result_blocks::Stats s = cache.stats();
    EXPECT_LE(s.retained_bytes, s.cap_bytes);
    // A byte count whose whole huge pages would wrap is refused the same way.
    const std::array<size_t, 1> wrapping = {SIZE_MAX - kMiB};
    testing::internal::CaptureStderr();
    EXPECT_THROW(cache.acquire(wrapping.data(), blocks.data(), 1), std::bad_alloc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Memory allocation failed!\n");
}

// Threads acquire, fill, check and drop results of two shapes at once: no block
// is handed to two owners (each thread finds its own pattern intact), and the
// bound holds at the end.
TEST_F(ResultBlocks, ConcurrentRequestsAndDrops) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::array<size_t, 3> bytes = t % 2 == 0 ? std::array<size_t, 3>{4 * kMiB, 8 * kMiB, 64}
                                                           : std::array<size_t, 3>{2 * kMiB, 6 * kMiB, 3 * kMiB};
            for (int r = 0; r < kRounds; ++r) {
                const auto pattern = static_cast<unsigned char>(t * kRounds + r);
                const auto blocks = acquire_written(bytes, pattern);
                std::this_thread::yield();
                for (size_t i = 0; i < 3; ++i) {
                    const auto* p = static_cast<const unsigned char*>(blocks[i]);
                    for (size_t k = 0; k < bytes[i]; k += 4096) {
                        if (p[k] != pattern || p[bytes[i] - 1] != pattern) ++corrupted;
                    }
                }
                release_all(blocks, bytes);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(corrupted.load(), 0);
    const result_blocks::Stats s = cache.stats();
    EXPECT_LE(s.retained_bytes, s.cap_bytes);
    EXPECT_GT(s.reused_blocks, 0u);
    EXPECT_EQ(s.reused_blocks + s.missed_blocks, uint64_t{kThreads} * kRounds * 2 + kThreads / 2 * kRounds);
}

// A child forked while other threads request and drop results finds the process
// cache usable: the mutex is held across fork(), so it is never left locked.
TEST(ProcessResultBlocks, ForkedChildUsesTheCache) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const size_t bytes[2] = {2 * kMiB, 4 * kMiB};
            void* blocks[2];
            while (!stop.load()) {
                result_blocks::acquire(bytes, blocks, 2);
                result_blocks::release(blocks[0], bytes[0]);
                result_blocks::release(blocks[1], bytes[1]);
            }
        });
    }
    std::vector<pid_t> children;
    for (int f = 0; f < 40; ++f) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const size_t bytes[2] = {2 * kMiB, 4 * kMiB};
            void* blocks[2];
            result_blocks::acquire(bytes, blocks, 2);
            std::memset(blocks[1], 1, bytes[1]);
            result_blocks::release(blocks[0], bytes[0]);
            result_blocks::release(blocks[1], bytes[1]);
            result_blocks::release_retained();
            _exit(result_blocks::stats().retained_bytes == 0 ? 0 : 3);
        }
        children.push_back(pid);
    }
    stop = true;
    for (auto& th : threads) th.join();
    // A deadlocked child would never exit: give each one a generous while, then stop it.
    for (const pid_t pid : children) {
        int status = 0;
        pid_t done = 0;
        for (int waited = 0; waited < 3000 && done == 0; ++waited) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "a forked child hung on the result cache";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
}

// ---- Walk sets and walk requests in reused memory -----------------------------------

// A walk set made where a dropped one was gets its pre-fill again, not the old contents.
TEST(ProcessResultBlocks, ReusedWalkSetIsFilledAgain) {
    result_blocks::release_retained();
    const size_t walks = 1000, width = 700;  // 2.8 MB of nodes: kept-size blocks
    int* first_nodes = nullptr;
    {
        WalkSet ws(walks, width, -1, false);
        first_nodes = ws.nodes;
        std::fill(ws.nodes, ws.nodes + ws.nodes_size, 12345);
        std::fill(ws.timestamps, ws.timestamps + ws.timestamps_size, int64_t{77});
        std::fill(ws.walk_lens, ws.walk_lens + ws.walk_lens_size, size_t{9});
    }
    const uint64_t reused = result_blocks::stats().reused_blocks;
    const WalkSet again(walks, width, 4, false);
    EXPECT_EQ(again.nodes, first_nodes);
    EXPECT_EQ(result_blocks::stats().reused_blocks, reused + 2);  // nodes and timestamps; lengths are small
    for (size_t i = 0; i < again.total_len; ++i) {
        ASSERT_EQ(again.nodes[i], 4);
        ASSERT_EQ(again.timestamps[i], -1);
    }
    for (size_t w = 0; w < walks; ++w) ASSERT_EQ(again.walk_lens[w], 0u);
}

// Requests drawn into the memory of dropped ones (a different padding, a shorter
// row, the other direction) write every slot: each walk passes the temporal
// invariant and every slot past a walk holds this request's padding.
TEST(ProcessResultBlocks, WalksInReusedMemoryAreValid) {
    result_blocks::release_retained();
    const EdgeList edges = random_graph(31, 300, 6000, 0, 400);
    const auto store_a = make_store(true, edges, true, -1);
    const auto store_b = make_store(true, edges, true, -7);
    const walk_checker::GraphView graph(edges, true);
    const int walks = 20000;
    struct Case {
        const CorvaneStore* store;
        int width;
        bool forward;
        int padding;
    };
    const Case cases[] = {{store_a.get(), 40, true, -1},
                          {store_b.get(), 40, true, -7},
                          {store_a.get(), 32, false, -1},
                          {store_b.get(), 32, false, -7}};
    const void* first_nodes = nullptr;
    for (const Case& c : cases) {
        const uint64_t reused = result_blocks::stats().reused_blocks;
        const WalkSet ws =
            corvane::get_random_walks_and_times_std(c.store, c.width, Uniform, walks, nullptr, direction_of(c.forward));
        if (first_nodes == nullptr) {
            first_nodes = ws.nodes;
        } else {
            EXPECT_EQ(static_cast<const void*>(ws.nodes), first_nodes);  // the dropped result's block
            EXPECT_GE(result_blocks::stats().reused_blocks, reused + 2);
        }
        EXPECT_TRUE(walk_checker::check_walk_set(ws, graph, c.forward, static_cast<size_t>(c.width), c.padding));
    }
}

}  // namespace
