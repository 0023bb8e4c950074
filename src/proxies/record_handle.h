// Shared plumbing of the native classes that wrap one store record
// (EdgeData, NodeEdgeIndex, TemporalGraph).
//
// RecordHandle<Record> either owns its record (deleted with the handle) or
// only wraps a record that someone else owns. It cannot be copy-constructed:
// two owners of one record would free it twice. copy_assign gives the target a
// fresh record built by the caller's factory when the source owns its record
// (the new record is built before the old one goes, so a failed allocation
// leaves the target as it was), and shares the record when the source only
// wraps it. Moves hand the record over and leave the source empty.
//
// new_empty_record makes the empty store records of EdgeData and
// NodeEdgeIndex, refusing a GPU record at once in a build without CUDA.

#ifndef CORVANE_PROXIES_RECORD_HANDLE_H
#define CORVANE_PROXIES_RECORD_HANDLE_H

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "../common/backend.h"

/// Owning or wrapping pointer to one store record.
template <typename Record>
class RecordHandle {
public:
    /// Takes ownership of a newly made record.
    static RecordHandle owning(Record* record) { return RecordHandle(record, true); }
    /// Wraps a record owned elsewhere.
    static RecordHandle wrapping(Record* record) { return RecordHandle(record, false); }

    RecordHandle(const RecordHandle&) = delete;
    RecordHandle& operator=(const RecordHandle&) = delete;
    RecordHandle(RecordHandle&& other) noexcept
        : record_(std::exchange(other.record_, nullptr)),
          owns_(std::exchange(other.owns_, false)) {}
    RecordHandle& operator=(RecordHandle&& other) noexcept {
        if (this != &other) {
            release();
            record_ = std::exchange(other.record_, nullptr);
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    ~RecordHandle() { release(); }

    /// Owning source: a fresh record from make_fresh(source record); wrapping source: shared record.
    template <typename MakeFresh>
    void copy_assign(const RecordHandle& other, MakeFresh&& make_fresh) {
        if (this == &other) return;
        std::unique_ptr<Record> fresh;
        if (other.owns_ && other.record_) fresh.reset(make_fresh(*other.record_));
        release();
        owns_ = other.owns_;
        record_ = other.owns_ ? fresh.release() : other.record_;
    }

    /// The record, or null after a move.
    Record* get() const { return record_; }

    /// The record, or std::runtime_error naming `what` for an object whose record was moved away.
    Record* checked(const char* what) const {
        if (!record_) throw std::runtime_error(std::string(what) + " (it was moved from)");
        return record_;
    }

private:
    RecordHandle(Record* record, bool owns) : record_(record), owns_(owns) {}

    void release() noexcept {
        if (owns_) delete record_;
        record_ = nullptr;
        owns_ = false;
    }

    Record* record_ = nullptr;
    bool owns_ = false;
};

/// A new empty record (all arrays null, every size 0) with this use_gpu; a build
/// without CUDA refuses a GPU record with the no-CUDA error.
template <typename Record>
Record* new_empty_record(bool use_gpu) {
    return dispatch(
        use_gpu, [] { return new Record(false); }, CORVANE_GPU_FORM(new Record(true)));
}

#endif  // CORVANE_PROXIES_RECORD_HANDLE_H
