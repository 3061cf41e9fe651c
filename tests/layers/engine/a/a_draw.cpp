#include "engine/a/a.h"
#include "engine/b/b.h"
