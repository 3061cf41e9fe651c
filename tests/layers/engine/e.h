#include "runtime/host_services.h"
#include "modules/m/m.h"
# include "host/libretro/host.h"
