// The process's GPU work lock and its fork handler.
#include "backend.h"

#include <pthread.h>

#include "large_arrays.h"
#include "result_blocks.h"

namespace {

GpuWorkLock* g_gpu_work_lock = nullptr;

void hold_before_fork() { g_gpu_work_lock->lock(); }
void resume_after_fork() { g_gpu_work_lock->unlock(); }

GpuWorkLock& make_gpu_work_lock() {
    static GpuWorkLock* const lock = [] {
        // fork() runs the prepare handlers in the reverse order of their
        // registration. GPU work takes the result cache's and the retired large
        // blocks' mutexes while it holds this lock, so this handler must run before
        // theirs: theirs are registered first (their stores are made here, if the
        // library's loading has not made them yet), this one last. Run the other
        // way round, fork() would hold their mutexes while waiting for a GPU call
        // that waits for them.
        (void)result_blocks::stats();
        (void)retired_large_block_bytes();
        g_gpu_work_lock = new GpuWorkLock();
        // A failed registration (no memory) only loses the fork protection.
        (void)pthread_atfork(&hold_before_fork, &resume_after_fork, &resume_after_fork);
        return g_gpu_work_lock;
    }();
    return *lock;
}

// Made when the library loads, before any thread of the program exists: a first use
// in a thread racing with fork() could leave the child waiting on the guard of a
// half-made static.
[[maybe_unused]] GpuWorkLock& g_made_at_load = make_gpu_work_lock();

}  // namespace

GpuWorkLock& gpu_work_mutex() { return make_gpu_work_lock(); }
