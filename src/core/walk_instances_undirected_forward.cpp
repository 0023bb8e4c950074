// CPU walk instances for undirected graphs walked forward in time.
#include "walk_instances-inl.h"

CORVANE_INSTANTIATE_WALK_GROUP(false, true)
