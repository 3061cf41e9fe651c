// Script module mod_joy: the joystick library's calls as script functions,
// under their current and older names.
#pragma once

#include "runtime/sysprocs.h"

extern const DL_MODULE mod_joy_module;
