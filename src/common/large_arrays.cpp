// Host blocks for large arrays: 2 MiB alignment and the huge-page advice.
#include "large_arrays.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* allocate_large_host_block(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kHugePageBytes) return std::malloc(bytes);
    void* p = nullptr;
    if (posix_memalign(&p, kHugePageBytes, bytes) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    // Advice only: without huge pages the block still works on ordinary pages.
    (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}
