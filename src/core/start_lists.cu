// Device forms of the start lists: repeat_elements as a device-wide transform
// over the result positions, element i taken from arr[i / times], and the
// shuffle (start_list_steps.h).
#include <thrust/execution_policy.h>

#include <chrono>
#include <cstdint>

#include "../common/device_buffer.h"
#include "start_list_steps.h"
#include "start_lists.h"

DataBlock<int> repeat_elements_device(const DataBlock<int>& arr, int times) {
    DataBlock<int> result(arr.size * static_cast<size_t>(times), true);
    repeat_elements_step(thrust::device, arr.data, times, result.data, result.size);
    return result;
}

void shuffle_vector_device(int* data, size_t size) {
    // The engine reduces the seed modulo 2^31 - 1 (0 becomes 1): two shuffles
    // within one second give a list of one length the same order.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    int* d_scratch = nullptr;
    if (size > 1) CUDA_CHECK(cudaMalloc(&d_scratch, size * sizeof(int)));
    DeviceBuffer<int> scratch(d_scratch);
    shuffle_step(thrust::device, data, size, static_cast<uint32_t>(seconds.count()), d_scratch);
}
