// Drawing primitives (libdraw): pixels, spans, lines, rectangles, boxes,
// circles and cubic curves into a graph, clipped to a region, in the current
// colour and alpha, outlines with the current stipple pattern.
//
// A null destination means scrbitmap (draw_bezier's callers always pass a
// graph). Everything runs on the engine coroutine.
#pragma once

#include <cstdint>

#include "engine/grbase/grbase.h"

// ---- drawing state ----

extern int32_t pixel_color8;          // 8- and 1-bit destinations
extern uint16_t pixel_color16;        // 16-bit destinations
extern uint32_t pixel_color32;        // 32-bit destinations, alpha in the top byte
extern int32_t pixel_alpha;           // 0-255; 255 draws opaque
extern uint8_t *pixel_alpha8;         // gr_alpha8(pixel_alpha), [colour][destination]
extern uint16_t *pixel_alpha16;       // gr_alpha16(255 - pixel_alpha), for the destination
extern uint16_t pixel_color16_alpha;  // gr_alpha16(pixel_alpha)[pixel_color16]
extern uint32_t drawing_stipple;      // outline pattern, bit 0 first; 0xFFFFFFFF solid

// Sets the three colours; refreshes the pre-mixed 16-bit colour.
void gr_setcolor(int color);
// Sets the alpha (its low 8 bits) and its tables.
void gr_setalpha(int alpha);
// The state as at start-up.
void draw_state_reset(void);

// While one is alive, the primitives count their rows and spans as work (a
// script call drawing into a graph) and draw nothing more once the game is
// being closed. Frame composition draws without one.
struct DRAW_WORK_SCOPE {
    bool counting, stopped;
    DRAW_WORK_SCOPE();
    ~DRAW_WORK_SCOPE();
};

// ---- pixels ----

// The pixel (0 or 1 at depth 1), or -1 outside the graph or for another depth.
int gr_get_pixel(BITMAP *dest, int x, int y);
// Writes one pixel when it lies inside the graph.
void gr_put_pixel(BITMAP *dest, int x, int y, uint32_t color);
// The same, only when clip is given and holds (x, y), edges included.
void gr_put_pixelc(BITMAP *dest, REGION *clip, int x, int y, uint32_t color);

// ---- primitives (clip none: the whole destination) ----

void draw_hline(BITMAP *dest, REGION *clip, int x, int y, int w);
void draw_vline(BITMAP *dest, REGION *clip, int x, int y, int h);
void draw_line(BITMAP *dest, REGION *clip, int x, int y, int w, int h);
void draw_rectangle(BITMAP *dest, REGION *clip, int x, int y, int w, int h);
void draw_box(BITMAP *dest, REGION *clip, int x, int y, int w, int h);
void draw_circle(BITMAP *dest, REGION *clip, int x, int y, int r);
void draw_fcircle(BITMAP *dest, REGION *clip, int x, int y, int r);
void draw_bezier(BITMAP *dest, REGION *clip, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                 int level);
// The current 32-bit colour with the current alpha into n + 1 pixels.
void _HLine32_nostipple(uint32_t *first, int n);

// Radii beyond this are drawn at this size, so no call runs for minutes.
constexpr int DRAW_MAX_RADIUS = 1 << 20;
