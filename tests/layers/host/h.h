#include "engine/e.h"
#include "runtime/r.h"
