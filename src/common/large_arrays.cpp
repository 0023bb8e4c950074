// Host blocks for large arrays: 2 MiB alignment and the huge-page advice.
#include "large_arrays.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(MADV_HUGEPAGE)
    (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
}

void* allocate_large_host_block(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kHugePageBytes) return std::malloc(bytes);
    void* p = nullptr;
    if (posix_memalign(&p, kHugePageBytes, bytes) != 0) return nullptr;
    advise_huge_pages(p, bytes);
    return p;
}
