// The one place where an operation chooses between its host and its device form.
//
// An operation that exists twice calls
//
//     dispatch(use_gpu, [&] { return op_std(...); }, CORVANE_GPU_FORM(op_cuda(...)));
//
// The device form is written inside CORVANE_GPU_FORM, which keeps it as a
// lambda in builds with CUDA and drops it (the expression is never compiled)
// in builds without, so the `_cuda` forms are declared only where CUDA is on
// and a CPU-only build needs no stub per form: a GPU request there gets the
// no-CUDA error from dispatch() itself.
//
// GPU work asked of a build without CUDA is refused by one function,
// throw_no_cuda().
//
// The device form runs under one process-wide lock (gpu_work_mutex): a GPU
// request compares its size with the free device memory and then allocates, and
// two GPU calls of one process interleaving there could both pass the
// comparison and end the process at the later allocation. GPU work is thus one
// call at a time; host forms never take the lock and stay concurrent. The lock
// is recursive, as device forms run host operations that dispatch again on the
// same thread; device forms run no parallel host regions that could dispatch
// from another thread while it is held.
//
// What runs outside the lock: device frees (free_memory, run by the stores'
// destructors and clear()) and the device-property query of a new walk object.
// Neither can break a request's check of the free memory: a free only adds to
// it, and the query allocates nothing.
//
// Fork: a pthread_atfork handler holds the lock across fork(), so fork() waits
// for a GPU call in progress and the child finds the lock free. The lock is a
// plain mutex with an owner and a depth rather than std::recursive_mutex, whose
// owner is the kernel's thread id: the forking thread gets a new one in the
// child, where such a mutex could then never be unlocked.
#ifndef CORVANE_COMMON_BACKEND_H
#define CORVANE_COMMON_BACKEND_H

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "macros.h"

/// Message of the error raised when GPU work is asked of a CPU-only build.
inline constexpr const char* kNoCudaMessage =
    "GPU support is not available: this build of corvane was compiled without CUDA";

/// Throws std::runtime_error: the build has no CUDA support.
[[noreturn]] inline void throw_no_cuda() { throw std::runtime_error(kNoCudaMessage); }

namespace corvane_backend {
/// Stands for the device form in a build without CUDA.
struct NoDeviceForm {};
}  // namespace corvane_backend

#if CORVANE_CUDA_ENABLED
#define CORVANE_GPU_FORM(...) [&]() -> decltype(auto) { return __VA_ARGS__; }
#else
#define CORVANE_GPU_FORM(...) \
    ::corvane_backend::NoDeviceForm {}
#endif

/// A recursive lock that survives fork(): the owner is the std::thread::id of the
/// holding thread, which the forking thread keeps in the child. Meets Lockable.
class GpuWorkLock {
public:
    void lock() {
        if (held_by_this_thread()) {
            ++depth_;
            return;
        }
        mutex_.lock();
        take();
    }

    bool try_lock() {
        if (held_by_this_thread()) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        take();
        return true;
    }

    void unlock() {
        if (--depth_ > 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    // Only the holder stores its own id here, and clears it before it unlocks, so
    // a thread reads its own id exactly while it holds the lock.
    bool held_by_this_thread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    void take() {
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth_ = 1;
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // only the holder reads or writes it
};

/// The lock every device form runs under (one per process; made when the library
/// loads, with its fork handler).
GpuWorkLock& gpu_work_mutex();

/// Runs cpu() when use_gpu is false, else gpu() under gpu_work_mutex(); a GPU request
/// in a build without CUDA throws the no-CUDA error.
template <typename CpuForm, typename GpuForm>
decltype(auto) dispatch(bool use_gpu, CpuForm&& cpu, GpuForm&& gpu) {
    if constexpr (std::is_same_v<std::decay_t<GpuForm>, corvane_backend::NoDeviceForm>) {
        if (use_gpu) throw_no_cuda();
        return cpu();
    } else {
        if (!use_gpu) return cpu();
        const std::lock_guard<GpuWorkLock> serialized(gpu_work_mutex());
        return gpu();
    }
}

#endif  // CORVANE_COMMON_BACKEND_H
