#include "modules/joy/mod_joy.h"

#include "engine/input/input.h"
#include "runtime/alloc.h"
#include "runtime/dcb.h"

namespace
{

// An output variable of the script; none for 0 or a pointer outside the
// allocator's range.
int *out(int32_t sp)
{
    return (int *)qnl_sp_to_ptr_checked((uint32_t)sp, sizeof(int));
}

int32_t joy_num(INSTANCE *, int32_t *)
{
    return libjoy_num();
}
int32_t joy_name(INSTANCE *, int32_t *p)
{
    return libjoy_name(p[0]);
}
int32_t joy_select(INSTANCE *, int32_t *p)
{
    return libjoy_select(p[0]);
}
int32_t joy_buttons(INSTANCE *, int32_t *)
{
    return libjoy_buttons();
}
int32_t joy_buttons_specific(INSTANCE *, int32_t *p)
{
    return libjoy_buttons_specific(p[0]);
}
int32_t joy_axes(INSTANCE *, int32_t *)
{
    return libjoy_axes();
}
int32_t joy_axes_specific(INSTANCE *, int32_t *p)
{
    return libjoy_axes_specific(p[0]);
}
int32_t joy_hats(INSTANCE *, int32_t *)
{
    return libjoy_hats();
}
int32_t joy_hats_specific(INSTANCE *, int32_t *p)
{
    return libjoy_hats_specific(p[0]);
}
int32_t joy_balls(INSTANCE *, int32_t *)
{
    return libjoy_balls();
}
int32_t joy_balls_specific(INSTANCE *, int32_t *p)
{
    return libjoy_balls_specific(p[0]);
}
int32_t joy_get_button(INSTANCE *, int32_t *p)
{
    return libjoy_get_button(p[0]);
}
int32_t joy_get_button_specific(INSTANCE *, int32_t *p)
{
    return libjoy_get_button_specific(p[0], p[1]);
}
int32_t joy_get_position(INSTANCE *, int32_t *p)
{
    return libjoy_get_position(p[0]);
}
int32_t joy_get_position_specific(INSTANCE *, int32_t *p)
{
    return libjoy_get_position_specific(p[0], p[1]);
}
int32_t joy_get_hat(INSTANCE *, int32_t *p)
{
    return libjoy_get_hat(p[0]);
}
int32_t joy_get_hat_specific(INSTANCE *, int32_t *p)
{
    return libjoy_get_hat_specific(p[0], p[1]);
}
int32_t joy_get_ball(INSTANCE *, int32_t *p)
{
    return libjoy_get_ball(p[0], out(p[1]), out(p[2]));
}
int32_t joy_get_ball_specific(INSTANCE *, int32_t *p)
{
    return libjoy_get_ball_specific(p[0], p[1], out(p[2]), out(p[3]));
}
int32_t joy_get_accel(INSTANCE *, int32_t *p)
{
    return libjoy_get_accel(out(p[0]), out(p[1]), out(p[2]));
}
int32_t joy_get_accel_specific(INSTANCE *, int32_t *p)
{
    return libjoy_get_accel_specific(p[0], out(p[1]), out(p[2]), out(p[3]));
}

} // namespace

FUNCTION_EXPORT mod_joy_functions_exports[] = {
    {"JOY_AXES", "", TYPE_INT, joy_axes},
    {"JOY_AXES", "I", TYPE_INT, joy_axes_specific},
    {"JOY_NUMAXES", "", TYPE_INT, joy_axes},
    {"JOY_NUMAXES", "I", TYPE_INT, joy_axes_specific},
    {"JOY_GETAXIS", "I", TYPE_INT, joy_get_position},
    {"JOY_GETAXIS", "II", TYPE_INT, joy_get_position_specific},
    {"JOY_BUTTONS", "", TYPE_INT, joy_buttons},
    {"JOY_BUTTONS", "I", TYPE_INT, joy_buttons_specific},
    {"JOY_NAME", "I", TYPE_STRING, joy_name},
    {"JOY_NUMBUTTONS", "", TYPE_INT, joy_buttons},
    {"JOY_NUMBUTTONS", "I", TYPE_INT, joy_buttons_specific},
    {"JOY_NUMBER", "", TYPE_INT, joy_num},
    {"JOY_NUMJOYSTICKS", "", TYPE_INT, joy_num},
    {"JOY_SELECT", "I", TYPE_INT, joy_select},
    {"JOY_GETBUTTON", "I", TYPE_INT, joy_get_button},
    {"JOY_GETBUTTON", "II", TYPE_INT, joy_get_button_specific},
    {"JOY_GETPOSITION", "I", TYPE_INT, joy_get_position},
    {"JOY_GETPOSITION", "II", TYPE_INT, joy_get_position_specific},
    {"JOY_NUMHATS", "", TYPE_INT, joy_hats},
    {"JOY_NUMHATS", "I", TYPE_INT, joy_hats_specific},
    {"JOY_NUMBALLS", "", TYPE_INT, joy_balls},
    {"JOY_NUMBALLS", "I", TYPE_INT, joy_balls_specific},
    {"JOY_GETHAT", "I", TYPE_INT, joy_get_hat},
    {"JOY_GETHAT", "II", TYPE_INT, joy_get_hat_specific},
    {"JOY_GETBALL", "IPP", TYPE_INT, joy_get_ball},
    {"JOY_GETBALL", "IIPP", TYPE_INT, joy_get_ball_specific},
    {"JOY_GETACCEL", "PPP", TYPE_INT, joy_get_accel},
    {"JOY_GETACCEL", "IPPP", TYPE_INT, joy_get_accel_specific},
    {"NUMBER_JOY", "", TYPE_INT, joy_num},
    {"SELECT_JOY", "I", TYPE_INT, joy_select},
    {"GET_JOY_BUTTON", "I", TYPE_INT, joy_get_button},
    {"GET_JOY_BUTTON", "II", TYPE_INT, joy_get_button_specific},
    {"GET_JOY_POSITION", "I", TYPE_INT, joy_get_position},
    {"GET_JOY_POSITION", "II", TYPE_INT, joy_get_position_specific},
    {nullptr, nullptr, 0, nullptr},
};

const char *mod_joy_modules_dependency[] = {"libjoy", nullptr};
