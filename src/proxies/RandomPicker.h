// Stand-alone picker classes: the index rules of random/pickers.h one pick
// at a time. Each object holds only its use_gpu flag; a pick either draws its
// own uniform number (generate_random_numbers with that flag) or reads the
// caller's. Returned indices are absolute; -1 means there is no candidate.
//
// The host path runs the rule directly. With use_gpu set a pick draws its
// number from the GPU source (or takes the caller's, which must then point to
// device memory) and applies the rule in a single-thread kernel
// (RandomPicker.cu); a build without CUDA refuses it with the no-CUDA error.
//
// The three index pickers differ only in their rule, so they share one class
// template, IndexRandomPicker<Rule>; the rules live in RandomPicker.cpp.
#ifndef CORVANE_PROXIES_RANDOM_PICKER_H
#define CORVANE_PROXIES_RANDOM_PICKER_H

#include <cstddef>
#include <vector>

#include "../common/macros.h"

namespace picker_rules {
struct UniformRule;
struct LinearRule;
struct ExponentialIndexRule;
}  // namespace picker_rules

/// A picker over the index range [start, end) by Rule.
template <typename Rule>
class IndexRandomPicker {
public:
    bool use_gpu;

    explicit IndexRandomPicker(bool use_gpu_) : use_gpu(use_gpu_) {}

    /// Draws one number.
    int pick_random(int start, int end, bool prioritize_end);
    /// Uses *random_number (host memory on the host path).
    int pick_random(int start, int end, bool prioritize_end, double* random_number);
};

/// Every index of [start, end) equally likely; prioritize_end is accepted and has no effect.
class UniformRandomPicker : public IndexRandomPicker<picker_rules::UniformRule> {
public:
    using IndexRandomPicker::IndexRandomPicker;
};

/// Weight growing linearly toward the favoured end of [start, end).
class LinearRandomPicker : public IndexRandomPicker<picker_rules::LinearRule> {
public:
    using IndexRandomPicker::IndexRandomPicker;
};

/// Weight growing by a factor e per step toward the favoured end of [start, end).
class ExponentialIndexRandomPicker : public IndexRandomPicker<picker_rules::ExponentialIndexRule> {
public:
    using IndexRandomPicker::IndexRandomPicker;
};

/// Position in [group_start, group_end) drawn from running sums of weights kept from
/// the start of the array (base cumulative_weights[group_start - 1] when group_start > 0).
class WeightBasedRandomPicker {
public:
    bool use_gpu;

    explicit WeightBasedRandomPicker(bool use_gpu);

    /// Negative bounds widen with sign extension, become huge and give -1.
    int pick_random(const std::vector<double>& cumulative_weights, int group_start, int group_end);
    int pick_random(const std::vector<double>& cumulative_weights, int group_start, int group_end,
                    double* random_number);
    int pick_random(const double* cumulative_weights, size_t weights_size, size_t group_start, size_t group_end);
    int pick_random(const double* cumulative_weights, size_t weights_size, size_t group_start, size_t group_end,
                    double* random_number);
};

#if CORVANE_CUDA_ENABLED
// GPU paths of the picks (RandomPicker.cu): the rule in its single-thread kernel
// with random_number pointing to one number in device memory.
int pick_uniform_random_number_cuda(int start, int end, const double* random_number);
int pick_linear_random_number_cuda(int start, int end, bool prioritize_end, const double* random_number);
int pick_exponential_random_number_cuda(int start, int end, bool prioritize_end, const double* random_number);
/// The weighted pick: weights in host memory (copied to the device for the kernel).
int pick_weighted_random_number_cuda(const double* weights, size_t weights_size, size_t group_start, size_t group_end,
                                     double* random_number);
#endif

#endif  // CORVANE_PROXIES_RANDOM_PICKER_H
