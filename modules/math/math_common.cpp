// The rows mod_math and mod_mathi share: absolute value, powers, the float
// class tests, and angles and distances between integer points.
#include "modules/math/math_internal.h"

namespace
{

// 32-bit sums and differences wrap.
int32_t wrap_sub(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a - (uint32_t)b);
}
int32_t wrap_add(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

} // namespace

int32_t math_trunc_i32(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

// -0 keeps its sign, as does a NaN.
float math_abs(float x)
{
    return x < 0 ? -x : x;
}

float math_pow(float x, float y)
{
    return (float)pow((double)x, (double)y);
}

float math_sqrt(float x)
{
    return sqrtf(x);
}

int32_t math_isinf(float x)
{
    return std::isinf(x) ? 1 : 0;
}

int32_t math_isnan(float x)
{
    return std::isnan(x) ? 1 : 0;
}

int32_t math_finite(float x)
{
    return std::isfinite(x) ? 1 : 0;
}

// Screen y grows downward, so a point to the lower right has a negative
// angle; results lie from -90000 to 270000.
int32_t math_fget_angle(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int32_t dx = wrap_sub(x2, x1), dy = wrap_sub(y2, y1);
    if (dx == 0) return dy > 0 ? 270000 : 90000;
    int32_t c = math_trunc_i32(math_millidegrees(atan((double)dy / (double)dx)));
    return dx > 0 ? -c : 180000 - c;
}

int32_t math_fget_dist(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    double dx = wrap_sub(x2, x1), dy = wrap_sub(y2, y1);
    return math_trunc_i32(sqrt(dx * dx + dy * dy));
}

// Turns angle toward target by at most step, the short way round.
int32_t math_near_angle(int32_t angle, int32_t target, int32_t step)
{
    if (wrap_sub(target, angle) > 180000) angle = wrap_add(angle, 360000);
    if (wrap_sub(angle, target) > 180000) angle = wrap_sub(angle, 360000);
    int32_t r;
    if (angle < target) {
        r = wrap_add(angle, step);
        if (r > target) r = target;
    } else {
        r = wrap_sub(angle, step);
        if (r < target) r = target;
    }
    if (r < 0) r = wrap_add(r, 360000);
    if (r >= 360000) r = wrap_sub(r, 360000);
    return r;
}

int32_t math_get_distx(int32_t angle, int32_t distance)
{
    return math_trunc_i32((double)distance * cos(math_radians((double)angle)));
}

// Positive upward on screen.
int32_t math_get_disty(int32_t angle, int32_t distance)
{
    return math_trunc_i32((double)distance * sin(math_radians(-(double)angle)));
}
