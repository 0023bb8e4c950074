// GPU walk requests. The walk kernel reuses the per-walk body of
// walk_generation.h; until it is in place the GPU requests refuse to run.
#include "../common/backend.h"
#include "corvane.h"

namespace corvane {

WalkSet get_random_walks_and_times_cuda(const CorvaneStore*, int, const RandomPickerType&, int,
                                        const RandomPickerType*, WalkDirection) {
    throw_gpu_form_missing("get_random_walks_and_times_cuda");
}

WalkSet get_random_walks_and_times_for_all_nodes_cuda(const CorvaneStore*, int, const RandomPickerType&, int,
                                                      const RandomPickerType*, WalkDirection) {
    throw_gpu_form_missing("get_random_walks_and_times_for_all_nodes_cuda");
}

}  // namespace corvane
