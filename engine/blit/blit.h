// Blitter (libblit): draws one graph into another, unrotated or rotated and
// scaled, clipped to a rectangle, with mirroring and the blend modes, for
// every pair of source and destination depth.
#pragma once

#include <cstdint>

#include "engine/draw/draw.h"
#include "engine/grbase/grbase.h"

// Blit flags.
enum : int {
    BLIT_HMIRROR = 1,
    BLIT_VMIRROR = 2,
    BLIT_TRANSLUCENT = 4,
    BLIT_ALPHA = 8, // alpha level 0-255 in bits 8 to 15
    BLIT_ADDITIVE = 16,
    BLIT_SUBTRACTIVE = 32,
    BLIT_NOCOLORKEY = 128,
};

// Draws gr unrotated with its centre on pixel (x, y) of dest. No dest means
// the screen graph, no clip the whole destination.
void gr_blit(BITMAP *dest, REGION *clip, int x, int y, int flags, BITMAP *gr);
// The same, rotated by angle (thousandths of a degree, counter-clockwise on
// screen) and scaled by size_x and size_y percent.
void gr_rotated_blit(BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x, int size_y,
                     BITMAP *gr);
// The inclusive pixel rectangle that gr_rotated_blit with the same arguments
// covers; not clipped (region is not used).
void gr_get_bbox(REGION *bbox, REGION *region, int x, int y, int flags, int angle, int size_x, int size_y,
                 BITMAP *gr);
// The pixel of gr that gr_blit puts on (x, y): control point 0, else the
// middle (halves rounded down), mirrored with the flags.
struct BLIT_POINT {
    int64_t x, y;
};
BLIT_POINT gr_blit_center(const BITMAP *gr, int flags);
// The rectangle of dest (none: the screen) that a blit draws into, cut to
// dest and clip: gr_blit's pixels exactly when angle is 0 and both sizes are
// 100, else the box of gr_rotated_blit. False when it draws nothing there.
bool gr_blit_area(REGION *area, BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x,
                  int size_y, BITMAP *gr);
// Draws the blit (gr_blit when angle is 0 and both sizes are 100, else
// gr_rotated_blit) in bands of whole rows of its area, about band_pixels
// pixels each, every band clipped exactly, so the pixels are those of one
// blit. After each band stop (none: never) is given the band's pixel count
// and tells whether to stop there. A blit of at most band_pixels pixels is
// drawn at once; one onto its own graph's pixels reads a copy made first
// (with a stop, its rows counted; without one, drawn at once). False when
// stopped.
bool gr_blit_bands(BITMAP *dest, REGION *clip, int x, int y, int flags, int angle, int size_x, int size_y,
                   BITMAP *gr, int64_t band_pixels, bool (*stop)(int64_t pixels));
// Eight ints: x and y of the corners (left, top), (right, top), (left,
// bottom), (right, bottom) of the unrotated graph, in hundredths of a pixel.
// Corners are kept within +-2^30 hundredths.
void gr_calculate_corners(BITMAP *gr, int x, int y, int flags, int angle, int size_x, int size_y,
                          int *corners);

// A corner of the rotated blit: position in hundredths of a pixel, source
// position in pixels.
struct VERTEX {
    int32_t x, y;
    float u, v;
};
// qsort order of vertices: by y, then by x.
int compare_vertex_y(const void *a, const void *b);

// Colour functions of the additive and subtractive modes: (source colour,
// destination colour) to a colour of the destination depth. The 8-bit ones
// work on indexes of the system palette (the default palette without one).
uint32_t additive_blend8(uint32_t src, uint32_t dst);
uint32_t substractive_blend8(uint32_t src, uint32_t dst);
uint32_t additive_blend16(uint32_t src, uint32_t dst);
uint32_t substractive_blend16(uint32_t src, uint32_t dst);
uint32_t additive_blend32(uint32_t src, uint32_t dst);
uint32_t substractive_blend32(uint32_t src, uint32_t dst);

// A 1-bit source is drawn in the primitives library's colours (pixel_color8,
// pixel_color16, pixel_color32 in engine/draw/draw.h).
