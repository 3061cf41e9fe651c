/*
 * Keeps SDL's event queue down to one frame's events. The module starts and stops the event-thread
 * subsystem, and its frame hook does the emptying and refilling.
 */
#include "engine/input/event_pump.h"

#include <SDL.h>

HANDLER_HOOK libsdlhandler_handler_hooks[] = {
    {5000, dump_new_events},
    {0, nullptr},
};

void libsdlhandler_module_initialize(void)
{
    if (!SDL_WasInit(SDL_INIT_EVENTTHREAD)) SDL_InitSubSystem(SDL_INIT_EVENTTHREAD);
}

void libsdlhandler_module_finalize(void)
{
    if (SDL_WasInit(SDL_INIT_EVENTTHREAD)) SDL_QuitSubSystem(SDL_INIT_EVENTTHREAD);
}

void dump_new_events(void)
{
    SDL_Event e;
    // Must come before the pumping, or the fresh events would be thrown away too.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {
    }
    SDL_PumpEvents();
}

extern const DL_MODULE libsdlhandler_module = {
    .name = "libsdlhandler",
    .module_initialize = libsdlhandler_module_initialize,
    .module_finalize = libsdlhandler_module_finalize,
    .handler_hooks = libsdlhandler_handler_hooks,
};
