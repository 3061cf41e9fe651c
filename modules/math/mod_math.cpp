// The module record of mod_math: the shared rows and trigonometry on float
// angles in thousandths of a degree.
#include "modules/math/math_internal.h"

namespace
{

// Arguments widen to double for the conversion and the library call, and only the result narrows
// to float. COS of 60000 gives about 0.5 and ATAN2 of (1, 1) about 45000. ACOS and ASIN give NaN
// outside -1 to 1.
float math_cos(float angle)
{
    return (float)cos(math_radians((double)angle));
}

float math_sin(float angle)
{
    return (float)sin(math_radians((double)angle));
}

float math_tan(float angle)
{
    return (float)tan(math_radians((double)angle));
}

float math_acos(float x)
{
    return (float)math_millidegrees(acos((double)x));
}

float math_asin(float x)
{
    return (float)math_millidegrees(asin((double)x));
}

float math_atan(float x)
{
    return (float)math_millidegrees(atan((double)x));
}

float math_atan2(float y, float x)
{
    return (float)math_millidegrees(atan2((double)y, (double)x));
}

FUNCTION_EXPORT math_exports[] = {
    qnl::fn<&math_cos>("COS"),     qnl::fn<&math_sin>("SIN"),
    qnl::fn<&math_tan>("TAN"),     qnl::fn<&math_acos>("ACOS"),
    qnl::fn<&math_asin>("ASIN"),   qnl::fn<&math_atan>("ATAN"),
    qnl::fn<&math_atan2>("ATAN2"), MATH_SHARED_ROWS,
    qnl::end_of_exports(),
};

} // namespace

// A const object at namespace scope has internal linkage by default; extern makes the record
// visible to other files.
extern const DL_MODULE mod_math_module = {
    .name = "mod_math",
    .functions_exports = math_exports,
};
