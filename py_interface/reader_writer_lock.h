// Reader/writer lock of one Python Corvane object.
//
// Walk requests and queries only read the stores and may run together; a batch
// or clear rebuilds them and must run alone. The lock prefers writers: once a
// writer waits, readers that come later wait behind it, so a stream of
// overlapping walk requests from several threads cannot hold a batch off for
// ever (std::shared_mutex is a reader-preferring lock on Linux). It meets the
// Lockable and SharedLockable requirements, for std::unique_lock and
// std::shared_lock.
//
// Forked processes. Native work runs without the GIL, so a thread may be inside
// a call when another one forks; the child has only the forking thread, and a
// lock that the vanished threads held would stay held there for ever. A fork
// handler therefore resets every lock in the child: the readers are forgotten
// (they changed nothing), and a lock that a writer held is marked broken,
// because the writer left its object half-changed. Taking a broken lock throws
// std::runtime_error instead of waiting.
#ifndef CORVANE_PY_INTERFACE_READER_WRITER_LOCK_H
#define CORVANE_PY_INTERFACE_READER_WRITER_LOCK_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

class ReaderWriterLock {
public:
    ReaderWriterLock();
    ~ReaderWriterLock();
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

    /// Waits until no reader and no writer holds the lock, then holds it alone.
    void lock();
    void unlock();

    /// Waits until no writer holds or waits for the lock, then shares it.
    void lock_shared();
    void unlock_shared();

private:
    friend struct ReaderWriterLockRegistry;

    /// In a forked child: fresh mutex and condition, no holders; broken when a writer held it.
    void reset_after_fork() noexcept;
    void throw_if_broken() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t readers_ = 0;
    size_t waiting_writers_ = 0;
    bool writing_ = false;
    bool broken_ = false;
};

#endif  // CORVANE_PY_INTERFACE_READER_WRITER_LOCK_H
