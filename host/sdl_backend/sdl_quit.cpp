// The quit event. The media library's own would turn SIGINT and SIGTERM of
// the frontend's process into quit events; ours installs no handlers.
#include "host/sdl_backend/sdl_internal.h"

extern "C" int SDL_QuitInit(void)
{
    return 0;
}

extern "C" void SDL_QuitQuit(void) {}

extern "C" int SDL_PrivateQuit(void)
{
    if (SDL_ProcessEvents[SDL_QUIT] != SDL_ENABLE) return 0;
    SDL_Event event = {};
    event.type = SDL_QUIT;
    if (SDL_EventOK && !SDL_EventOK(&event)) return 0;
    SDL_PushEvent(&event);
    return 1;
}
