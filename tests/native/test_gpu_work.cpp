// GPU work of one process runs one call at a time, host work beside it; the lock
// survives fork(); cuRAND is loaded on first use and a missing library is refused
// with its name.
//
// The device forms here are host lambdas handed to dispatch(): the lock is taken
// by dispatch() whatever the form does, so its behaviour shows without a device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/backend.h"
#include "random/curand_library.h"

namespace {

using namespace std::chrono_literals;

// ---- The lock across fork() ------------------------------------------------------

/// Waits up to 10 s for the child; a child still running then is killed and counts
/// as hung. Returns the child's exit status, or -1 for a hang or a signal.
int wait_for_child(pid_t pid) {
    int status = 0;
    for (int waited = 0; waited < 1000; ++waited) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

/// Another thread of the child takes the lock without waiting: 0 when it can.
int another_thread_takes_the_lock() {
    bool taken = false;
    std::thread other([&] {
        taken = gpu_work_mutex().try_lock();
        if (taken) gpu_work_mutex().unlock();
    });
    other.join();
    return taken ? 0 : 1;
}

// Another thread is inside a GPU call when the process forks: fork() waits for the
// call to end, and the child takes the lock at once (it would wait for ever for a
// holder that does not exist in it).
TEST(GpuWorkFork, ChildTakesTheLockAnotherThreadHeldAtFork) {
    std::promise<void> holding;
    std::thread holder([&] {
        const std::lock_guard<GpuWorkLock> call(gpu_work_mutex());
        holding.set_value();
        std::this_thread::sleep_for(200ms);
    });
    holding.get_future().wait();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool taken = gpu_work_mutex().try_lock();
        if (taken) gpu_work_mutex().unlock();
        _exit(taken ? another_thread_takes_the_lock() : 1);
    }
    holder.join();
    EXPECT_EQ(wait_for_child(pid), 0) << "the child could not take the GPU lock (1) or hung (-1)";
    // And the parent still can.
    EXPECT_EQ(another_thread_takes_the_lock(), 0);
}

// The forking thread itself is inside a GPU call: in the child it still holds the
// lock, can take it again, and once its call ends other threads can have it.
TEST(GpuWorkFork, ChildOfAThreadInsideAGpuCallEndsItsCall) {
    gpu_work_mutex().lock();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool again = gpu_work_mutex().try_lock();
        if (again) gpu_work_mutex().unlock();
        gpu_work_mutex().unlock();  // the call in progress at fork() ends
        _exit(again ? another_thread_takes_the_lock() : 1);
    }
    gpu_work_mutex().unlock();
    EXPECT_EQ(wait_for_child(pid), 0) << "the child could not take the GPU lock (1) or hung (-1)";
    EXPECT_EQ(another_thread_takes_the_lock(), 0);
}

#if CORVANE_CUDA_ENABLED

TEST(GpuWork, DeviceFormsOfTwoThreadsRunOneAfterTheOther) {
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    auto device_form = [&] {
        const int now = ++running;
        int seen = most_at_once.load();
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(20ms);
        --running;
        return now;
    };
    auto call = [&] {
        for (int i = 0; i < 5; ++i)
            dispatch(
                true, [] { return -1; }, CORVANE_GPU_FORM(device_form()));
    };
    std::thread a(call);
    std::thread b(call);
    a.join();
    b.join();
    EXPECT_EQ(most_at_once.load(), 1) << "two device forms ran at the same time";
}

TEST(GpuWork, HostFormsRunWhileADeviceFormHoldsTheLock) {
    std::promise<void> host_ran;
    std::future<void> host_done = host_ran.get_future();
    std::atomic<bool> released_by_host{false};
    std::thread gpu_caller([&] {
        dispatch(
            true, [] {}, CORVANE_GPU_FORM([&] {
                // Held until the host form of another thread has run (or 10 s).
                released_by_host = host_done.wait_for(10s) == std::future_status::ready;
            }()));
    });
    std::this_thread::sleep_for(20ms);
    std::thread cpu_caller([&] {
        dispatch(
            false, [&] { host_ran.set_value(); }, CORVANE_GPU_FORM(void()));
    });
    cpu_caller.join();
    gpu_caller.join();
    EXPECT_TRUE(released_by_host.load()) << "the host form waited for the device form";
}

TEST(GpuWork, NestedDeviceFormsOnOneThreadDoNotWait) {
    // A device form that dispatches again (a store operation inside a request)
    // must not wait for itself; run it on a thread so that a deadlock fails the
    // test instead of hanging it.
    auto nested = std::async(std::launch::async, [] {
        return dispatch(
            true, [] { return 0; },
            CORVANE_GPU_FORM(dispatch(
                true, [] { return 0; }, CORVANE_GPU_FORM(7))));
    });
    ASSERT_EQ(nested.wait_for(10s), std::future_status::ready) << "a nested device form deadlocked";
    EXPECT_EQ(nested.get(), 7);
}

TEST(CurandLibrary, MissingLibraryIsRefusedWithItsName) {
    try {
        curand_library::load("libcurand_not_installed.so.99");
        FAIL() << "loading a missing library succeeded";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("libcurand_not_installed.so.99"), std::string::npos) << message;
        EXPECT_NE(message.find("cuRAND"), std::string::npos) << message;
    }
}

TEST(CurandLibrary, LibraryWithoutTheEntryPointsIsRefused) {
    // libm loads, but has none of cuRAND's functions.
    EXPECT_THROW(curand_library::load("libm.so.6"), std::runtime_error);
}

TEST(CurandLibrary, TheToolkitsLibraryLoadsBySoname) {
    EXPECT_EQ(std::string(curand_library::soname()), "libcurand.so." + std::to_string(CURAND_VER_MAJOR));
    const curand_library::Functions& table = curand_library::functions();
    EXPECT_NE(table.create_generator, nullptr);
    EXPECT_NE(table.set_seed, nullptr);
    EXPECT_NE(table.generate_uniform_double, nullptr);
    EXPECT_NE(table.destroy_generator, nullptr);
    EXPECT_EQ(&curand_library::functions(), &table) << "loaded again instead of kept";
}

#else

TEST(GpuWork, NeedsACudaBuild) { GTEST_SKIP() << "built without CUDA: there are no device forms to serialize"; }

#endif  // CORVANE_CUDA_ENABLED

}  // namespace
