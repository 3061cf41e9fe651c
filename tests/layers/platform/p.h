// Points up: the platform layer includes the runtime.
#include "platform/paths.h"
#include "runtime/alloc.h"
