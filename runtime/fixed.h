// Decimal fixed point (value times 10000) and table cosines for angles in
// thousandths of a degree (360000 a full turn).
#pragma once

#include <cstdint>

typedef int64_t fixed;

enum { FIXED_ONE = 10000 };

// 90001 entries: cos(i thousandths of a degree) for i = 0 .. 90000, times
// 10000. All 0 until init_cos_tables has run.
extern fixed *cos_table;

// Fills cos_table.
void init_cos_tables(void);

// Conversions truncate toward zero; a float result beyond the 64-bit range
// saturates and NaN gives 0 (fixdiv by 0 included).
fixed ftofix(float v);
float fixtof(fixed v);
fixed itofix(int32_t v); // v * 10000 wraps in 32 bits
int32_t fixtoi(fixed v);
fixed fixceil(fixed v);
// Both use the low 32 bits of each operand, in single precision.
fixed fixmul(fixed a, fixed b);
fixed fixdiv(fixed a, fixed b);
fixed fixcos(int32_t angle);
fixed fixsin(int32_t angle);
