// Device form of repeat_elements: a device-wide transform over the result
// positions, element i taken from arr[i / times] (start_list_steps.h).
#include <thrust/execution_policy.h>

#include "start_list_steps.h"
#include "start_lists.h"

DataBlock<int> repeat_elements_device(const DataBlock<int>& arr, int times) {
    DataBlock<int> result(arr.size * static_cast<size_t>(times), true);
    repeat_elements_step(thrust::device, arr.data, times, result.data, result.size);
    return result;
}
