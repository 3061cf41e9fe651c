#include "modules/key/mod_key.h"

#include "engine/input/input.h"
#include "runtime/sysfunc.h"

namespace
{

// KEY(scan code): 1 while a key of that scan code is held.
FUNCTION_EXPORT exports[] = {
    qnl::fn<&key_scan_held>("KEY"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libkey", nullptr};

} // namespace

extern const DL_MODULE mod_key_module = {
    .name = "mod_key",
    .functions_exports = exports,
    .modules_dependency = dependency,
};
