// Host memory of walk results kept for the next request (result_blocks.h).
#include "result_blocks.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

#include "large_arrays.h"
#include "memory_budget.h"

namespace result_blocks {

static_assert(kSmallestKeptBytes == kHugePageBytes, "kept blocks are whole huge pages");

namespace {

/// Mapped size of a kept-size block of `bytes` (whole huge pages); 0 when it would wrap.
size_t mapped_bytes(size_t bytes) {
    if (bytes > std::numeric_limits<size_t>::max() - 2 * kHugePageBytes) return 0;
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

/// A fresh mapping of `mapped` bytes (whole huge pages) aligned to 2 MiB, advised for
/// huge pages; null when it cannot be had. Nothing is written: the threads that fill
/// the block fault its pages in.
void* map_block(size_t mapped) {
    if (mapped == 0) return nullptr;
    const size_t span = mapped + kHugePageBytes;  // room to align the start
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    char* const start = static_cast<char*>(raw);
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(start) % kHugePageBytes;
    char* const block = misalignment == 0 ? start : start + (kHugePageBytes - misalignment);
    // Unmapping a part of a fresh private mapping only splits it; a failure leaves the
    // extra pages mapped but never touched, so it costs address space, not memory.
    if (block > start) (void)munmap(start, static_cast<size_t>(block - start));
    char* const end = block + mapped;
    if (start + span > end) (void)munmap(end, static_cast<size_t>(start + span - end));
    advise_huge_pages(block, mapped);
    return block;
}

void unmap_block(void* data, size_t mapped) noexcept {
    if (data != nullptr) (void)munmap(data, mapped);
}

}  // namespace

BlockCache::BlockCache(uint64_t (*memory_limit)()) : memory_limit_(memory_limit) {}

BlockCache::~BlockCache() { release_retained(); }

uint64_t BlockCache::cap_locked(uint64_t memory) const {
    return std::min(latest_request_bytes_, memory / kMemoryFraction);
}

void BlockCache::acquire(const size_t* bytes, void** blocks, size_t count) {
    std::fill(blocks, blocks + count, nullptr);
    // Kept-size arrays, largest first, so that each takes the smallest block that holds it.
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
    std::vector<Block> taken(count, Block{nullptr, 0});
    std::array<Block, kSlots> unused{};
    size_t unused_count = 0;
    bool any_kept_size = false;
    for (size_t i : order) {
        if (bytes[i] < kSmallestKeptBytes) continue;
        if (mapped_bytes(bytes[i]) == 0) corvane_detail::report_bad_alloc("Memory allocation failed!");
        any_kept_size = true;
    }
    if (any_kept_size) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t request_bytes = 0;
        for (size_t i : order) {
            if (bytes[i] < kSmallestKeptBytes) continue;
            const size_t need = mapped_bytes(bytes[i]);
            request_bytes = memory_budget::saturating_add(request_bytes, need);
            size_t best = kept_count_;
            for (size_t k = 0; k < kept_count_; ++k) {
                if (kept_[k].bytes >= need && (best == kept_count_ || kept_[k].bytes < kept_[best].bytes)) best = k;
            }
            if (best == kept_count_) {
                ++missed_;
                continue;
            }
            taken[i] = kept_[best];
            kept_[best] = kept_[--kept_count_];
            ++reused_;
        }
        // What this request did not take waits no longer.
        std::copy(kept_.begin(), kept_.begin() + kept_count_, unused.begin());
        unused_count = kept_count_;
        kept_count_ = 0;
        kept_bytes_ = 0;
        latest_request_bytes_ = request_bytes;
    }
    for (size_t k = 0; k < unused_count; ++k) unmap_block(unused[k].data, unused[k].bytes);

    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0) continue;
        if (bytes[i] < kSmallestKeptBytes) {
            blocks[i] = std::malloc(bytes[i]);
        } else {
            const size_t need = mapped_bytes(bytes[i]);
            Block& block = taken[i];
            if (block.data != nullptr && block.bytes > need &&
                munmap(static_cast<char*>(block.data) + need, block.bytes - need) != 0) {
                unmap_block(block.data, block.bytes);  // cannot be cut: not used
                block.data = nullptr;
            }
            blocks[i] = block.data != nullptr ? block.data : map_block(need);
            block.data = nullptr;
        }
        if (blocks[i] == nullptr) {
            for (size_t j = 0; j < count; ++j) {
                release(blocks[j], bytes[j]);
                blocks[j] = nullptr;
                unmap_block(taken[j].data, taken[j].bytes);
            }
            corvane_detail::report_bad_alloc("Memory allocation failed!");
        }
    }
}

void BlockCache::release(void* block, size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kSmallestKeptBytes) {
        std::free(block);
        return;
    }
    const size_t mapped = mapped_bytes(bytes);
    const uint64_t memory = memory_limit_();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_count_ < kSlots && kept_bytes_ + mapped <= cap_locked(memory)) {
            kept_[kept_count_++] = Block{block, mapped};
            kept_bytes_ += mapped;
            return;
        }
    }
    unmap_block(block, mapped);
}

void BlockCache::release_retained() noexcept {
    std::array<Block, kSlots> dropped{};
    size_t dropped_count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::copy(kept_.begin(), kept_.begin() + kept_count_, dropped.begin());
        dropped_count = kept_count_;
        kept_count_ = 0;
        kept_bytes_ = 0;
    }
    for (size_t k = 0; k < dropped_count; ++k) unmap_block(dropped[k].data, dropped[k].bytes);
}

Stats BlockCache::stats() const {
    const uint64_t memory = memory_limit_();
    std::lock_guard<std::mutex> lock(mutex_);
    Stats s;
    s.retained_bytes = kept_bytes_;
    s.retained_blocks = kept_count_;
    s.cap_bytes = cap_locked(memory);
    s.reused_blocks = reused_;
    s.missed_blocks = missed_;
    return s;
}

namespace {

uint64_t process_memory() { return memory_budget::process_limit().bytes; }

BlockCache* g_process_cache = nullptr;

void hold_before_fork() { g_process_cache->hold_for_fork(); }
void resume_after_fork() { g_process_cache->resume_after_fork(); }

}  // namespace

BlockCache& process_cache() {
    static BlockCache* const cache = [] {
        g_process_cache = new BlockCache(&process_memory);
        // Registered once the cache exists; a failed registration (no memory) only
        // loses the fork protection, which a process that cannot register it cannot use.
        (void)pthread_atfork(&hold_before_fork, &resume_after_fork, &resume_after_fork);
        return g_process_cache;
    }();
    return *cache;
}

namespace {

// Made when the library loads, before any thread of the program exists: a first use
// in a thread racing with fork() could leave the child waiting on the guard of a
// half-made static.
[[maybe_unused]] BlockCache& g_made_at_load = process_cache();

}  // namespace

void acquire(const size_t* bytes, void** blocks, size_t count) { process_cache().acquire(bytes, blocks, count); }
void release(void* block, size_t bytes) noexcept { process_cache().release(block, bytes); }
void release_retained() noexcept { process_cache().release_retained(); }
Stats stats() { return process_cache().stats(); }

}  // namespace result_blocks
