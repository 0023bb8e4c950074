// GPU walk kernels for undirected graphs walked forward in time.
#include "walk_kernels-inl.cuh"

CORVANE_INSTANTIATE_WALK_KERNEL_GROUP(false, true)
