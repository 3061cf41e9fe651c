// The mouse library: the script global mouse from the media library's mouse
// events, and the warp when the game writes a new position.
#include "engine/input/input_internal.h"

#include <SDL.h>

#include "engine/video/video.h"

// Carries the mouse between SDL and the script's globals each time do_mouse_events runs. A
// position written by the game goes out through mouse_to_output as a warp, then queued events come
// in through mouse_to_game. The result is kept in last_mouse_x and last_mouse_y, so the next run
// can tell the game's writes from its own. Globals the program lacks resolve to absent_globals, so
// the code reads and writes them without checks.
QNL_VAR_FIXUP_TABLE(libmouse_globals_fixup, LIBMOUSE_GLOBALS, MG_COUNT);

HANDLER_HOOK libmouse_handler_hooks[] = {
    {4800, do_mouse_events},
    {0, nullptr},
};

const char *libmouse_modules_dependency[] = {"libsdlhandler", "libgrbase", "libvideo",
                                             "libblit",       "librender", nullptr};

// -1 means no position is known yet, which keeps the first run from warping the pointer.
int32_t last_mouse_x = -1, last_mouse_y = -1;

namespace
{

int32_t absent_globals[MG_COUNT];

bool doubled(void)
{
    return scale_mode || enable_scale;
}

} // namespace

int32_t &mouse_global(int field)
{
    return input_global(libmouse_globals_fixup[field], absent_globals[field]);
}

// On false, x and y are left unwritten and must not be used.
bool mouse_to_game(int ex, int ey, int32_t *x, int32_t *y)
{
    if (scale_resolution != -1) {
        int gx, gy;
        if (!scale_resolution_to_game(ex, ey, &gx, &gy)) return false;
        *x = gx;
        *y = gy;
        return true;
    }
    // On a doubled screen both output pixels 100 and 101 become game pixel 50.
    if (doubled()) {
        ex /= 2;
        ey /= 2;
    }
    *x = ex;
    *y = ey;
    return true;
}

void mouse_to_output(int32_t x, int32_t y, int *ex, int *ey)
{
    // If this mapping fails, the position goes out unscaled, because doubling applies just when no
    // scale resolution is set.
    if (scale_resolution != -1 && scale_resolution_to_output(x, y, ex, ey)) return;
    if (scale_resolution == -1 && doubled()) {
        x *= 2;
        y *= 2;
    }
    *ex = x;
    *ey = y;
}

void do_mouse_events(void)
{
    int32_t &mx = mouse_global(MG_X), &my = mouse_global(MG_Y);

    // The game moved the pointer: the media library answers the warp with a
    // motion event, read back below through the inverse mapping.
    if ((last_mouse_x != -1 && last_mouse_x != mx) || (last_mouse_y != -1 && last_mouse_y != my)) {
        int ex, ey;
        mouse_to_output(mx, my, &ex, &ey);
        SDL_WarpMouse((Uint16)ex, (Uint16)ey);
    }

    // Wheel counts cover one run, so they are cleared before the queue is read; the button globals
    // keep their state until the next button event.
    mouse_global(MG_WHEELUP) = 0;
    mouse_global(MG_WHEELDOWN) = 0;

    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_MOUSEEVENTMASK) > 0) {
        switch (e.type) {
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEBUTTONDOWN: {
            int32_t pressed = e.type == SDL_MOUSEBUTTONDOWN;
            switch (e.button.button) {
            case SDL_BUTTON_LEFT: mouse_global(MG_LEFT) = pressed; break;
            case SDL_BUTTON_MIDDLE: mouse_global(MG_MIDDLE) = pressed; break;
            case SDL_BUTTON_RIGHT: mouse_global(MG_RIGHT) = pressed; break;
            case SDL_BUTTON_WHEELUP:
                // SDL sends a press and a release for one wheel notch, so counting both would
                // double it.
                if (pressed) mouse_global(MG_WHEELUP)++;
                break;
            case SDL_BUTTON_WHEELDOWN:
                if (pressed) mouse_global(MG_WHEELDOWN)++;
                break;
            }
            break;
        }
        case SDL_MOUSEMOTION: {
            int32_t x, y;
            if (mouse_to_game(e.motion.x, e.motion.y, &x, &y)) {
                mx = x;
                my = y;
            }
            break;
        }
        }
    }

    // Taken after the events, since otherwise motion read in this run would look like a write by
    // the game in the next one and cause a warp.
    last_mouse_x = mx;
    last_mouse_y = my;
}

extern const DL_MODULE libmouse_module = {
    .name = "libmouse",
    .globals_fixup = libmouse_globals_fixup,
    .module_initialize = libmouse_module_initialize,
    .handler_hooks = libmouse_handler_hooks,
    .modules_dependency = libmouse_modules_dependency,
};
