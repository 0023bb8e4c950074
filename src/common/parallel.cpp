// The forked-child mark behind the team sizes of parallel.h.
//
// The handler is registered by a static initialiser of this file, which every
// user of team_size links in, so it is in place as soon as the library is
// loaded, before any parallel region can have run. The mark is inherited by
// the child's own children.
#include "parallel.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> forked_child{false};

/// Runs in the child, on its only thread, right after fork().
void mark_forked_child() { forked_child.store(true, std::memory_order_relaxed); }

// pthread_atfork fails only when the handler table cannot grow (ENOMEM); the
// library then behaves as before the handler existed.
[[maybe_unused]] const int fork_handler_registered = pthread_atfork(nullptr, nullptr, &mark_forked_child);

}  // namespace

namespace corvane_parallel {

bool in_forked_child() noexcept { return forked_child.load(std::memory_order_relaxed); }

int max_team_size() noexcept { return in_forked_child() ? 1 : std::max(1, omp_get_max_threads()); }

bool machine_oversubscribed() noexcept {
    double load = 0;
    return getloadavg(&load, 1) == 1 && load > omp_get_num_procs();
}

}  // namespace corvane_parallel
