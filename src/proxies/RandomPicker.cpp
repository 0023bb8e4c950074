// Host forms of the stand-alone picker classes, and the choice between them
// and the device forms, which are not built yet.
#include "RandomPicker.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "../common/backend.h"
#include "../common/memory.h"
#include "../random/pickers.h"
#include "../utils/random.h"

namespace picker_rules {

struct UniformRule {
    static constexpr const char* kOperation = "UniformRandomPicker::pick_random";
    static int pick(int start, int end, bool /*prioritize_end*/, double u) {
        return pick_uniform_random_number(start, end, u);
    }
};

struct LinearRule {
    static constexpr const char* kOperation = "LinearRandomPicker::pick_random";
    static int pick(int start, int end, bool prioritize_end, double u) {
        return pick_linear_random_number(start, end, prioritize_end, u);
    }
};

struct ExponentialIndexRule {
    static constexpr const char* kOperation = "ExponentialIndexRandomPicker::pick_random";
    static int pick(int start, int end, bool prioritize_end, double u) {
        return pick_exponential_random_number(start, end, prioritize_end, u);
    }
};

}  // namespace picker_rules

namespace {

constexpr const char* kWeightedOperation = "WeightBasedRandomPicker::pick_random";

/// Device form of every pick: the single-thread pick kernels are not built yet.
[[noreturn, maybe_unused]] int missing_gpu_pick(const char* operation) { throw_gpu_form_missing(operation); }

/// host_pick() for a host pick; a GPU pick is refused.
template <typename HostPick>
int run_pick(bool use_gpu, [[maybe_unused]] const char* operation, HostPick&& host_pick) {
    return dispatch(use_gpu, host_pick, CORVANE_GPU_FORM(missing_gpu_pick(operation)));
}

/// Reads the caller's number; a null pointer is an argument error, not a crash.
double read_number(const double* random_number, const char* operation) {
    if (random_number == nullptr) {
        throw std::invalid_argument(std::string(operation) + ": random_number is null");
    }
    return *random_number;
}

/// One number drawn from the host source; its buffer is released before the number is used.
double draw_host_number() {
    const HostArray<double> number = HostArray<double>::adopt(generate_random_numbers(1, false), 1);
    return number[0];
}

/// The weighted rule on the host, after the check of the weights pointer.
int pick_weighted(const double* cumulative_weights, size_t weights_size, size_t group_start, size_t group_end,
                  double u) {
    if (cumulative_weights == nullptr && weights_size > 0) {
        throw std::invalid_argument(std::string(kWeightedOperation) + ": cumulative_weights is null");
    }
    return pick_weighted_random_number(cumulative_weights, weights_size, group_start, group_end, u);
}

size_t widen(int value) { return static_cast<size_t>(static_cast<int64_t>(value)); }

}  // namespace

template <typename Rule>
int IndexRandomPicker<Rule>::pick_random(int start, int end, bool prioritize_end) {
    return run_pick(use_gpu, Rule::kOperation, [&] { return Rule::pick(start, end, prioritize_end, draw_host_number()); });
}

template <typename Rule>
int IndexRandomPicker<Rule>::pick_random(int start, int end, bool prioritize_end, double* random_number) {
    return run_pick(use_gpu, Rule::kOperation, [&] {
        return Rule::pick(start, end, prioritize_end, read_number(random_number, Rule::kOperation));
    });
}

template class IndexRandomPicker<picker_rules::UniformRule>;
template class IndexRandomPicker<picker_rules::LinearRule>;
template class IndexRandomPicker<picker_rules::ExponentialIndexRule>;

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
    return run_pick(use_gpu, kWeightedOperation, [&] {
        return pick_weighted(cumulative_weights, weights_size, group_start, group_end, draw_host_number());
    });
}

int WeightBasedRandomPicker::pick_random(const double* cumulative_weights, size_t weights_size,
                                         size_t group_start, size_t group_end, double* random_number) {
    return run_pick(use_gpu, kWeightedOperation, [&] {
        return pick_weighted(cumulative_weights, weights_size, group_start, group_end,
                             read_number(random_number, kWeightedOperation));
    });
}
