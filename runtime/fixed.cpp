/*
 * Converts between floats, integers and fixed values, multiplies and divides them, and looks up
 * sines and cosines in one quarter-turn table. ftofix, fixmul and fixdiv all end in
 * float_to_fixed. init_cos_tables must run before fixcos or fixsin, which fold the angle into 0 ..
 * 90000 by symmetry.
 */
#include "runtime/fixed.h"

#include <cmath>
#include <limits>

// Static storage: the table outlives every content load.
static fixed cos_values[90001];
fixed *cos_table = cos_values;

// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
static fixed float_to_fixed(float v)
{
    if (std::isnan(v)) return 0;
    // The bound is 2^63, exact as a float; casting a value outside the range would be undefined.
    if (v >= 9223372036854775808.0f) return std::numeric_limits<fixed>::max();
    if (v <= -9223372036854775808.0f) return std::numeric_limits<fixed>::min();
    return (fixed)v;
}

void init_cos_tables(void)
{
    for (int i = 0; i <= 90000; i++) {
        float c = (float)cos(i * M_PI / 180000.0);
        cos_values[i] = (fixed)(c * 10000.0f);
    }
}

fixed ftofix(float v)
{
    return float_to_fixed(v * 10000.0f);
}

float fixtof(fixed v)
{
    return (float)v / 10000.0f;
}

// The product wraps in 32 bits, as games may rely on.
fixed itofix(int32_t v)
{
    // Unsigned, since signed overflow is undefined: 214749 gives -2147477296.
    return (int32_t)((uint32_t)v * 10000u);
}

int32_t fixtoi(fixed v)
{
    return (int32_t)(v / FIXED_ONE);
}

fixed fixceil(fixed v)
{
    if (v == 0) return 0;
    uint64_t whole = (uint64_t)((v / FIXED_ONE) * FIXED_ONE);
    return (fixed)(v > 0 ? whole + FIXED_ONE : whole - FIXED_ONE);
}

fixed fixmul(fixed a, fixed b)
{
    float fa = (float)(int32_t)a / 10000.0f;
    float fb = (float)(int32_t)b / 10000.0f;
    return float_to_fixed(fa * fb * 10000.0f);
}

fixed fixdiv(fixed a, fixed b)
{
    float fa = (float)(int32_t)a / 10000.0f;
    float fb = (float)(int32_t)b / 10000.0f;
    // A nonzero value over 0 is infinite and saturates by sign; 0 over 0 is NaN.
    return float_to_fixed(fa / fb * 10000.0f);
}

fixed fixcos(int32_t angle)
{
    // Widened before negating, so INT32_MIN fits.
    int64_t b = angle < 0 ? -(int64_t)angle : angle;
    if (b > 360000) b %= 360000;
    if (b > 270000) return cos_table[360000 - b];
    if (b > 180000) return -cos_table[b - 180000];
    if (b > 90000) return -cos_table[180000 - b];
    return cos_table[b];
}

static fixed sin_of(int64_t a)
{
    if (a < 0) return -sin_of(-a);
    if (a > 360000) a %= 360000;
    if (a > 270000) return -cos_table[a - 270000];
    // 210000 reads entry 60000, giving -5000.
    if (a > 180000) return -cos_table[270000 - a];
    if (a > 90000) return cos_table[a - 90000];
    return cos_table[90000 - a];
}

fixed fixsin(int32_t angle)
{
    return sin_of(angle);
}
