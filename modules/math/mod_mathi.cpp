// The module record of mod_mathi: the shared rows and trigonometry on
// integer angles in thousandths of a degree.
//
// Its trigonometric rows keep the float result type that programs bind to
// and give whole numbers in it: COS, SIN and TAN 1000 times the function of
// the angle; ACOS, ASIN and ATAN take their argument in the same scale (1000
// for 1) and give an angle; ATAN2 gives the angle of (x, y). Every value is
// truncated toward zero.
#include "modules/math/math_internal.h"

namespace
{

float thousandths(double v)
{
    return (float)trunc(v * 1000.0);
}

float angle_of(double radians)
{
    return (float)trunc(math_millidegrees(radians));
}

float mathi_cos(int32_t angle)
{
    return thousandths(cos(math_radians((double)angle)));
}

float mathi_sin(int32_t angle)
{
    return thousandths(sin(math_radians((double)angle)));
}

float mathi_tan(int32_t angle)
{
    return thousandths(tan(math_radians((double)angle)));
}

float mathi_acos(int32_t x)
{
    return angle_of(acos((double)x / 1000.0));
}

float mathi_asin(int32_t x)
{
    return angle_of(asin((double)x / 1000.0));
}

float mathi_atan(int32_t x)
{
    return angle_of(atan((double)x / 1000.0));
}

float mathi_atan2(int32_t y, int32_t x)
{
    return angle_of(atan2((double)y, (double)x));
}

FUNCTION_EXPORT mathi_exports[] = {
    qnl::fn<&mathi_cos>("COS"),     qnl::fn<&mathi_sin>("SIN"),
    qnl::fn<&mathi_tan>("TAN"),     qnl::fn<&mathi_acos>("ACOS"),
    qnl::fn<&mathi_asin>("ASIN"),   qnl::fn<&mathi_atan>("ATAN"),
    qnl::fn<&mathi_atan2>("ATAN2"), MATH_SHARED_ROWS,
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_mathi_module = {
    .name = "mod_mathi",
    .functions_exports = mathi_exports,
};
