// The driver's event pumps: the frontend's mouse and keyboard, polled once
// per pump, become the media library's button, motion and key events.
#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_video_driver.h"

#include <cstring>

// The pointer position last reported in a motion event.
static int last_mouse_x = 160;
// Together with last_mouse_x this starts at the centre of a 320x240 screen. LIBRETRO_InitMouse
// replaces both with the real centre when a mode is set.
static int last_mouse_y = 120;

// Sends an absolute position (the second argument, relative, is 0) and remembers it, so that
// updateMousePosition can tell whether the pointer has moved since.
static void report_motion(int x, int y)
{
    SDL_PrivateMouseMotion(0, 0, (Sint16)x, (Sint16)y);
    last_mouse_x = x;
    last_mouse_y = y;
}

// Called by LIBRETRO_SetVideoMode once w and h hold the new size, since the pointer is centred
// from them: 640x480 gives 320, 240. Clearing button_mask means a button still held is reported as
// a fresh press on the next pump.
void LIBRETRO_InitMouse(SDL_VideoDevice *self)
{
    SDL_PrivateVideoData *data = self->hidden;
    data->mouse_started = 1;
    data->button_mask = 0;
    data->x = data->w / 2;
    data->y = data->h / 2;
    report_motion(data->x, data->y);
}

void LIBRETRO_QuitMouse(SDL_VideoDevice *self) {}
// Nothing to set up: the driver's record is allocated zeroed, so key_before starts with every key
// up.
void LIBRETRO_InitKeyboard(SDL_VideoDevice *self) {}
void LIBRETRO_QuitKeyboard(SDL_VideoDevice *self) {}
void LIBRETRO_InitOSKeymap(SDL_VideoDevice *self) {}

// Reads port 0 only. For the X and Y ids the frontend returns movement since its last poll, for
// the button and wheel ids a pressed state.
static int16_t mouse_input(unsigned id)
{
    return libretro_input_state_cb(0, RETRO_DEVICE_MOUSE, 0, id);
}

// Builds the whole new mask first, then sends an event for each bit that differs from the old one.
// With button_mask 0x1 and a new mask of 0x2 the XOR is 0x3: left is released and right is
// pressed.
static void updateMouseButtons(SDL_PrivateVideoData *data)
{
    struct mouse_button {
        unsigned id;
        Uint8 bit;
        Uint8 sdl_button;
    };
    static const mouse_button buttons[] = {
        {RETRO_DEVICE_ID_MOUSE_LEFT, 0x1, SDL_BUTTON_LEFT},
        {RETRO_DEVICE_ID_MOUSE_RIGHT, 0x2, SDL_BUTTON_RIGHT},
        {RETRO_DEVICE_ID_MOUSE_MIDDLE, 0x4, SDL_BUTTON_MIDDLE},
    };
    Uint8 mask = 0;
    for (const mouse_button &b : buttons)
        if (mouse_input(b.id)) mask |= b.bit;
    for (const mouse_button &b : buttons) {
        if ((mask ^ data->button_mask) & b.bit)
            SDL_PrivateMouseButton((mask & b.bit) ? SDL_PRESSED : SDL_RELEASED, b.sdl_button, (Sint16)data->x,
                                   (Sint16)data->y);
    }
    data->button_mask = mask;
}

// Adds the frontend's movement to the driver's pointer and clamps it to the screen. On a 320 wide
// screen, x 310 with a movement of 20 gives 330, cut to 319. A pointer already held at an edge
// yields no further motion events.
static void updateMousePosition(SDL_PrivateVideoData *data)
{
    int x = data->x + mouse_input(RETRO_DEVICE_ID_MOUSE_X);
    int y = data->y + mouse_input(RETRO_DEVICE_ID_MOUSE_Y);
    if (x < 0) x = 0;
    if (x > data->w - 1) x = data->w - 1;
    if (y < 0) y = 0;
    if (y > data->h - 1) y = data->h - 1;
    data->x = x;
    data->y = y;
    if (x != last_mouse_x || y != last_mouse_y) report_motion(x, y);
}

// The wheel is a pair of buttons to the media library, so a notch is a press followed at once by a
// release. At most one notch is sent per pump, and down wins if both are set.
static void updateMouseWheel(SDL_PrivateVideoData *data)
{
    bool up = mouse_input(RETRO_DEVICE_ID_MOUSE_WHEELUP) != 0;
    bool down = mouse_input(RETRO_DEVICE_ID_MOUSE_WHEELDOWN) != 0;
    if (!up && !down) return;
    Uint8 button = down ? SDL_BUTTON_WHEELDOWN : SDL_BUTTON_WHEELUP;
    SDL_PrivateMouseButton(SDL_PRESSED, button, (Sint16)data->x, (Sint16)data->y);
    SDL_PrivateMouseButton(SDL_RELEASED, button, (Sint16)data->x, (Sint16)data->y);
}

// Buttons go first, so a click carries the position from before this pump's movement; the wheel
// goes last and carries the new one.
static void LIBRETRO_PumpMouse(SDL_VideoDevice *self)
{
    SDL_PrivateVideoData *data = self->hidden;
    updateMouseButtons(data);
    updateMousePosition(data);
    updateMouseWheel(data);
}

// libretro key codes are the media library's key symbols.
static void Process_key(SDL_PrivateVideoData *data)
{
    for (int k = 0; k < LIBRETRO_KEY_COUNT; k++)
        data->key_now[k] = libretro_input_state_cb(0, RETRO_DEVICE_KEYBOARD, 0, (unsigned)k) ? 128 : 0;
    // Comparing all 512 bytes is sound because the slots from LIBRETRO_KEY_COUNT up are never
    // written and stay zero in both arrays.
    if (memcmp(data->key_now, data->key_before, sizeof data->key_now) == 0) return;
    for (int k = 0; k < LIBRETRO_KEY_COUNT; k++) {
        if (data->key_now[k] == data->key_before[k]) continue;
        SDL_keysym key = {};
        // The scancode keeps only the low byte of the key code, so 273 becomes 17; sym carries the
        // full code.
        key.scancode = (Uint8)(k & 0xFF);
        key.sym = (SDLKey)k;
        key.mod = KMOD_NONE;
        key.unicode = 0;
        SDL_PrivateKeyboard(data->key_now[k] ? SDL_PRESSED : SDL_RELEASED, &key);
    }
    // Must follow the loop, which finds the changed keys by comparing against key_before.
    memcpy(data->key_before, data->key_now, sizeof data->key_before);
}

static void LIBRETRO_PumpKeyboard(SDL_VideoDevice *self)
{
    Process_key(self->hidden);
}

void LIBRETRO_PumpEvents(SDL_VideoDevice *self)
{
    LIBRETRO_PumpMouse(self);
    LIBRETRO_PumpKeyboard(self);
}
