// The built-in modules, listed one per line in builtin_modules.def. Each
// record is defined beside its module's code.
#include "host/libretro/host.h"
#include "runtime/sysprocs.h"

#define QNL_MODULE(rec) extern const DL_MODULE rec;
#include "host/libretro/builtin_modules.def"
#undef QNL_MODULE

#define QNL_MODULE(rec) &rec,
const DL_MODULE *const builtin_modules[] = {
#include "host/libretro/builtin_modules.def"
    nullptr,
};
#undef QNL_MODULE
