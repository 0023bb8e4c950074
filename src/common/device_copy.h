// Device copies of the plain records.
//
// A GPU operation hands its kernel a copy of the record tree in device memory
// (edge store, node-edge index, graph, walk-engine store). Every copy is made
// the same way: one record of device memory; a host image of the record with
// owns_data cleared, whose pointer fields the caller then points at device
// data (the device copies of its sub-records, or device twins of a host
// store's arrays); the image copied up; the image dropped, releasing nothing.
// A copy is released the same way too: the device record read back into an
// image, the image's owns_data cleared, what the copy points to released by
// the caller, the device record freed.
//
// The CUDA calls are written in macros expanded by the caller, so that an
// error report names the caller's file and line and its call text names the
// caller's variables, for example
// "cudaMalloc(&device_edge_data, sizeof(EdgeDataStore))". In a build without
// CUDA the first call raises the no-CUDA error (see CUDA_CHECK).
//
// Host code that needs one value of a store array (a count, a last offset)
// reads it with value_to_host, whichever side the array lives on.
#ifndef CORVANE_COMMON_DEVICE_COPY_H
#define CORVANE_COMMON_DEVICE_COPY_H

#include "error_handlers.h"
#include "memory.h"

/// The two calls of a record's copy to the device, in the form record_to_device takes
/// them: `allocate()` returns one record of device memory named `device`, `upload(device,
/// temp)` copies the host image `temp` into it.
#define CORVANE_RECORD_TO_DEVICE_CALLS(Type, device, temp)                               \
    []() {                                                                               \
        Type* device = nullptr;                                                          \
        CUDA_CHECK(cudaMalloc(&device, sizeof(Type)));                                   \
        return device;                                                                   \
    },                                                                                   \
        []([[maybe_unused]] Type* device, [[maybe_unused]] const Type& temp) {           \
            CUDA_CHECK(cudaMemcpy(device, &temp, sizeof(Type), cudaMemcpyHostToDevice)); \
        }

/// The call that reads a device record `device` back into the host image `image`.
#define CORVANE_RECORD_FROM_DEVICE_CALL(Type, image, device)                          \
    []([[maybe_unused]] Type& image, [[maybe_unused]] const Type* device) {           \
        CUDA_CHECK(cudaMemcpy(&image, device, sizeof(Type), cudaMemcpyDeviceToHost)); \
    }

/// Gives the array field `field` of the image `temp` a device twin `d_array` of the host
/// array source->field (element type T, source->field##_size elements); a null array stays null.
#define CORVANE_ARRAY_TO_DEVICE(temp, source, field, d_array, T)                                                      \
    do {                                                                                                              \
        if (source->field) {                                                                                          \
            T* d_array = nullptr;                                                                                     \
            CUDA_CHECK(cudaMalloc(&d_array, source->field##_size * sizeof(T)));                                       \
            CUDA_CHECK(cudaMemcpy(d_array, source->field, source->field##_size * sizeof(T), cudaMemcpyHostToDevice)); \
            temp.field = d_array;                                                                                     \
        }                                                                                                             \
    } while (0)

/// Device copy of `record`: allocate and upload are CORVANE_RECORD_TO_DEVICE_CALLS;
/// point_at_device(temp) points the image's fields at device data and may set the
/// owns_data that the device record carries. Returns the device record.
template <typename Record, typename Allocate, typename Upload, typename PointAtDevice>
Record* record_to_device(const Record& record, Allocate&& allocate, Upload&& upload, PointAtDevice&& point_at_device) {
    Record* device = allocate();
    Record temp = record;
    temp.owns_data = false;
    point_at_device(temp);
    upload(device, temp);
    temp.owns_data = false;  // the image only carried the fields: dropping it releases nothing
    return device;
}

/// Releases the device copy d_record (null: nothing): reads it back into `image` with
/// read_back (CORVANE_RECORD_FROM_DEVICE_CALL), clears the image's owns_data, hands the
/// image to release_held for what the copy points to, and frees the device record
/// (free_memory's device path).
template <typename Record, typename ReadBack, typename ReleaseHeld>
void free_record_copy(Record* d_record, Record& image, ReadBack&& read_back, ReleaseHeld&& release_held) {
    if (!d_record) return;
    read_back(image, d_record);
    image.owns_data = false;
    release_held(image);
    free_memory(&d_record, true);
}

/// Element `index` of an array in host memory, or in device memory when use_gpu is set
/// (copied to the host under the call check).
template <typename T>
T value_to_host(const T* array, size_t index, bool use_gpu) {
    if (!use_gpu) return array[index];
    T value{};
    CUDA_CHECK(cudaMemcpy(&value, array + index, sizeof(T), cudaMemcpyDeviceToHost));
    return value;
}

#endif  // CORVANE_COMMON_DEVICE_COPY_H
