// The joystick library: every joystick the media library reports, asked
// through a selected joystick or one named in the call.
#include "engine/input/input.h"

#include <SDL.h>

#include <cstdio>

#include "runtime/string_table.h"

// Opens the attached joysticks into a fixed array at start-up and answers queries about their
// buttons, axes, hats and balls. The part queries come in two forms, one for the index kept in
// _selected_joystick and one that takes the index as an argument. Both turn it into a handle
// through joystick_of and end in the same helpers, so a bad index or part number gets a neutral
// answer before it reaches SDL. libjoy_module_initialize has to run first, and
// libjoy_module_finalize closes what it opened.
int _max_joys = 0;
SDL_Joystick *_joysticks[MAX_JOYS];
int _selected_joystick = -1;

const char *libjoy_modules_dependency[] = {"libsdlhandler", nullptr};

namespace
{

// The open joystick of an index; none outside 0 to _max_joys - 1.
SDL_Joystick *joystick_of(int index)
{
    return index >= 0 && index < _max_joys ? _joysticks[index] : nullptr;
}

// Valid part numbers run from 0 to count - 1, so a count of 0 lets nothing through.
bool in_count(int i, int count)
{
    return i >= 0 && i < count;
}

int buttons_of(SDL_Joystick *j)
{
    return j ? SDL_JoystickNumButtons(j) : 0;
}
int axes_of(SDL_Joystick *j)
{
    return j ? SDL_JoystickNumAxes(j) : 0;
}
int hats_of(SDL_Joystick *j)
{
    return j ? SDL_JoystickNumHats(j) : 0;
}
int balls_of(SDL_Joystick *j)
{
    return j ? SDL_JoystickNumBalls(j) : 0;
}

// The number is checked against the joystick's own count: with 4 buttons, button 4 reads 0, the
// same as a button that is up.
int button_of(SDL_Joystick *j, int button)
{
    return j && in_count(button, SDL_JoystickNumButtons(j)) ? SDL_JoystickGetButton(j, button) : 0;
}
int position_of(SDL_Joystick *j, int axis)
{
    return j && in_count(axis, SDL_JoystickNumAxes(j)) ? SDL_JoystickGetAxis(j, axis) : 0;
}
int hat_of(SDL_Joystick *j, int hat)
{
    return j && in_count(hat, SDL_JoystickNumHats(j)) ? SDL_JoystickGetHat(j, hat) : 0;
}
int ball_of(SDL_Joystick *j, int ball, int *dx, int *dy)
{
    // Failure is -1 rather than 0, since SDL returns 0 for a successful ball read; dx and dy are
    // left untouched.
    if (!j || !in_count(ball, SDL_JoystickNumBalls(j))) return -1;
    return SDL_JoystickGetBall(j, ball, dx, dy);
}

SDL_Joystick *selected(void)
{
    return joystick_of(_selected_joystick);
}

} // namespace

void libjoy_module_initialize(void)
{
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
        SDL_InitSubSystem(SDL_INIT_JOYSTICK);
        SDL_JoystickEventState(SDL_ENABLE);
    }
    _selected_joystick = -1;
    for (SDL_Joystick *&j : _joysticks)
        j = nullptr;
    _max_joys = SDL_NumJoysticks();
    // A larger count would let the loops and joystick_of run past the end of _joysticks.
    if (_max_joys > MAX_JOYS) {
        printf("[JOY] Warning: maximum number of joysticks exceeded (%i>%i)", _max_joys, MAX_JOYS);
        _max_joys = MAX_JOYS;
    }
    if (_max_joys < 0) _max_joys = 0;
    for (int i = 0; i < _max_joys; i++) {
        // A failed open leaves a null slot and does not move later joysticks down, so indexes keep
        // matching SDL's. If the second of three fails, libjoy_num still gives 3 and index 1
        // answers like a joystick without parts.
        _joysticks[i] = SDL_JoystickOpen(i);
        if (!_joysticks[i]) printf("[JOY] Failed to open joystick '%i'", i);
    }
    SDL_JoystickUpdate();
}

void libjoy_module_finalize(void)
{
    // Handles are closed while the subsystem still runs; the count then drops to 0, so later
    // queries find no joystick.
    for (int i = 0; i < _max_joys; i++) {
        if (_joysticks[i]) SDL_JoystickClose(_joysticks[i]);
        _joysticks[i] = nullptr;
    }
    _max_joys = 0;
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

int libjoy_num(void)
{
    return _max_joys;
}

int libjoy_name(int index)
{
    // The index goes straight to SDL, not through joystick_of, so this does not depend on the
    // joystick having been opened.
    const char *name = SDL_JoystickName(index);
    int id = string_new(name ? name : "");
    string_use(id);
    return id;
}

int libjoy_select(int index)
{
    // Stored unchecked, as joystick_of tests it at each query: with two joysticks, selecting 7
    // returns 7 and libjoy_buttons then gives 0.
    _selected_joystick = index;
    return index;
}

int libjoy_buttons(void)
{
    return buttons_of(selected());
}
int libjoy_axes(void)
{
    return axes_of(selected());
}
int libjoy_hats(void)
{
    return hats_of(selected());
}
int libjoy_balls(void)
{
    return balls_of(selected());
}
int libjoy_get_button(int button)
{
    return button_of(selected(), button);
}
int libjoy_get_position(int axis)
{
    return position_of(selected(), axis);
}
int libjoy_get_hat(int hat)
{
    return hat_of(selected(), hat);
}
int libjoy_get_ball(int ball, int *dx, int *dy)
{
    return ball_of(selected(), ball, dx, dy);
}
int libjoy_get_accel(int *x, int *y, int *z)
{
    // No accelerometer is read, so x, y and z keep the caller's values.
    return -1;
}

int libjoy_buttons_specific(int index)
{
    return buttons_of(joystick_of(index));
}
int libjoy_axes_specific(int index)
{
    return axes_of(joystick_of(index));
}
int libjoy_hats_specific(int index)
{
    return hats_of(joystick_of(index));
}
int libjoy_balls_specific(int index)
{
    return balls_of(joystick_of(index));
}
int libjoy_get_button_specific(int index, int button)
{
    return button_of(joystick_of(index), button);
}
int libjoy_get_position_specific(int index, int axis)
{
    return position_of(joystick_of(index), axis);
}
int libjoy_get_hat_specific(int index, int hat)
{
    return hat_of(joystick_of(index), hat);
}
int libjoy_get_ball_specific(int index, int ball, int *dx, int *dy)
{
    return ball_of(joystick_of(index), ball, dx, dy);
}
int libjoy_get_accel_specific(int index, int *x, int *y, int *z)
{
    return -1;
}

extern const DL_MODULE libjoy_module = {
    .name = "libjoy",
    .module_initialize = libjoy_module_initialize,
    .module_finalize = libjoy_module_finalize,
    .modules_dependency = libjoy_modules_dependency,
};
