// Script module mod_regex: REGEX, REGEX_REPLACE, SPLIT and JOIN over a
// linear-time matcher with a memory limit; the groups of a match go to the
// script's string array regex_reg.
#pragma once

#include "runtime/sysprocs.h"

extern const DL_MODULE mod_regex_module;
