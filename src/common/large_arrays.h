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
#ifndef CORVANE_COMMON_LARGE_ARRAYS_H
#define CORVANE_COMMON_LARGE_ARRAYS_H

#include <cstddef>
#include <new>

#include "memory.h"

/// Size of a transparent huge page.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

/// Asks for transparent huge pages over [p, p + bytes) where the system offers them;
/// advice only: without huge pages the memory still works on ordinary pages.
void advise_huge_pages(void* p, size_t bytes);

/// An uninitialised host block of `bytes` (null for 0); null when it cannot be had.
void* allocate_large_host_block(size_t bytes);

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
