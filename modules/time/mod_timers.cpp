// mod_timers: the script's ten timers in hundredths of a second, advanced
// once per frame. A timer the game has not written since the last frame
// goes on from the tick at which it was 0; one it wrote goes on from the
// value written. The clock is widened to 64 bits (each reading adds the
// unsigned 32-bit difference from the one before), so neither the clock's
// wrap nor a large value written makes the arithmetic overflow.
#include "modules/time/mod_time.h"

#include <cstring>

namespace
{

constexpr int TIMERS = 10;

#define MOD_TIMERS_GLOBALS(X) X(TG_TIMER, "timer")
enum { MOD_TIMERS_GLOBALS(QNL_VAR_ID) TG_COUNT };
QNL_VAR_FIXUP_TABLE(globals, MOD_TIMERS_GLOBALS, TG_COUNT);

int32_t ltimer[TIMERS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}; // the value last written by the hook
int64_t initial_ticktimer[TIMERS] = {};                            // the widened tick at which it was 0
bool clock_read = false;
uint32_t clock_last = 0;
int64_t clock_now = 0;

void reset(void)
{
    for (int i = 0; i < TIMERS; i++) {
        ltimer[i] = -1;
        initial_ticktimer[i] = 0;
    }
    clock_read = false;
    clock_last = 0;
    clock_now = 0;
}

int64_t widened_ticks(void)
{
    uint32_t t = time_ticks();
    if (!clock_read) {
        clock_read = true;
        clock_now = t;
    } else {
        clock_now += (uint32_t)(t - clock_last);
    }
    clock_last = t;
    return clock_now;
}

void advance_timers(void)
{
    const VAR_FIXUP &f = globals[TG_TIMER];
    uint8_t *timer = (uint8_t *)fixup_global(f);
    if (!timer || f.size != 4) return;
    int count = f.elements < TIMERS ? f.elements : TIMERS;
    int64_t now = widened_ticks();
    for (int i = 0; i < count; i++) {
        int32_t v;
        memcpy(&v, timer + 4 * i, 4);
        if (v != ltimer[i]) initial_ticktimer[i] = now - 10 * (int64_t)v;
        int32_t value = (int32_t)((now - initial_ticktimer[i]) / 10);
        memcpy(timer + 4 * i, &value, 4);
        ltimer[i] = value;
    }
}

void timers_module_finalize(void)
{
    reset();
    globals[TG_TIMER] = VAR_FIXUP{"timer", nullptr, -1, -1};
}

HANDLER_HOOK hooks[] = {
    {100, advance_timers},
    {0, nullptr},
};

} // namespace

extern const DL_MODULE mod_timers_module = {.name = "mod_timers",
                                            .globals_fixup = globals,
                                            .module_finalize = timers_module_finalize,
                                            .handler_hooks = hooks};
