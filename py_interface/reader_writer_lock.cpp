// Reader/writer lock of one Python Corvane object (reader_writer_lock.h).
#include "reader_writer_lock.h"

#include <pthread.h>

#include <new>
#include <stdexcept>
#include <unordered_set>

/// Every lock of the process, for the fork handlers.
struct ReaderWriterLockRegistry {
    std::mutex mutex;
    std::unordered_set<ReaderWriterLock*> locks;

    static ReaderWriterLockRegistry& get() {
        // Never destroyed: a fork may come after static destruction has begun.
        static ReaderWriterLockRegistry* registry = [] {
            auto* made = new ReaderWriterLockRegistry();
            pthread_atfork(&before_fork, &in_parent, &in_child);
            return made;
        }();
        return *registry;
    }

    // The registry is held across the fork, so that the child sees every lock and
    // no half-done insertion.
    static void before_fork() { get().mutex.lock(); }
    static void in_parent() { get().mutex.unlock(); }
    static void in_child() {
        ReaderWriterLockRegistry& registry = get();
        for (ReaderWriterLock* lock : registry.locks) lock->reset_after_fork();
        registry.mutex.unlock();
    }
};

ReaderWriterLock::ReaderWriterLock() {
    ReaderWriterLockRegistry& registry = ReaderWriterLockRegistry::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.locks.insert(this);
}

ReaderWriterLock::~ReaderWriterLock() {
    ReaderWriterLockRegistry& registry = ReaderWriterLockRegistry::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.locks.erase(this);
}

void ReaderWriterLock::lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    throw_if_broken();
    ++waiting_writers_;
    changed_.wait(guard, [this] { return !writing_ && readers_ == 0; });
    --waiting_writers_;
    writing_ = true;
}

void ReaderWriterLock::unlock() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        writing_ = false;
    }
    changed_.notify_all();
}

void ReaderWriterLock::lock_shared() {
    std::unique_lock<std::mutex> guard(mutex_);
    throw_if_broken();
    changed_.wait(guard, [this] { return !writing_ && waiting_writers_ == 0; });
    ++readers_;
}

void ReaderWriterLock::unlock_shared() {
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        last = --readers_ == 0;
    }
    if (last) changed_.notify_all();
}

void ReaderWriterLock::reset_after_fork() noexcept {
    // Only the forking thread lives on, and it holds no object lock (it held the
    // GIL, and no thread holds a lock while it waits for the GIL). The mutex and
    // the condition may have been in use by threads that are gone: fresh ones
    // take their place (the old ones hold nothing that needs releasing).
    new (&mutex_) std::mutex();
    new (&changed_) std::condition_variable();
    broken_ = broken_ || writing_;
    writing_ = false;
    readers_ = 0;
    waiting_writers_ = 0;
}

void ReaderWriterLock::throw_if_broken() const {
    if (broken_) {
        throw std::runtime_error(
            "This Corvane object was being changed by another thread when the process forked, so its graph may "
            "be half-built: the forked process cannot use it");
    }
}
