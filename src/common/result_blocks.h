// Host memory of walk results, kept for the next request.
//
// Users draw walks again and again (every training epoch, every window of a
// stream) and drop each result after use. A result's arrays are large (1M walks
// of 80 entries take 968 MiB) and are written once by many threads; in fresh
// memory every page costs a fault and the kernel's clearing of the page before
// the walks write it, about a third of a request. So the blocks of a dropped
// result do not go back to the system at once: they wait in a small
// process-wide cache, and the next request of fitting size takes them, already
// faulted in. Results outlive the objects that drew them, so the cache belongs
// to the process, not to an object.
//
// The rules, all under one mutex that is never held across a system call:
// - Blocks of at least one huge page (2 MiB) come from mmap, 2 MiB aligned with
//   the huge-page advice of large_arrays.h (a first request still faults 2 MiB
//   at a time), and their sizes are rounded up to whole huge pages. Smaller
//   blocks come from malloc, go back to free() and are never kept: malloc keeps
//   such sizes itself.
// - A request acquires all the arrays of its result at once. Each array, the
//   largest first, takes the smallest cached block that holds it; a larger
//   block is cut to the size needed and its tail goes back to the system.
//   Every cached block the request does not take goes back to the system too: a
//   block waits for the next request only, so memory is never held for a shape
//   nobody asks for any more. A request whose arrays are all small leaves the
//   cache alone.
// - Bound: the cache keeps at most `cap` bytes, the smaller of the bytes of the
//   latest request's kept-size arrays (one result, the one a repeated request
//   needs again) and 1/8 of the memory the process can have
//   (memory_budget::process_limit). A dropped block that would pass the bound
//   goes back to the system. The first term keeps the retained memory at one
//   result whatever the caller holds and drops; the second stops a request that
//   fills much of the machine from staying resident once dropped (1/8 of a
//   24 GiB machine, 3 GiB, still holds a 1M x 80 result three times over).
// - release_retained() (Python: Corvane.clear()) gives every kept block back.
// - Fork: a pthread_atfork handler holds the mutex across fork(), so the child
//   gets a consistent cache and an unlocked mutex, whatever other threads were
//   doing; the child may use or release the blocks it inherited.
//
// Blocks are released with their byte count (the count asked for when they were
// acquired): the count says whether a block came from malloc or from mmap, and
// how large the mapping is.
#ifndef CORVANE_COMMON_RESULT_BLOCKS_H
#define CORVANE_COMMON_RESULT_BLOCKS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace result_blocks {

/// What a cache holds and has done.
struct Stats {
    uint64_t retained_bytes = 0;   // bytes kept for reuse
    uint64_t retained_blocks = 0;  // blocks kept for reuse
    uint64_t cap_bytes = 0;        // the bound in force
    uint64_t reused_blocks = 0;    // blocks handed out again, since the cache was made
    uint64_t missed_blocks = 0;    // kept-size blocks a request had to get from the system
};

/// Smallest block size the cache keeps (smaller blocks are malloc's).
inline constexpr size_t kSmallestKeptBytes = size_t{2} << 20;

/// Divisor of the process's memory in the bound: at most 1/8 of it is kept.
inline constexpr uint64_t kMemoryFraction = 8;

/// The cache. The process has one (the functions below); tests make their own.
class BlockCache {
public:
    /// `memory_limit` returns the memory the process can have (bytes).
    explicit BlockCache(uint64_t (*memory_limit)());
    ~BlockCache();

    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    /// blocks[i] = an uninitialised block of bytes[i] bytes (null for 0), for the
    /// `count` arrays of one result. Throws std::bad_alloc (after the memory
    /// helpers' message) when a block cannot be had; nothing is acquired then.
    void acquire(const size_t* bytes, void** blocks, size_t count);

    /// Takes back a block of `bytes` bytes from acquire (null is ignored).
    void release(void* block, size_t bytes) noexcept;

    /// Gives every kept block back to the system.
    void release_retained() noexcept;

    Stats stats() const;

    /// fork() handlers: held in the parent before fork, released on both sides after it.
    void hold_for_fork() { mutex_.lock(); }
    void resume_after_fork() { mutex_.unlock(); }

private:
    struct Block {
        void* data;
        size_t bytes;  // mapped size, whole huge pages
    };
    /// Few blocks are ever kept (one result has three arrays).
    static constexpr size_t kSlots = 8;

    uint64_t cap_locked(uint64_t memory) const;

    uint64_t (*memory_limit_)();
    mutable std::mutex mutex_;
    std::array<Block, kSlots> kept_{};
    size_t kept_count_ = 0;
    uint64_t kept_bytes_ = 0;
    uint64_t latest_request_bytes_ = 0;
    uint64_t reused_ = 0;
    uint64_t missed_ = 0;
};

/// The process's cache (made on first use, with the fork handlers; never destroyed,
/// so that results dropped late in the process's exit still find it).
BlockCache& process_cache();

/// process_cache().acquire / release / release_retained / stats.
void acquire(const size_t* bytes, void** blocks, size_t count);
void release(void* block, size_t bytes) noexcept;
void release_retained() noexcept;
Stats stats();

}  // namespace result_blocks

#endif  // CORVANE_COMMON_RESULT_BLOCKS_H
