// Not one of a.h's implementations: no cycle through c.h.
#include "engine/a/a.h"
#include "engine/c/c.h"
