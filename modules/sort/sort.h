// Script module mod_sort: QUICKSORT over raw records, SORT and KSORT over
// typed script variables.
#pragma once

#include "runtime/sysprocs.h"

extern const DL_MODULE mod_sort_module;
