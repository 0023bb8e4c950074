// Walk set: construction with its pre-fill (or without it, for the CPU walk
// loops), ownership transfer, release, and the copy of a device walk set into
// host memory.
#include "walk_set.h"

#include <limits>
#include <new>
#include <utility>

#include "../../common/backend.h"
#include "../../common/error_handlers.h"
#include "../../common/large_arrays.h"
#include "../../common/memory.h"

// Device count of non-zero lengths (walk_set.cu; CUDA builds only).
size_t count_nonzero_walk_lens_device(const size_t* walk_lens, size_t n);

WalkSet::WalkSet(size_t num_walks_, size_t max_walk_len_, int walk_padding_value_, bool use_gpu_)
    : num_walks(num_walks_),
      max_walk_len(max_walk_len_),
      walk_padding_value(walk_padding_value_),
      use_gpu(use_gpu_) {
    // The byte count of the timestamp array must not wrap around.
    if (max_walk_len != 0 &&
        num_walks > std::numeric_limits<size_t>::max() / sizeof(int64_t) / max_walk_len) {
        throw std::bad_alloc();
    }
    total_len = num_walks * max_walk_len;
    // A constructor that throws runs no destructor: release by hand what was acquired.
    try {
        if (total_len > 0) {
            allocate_memory(&nodes, total_len, use_gpu);
            fill_memory(nodes, total_len, walk_padding_value, use_gpu);
            nodes_size = total_len;
            allocate_memory(&timestamps, total_len, use_gpu);
            fill_memory(timestamps, total_len, static_cast<int64_t>(-1), use_gpu);
            timestamps_size = total_len;
        }
        if (num_walks > 0) {
            allocate_memory(&walk_lens, num_walks, use_gpu);
            fill_memory(walk_lens, num_walks, static_cast<size_t>(0), use_gpu);
            walk_lens_size = num_walks;
        }
    } catch (...) {
        release();
        throw;
    }
}

WalkSet WalkSet::unfilled_host(size_t num_walks, size_t max_walk_len, int walk_padding_value) {
    WalkSet set;
    set.walk_padding_value = walk_padding_value;
    if (max_walk_len != 0 &&
        num_walks > std::numeric_limits<size_t>::max() / sizeof(int64_t) / max_walk_len) {
        throw std::bad_alloc();
    }
    const size_t total = num_walks * max_walk_len;
    // On failure the partly built set releases what it holds as it goes out of scope.
    set.nodes = allocate_large_host_array<int>(total);
    set.nodes_size = total;
    set.timestamps = allocate_large_host_array<int64_t>(total);
    set.timestamps_size = total;
    set.walk_lens = allocate_large_host_array<size_t>(num_walks);
    set.walk_lens_size = num_walks;
    set.num_walks = num_walks;
    set.max_walk_len = max_walk_len;
    set.total_len = total;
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
    free_memory(&nodes, use_gpu);
    free_memory(&timestamps, use_gpu);
    free_memory(&walk_lens, use_gpu);
}

void WalkSet::copy_from_device([[maybe_unused]] const WalkSet* d_walk_set) {
    // An image of the device record: it only describes the device arrays, which
    // stay with the walk set that acquired them, so dropping it releases nothing.
    WalkSet temp_walk_set;
    CUDA_CHECK(cudaMemcpy(&temp_walk_set, d_walk_set, sizeof(WalkSet), cudaMemcpyDeviceToHost));
    temp_walk_set.owns_data = false;

    if (nodes_size < temp_walk_set.nodes_size) {
        free_memory(&nodes, use_gpu);
        nodes_size = 0;
        allocate_memory(&nodes, temp_walk_set.nodes_size, false);
        nodes_size = temp_walk_set.nodes_size;
    }
    if (timestamps_size < temp_walk_set.timestamps_size) {
        free_memory(&timestamps, use_gpu);
        timestamps_size = 0;
        allocate_memory(&timestamps, temp_walk_set.timestamps_size, false);
        timestamps_size = temp_walk_set.timestamps_size;
    }
    if (walk_lens_size < temp_walk_set.walk_lens_size) {
        free_memory(&walk_lens, use_gpu);
        walk_lens_size = 0;
        allocate_memory(&walk_lens, temp_walk_set.walk_lens_size, false);
        walk_lens_size = temp_walk_set.walk_lens_size;
    }
    if (temp_walk_set.nodes_size > 0) {
        CUDA_CHECK(cudaMemcpy(nodes, temp_walk_set.nodes, sizeof(int) * temp_walk_set.nodes_size,
                              cudaMemcpyDeviceToHost));
    }
    if (temp_walk_set.timestamps_size > 0) {
        CUDA_CHECK(cudaMemcpy(timestamps, temp_walk_set.timestamps,
                              sizeof(int64_t) * temp_walk_set.timestamps_size, cudaMemcpyDeviceToHost));
    }
    if (temp_walk_set.walk_lens_size > 0) {
        CUDA_CHECK(cudaMemcpy(walk_lens, temp_walk_set.walk_lens,
                              sizeof(size_t) * temp_walk_set.walk_lens_size, cudaMemcpyDeviceToHost));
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
