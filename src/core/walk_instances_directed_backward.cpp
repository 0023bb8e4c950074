// CPU walk instances for directed graphs walked backward in time.
#include "walk_instances-inl.h"

CORVANE_INSTANTIATE_WALK_GROUP(true, false)
