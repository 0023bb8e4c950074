// CPU walk instances for directed graphs walked forward in time.
#include "walk_instances-inl.h"

CORVANE_INSTANTIATE_WALK_GROUP(true, true)
