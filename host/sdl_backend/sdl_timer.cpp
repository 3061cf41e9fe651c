// The media library's clock: milliseconds of the frontend's microsecond
// clock since the timer subsystem started. Timers with callbacks are not
// available.
#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_internal.h"

#include <cerrno>
#include <ctime>

static int64_t start = 0;

extern "C" void SDL_StartTicks(void)
{
    start = retro_get_microseconds();
}

extern "C" Uint32 SDL_GetTicks(void)
{
    return (Uint32)((retro_get_microseconds() - start) / 1000);
}

extern "C" void SDL_Delay(Uint32 ms)
{
    uint64_t us = (uint64_t)ms * 1000;
    struct timespec left = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

extern "C" int SDL_SYS_TimerInit(void)
{
    return 0;
}

extern "C" void SDL_SYS_TimerQuit(void) {}

extern "C" int SDL_SYS_StartTimer(void)
{
    SDL_SetError("Internal logic error: Should not be used");
    return -1;
}

extern "C" void SDL_SYS_StopTimer(void)
{
    SDL_SetError("Internal logic error: Should not be used");
}
