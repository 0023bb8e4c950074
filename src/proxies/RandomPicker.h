// Stand-alone picker classes: the index rules of random/pickers.h one pick
// at a time. Each object holds only its use_gpu flag; a pick either draws its
// own uniform number (generate_random_numbers with that flag) or reads the
// caller's. Returned indices are absolute; -1 means there is no candidate.
//
// The host path runs the rule directly. GPU picks (single-thread kernels)
// are not available yet: with use_gpu set every pick throws
// std::runtime_error, and a build without CUDA refuses it via throw_no_cuda().
#ifndef CORVANE_PROXIES_RANDOM_PICKER_H
#define CORVANE_PROXIES_RANDOM_PICKER_H

#include <cstddef>
#include <vector>

/// Every index of [start, end) equally likely.
class UniformRandomPicker {
public:
    bool use_gpu;

    explicit UniformRandomPicker(bool use_gpu);

    /// Draws one number; prioritize_end is accepted and has no effect.
    int pick_random(int start, int end, bool prioritize_end);
    /// Uses *random_number (host memory on the host path).
    int pick_random(int start, int end, bool prioritize_end, double* random_number);
};

/// Weight growing linearly toward the favoured end of [start, end).
class LinearRandomPicker {
public:
    bool use_gpu;

    explicit LinearRandomPicker(bool use_gpu);

    int pick_random(int start, int end, bool prioritize_end);
    int pick_random(int start, int end, bool prioritize_end, double* random_number);
};

/// Weight growing by a factor e per step toward the favoured end of [start, end).
class ExponentialIndexRandomPicker {
public:
    bool use_gpu;

    explicit ExponentialIndexRandomPicker(bool use_gpu);

    int pick_random(int start, int end, bool prioritize_end);
    int pick_random(int start, int end, bool prioritize_end, double* random_number);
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

#endif  // CORVANE_PROXIES_RANDOM_PICKER_H
