// Script module mod_key: KEY, whether a key of a scan code is held.
#pragma once

#include "runtime/sysprocs.h"

extern FUNCTION_EXPORT mod_key_functions_exports[];
extern const char *mod_key_modules_dependency[];
