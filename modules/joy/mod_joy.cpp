/*
 * Binds script function names to the joystick library through one table. Most entries point
 * straight at library functions; the ball and acceleration calls, which return values through
 * output variables, pass through small wrappers that turn script addresses into plain pointers.
 * Nothing is stored here, so all joystick state stays in the library.
 */
#include "modules/joy/mod_joy.h"

#include "engine/input/input.h"
#include "runtime/dcb.h"
#include "runtime/sysfunc.h"

namespace
{

using Out = qnl::Ptr<int>; // an output variable; none outside the script range

// The library takes plain int pointers, so get() converts each output; the library's return value
// passes through unchanged.
int32_t joy_get_ball(int32_t ball, Out dx, Out dy)
{
    return libjoy_get_ball(ball, dx.get(), dy.get());
}
// The variant with an explicit joystick number, exported under the same script name.
int32_t joy_get_ball_specific(int32_t joy, int32_t ball, Out dx, Out dy)
{
    return libjoy_get_ball_specific(joy, ball, dx.get(), dy.get());
}
int32_t joy_get_accel(Out x, Out y, Out z)
{
    return libjoy_get_accel(x.get(), y.get(), z.get());
}
int32_t joy_get_accel_specific(int32_t joy, Out x, Out y, Out z)
{
    return libjoy_get_accel_specific(joy, x.get(), y.get(), z.get());
}

using qnl::fn;

// A name listed twice has two variants that differ in their number of parameters: JOY_GETBALL
// takes three, or four with the joystick first. Several names may share one function. The closing
// entry must stay last.
FUNCTION_EXPORT exports[] = {
    fn<&libjoy_axes>("JOY_AXES"),
    fn<&libjoy_axes_specific>("JOY_AXES"),
    fn<&libjoy_axes>("JOY_NUMAXES"),
    fn<&libjoy_axes_specific>("JOY_NUMAXES"),
    fn<&libjoy_get_position>("JOY_GETAXIS"),
    fn<&libjoy_get_position_specific>("JOY_GETAXIS"),
    fn<&libjoy_buttons>("JOY_BUTTONS"),
    fn<&libjoy_buttons_specific>("JOY_BUTTONS"),
    fn<&libjoy_name>("JOY_NAME", TYPE_STRING), // a new string id with its use
    fn<&libjoy_buttons>("JOY_NUMBUTTONS"),
    fn<&libjoy_buttons_specific>("JOY_NUMBUTTONS"),
    fn<&libjoy_num>("JOY_NUMBER"),
    fn<&libjoy_num>("JOY_NUMJOYSTICKS"),
    fn<&libjoy_select>("JOY_SELECT"),
    fn<&libjoy_get_button>("JOY_GETBUTTON"),
    fn<&libjoy_get_button_specific>("JOY_GETBUTTON"),
    fn<&libjoy_get_position>("JOY_GETPOSITION"),
    fn<&libjoy_get_position_specific>("JOY_GETPOSITION"),
    fn<&libjoy_hats>("JOY_NUMHATS"),
    fn<&libjoy_hats_specific>("JOY_NUMHATS"),
    fn<&libjoy_balls>("JOY_NUMBALLS"),
    fn<&libjoy_balls_specific>("JOY_NUMBALLS"),
    fn<&libjoy_get_hat>("JOY_GETHAT"),
    fn<&libjoy_get_hat_specific>("JOY_GETHAT"),
    fn<&joy_get_ball>("JOY_GETBALL"),
    fn<&joy_get_ball_specific>("JOY_GETBALL"),
    fn<&joy_get_accel>("JOY_GETACCEL"),
    fn<&joy_get_accel_specific>("JOY_GETACCEL"),
    fn<&libjoy_num>("NUMBER_JOY"),
    fn<&libjoy_select>("SELECT_JOY"),
    fn<&libjoy_get_button>("GET_JOY_BUTTON"),
    fn<&libjoy_get_button_specific>("GET_JOY_BUTTON"),
    fn<&libjoy_get_position>("GET_JOY_POSITION"),
    fn<&libjoy_get_position_specific>("GET_JOY_POSITION"),
    qnl::end_of_exports(),
};

// The list ends at the null pointer.
const char *dependency[] = {"libjoy", nullptr};

} // namespace

extern const DL_MODULE mod_joy_module = {
    .name = "mod_joy",
    .functions_exports = exports,
    .modules_dependency = dependency,
};
