#include "modules/key/mod_key.h"

#include "engine/input/input.h"
#include "runtime/dcb.h"

namespace
{

// KEY(scan code): 1 while a key of that scan code is held.
int32_t key_held(INSTANCE *, int32_t *p)
{
    return key_scan_held(p[0]);
}

} // namespace

FUNCTION_EXPORT mod_key_functions_exports[] = {
    {"KEY", "I", TYPE_INT, key_held},
    {nullptr, nullptr, 0, nullptr},
};

const char *mod_key_modules_dependency[] = {"libkey", nullptr};
