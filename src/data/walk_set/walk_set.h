// Walk set: the result of one walk request.
//
// num_walks rows of max_walk_len entries, row-major: entry j of walk w sits at
// position w * max_walk_len + j of `nodes` (node id) and `timestamps` (time of
// the entry); walk_lens[w] counts the entries the walk wrote. Slots no walk
// writes keep the fill values: walk_padding_value in `nodes`, -1 in
// `timestamps`. Walk w writes only row w and walk_lens[w], so many threads (or
// GPU threads) fill one set without locks.
//
// The record is plain data copied byte for byte between host and device
// memory (the device copy handed to a walk kernel), so its layout is the same
// in host and device code. It owns its three arrays through `owns_data`; the
// Python layer takes the arrays over and clears the flag.
//
// Host arrays come from the result blocks (common/result_blocks.h): blocks of a
// dropped result that the next request takes again, already faulted in. Whoever
// takes an array over releases it with result_blocks::release(array, its element
// count x element size); arrays under 2 MiB are plain malloc blocks (free() also
// releases them).
#ifndef CORVANE_DATA_WALK_SET_WALK_SET_H
#define CORVANE_DATA_WALK_SET_WALK_SET_H

#include <cstddef>
#include <cstdint>

struct WalkSet {
    size_t num_walks = 0;
    size_t max_walk_len = 0;
    int walk_padding_value = -1;
    bool use_gpu = false;

    int* nodes = nullptr;
    int64_t* timestamps = nullptr;
    size_t* walk_lens = nullptr;

    size_t nodes_size = 0;
    size_t timestamps_size = 0;
    size_t walk_lens_size = 0;
    size_t total_len = 0;

    bool owns_data = true;

    /// Empty set: no walks, no arrays.
    WalkSet() = default;

    /// Acquires num_walks x max_walk_len entries filled with (walk_padding_value, -1)
    /// and num_walks lengths 0, in device memory when use_gpu is set (host arrays from
    /// the result blocks). Arrays of 0 elements stay null. Throws std::bad_alloc
    /// (having released whatever it had acquired) when the host memory cannot be had
    /// or the shape overflows.
    WalkSet(size_t num_walks, size_t max_walk_len, int walk_padding_value, bool use_gpu);

    /// Host set for the CPU walk loops, which write every slot of every row (entries,
    /// then fill values) and every length: the arrays are acquired from the result
    /// blocks but not filled (a reused block still holds an earlier result). Fresh
    /// blocks of 2 MiB or more sit on transparent huge pages where the system offers
    /// them. Throws std::bad_alloc like the constructor with a shape.
    static WalkSet unfilled_host(size_t num_walks, size_t max_walk_len, int walk_padding_value);

    /// Takes over the walks of `other`, which is left empty.
    WalkSet(WalkSet&& other) noexcept;

    /// Releases this set's arrays (when owned) and takes over the walks of
    /// `other`, which is left without arrays; owns_data stays as it was.
    WalkSet& operator=(WalkSet&& other) noexcept;

    // A walk set is large and owns its arrays: no implicit copies.
    WalkSet(const WalkSet&) = delete;
    WalkSet& operator=(const WalkSet&) = delete;

    /// Releases the three arrays when owns_data is set.
    ~WalkSet();

    /// Makes this host record a copy of the device walk set *d_walk_set
    /// (a record in device memory whose arrays are device arrays).
    void copy_from_device(const WalkSet* d_walk_set);

    /// Number of walks with a non-zero length.
    size_t size() const;

private:
    void release() noexcept;
};

#endif  // CORVANE_DATA_WALK_SET_WALK_SET_H
