// Reader/writer lock of one Python Corvane object.
//
// Walk requests and queries only read the stores and may run together; a batch
// or clear rebuilds them and must run alone. The lock prefers writers: once a
// writer waits, readers that come later wait behind it, so a stream of
// overlapping walk requests from several threads cannot hold a batch off for
// ever (std::shared_mutex is a reader-preferring lock on Linux). It meets the
// Lockable and SharedLockable requirements, for std::unique_lock and
// std::shared_lock.
#ifndef CORVANE_PY_INTERFACE_READER_WRITER_LOCK_H
#define CORVANE_PY_INTERFACE_READER_WRITER_LOCK_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

class ReaderWriterLock {
public:
    /// Waits until no reader and no writer holds the lock, then holds it alone.
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        ++waiting_writers_;
        changed_.wait(guard, [this] { return !writing_ && readers_ == 0; });
        --waiting_writers_;
        writing_ = true;
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            writing_ = false;
        }
        changed_.notify_all();
    }

    /// Waits until no writer holds or waits for the lock, then shares it.
    void lock_shared() {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [this] { return !writing_ && waiting_writers_ == 0; });
        ++readers_;
    }

    void unlock_shared() {
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            last = --readers_ == 0;
        }
        if (last) changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t readers_ = 0;
    size_t waiting_writers_ = 0;
    bool writing_ = false;
};

#endif  // CORVANE_PY_INTERFACE_READER_WRITER_LOCK_H
