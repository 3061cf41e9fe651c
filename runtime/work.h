// Long system functions give the frontend its turn while they work. A loop
// counts its work with work_done(); past the host's time budget the call is
// suspended (the frontend shows the last picture again) and goes on where it
// was on the frontend's next frame. When the game is being closed meanwhile,
// work_done() returns true: the call stops at once, frees what it holds and
// returns its failure value (nothing half-written is reported as success).
#pragma once
#include <cstdint>

// Units of work between two looks at the clock. A unit is one cheap step:
// a pixel, a comparison, a record, 64 bytes of a fill or copy.
constexpr int32_t WORK_UNITS = 1 << 14;

// Units left before the next look at the clock.
extern int32_t work_left;

// Looks at the clock (and resets work_left); hands control to the frontend
// when the budget is spent. True when the call must stop.
bool work_pause(void);

// Counts n units of work; true when the call must stop.
inline bool work_done(int32_t n = 1)
{
    if (__builtin_expect((work_left -= n) > 0, 1)) return false;
    return work_pause();
}
