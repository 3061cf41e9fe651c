// Subsystem start and stop. Replaces the media library's own, which would
// pick drivers from the user's environment and install signal handlers in
// the frontend's process.
#include "host/sdl_backend/sdl_internal.h"

static const SDL_version linked_version = {1, 2, 15};
static Uint32 initialized = 0;
static bool ticks_started = false;

extern "C" int SDL_InitSubSystem(Uint32 flags)
{
    if (!ticks_started) {
        SDL_StartTicks();
        ticks_started = true;
    }
    if ((flags & SDL_INIT_TIMER) && !(initialized & SDL_INIT_TIMER)) {
        if (SDL_TimerInit() < 0) return -1;
        initialized |= SDL_INIT_TIMER;
    }
    // Our driver only; its events are pumped on the engine's thread.
    if ((flags & SDL_INIT_VIDEO) && !(initialized & SDL_INIT_VIDEO)) {
        if (SDL_VideoInit("LIBRETROvideo", 0) < 0) return -1;
        initialized |= SDL_INIT_VIDEO;
    }
    if ((flags & SDL_INIT_AUDIO) && !(initialized & SDL_INIT_AUDIO)) {
        if (SDL_AudioInit(nullptr) < 0) return -1;
        initialized |= SDL_INIT_AUDIO;
    }
    if ((flags & SDL_INIT_JOYSTICK) && !(initialized & SDL_INIT_JOYSTICK)) {
        if (SDL_JoystickInit() < 0) return -1;
        initialized |= SDL_INIT_JOYSTICK;
    }
    if ((flags & SDL_INIT_CDROM) && !(initialized & SDL_INIT_CDROM)) {
        if (SDL_CDROMInit() < 0) return -1;
        initialized |= SDL_INIT_CDROM;
    }
    return 0;
}

// SDL_INIT_NOPARACHUTE is implied: no signal handlers are ever installed.
extern "C" int SDL_Init(Uint32 flags)
{
    SDL_ClearError();
    return SDL_InitSubSystem(flags) < 0 ? -1 : 0;
}

extern "C" void SDL_QuitSubSystem(Uint32 flags)
{
    Uint32 stop = flags & initialized;
    if (stop & SDL_INIT_CDROM) SDL_CDROMQuit();
    if (stop & SDL_INIT_JOYSTICK) SDL_JoystickQuit();
    if (stop & SDL_INIT_AUDIO) SDL_AudioQuit();
    if (stop & SDL_INIT_VIDEO) SDL_VideoQuit();
    if (stop & SDL_INIT_TIMER) SDL_TimerQuit();
    initialized &= ~stop;
}

extern "C" Uint32 SDL_WasInit(Uint32 flags)
{
    if (!flags) flags = SDL_INIT_EVERYTHING;
    return initialized & flags;
}

extern "C" void SDL_Quit(void)
{
    SDL_QuitSubSystem(SDL_INIT_EVERYTHING);
}

extern "C" const SDL_version *SDL_Linked_Version(void)
{
    return &linked_version;
}
