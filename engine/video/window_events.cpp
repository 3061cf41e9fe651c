/*
 * Turns SDL's window and quit events into the module's global variables. Each wm_events call
 * drains just these two kinds from the queue and leaves the others for their own readers.
 */
#include "engine/video/video.h"

#include <SDL.h>

QNL_VAR_FIXUP_TABLE(libwm_globals_fixup, LIBWM_GLOBALS, WM_COUNT);

HANDLER_HOOK libwm_handler_hooks[] = {
    {4700, wm_events},
    {0, nullptr},
};

const char *libwm_modules_dependency[] = {"libsdlhandler", nullptr};

static void set_global(int index, int32_t value)
{
    if (int32_t *v = (int32_t *)fixup_global(libwm_globals_fixup[index])) *v = value;
}

void wm_events(void)
{
    // Cleared on each call, so a quit request shows only until the next one.
    set_global(WM_EXIT_STATUS, 0);
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ACTIVEEVENTMASK | SDL_QUITMASK) > 0) {
        if (e.type == SDL_QUIT) {
            set_global(WM_EXIT_STATUS, 1);
            continue;
        }
        if (e.type != SDL_ACTIVEEVENT) continue;
        int32_t gain = e.active.gain ? 1 : 0;
        // The state is a bit mask: one event may change several of these, and a variable whose bit
        // is absent keeps its value.
        if (e.active.state & SDL_APPACTIVE) set_global(WM_WINDOW_STATUS, gain);
        if (e.active.state & SDL_APPINPUTFOCUS) set_global(WM_FOCUS_STATUS, gain);
        if (e.active.state & SDL_APPMOUSEFOCUS) set_global(WM_MOUSE_STATUS, gain);
    }
}

extern const DL_MODULE libwm_module = {
    .name = "libwm",
    .globals_fixup = libwm_globals_fixup,
    .handler_hooks = libwm_handler_hooks,
    .modules_dependency = libwm_modules_dependency,
};
