// Host blocks for large arrays that many threads write once (walk results,
// the arrays a batch or an index rebuild builds before they replace a store's).
//
// A block of at least one huge page (2 MiB) is aligned to 2 MiB and advised for
// transparent huge pages where the system offers them (madvise mode): the first
// write into each 2 MiB costs one page fault instead of 512. Smaller blocks come
// from malloc. Every block is released with free(), like any host array of the
// memory helpers, so a store can take one over. Nothing is written: pages are
// first touched by the code that fills them, so the threads that write an
// array also fault its pages in.
//
// A stream of batches replaces a store's arrays with new ones of about the
// same sizes every batch; in fresh memory a good part of a batch goes to the
// kernel clearing the new pages. So the arrays a batch retires may be handed
// over with retire_large_host_blocks: they wait, already faulted in, for the
// large blocks asked for next, which take the smallest one that holds them.
// The rules:
// - One generation only: retiring blocks first releases the blocks of the
//   previous generation that nobody took, so memory waits for the next batch
//   alone, never for a shape nobody asks for any more.
// - Bound: a generation keeps at most 1/8 of the memory the process can have
//   (memory_budget::process_limit); the blocks past it are released at once.
// - A block is taken only when it holds the request with little to spare (at
//   most one huge page and 1/16 of the request), so that a store's array does
//   not hide much memory behind its count. Large blocks are made a whole number
//   of huge pages long with a slack of 1/32, which lets the next batches'
//   slightly larger arrays of a growing store fit into them. A request that no
//   block holds first releases the waiting block a little smaller than itself
//   (the array it replaces, outgrown), so that the fresh block gets those pages
//   back instead of the kernel having to find (compact) more huge pages.
// - release_retired_large_blocks() gives the waiting blocks back.
// Blocks stay ordinary malloc blocks: whoever takes one releases it with free().
#ifndef CORVANE_COMMON_LARGE_ARRAYS_H
#define CORVANE_COMMON_LARGE_ARRAYS_H

#include <cstddef>
#include <new>

#include "host_array.h"

/// Size of a transparent huge page.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

/// Asks for transparent huge pages over [p, p + bytes) where the system offers them;
/// advice only: without huge pages the memory still works on ordinary pages.
void advise_huge_pages(void* p, size_t bytes);

/// An uninitialised host block of `bytes` (null for 0); null when it cannot be had.
void* allocate_large_host_block(size_t bytes);

/// Keeps the `count` blocks (from allocate_large_host_block; nulls and small blocks are
/// released) for the next large requests, after releasing the previous generation's
/// leftovers. Never throws: a block that cannot be kept is released.
void retire_large_host_blocks(void* const* blocks, size_t count) noexcept;

/// Releases every retired block that waits; returns how many bytes they held.
size_t release_retired_large_blocks() noexcept;

/// Bytes held by retired blocks that wait for a request.
size_t retired_large_block_bytes() noexcept;

/// Bytes that the host block `p` (from malloc or this allocator) can hold, which may
/// exceed what was asked for; 0 for null or where the platform cannot tell.
size_t host_block_capacity(void* p) noexcept;

/// An uninitialised host array of n elements (null for n == 0); throws std::bad_alloc
/// (after the helpers' message) when it cannot be had or its byte count overflows.
/// Release with free().
template <typename T>
T* allocate_large_host_array(size_t n) {
    if (n == 0) return nullptr;
    if (corvane_detail::byte_count_overflows<T>(n)) corvane_detail::report_bad_alloc("Memory allocation failed!");
    void* p = allocate_large_host_block(n * sizeof(T));
    if (p == nullptr) corvane_detail::report_bad_alloc("Memory allocation failed!");
    return static_cast<T*>(p);
}

/// The same block in an owner, released on every exit path unless handed over.
template <typename T>
HostArray<T> large_host_array(size_t n) {
    return HostArray<T>::adopt(allocate_large_host_array<T>(n), n);
}

#endif  // CORVANE_COMMON_LARGE_ARRAYS_H
