// Host forms of the stand-alone picker classes.
#include "RandomPicker.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "../common/error_handlers.h"
#include "../common/macros.h"
#include "../common/memory.h"
#include "../random/pickers.h"
#include "../utils/random.h"

namespace {

/// GPU picks run in single-thread kernels that this build does not provide yet.
[[noreturn]] void refuse_gpu_pick(const char* class_name) {
#if CORVANE_CUDA_ENABLED
    throw std::runtime_error(std::string(class_name) + "::pick_random: the GPU pick is not available yet");
#else
    (void)class_name;
    throw_no_cuda();
#endif
}

/// Reads the caller's number; a null pointer is an argument error, not a crash.
double read_number(const double* random_number, const char* class_name) {
    if (random_number == nullptr) {
        throw std::invalid_argument(std::string(class_name) + "::pick_random: random_number is null");
    }
    return *random_number;
}

/// Applies `rule` to one freshly drawn host number and releases the buffer afterwards.
template <typename Rule>
int pick_with_drawn_number(Rule rule) {
    double* number = generate_random_numbers(1, false);
    const double u = number[0];
    free_memory(&number, false);
    return rule(u);
}

size_t widen(int value) { return static_cast<size_t>(static_cast<int64_t>(value)); }

}  // namespace

UniformRandomPicker::UniformRandomPicker(bool use_gpu_) : use_gpu(use_gpu_) {}

int UniformRandomPicker::pick_random(int start, int end, bool /*prioritize_end*/) {
    if (use_gpu) refuse_gpu_pick("UniformRandomPicker");
    return pick_with_drawn_number([&](double u) { return pick_uniform_random_number(start, end, u); });
}

int UniformRandomPicker::pick_random(int start, int end, bool /*prioritize_end*/, double* random_number) {
    if (use_gpu) refuse_gpu_pick("UniformRandomPicker");
    return pick_uniform_random_number(start, end, read_number(random_number, "UniformRandomPicker"));
}

LinearRandomPicker::LinearRandomPicker(bool use_gpu_) : use_gpu(use_gpu_) {}

int LinearRandomPicker::pick_random(int start, int end, bool prioritize_end) {
    if (use_gpu) refuse_gpu_pick("LinearRandomPicker");
    return pick_with_drawn_number(
        [&](double u) { return pick_linear_random_number(start, end, prioritize_end, u); });
}

int LinearRandomPicker::pick_random(int start, int end, bool prioritize_end, double* random_number) {
    if (use_gpu) refuse_gpu_pick("LinearRandomPicker");
    return pick_linear_random_number(start, end, prioritize_end, read_number(random_number, "LinearRandomPicker"));
}

ExponentialIndexRandomPicker::ExponentialIndexRandomPicker(bool use_gpu_) : use_gpu(use_gpu_) {}

int ExponentialIndexRandomPicker::pick_random(int start, int end, bool prioritize_end) {
    if (use_gpu) refuse_gpu_pick("ExponentialIndexRandomPicker");
    return pick_with_drawn_number(
        [&](double u) { return pick_exponential_random_number(start, end, prioritize_end, u); });
}

int ExponentialIndexRandomPicker::pick_random(int start, int end, bool prioritize_end, double* random_number) {
    if (use_gpu) refuse_gpu_pick("ExponentialIndexRandomPicker");
    return pick_exponential_random_number(start, end, prioritize_end,
                                          read_number(random_number, "ExponentialIndexRandomPicker"));
}

WeightBasedRandomPicker::WeightBasedRandomPicker(bool use_gpu_) : use_gpu(use_gpu_) {}

int WeightBasedRandomPicker::pick_random(const std::vector<double>& cumulative_weights, int group_start,
                                         int group_end) {
    return pick_random(cumulative_weights.data(), cumulative_weights.size(), widen(group_start), widen(group_end));
}

int WeightBasedRandomPicker::pick_random(const std::vector<double>& cumulative_weights, int group_start,
                                         int group_end, double* random_number) {
    return pick_random(cumulative_weights.data(), cumulative_weights.size(), widen(group_start), widen(group_end),
                       random_number);
}

int WeightBasedRandomPicker::pick_random(const double* cumulative_weights, size_t weights_size,
                                         size_t group_start, size_t group_end) {
    if (use_gpu) refuse_gpu_pick("WeightBasedRandomPicker");
    return pick_with_drawn_number([&](double u) {
        return pick_random(cumulative_weights, weights_size, group_start, group_end, &u);
    });
}

int WeightBasedRandomPicker::pick_random(const double* cumulative_weights, size_t weights_size,
                                         size_t group_start, size_t group_end, double* random_number) {
    if (use_gpu) refuse_gpu_pick("WeightBasedRandomPicker");
    const double u = read_number(random_number, "WeightBasedRandomPicker");
    if (cumulative_weights == nullptr && weights_size > 0) {
        throw std::invalid_argument("WeightBasedRandomPicker::pick_random: cumulative_weights is null");
    }
    return pick_weighted_random_number(cumulative_weights, weights_size, group_start, group_end, u);
}
