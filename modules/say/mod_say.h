// Script modules mod_rand (random numbers), mod_say (a line on standard
// output) and mod_sys (environment and program execution, inert here).
// Each module row fills only its function table.
#pragma once

#include <cstdint>

#include "runtime/sysfunc.h"

extern const DL_MODULE mod_rand_module;
extern const DL_MODULE mod_say_module;
extern const DL_MODULE mod_sys_module;

int32_t rand_seed(int32_t seed);
int32_t rand_std(int32_t a, int32_t b);
int32_t modsay_say(qnl::Str text);
int32_t modsay_say_fast(qnl::Str text);
qnl::NewStr modsys_getenv(qnl::Str name);
int32_t modsys_exec(int32_t mode, qnl::Str file, int32_t argc, qnl::Ptr<> argv);
