// Shared parts of mod_math and mod_mathi: the rows both modules offer and
// the conversions they share.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/sysfunc.h"

// Thousandths of a degree to radians and back, in this order of operations.
inline double math_radians(double millidegrees)
{
    return millidegrees * M_PI / 180000.0;
}
inline double math_millidegrees(double radians)
{
    return radians * 180000.0 / M_PI;
}

// Truncated toward zero; saturated at the int32 limits, NaN gives 0.
int32_t math_trunc_i32(double v);

// Rows both tables share.
float math_abs(float x);
float math_pow(float x, float y);
float math_sqrt(float x);
int32_t math_isinf(float x);
int32_t math_isnan(float x);
int32_t math_finite(float x);
int32_t math_fget_angle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t math_fget_dist(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t math_near_angle(int32_t angle, int32_t target, int32_t step);
int32_t math_get_distx(int32_t angle, int32_t distance);
int32_t math_get_disty(int32_t angle, int32_t distance);

// The rows of a table that both modules have, in table order.
#define MATH_SHARED_ROWS                                                                                     \
    qnl::fn<&math_abs>("ABS"), qnl::fn<&math_pow>("POW"), qnl::fn<&math_sqrt>("SQRT"),                       \
        qnl::fn<&math_isinf>("ISINF"), qnl::fn<&math_isnan>("ISNAN"), qnl::fn<&math_finite>("FINITE"),       \
        qnl::fn<&math_fget_angle>("FGET_ANGLE"), qnl::fn<&math_fget_dist>("FGET_DIST"),                      \
        qnl::fn<&math_near_angle>("NEAR_ANGLE"), qnl::fn<&math_get_distx>("GET_DISTX"),                      \
        qnl::fn<&math_get_disty>("GET_DISTY")
