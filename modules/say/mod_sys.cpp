#include "modules/say/mod_say.h"
#include "runtime/sysfunc.h"

// GETENV(name): no environment variable is visible to scripts.
qnl::NewStr modsys_getenv(qnl::Str name)
{
    return qnl::new_str("");
}

// EXEC(mode, file, argc, argv): starts nothing.
int32_t modsys_exec(int32_t mode, qnl::Str file, int32_t argc, qnl::Ptr<> argv)
{
    return -1;
}

namespace
{

FUNCTION_EXPORT exports[] = {
    qnl::fn<&modsys_getenv>("GETENV"),
    qnl::fn<&modsys_exec>("EXEC"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_sys_module = {.name = "mod_sys", .functions_exports = exports};
