#include "engine/e.h"
#include <host/libretro/frontend.h>
