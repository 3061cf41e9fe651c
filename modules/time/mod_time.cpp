// mod_time: GET_TIMER, TIME and FTIME.
#include "modules/time/mod_time.h"

#include <SDL.h>

#include <ctime>

#include "runtime/sysfunc.h"

namespace
{

uint32_t media_ticks(void)
{
    return SDL_GetTicks();
}

// GET_TIMER(): milliseconds since the timer subsystem started.
int32_t time_get_timer(void)
{
    return (int32_t)time_ticks();
}

// TIME(): seconds since 1970, cut to 32 bits.
int32_t time_time(void)
{
    return (int32_t)(uint32_t)time(nullptr);
}

// FTIME(format, time): the time in the local time zone, formatted by
// strftime into at most 127 characters; "" when it does not fit or the time
// cannot be converted.
qnl::NewStr time_ftime(qnl::Str format, int32_t t)
{
    time_t when = t;
    struct tm local;
    tzset();
    if (!localtime_r(&when, &local)) return qnl::new_str("");
    char text[128];
    if (!strftime(text, sizeof text, format.c_str(), &local)) text[0] = 0;
    return qnl::new_str(text);
}

void time_module_initialize(void)
{
    if (!SDL_WasInit(SDL_INIT_TIMER)) SDL_InitSubSystem(SDL_INIT_TIMER);
}

void time_module_finalize(void)
{
    if (SDL_WasInit(SDL_INIT_TIMER)) SDL_QuitSubSystem(SDL_INIT_TIMER);
}

FUNCTION_EXPORT exports[] = {
    qnl::fn<&time_get_timer>("GET_TIMER"),
    qnl::fn<&time_time>("TIME"),
    qnl::fn<&time_ftime>("FTIME"),
    qnl::end_of_exports(),
};

} // namespace

uint32_t (*time_ticks)(void) = media_ticks;

extern const DL_MODULE mod_time_module = {.name = "mod_time",
                                          .functions_exports = exports,
                                          .module_initialize = time_module_initialize,
                                          .module_finalize = time_module_finalize};
