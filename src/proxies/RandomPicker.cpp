// Host forms of the stand-alone picker classes, and the choice between them
// and the device forms (RandomPicker.cu).
#include "RandomPicker.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "../common/backend.h"
#include "../common/device_buffer.h"
#include "../common/host_array.h"
#include "../random/number_buffers.h"
#include "../random/pickers.h"

namespace picker_rules {

// Each rule gives IndexRandomPicker three static members: the operation name that checked_number
// puts in its error text, a host pick that takes the number by value, and a device pick that takes
// a pointer to one number already in device memory. This rule accepts prioritize_end in both forms
// and never passes it on.
struct UniformRule {
    static constexpr const char* kOperation = "UniformRandomPicker::pick_random";
    static int pick(int start, int end, bool /*prioritize_end*/, double u) {
        return pick_uniform_random_number(start, end, u);
    }
#if CORVANE_CUDA_ENABLED
    static int pick_cuda(int start, int end, bool /*prioritize_end*/, const double* d_u) {
        return pick_uniform_random_number_cuda(start, end, d_u);
    }
#endif
};

// Unlike the uniform rule, this one forwards prioritize_end to both the host and the device pick.
struct LinearRule {
    static constexpr const char* kOperation = "LinearRandomPicker::pick_random";
    static int pick(int start, int end, bool prioritize_end, double u) {
        return pick_linear_random_number(start, end, prioritize_end, u);
    }
#if CORVANE_CUDA_ENABLED
    static int pick_cuda(int start, int end, bool prioritize_end, const double* d_u) {
        return pick_linear_random_number_cuda(start, end, prioritize_end, d_u);
    }
#endif
};

// This rule also forwards prioritize_end to both forms.
struct ExponentialIndexRule {
    static constexpr const char* kOperation = "ExponentialIndexRandomPicker::pick_random";
    static int pick(int start, int end, bool prioritize_end, double u) {
        return pick_exponential_random_number(start, end, prioritize_end, u);
    }
#if CORVANE_CUDA_ENABLED
    static int pick_cuda(int start, int end, bool prioritize_end, const double* d_u) {
        return pick_exponential_random_number_cuda(start, end, prioritize_end, d_u);
    }
#endif
};

}  // namespace picker_rules

namespace {

// This is the prefix of every argument error from the weighted picks, for both the weights check
// and the number check.
constexpr const char* kWeightedOperation = "WeightBasedRandomPicker::pick_random";

/// The caller's number pointer; a null pointer is an argument error, not a crash.
double* checked_number(double* random_number, const char* operation) {
    // Checking here keeps the host path from dereferencing null. The check runs before dispatch,
    // so a null pointer is rejected the same way on a GPU object.
    if (random_number == nullptr) {
        throw std::invalid_argument(std::string(operation) + ": random_number is null");
    }
    return random_number;
}

/// One number drawn from the host source; its buffer is released before the number is used.
double draw_host_number() {
    const HostArray<double> number = HostArray<double>::adopt(generate_random_numbers(1, false), 1);
    // The double is returned by value, so the caller keeps no pointer into the buffer that the
    // HostArray frees.
    return number[0];
}

#if CORVANE_CUDA_ENABLED
/// One number drawn from the GPU source, in device memory until the owner goes.
DeviceBuffer<double> draw_device_number() { return DeviceBuffer<double>(generate_random_numbers(1, true)); }
#endif

/// The weights pointer may be null only for an empty array.
void check_weights(const double* cumulative_weights, size_t weights_size) {
    // An empty array may come with a null pointer. For example, (nullptr, 0) passes, while
    // (nullptr, 3) throws.
    if (cumulative_weights == nullptr && weights_size > 0) {
        throw std::invalid_argument(std::string(kWeightedOperation) + ": cumulative_weights is null");
    }
}

// The cast goes through int64_t, so a negative int sign-extends. For example, -1 becomes
// 18446744073709551615 on a 64-bit size_t.
size_t widen(int value) { return static_cast<size_t>(static_cast<int64_t>(value)); }

}  // namespace

template <typename Rule>
int IndexRandomPicker<Rule>::pick_random(int start, int end, bool prioritize_end) {
    // dispatch runs the host lambda or the GPU form by use_gpu. The DeviceBuffer from
    // draw_device_number is a temporary that lives to the end of the full expression, so its
    // device number is still allocated while pick_cuda reads it.
    return dispatch(
        use_gpu, [&] { return Rule::pick(start, end, prioritize_end, draw_host_number()); },
        CORVANE_GPU_FORM(Rule::pick_cuda(start, end, prioritize_end, draw_device_number().get())));
}

template <typename Rule>
int IndexRandomPicker<Rule>::pick_random(int start, int end, bool prioritize_end, double* random_number) {
    // A null pointer is rejected before either form runs. The host form reads *number, while the
    // GPU form passes the pointer on, which must then be device memory.
    const double* number = checked_number(random_number, Rule::kOperation);
    return dispatch(
        use_gpu, [&] { return Rule::pick(start, end, prioritize_end, *number); },
        CORVANE_GPU_FORM(Rule::pick_cuda(start, end, prioritize_end, number)));
}

// The member functions are defined only in this file, so these explicit instantiations are what
// give the three derived picker classes their pick_random code to link against.
template class IndexRandomPicker<picker_rules::UniformRule>;
template class IndexRandomPicker<picker_rules::LinearRule>;
template class IndexRandomPicker<picker_rules::ExponentialIndexRule>;

WeightBasedRandomPicker::WeightBasedRandomPicker(bool use_gpu_) : use_gpu(use_gpu_) {}

int WeightBasedRandomPicker::pick_random(const std::vector<double>& cumulative_weights, int group_start,
                                         int group_end) {
    // An empty vector's data() may be null with size 0, which check_weights accepts. Negative
    // bounds reach the pointer form as huge values.
    return pick_random(cumulative_weights.data(), cumulative_weights.size(), widen(group_start), widen(group_end));
}

int WeightBasedRandomPicker::pick_random(const std::vector<double>& cumulative_weights, int group_start, int group_end,
                                         double* random_number) {
    return pick_random(cumulative_weights.data(), cumulative_weights.size(), widen(group_start), widen(group_end),
                       random_number);
}

int WeightBasedRandomPicker::pick_random(const double* cumulative_weights, size_t weights_size, size_t group_start,
                                         size_t group_end) {
    // The weights are checked before the lambda draws, so a rejected array draws no number.
    check_weights(cumulative_weights, weights_size);
    return dispatch(
        use_gpu,
        [&] {
            return pick_weighted_random_number(cumulative_weights, weights_size, group_start, group_end,
                                               draw_host_number());
        },
        CORVANE_GPU_FORM(pick_weighted_random_number_cuda(cumulative_weights, weights_size, group_start, group_end,
                                                          draw_device_number().get())));
}

int WeightBasedRandomPicker::pick_random(const double* cumulative_weights, size_t weights_size, size_t group_start,
                                         size_t group_end, double* random_number) {
    check_weights(cumulative_weights, weights_size);
    // The weights are checked first, so with both pointers null the reported error names
    // cumulative_weights.
    double* number = checked_number(random_number, kWeightedOperation);
    return dispatch(
        use_gpu,
        [&] { return pick_weighted_random_number(cumulative_weights, weights_size, group_start, group_end, *number); },
        CORVANE_GPU_FORM(
            pick_weighted_random_number_cuda(cumulative_weights, weights_size, group_start, group_end, number)));
}
