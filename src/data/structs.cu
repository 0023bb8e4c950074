// Device memory of DataBlock, out of line so that structs.h needs no CUDA header.
#include "structs.h"

#include "../common/error_handlers.h"

void* allocate_device_block(size_t bytes) {
    void* data = nullptr;
    CUDA_CHECK(cudaMalloc(&data, bytes));
    return data;
}

void free_device_block(void* data) { CUDA_CHECK(cudaFree(data)); }
