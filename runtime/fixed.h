// Decimal fixed point (value times 10000) and table cosines for angles in
// thousandths of a degree (360000 a full turn).
#pragma once

#include <cstdint>

typedef int64_t fixed;

enum { FIXED_ONE = 10000 };

// 90001 entries: cos(i thousandths of a degree) for i = 0 .. 90000.
extern fixed *cos_table;

// Fills cos_table, allocating it on the first call. Needs the allocator.
void init_cos_tables(void);

fixed ftofix(float v);
float fixtof(fixed v);
fixed itofix(int32_t v);
int32_t fixtoi(fixed v);
fixed fixceil(fixed v);
fixed fixmul(fixed a, fixed b);
fixed fixdiv(fixed a, fixed b);
fixed fixcos(int32_t angle);
fixed fixsin(int32_t angle);
