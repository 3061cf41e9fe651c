// Frame pacing: frame statistics, waiting when the game runs ahead of its
// rate and skipping the drawing when it falls behind.
//
// The media library's clock is 32 bits of milliseconds; it is widened to 64
// bits here so that the pacing window keeps its rate across the wrap and
// over hours of play.
#include "engine/render/render_internal.h"

#include <SDL.h>

#include <cstring>

#include "runtime/host_services.h"

// Measures the time between frames and decides in gr_wait_frame whether to wait, to carry on or to
// have gr_draw_frame skip drawing through jump. The rate is judged over a window that starts at
// FPS_init_sync, while FPS_init and FPS_count serve a separate window of about a second for the
// statistics. Times come from render_clock, and a zero FPS_init_sync means that the next call just
// starts both windows.
int32_t fps_value = 25;
int32_t max_jump = 2;
double frame_ms = 40.0;
int32_t jump = 0;
int64_t FPS_init = 0, FPS_init_sync = 0;
int32_t FPS_count = 0, FPS_count_sync = 0;
int64_t last_frame_ticks = 0;
double ticks_per_frame = 0, fps_partial = 0;
int32_t frame_count = 0;

static uint32_t media_ticks(void)
{
    return SDL_GetTicks();
}
static void media_delay(uint32_t ms)
{
    SDL_Delay(ms);
}

uint32_t (*gr_ticks)(void) = media_ticks;
void (*gr_delay)(uint32_t ms) = media_delay;

// The clock widened to 64 bits: every reading adds the 32-bit difference
// from the one before.
static bool clock_read = false;
static uint32_t clock_last = 0;
static int64_t clock_now = 0;

static int64_t render_clock(void)
{
    uint32_t raw = gr_ticks();
    if (!clock_read) {
        clock_read = true;
        clock_now = raw;
    } else {
        // The unsigned difference stays right across a wrap: from 0xFFFFFFF0 to 0x10 it is 32 ms.
        // The clock must be read at least once per wrap, about 49.7 days.
        clock_now += (uint32_t)(raw - clock_last);
    }
    clock_last = raw;
    return clock_now;
}

static void set_global(int index, int32_t value)
{
    if (int32_t *g = render_global(index)) *g = value;
}

static void restart_window(int64_t now)
{
    FPS_init_sync = now;
    FPS_count_sync = 0;
    jump = 0;
}

void gr_set_fps(int32_t fps, int32_t max)
{
    if (fps == fps_value && max == max_jump) return;
    // A rate of 0 turns pacing off in gr_wait_frame and must not be divided by.
    frame_ms = fps ? 1000.0 / fps : 0.0;
    max_jump = max;
    fps_value = fps;
    FPS_init = FPS_init_sync = 0;
    FPS_count = FPS_count_sync = 0;
    jump = 0;
}

void gr_wait_frame(void)
{
    int64_t now = render_clock();
    frame_count++;

    if (FPS_init_sync == 0) {
        FPS_init = FPS_init_sync = render_clock();
        FPS_count = FPS_count_sync = 0;
        jump = 0;
        last_frame_ticks = now;
        return;
    }

    float frame_time = (float)((double)(now - last_frame_ticks) / 1000.0);
    int32_t bits;
    // The script global is an int32 slot that holds the bits of a float, in seconds.
    memcpy(&bits, &frame_time, sizeof bits);
    set_global(RG_FRAME_TIME, bits);
    FPS_count++;

    if (host_services.frame_limiter && fps_value) {
        int32_t n = FPS_count_sync + 1;
        int64_t elapsed = now - FPS_init_sync;
        ticks_per_frame = (double)elapsed / n;
        fps_partial = 1000.0 / ticks_per_frame;
        FPS_count_sync = n;
        if (fps_partial == fps_value) {
            restart_window(now);
        } else if (fps_partial > fps_value) {
            jump = 0;
            // The wait is measured against the whole window, so rounding does not build up: at 40
            // ms a frame, 10 frames in 385 ms leave 15 ms to wait.
            int64_t delay = (int64_t)(n * frame_ms - (double)elapsed);
            if (delay > 0) {
                gr_delay(delay > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)delay);
                now = render_clock();
                ticks_per_frame = (double)(now - FPS_init_sync) / FPS_count_sync;
                fps_partial = 1000.0 / ticks_per_frame;
            }
        } else if (jump < max_jump) {
            // With max_jump at 2, a game that stays late skips two frames; the next late call
            // restarts the window, which sets jump to 0 and forgives the lost time.
            jump++;
        } else {
            restart_window(now);
        }
    }

    if (now - FPS_init >= 1000) {
        // A percentage of the wanted rate: 20 frames counted at a rate of 25 give 80.
        set_global(RG_SPEED_GAUGE, fps_value ? (int32_t)(FPS_count * 100.0 / fps_value) : 100);
        set_global(RG_FPS, FPS_count);
        FPS_init = now;
        FPS_count = 0;
    }
    last_frame_ticks = now;
}

void render_pacing_reset(void)
{
    fps_value = 25;
    max_jump = 2;
    frame_ms = 40.0;
    jump = 0;
    FPS_init = FPS_init_sync = 0;
    FPS_count = FPS_count_sync = 0;
    last_frame_ticks = 0;
    ticks_per_frame = fps_partial = 0;
    frame_count = 0;
    // The next reading then starts the wide clock afresh from the raw value.
    clock_read = false;
    clock_last = 0;
    clock_now = 0;
}
