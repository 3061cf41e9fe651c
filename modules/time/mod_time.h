// Script modules mod_time (the media library's millisecond clock, calendar
// time and its formatting) and mod_timers (the script's ten self-counting
// timers).
#pragma once

#include <cstdint>

#include "runtime/sysprocs.h"

extern const DL_MODULE mod_time_module;
extern const DL_MODULE mod_timers_module;

// The millisecond clock both modules read: the media library's
// SDL_GetTicks unless a test puts its own clock here.
extern uint32_t (*time_ticks)(void);
