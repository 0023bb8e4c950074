// Walk set: construction with its pre-fill (or without it, for the CPU walk
// loops), ownership transfer, release, and the copy of a device walk set into
// host memory. Host arrays come from the result blocks (common/result_blocks.h)
// and go back to them, so the memory of a dropped result serves the next one.
#include "walk_set.h"

#include <limits>
#include <new>
#include <utility>

#include "../../common/backend.h"
#include "../../common/error_handlers.h"
#include "../../common/memory.h"
#include "../../common/result_blocks.h"

// Device count of non-zero lengths (walk_set.cu; CUDA builds only).
size_t count_nonzero_walk_lens_device(const size_t* walk_lens, size_t n);

namespace {

/// Refuses (std::bad_alloc) a shape whose byte counts would wrap around.
void check_shape(size_t num_walks, size_t max_walk_len) {
    constexpr size_t kMaxBytes = std::numeric_limits<size_t>::max();
    if (num_walks > kMaxBytes / sizeof(size_t) ||
        (max_walk_len != 0 && num_walks > kMaxBytes / sizeof(int64_t) / max_walk_len)) {
        throw std::bad_alloc();
    }
}

/// Host arrays for `set`: total node and timestamp entries, num_walks lengths, all from
/// the result blocks in one acquisition (uninitialised; arrays of 0 elements stay null).
void acquire_host_arrays(WalkSet& set, size_t total, size_t num_walks) {
    const size_t bytes[3] = {total * sizeof(int), total * sizeof(int64_t), num_walks * sizeof(size_t)};
    void* blocks[3];
    result_blocks::acquire(bytes, blocks, 3);
    set.nodes = static_cast<int*>(blocks[0]);
    set.nodes_size = total;
    set.timestamps = static_cast<int64_t*>(blocks[1]);
    set.timestamps_size = total;
    set.walk_lens = static_cast<size_t*>(blocks[2]);
    set.walk_lens_size = num_walks;
}

/// Releases one array of a set (host arrays back to the result blocks) and clears it.
template <typename T>
void release_array(T*& data, size_t& size, bool use_gpu) noexcept {
    if (use_gpu) {
        free_memory(&data, true);
    } else {
        result_blocks::release(data, size * sizeof(T));
    }
    data = nullptr;
    size = 0;
}

}  // namespace

WalkSet::WalkSet(size_t num_walks_, size_t max_walk_len_, int walk_padding_value_, bool use_gpu_)
    : num_walks(num_walks_),
      max_walk_len(max_walk_len_),
      walk_padding_value(walk_padding_value_),
      use_gpu(use_gpu_) {
    check_shape(num_walks, max_walk_len);
    total_len = num_walks * max_walk_len;
    // A constructor that throws runs no destructor: release by hand what was acquired.
    try {
        if (use_gpu) {
            if (total_len > 0) {
                allocate_memory(&nodes, total_len, true);
                nodes_size = total_len;
                allocate_memory(&timestamps, total_len, true);
                timestamps_size = total_len;
            }
            if (num_walks > 0) {
                allocate_memory(&walk_lens, num_walks, true);
                walk_lens_size = num_walks;
            }
        } else {
            acquire_host_arrays(*this, total_len, num_walks);
        }
        if (total_len > 0) {
            fill_memory(nodes, total_len, walk_padding_value, use_gpu);
            fill_memory(timestamps, total_len, static_cast<int64_t>(-1), use_gpu);
        }
        if (num_walks > 0) fill_memory(walk_lens, num_walks, static_cast<size_t>(0), use_gpu);
    } catch (...) {
        release();
        throw;
    }
}

WalkSet WalkSet::unfilled_host(size_t num_walks, size_t max_walk_len, int walk_padding_value) {
    check_shape(num_walks, max_walk_len);
    WalkSet set;
    set.walk_padding_value = walk_padding_value;
    acquire_host_arrays(set, num_walks * max_walk_len, num_walks);
    set.num_walks = num_walks;
    set.max_walk_len = max_walk_len;
    set.total_len = num_walks * max_walk_len;
    return set;
}

WalkSet::WalkSet(WalkSet&& other) noexcept
    : num_walks(std::exchange(other.num_walks, 0)),
      max_walk_len(std::exchange(other.max_walk_len, 0)),
      walk_padding_value(other.walk_padding_value),
      use_gpu(other.use_gpu),
      nodes(std::exchange(other.nodes, nullptr)),
      timestamps(std::exchange(other.timestamps, nullptr)),
      walk_lens(std::exchange(other.walk_lens, nullptr)),
      nodes_size(std::exchange(other.nodes_size, 0)),
      timestamps_size(std::exchange(other.timestamps_size, 0)),
      walk_lens_size(std::exchange(other.walk_lens_size, 0)),
      total_len(std::exchange(other.total_len, 0)),
      owns_data(other.owns_data) {}

WalkSet& WalkSet::operator=(WalkSet&& other) noexcept {
    if (this == &other) return *this;
    if (owns_data) release();
    num_walks = std::exchange(other.num_walks, 0);
    max_walk_len = std::exchange(other.max_walk_len, 0);
    walk_padding_value = other.walk_padding_value;
    use_gpu = other.use_gpu;
    nodes = std::exchange(other.nodes, nullptr);
    timestamps = std::exchange(other.timestamps, nullptr);
    walk_lens = std::exchange(other.walk_lens, nullptr);
    nodes_size = std::exchange(other.nodes_size, 0);
    timestamps_size = std::exchange(other.timestamps_size, 0);
    walk_lens_size = std::exchange(other.walk_lens_size, 0);
    total_len = std::exchange(other.total_len, 0);
    return *this;
}

WalkSet::~WalkSet() {
    if (owns_data) release();
}

void WalkSet::release() noexcept {
    release_array(nodes, nodes_size, use_gpu);
    release_array(timestamps, timestamps_size, use_gpu);
    release_array(walk_lens, walk_lens_size, use_gpu);
}

void WalkSet::copy_from_device([[maybe_unused]] const WalkSet* d_walk_set) {
    // An image of the device record: it only describes the device arrays, which
    // stay with the walk set that acquired them, so dropping it releases nothing.
    WalkSet temp_walk_set;
    CUDA_CHECK(cudaMemcpy(&temp_walk_set, d_walk_set, sizeof(WalkSet), cudaMemcpyDeviceToHost));
    temp_walk_set.owns_data = false;

    // Arrays too small for the device result are replaced, in one acquisition; a host
    // array that is already large enough is kept, together with its size.
    size_t bytes[3] = {0, 0, 0};
    if (nodes_size < temp_walk_set.nodes_size) {
        release_array(nodes, nodes_size, use_gpu);
        bytes[0] = temp_walk_set.nodes_size * sizeof(int);
    }
    if (timestamps_size < temp_walk_set.timestamps_size) {
        release_array(timestamps, timestamps_size, use_gpu);
        bytes[1] = temp_walk_set.timestamps_size * sizeof(int64_t);
    }
    if (walk_lens_size < temp_walk_set.walk_lens_size) {
        release_array(walk_lens, walk_lens_size, use_gpu);
        bytes[2] = temp_walk_set.walk_lens_size * sizeof(size_t);
    }
    void* blocks[3];
    result_blocks::acquire(bytes, blocks, 3);
    if (bytes[0] != 0) {
        nodes = static_cast<int*>(blocks[0]);
        nodes_size = temp_walk_set.nodes_size;
    }
    if (bytes[1] != 0) {
        timestamps = static_cast<int64_t*>(blocks[1]);
        timestamps_size = temp_walk_set.timestamps_size;
    }
    if (bytes[2] != 0) {
        walk_lens = static_cast<size_t*>(blocks[2]);
        walk_lens_size = temp_walk_set.walk_lens_size;
    }
    if (temp_walk_set.nodes_size > 0) {
        CUDA_CHECK(
            cudaMemcpy(nodes, temp_walk_set.nodes, sizeof(int) * temp_walk_set.nodes_size, cudaMemcpyDeviceToHost));
    }
    if (temp_walk_set.timestamps_size > 0) {
        CUDA_CHECK(cudaMemcpy(timestamps, temp_walk_set.timestamps, sizeof(int64_t) * temp_walk_set.timestamps_size,
                              cudaMemcpyDeviceToHost));
    }
    if (temp_walk_set.walk_lens_size > 0) {
        CUDA_CHECK(cudaMemcpy(walk_lens, temp_walk_set.walk_lens, sizeof(size_t) * temp_walk_set.walk_lens_size,
                              cudaMemcpyDeviceToHost));
    }
    num_walks = temp_walk_set.num_walks;
    max_walk_len = temp_walk_set.max_walk_len;
    walk_padding_value = temp_walk_set.walk_padding_value;
    total_len = temp_walk_set.total_len;
    use_gpu = false;
}

size_t WalkSet::size() const {
    return dispatch(
        use_gpu,
        [&] {
            size_t count = 0;
            for (size_t i = 0; i < walk_lens_size; ++i) count += walk_lens[i] != 0 ? 1 : 0;
            return count;
        },
        CORVANE_GPU_FORM(count_nonzero_walk_lens_device(walk_lens, walk_lens_size)));
}
