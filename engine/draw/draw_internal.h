// Shared by the primitives: the clip rectangle, marking and the pixel write.
#pragma once

#include <algorithm>

#include "engine/draw/draw.h"
#include "runtime/work.h"

struct DRAW_CLIP {
    int64_t x1, y1, x2, y2; // inclusive; empty when x1 > x2 or y1 > y2
};

// The destination (scrbitmap for null) when it has a depth that is drawn.
BITMAP *draw_target(BITMAP *dest);
// The clip rectangle of a region over a destination.
DRAW_CLIP draw_clip(const BITMAP *dest, const REGION *clip);
// Marks the destination as drawn into.
void draw_mark(BITMAP *dest);

inline bool draw_inside(const DRAW_CLIP &c, int64_t x, int64_t y)
{
    return x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
}

// Set by DRAW_WORK_SCOPE; stopped once the game is being closed.
extern bool draw_counting, draw_stopped;

// Counts n pixels of a script call's drawing; true when drawing must end.
inline bool draw_work(int64_t n)
{
    if (!draw_counting) return false;
    if (!draw_stopped && work_done((int32_t)std::clamp<int64_t>(n, 1, 1 << 30))) draw_stopped = true;
    return draw_stopped;
}

// Writes colour c at (x, y), which must lie inside the graph. current: c is
// the current colour, whose pre-mixed 16-bit form is kept.
void draw_pixel(BITMAP *dest, int x, int y, uint32_t c, bool current);
// The current colour for the destination's depth.
uint32_t draw_current_color(const BITMAP *dest);

// Runs f with the stipple pattern, restoring it afterwards.
struct STIPPLE_SCOPE {
    uint32_t saved = drawing_stipple;
    ~STIPPLE_SCOPE() { drawing_stipple = saved; }
};
// Tests bit 0 and rotates the pattern left by one.
inline bool stipple_step(void)
{
    bool on = drawing_stipple & 1;
    drawing_stipple = (drawing_stipple << 1) | (drawing_stipple >> 31);
    return on;
}
