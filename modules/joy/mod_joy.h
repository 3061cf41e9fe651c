// Script module mod_joy: the joystick library's calls as script functions,
// under their current and older names.
#pragma once

#include "runtime/sysprocs.h"

extern FUNCTION_EXPORT mod_joy_functions_exports[];
extern const char *mod_joy_modules_dependency[];
