// GPU walk kernels for undirected graphs walked backward in time.
#include "walk_kernels-inl.cuh"

CORVANE_INSTANTIATE_WALK_KERNEL_GROUP(false, false)
