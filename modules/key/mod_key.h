// Script module mod_key: KEY, whether a key of a scan code is held.
#pragma once

#include "runtime/sysprocs.h"

extern const DL_MODULE mod_key_module;
