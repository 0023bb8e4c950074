// Memory checks of the Python class Corvane: before a batch or a walk request
// acquires memory whose size follows from its input, that size is compared with
// the memory the process can have (common/memory_budget.h), so that a request
// that cannot fit is refused with MemoryError and nothing of the object changes.
#ifndef CORVANE_PY_INTERFACE_REQUEST_MEMORY_H
#define CORVANE_PY_INTERFACE_REQUEST_MEMORY_H

#include <cstddef>
#include <cstdint>

#include "proxies/Corvane.h"

namespace corvane_py {

/// Refuses (MemoryBudgetExceeded) a batch of `batch_edges` edges whose largest node
/// id is `largest_node_id` (-1 for an empty batch) when the stores it leaves behind
/// need more than the process can have. GPU objects keep their stores in device
/// memory, which this host figure does not bound: they are not checked here.
void require_batch_memory(const Corvane& walker, int64_t largest_node_id, size_t batch_edges);

/// Refuses a walk request whose result (walks x max_walk_len node ids and
/// timestamps, one length per walk) needs more than the process can have. `walks`
/// is the number of walks; an all-nodes request also gives its walks per node and
/// node count (both 0 for a total count; they only shape the message).
void require_walk_memory(uint64_t walks, int max_walk_len, uint64_t per_node = 0, uint64_t nodes = 0);

}  // namespace corvane_py

#endif  // CORVANE_PY_INTERFACE_REQUEST_MEMORY_H
