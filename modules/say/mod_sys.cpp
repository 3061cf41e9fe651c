#include "modules/say/mod_say.h"
#include "runtime/string_table.h"

// GETENV(name): no environment variable is visible to scripts.
int32_t modsys_getenv(INSTANCE *my, int32_t *params)
{
    string_discard(params[0]);
    int32_t s = string_new("");
    string_use(s);
    return s;
}

// EXEC(mode, file, argc, argv): starts nothing.
int32_t modsys_exec(INSTANCE *my, int32_t *params)
{
    string_discard(params[1]);
    return -1;
}

FUNCTION_EXPORT mod_sys_functions_exports[] = {
    {"GETENV", "S", 16, modsys_getenv},
    {"EXEC", "ISIP", 1, modsys_exec},
    {nullptr, nullptr, 0, nullptr},
};
