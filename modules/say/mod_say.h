// Script modules mod_rand (random numbers), mod_say (a line on standard
// output) and mod_sys (environment and program execution, inert here).
// Each module row fills only its function table.
#pragma once

#include <cstdint>

#include "runtime/sysprocs.h"

extern FUNCTION_EXPORT mod_rand_functions_exports[];
extern FUNCTION_EXPORT mod_say_functions_exports[];
extern FUNCTION_EXPORT mod_sys_functions_exports[];

int32_t rand_seed(INSTANCE *my, int32_t *params);
int32_t rand_std(INSTANCE *my, int32_t *params);
int32_t modsay_say(INSTANCE *my, int32_t *params);
int32_t modsay_say_fast(INSTANCE *my, int32_t *params);
int32_t modsys_getenv(INSTANCE *my, int32_t *params);
int32_t modsys_exec(INSTANCE *my, int32_t *params);
