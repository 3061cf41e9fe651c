// The benchmark algorithms in plain C; each returns the value its script prints.
#pragma once

#include <cstdint>

int64_t native_loop(void);
int64_t native_sieve(void);
int64_t native_fib(void);
int64_t native_strings(void);
int64_t native_calls(void);
