#include "runtime/fixed.h"

fixed *cos_table = nullptr;

void init_cos_tables(void) {}
fixed ftofix(float v) { return 0; }
float fixtof(fixed v) { return 0; }
fixed itofix(int32_t v) { return 0; }
int32_t fixtoi(fixed v) { return 0; }
fixed fixceil(fixed v) { return 0; }
fixed fixmul(fixed a, fixed b) { return 0; }
fixed fixdiv(fixed a, fixed b) { return 0; }
fixed fixcos(int32_t angle) { return 0; }
fixed fixsin(int32_t angle) { return 0; }
