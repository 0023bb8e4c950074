// Device form of repeat_elements: a device-wide transform over the result
// positions, element i taken from arr[i / times]. Not available yet: the
// request is refused until the GPU walk requests that need it are in place.
#include "../common/backend.h"
#include "utils.h"

DataBlock<int> repeat_elements_device(const DataBlock<int>&, int) { throw_gpu_form_missing("repeat_elements"); }
