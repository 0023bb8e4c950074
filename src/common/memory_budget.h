// The memory a request may ask for, and the refusal of one that asks for more.
//
// Some inputs decide by themselves how much memory a call acquires: the largest
// node id of a batch sizes every per-node array of the stores, and the walk count
// times the walk length sizes a walk result. Such a size is compared with the
// memory the process can have before any work starts; a request beyond it is
// refused with MemoryBudgetExceeded, which names what was asked and why it was
// refused. Sizes are byte counts in 64-bit arithmetic that saturates instead of
// wrapping (saturating_mul, saturating_add), so an absurd request stays absurd.
//
// The process can have the smaller of the machine's physical memory and its
// address-space limit (RLIMIT_AS) when one is set; the reasons are in the .cpp.
#ifndef CORVANE_COMMON_MEMORY_BUDGET_H
#define CORVANE_COMMON_MEMORY_BUDGET_H

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

/// A request refused because it needs more memory than the process can have.
/// It is an allocation failure (std::bad_alloc, MemoryError in Python) that
/// carries its own message; nothing has been acquired or changed when it is thrown.
class MemoryBudgetExceeded : public std::bad_alloc {
public:
    explicit MemoryBudgetExceeded(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // a string whose copy cannot throw
};

namespace memory_budget {

/// The memory the process can have, and what sets it.
struct Limit {
    uint64_t bytes;
    const char* source;  // "physical memory", "address-space limit" or "test limit"
};

/// min(physical memory, RLIMIT_AS when set), or the test limit when that is lower.
Limit process_limit();

/// Test hook: caps process_limit() at `bytes`; 0 removes the cap. Tests use it to
/// reach the refusals without depending on the machine's size.
void set_test_limit(uint64_t bytes);

/// a * b, or UINT64_MAX when the product does not fit.
uint64_t saturating_mul(uint64_t a, uint64_t b);

/// a + b, or UINT64_MAX when the sum does not fit.
uint64_t saturating_add(uint64_t a, uint64_t b);

/// "2.0 TiB", "1.5 GiB", "12.0 MiB", "512 bytes"; "16 EiB or more" for a saturated count.
std::string format_bytes(uint64_t bytes);

/// Throws MemoryBudgetExceeded when `bytes` exceed process_limit(). The message reads
/// "<request> needs <bytes> for <purpose>, more than the <limit> this process can have
/// (<source>)", followed by ": <advice>" when advice is not empty.
void require_within_limit(uint64_t bytes, const std::string& request, const std::string& purpose,
                          const std::string& advice = std::string());

/// Throws MemoryBudgetExceeded when `bytes` exceed `free_device_bytes` (what the
/// device reports free, free_device_memory() in CUDA builds). A device allocation
/// that fails ends the process, so a GPU operation that knows its size up front
/// asks this first, before any array of its store changes. The message reads
/// "<request> needs <bytes> of device memory for <purpose>, more than the <free>
/// free on the device".
void require_within_device_memory(uint64_t bytes, uint64_t free_device_bytes, const std::string& request,
                                  const std::string& purpose);

}  // namespace memory_budget

#endif  // CORVANE_COMMON_MEMORY_BUDGET_H
