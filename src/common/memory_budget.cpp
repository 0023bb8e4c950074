// The memory the process can have, and the refusal of requests beyond it.
//
// Why these two figures. Linux overcommits memory: an allocation far larger
// than the machine usually succeeds, and the process is killed by the
// out-of-memory killer only when it writes the pages, so the allocator cannot be
// relied on to refuse a request that does not fit. Physical memory is the most
// the process can hold resident at once (swap is not counted: arrays that are
// written all over, as the stores and walk results are, do not work from swap).
// An address-space limit (RLIMIT_AS), when one is set, makes every mapping
// beyond it fail; comparing with it too turns that failure into a message
// before any work starts. Memory already in use is not subtracted: the figure
// is what the process could have at best, so a request refused here could not
// be served in any case, while one that passes can still fail in the
// allocator like any other allocation.
#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <limits>

namespace memory_budget {

namespace {

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

/// Cap set by set_test_limit; 0 when none.
std::atomic<uint64_t> g_test_limit{0};

uint64_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return kUnlimited;  // unknown: no bound from it
    return saturating_mul(static_cast<uint64_t>(pages), static_cast<uint64_t>(page_size));
}

uint64_t address_space_limit_bytes() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

Limit process_limit() {
    // Read at every call: the address-space limit may change while the process runs.
    Limit limit{physical_memory_bytes(), "physical memory"};
    const uint64_t address_space = address_space_limit_bytes();
    if (address_space < limit.bytes) limit = Limit{address_space, "address-space limit"};
    const uint64_t test_limit = g_test_limit.load(std::memory_order_relaxed);
    if (test_limit != 0 && test_limit < limit.bytes) limit = Limit{test_limit, "test limit"};
    return limit;
}

void set_test_limit(uint64_t bytes) { g_test_limit.store(bytes, std::memory_order_relaxed); }

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kUnlimited : product;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kUnlimited : sum;
}

std::string format_bytes(uint64_t bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kGiB = 1024.0 * kMiB;
    constexpr double kTiB = 1024.0 * kGiB;
    if (bytes == kUnlimited) return "16 EiB or more";  // a saturated count
    char text[64];
    const double value = static_cast<double>(bytes);
    if (value >= kTiB) {
        std::snprintf(text, sizeof text, "%.1f TiB", value / kTiB);
    } else if (value >= kGiB) {
        std::snprintf(text, sizeof text, "%.1f GiB", value / kGiB);
    } else if (value >= kMiB) {
        std::snprintf(text, sizeof text, "%.1f MiB", value / kMiB);
    } else {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

void require_within_limit(uint64_t bytes, const std::string& request, const std::string& purpose,
                          const std::string& advice) {
    const Limit limit = process_limit();
    if (bytes <= limit.bytes) return;
    std::string message = request + " needs " + format_bytes(bytes) + " for " + purpose + ", more than the " +
                          format_bytes(limit.bytes) + " this process can have (" + limit.source + ")";
    if (!advice.empty()) message += ": " + advice;
    throw MemoryBudgetExceeded(message);
}

void require_within_device_memory(uint64_t bytes, uint64_t free_device_bytes, const std::string& request,
                                  const std::string& purpose) {
    if (bytes <= free_device_bytes) return;
    throw MemoryBudgetExceeded(request + " needs " + format_bytes(bytes) + " of device memory for " + purpose +
                               ", more than the " + format_bytes(free_device_bytes) + " free on the device");
}

}  // namespace memory_budget
