// Host blocks for large arrays: 2 MiB alignment, the huge-page advice, and the
// generation of retired blocks that waits for the next large requests.
#include "large_arrays.h"

#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#endif

#include "memory_budget.h"

namespace {

/// Divisor of the process's memory in the bound of a retired generation.
constexpr uint64_t kRetiredFraction = 8;

/// The retired generation. Its mutex is never held across a system call; a fork
/// handler holds it across fork() so that the child finds it consistent and unlocked.
struct Retired {
    struct Block {
        void* data;
        size_t bytes;  // usable bytes
    };
    static constexpr size_t kSlots = 32;  // a graph's stores have 21 arrays
    std::mutex mutex;
    std::array<Block, kSlots> kept{};
    size_t count = 0;
    size_t bytes = 0;
};

Retired& retired() {
    static Retired* const r = [] {
        Retired* made = new Retired();
        (void)pthread_atfork([] { retired().mutex.lock(); }, [] { retired().mutex.unlock(); },
                             [] { retired().mutex.unlock(); });
        return made;
    }();
    return *r;
}

// Made when the library loads, before any thread of the program exists.
[[maybe_unused]] Retired& g_made_at_load = retired();

size_t usable_bytes(void* p) {
#if defined(__linux__)
    return malloc_usable_size(p);
#else
    (void)p;
    return 0;  // unknown: never kept
#endif
}

/// The smallest waiting block that holds `bytes` with little to spare, taken out. When
/// none does, a waiting block a little smaller (the array this request replaces, now
/// outgrown) is released first, so that the fresh block can have its pages instead of
/// the kernel having to find more huge pages; null then.
void* take_retired(size_t bytes) {
    Retired& r = retired();
    const size_t most = bytes + kHugePageBytes + bytes / 16;
    const size_t least = bytes - bytes / 8;
    void* outgrown = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        size_t best = r.count, below = r.count;
        for (size_t k = 0; k < r.count; ++k) {
            const size_t b = r.kept[k].bytes;
            if (b >= bytes && b <= most && (best == r.count || b < r.kept[best].bytes)) best = k;
            if (b < bytes && b >= least && (below == r.count || b > r.kept[below].bytes)) below = k;
        }
        const size_t k = best != r.count ? best : below;
        if (k == r.count) return nullptr;
        void* block = r.kept[k].data;
        r.bytes -= r.kept[k].bytes;
        r.kept[k] = r.kept[--r.count];
        if (k == best) return block;
        outgrown = block;
    }
    std::free(outgrown);
    return nullptr;
}

}  // namespace

void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(MADV_HUGEPAGE)
    (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
}

void* allocate_large_host_block(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kHugePageBytes) return std::malloc(bytes);
    if (void* reused = take_retired(bytes)) return reused;
    // Whole huge pages, with a slack of 1/32: the slack lets the next batches' slightly
    // larger arrays (a growing store) fit into this block once it is retired.
    const size_t wanted = bytes + bytes / 32;
    const size_t rounded = (wanted / kHugePageBytes + 1) * kHugePageBytes;
    const size_t size = rounded > bytes ? rounded : bytes;
    void* p = nullptr;
    if (posix_memalign(&p, kHugePageBytes, size) != 0) return nullptr;
    advise_huge_pages(p, size);
    return p;
}

void retire_large_host_blocks(void* const* blocks, size_t count) noexcept {
    Retired& r = retired();
    const uint64_t cap = memory_budget::process_limit().bytes / kRetiredFraction;
    std::array<void*, Retired::kSlots> leftovers{};
    size_t leftover_count = 0;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (size_t k = 0; k < r.count; ++k) leftovers[leftover_count++] = r.kept[k].data;
        r.count = 0;
        r.bytes = 0;
    }
    for (size_t k = 0; k < leftover_count; ++k) std::free(leftovers[k]);
    for (size_t i = 0; i < count; ++i) {
        void* block = blocks[i];
        if (block == nullptr) continue;
        const size_t bytes = usable_bytes(block);
        bool kept = false;
        if (bytes >= kHugePageBytes) {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (r.count < Retired::kSlots && r.bytes + bytes <= cap) {
                r.kept[r.count++] = Retired::Block{block, bytes};
                r.bytes += bytes;
                kept = true;
            }
        }
        if (!kept) std::free(block);
    }
}

size_t release_retired_large_blocks() noexcept {
    Retired& r = retired();
    std::array<void*, Retired::kSlots> dropped{};
    size_t dropped_count = 0, bytes = 0;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (size_t k = 0; k < r.count; ++k) dropped[dropped_count++] = r.kept[k].data;
        bytes = r.bytes;
        r.count = 0;
        r.bytes = 0;
    }
    for (size_t k = 0; k < dropped_count; ++k) std::free(dropped[k]);
    return bytes;
}

size_t host_block_capacity(void* p) noexcept { return p ? usable_bytes(p) : 0; }

size_t retired_large_block_bytes() noexcept {
    Retired& r = retired();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.bytes;
}
