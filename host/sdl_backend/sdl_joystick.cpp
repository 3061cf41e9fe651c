// The joystick driver: the frontend's 32 ports as 32 RetroPads with two
// analog sticks (16 buttons, the d-pad as hat 0, four axes).
#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the frontend's polled pad state into joystick events by comparing it with what was last
// reported. Init publishes the fixed number of pads and their names, Open attaches a zeroed record
// to a joystick, and each Update polls that joystick's port and sends only what differs from the
// record. Close frees the record, so Update needs a joystick that is open.
enum { JOYSTICK_COUNT = 32, JOYSTICK_BUTTONS = 16, JOYSTICK_AXES = 4 };

// The state last reported for one open joystick, against which the next poll is compared.
struct joystick_hwdata {
    uint16_t buttons; // bit k: RetroPad button id k pressed
    int32_t axes[JOYSTICK_AXES];
};

// Filled by SDL_SYS_JoystickInit; SDL_SYS_JoystickName hands out pointers into it, so callers must
// not free them. The longest name, PAD1F for index 31, takes 6 bytes with its terminator.
static char joy_data[JOYSTICK_COUNT][10];

// For each button number the game sees, the RetroPad bit it reports.
static const uint16_t vbt[JOYSTICK_BUTTONS] = {
    1 << RETRO_DEVICE_ID_JOYPAD_B,      1 << RETRO_DEVICE_ID_JOYPAD_A,     1 << RETRO_DEVICE_ID_JOYPAD_Y,
    1 << RETRO_DEVICE_ID_JOYPAD_X,      1 << RETRO_DEVICE_ID_JOYPAD_L,     1 << RETRO_DEVICE_ID_JOYPAD_R,
    1 << RETRO_DEVICE_ID_JOYPAD_SELECT, 1 << RETRO_DEVICE_ID_JOYPAD_START, 1 << RETRO_DEVICE_ID_JOYPAD_L3,
    1 << RETRO_DEVICE_ID_JOYPAD_R3,     1 << RETRO_DEVICE_ID_JOYPAD_L2,    1 << RETRO_DEVICE_ID_JOYPAD_R2,
    1 << RETRO_DEVICE_ID_JOYPAD_UP,     1 << RETRO_DEVICE_ID_JOYPAD_DOWN,  1 << RETRO_DEVICE_ID_JOYPAD_LEFT,
    1 << RETRO_DEVICE_ID_JOYPAD_RIGHT,
};

extern "C" int SDL_SYS_JoystickInit(void)
{
    SDL_numjoysticks = JOYSTICK_COUNT;
    memset(joy_data, 0, sizeof joy_data);
    for (int i = 0; i < JOYSTICK_COUNT; i++)
        snprintf(joy_data[i], sizeof joy_data[i], "PAD%02X", i);
    return JOYSTICK_COUNT;
}

extern "C" const char *SDL_SYS_JoystickName(int index)
{
    // The bound is the published count, which SDL_SYS_JoystickQuit sets to 0, so after a quit
    // every index is refused.
    if (index < 0 || index >= SDL_numjoysticks) {
        SDL_SetError("No joystick available with that index");
        return nullptr;
    }
    return joy_data[index];
}

extern "C" int SDL_SYS_JoystickOpen(SDL_Joystick *joystick)
{
    // Zeroed, so the joystick starts with all buttons up and axes at 0, and a button already held
    // is reported by the first update.
    joystick->hwdata = static_cast<joystick_hwdata *>(calloc(1, sizeof(joystick_hwdata)));
    if (!joystick->hwdata) return -1;
    joystick->naxes = JOYSTICK_AXES;
    joystick->nhats = 1;
    joystick->nballs = 0;
    joystick->nbuttons = JOYSTICK_BUTTONS;
    return 0;
}

// Opposite directions cannot be combined in a hat: up wins over down, and left over right. Up with
// right gives 0x1 | 0x2 = 0x3, and no direction gives SDL_HAT_CENTERED.
static Uint8 dpad_hat(uint16_t buttons)
{
    auto pressed = [buttons](unsigned id) { return (buttons >> id) & 1; };
    Uint8 hat = SDL_HAT_CENTERED;
    if (pressed(RETRO_DEVICE_ID_JOYPAD_UP))
        hat |= SDL_HAT_UP;
    else if (pressed(RETRO_DEVICE_ID_JOYPAD_DOWN))
        hat |= SDL_HAT_DOWN;
    if (pressed(RETRO_DEVICE_ID_JOYPAD_LEFT))
        hat |= SDL_HAT_LEFT;
    else if (pressed(RETRO_DEVICE_ID_JOYPAD_RIGHT))
        hat |= SDL_HAT_RIGHT;
    return hat;
}

extern "C" void SDL_SYS_JoystickUpdate(SDL_Joystick *joystick)
{
    joystick_hwdata *hw = joystick->hwdata;
    unsigned port = joystick->index;

    // Bits are numbered by RetroPad id, not by the game's button number; vbt translates below. The
    // game's button 1 tests the bit of A, id 8, which is 0x100.
    uint16_t buttons = 0;
    for (unsigned id = 0; id < JOYSTICK_BUTTONS; id++)
        if (libretro_input_state_cb(port, RETRO_DEVICE_JOYPAD, 0, id)) buttons |= (uint16_t)(1u << id);
    if (buttons != hw->buttons) {
        for (int i = 0; i < JOYSTICK_BUTTONS; i++) {
            uint16_t before = hw->buttons & vbt[i], now = buttons & vbt[i];
            if (before != now)
                SDL_PrivateJoystickButton(joystick, (Uint8)i, now ? SDL_PRESSED : SDL_RELEASED);
        }
        // Stored only after the loop, which still needs the old bits. The hat is sent on any
        // button change, even when the d-pad itself has not moved.
        hw->buttons = buttons;
        SDL_PrivateJoystickHat(joystick, 0, dpad_hat(buttons));
    }

    for (int axis = 0; axis < JOYSTICK_AXES; axis++) {
        // Axes 0 and 1 are the left stick's X and Y, 2 and 3 the right stick's: axis 3 gives stick
        // 1, id 1.
        unsigned stick = axis / 2, id = axis % 2;
        int32_t value = libretro_input_state_cb(port, RETRO_DEVICE_ANALOG, stick, id);
        // The comparison is exact, with no dead zone, so the smallest change in a stick sends an
        // event.
        if (value != hw->axes[axis]) {
            SDL_PrivateJoystickAxis(joystick, (Uint8)axis, (Sint16)value);
            hw->axes[axis] = value;
        }
    }
}

extern "C" void SDL_SYS_JoystickClose(SDL_Joystick *joystick)
{
    free(joystick->hwdata);
    joystick->hwdata = nullptr;
}

extern "C" void SDL_SYS_JoystickQuit(void)
{
    SDL_numjoysticks = 0;
}
