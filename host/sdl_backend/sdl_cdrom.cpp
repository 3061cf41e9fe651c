// The CD-ROM driver: there are no drives.
#include "host/sdl_backend/sdl_internal.h"

extern "C" int SDL_SYS_CDInit(void)
{
    SDL_numcds = 0;
    return 0;
}

extern "C" void SDL_SYS_CDQuit(void) {}
