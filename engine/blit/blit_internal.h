// Mode state and span drawers shared by the blitter's own files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/blit/blit.h"

// ---- mode state, set by the blitters before each draw ----

// 16-bit destinations: a mixed pixel is ghost1[source] + ghost2[destination].
extern const uint16_t *ghost1;
extern const uint16_t *ghost2;
// 8-bit destinations: mixed index = ghost8[source * 256 + destination].
extern const uint8_t *ghost8;
// 32-bit destinations: weights of source and destination.
extern int32_t _factor, _factor2;
typedef uint32_t (*BLEND_FUNC)(uint32_t src, uint32_t dst);
extern BLEND_FUNC blend_func;
// Colour of each index of an 8-bit source in the destination's format.
extern const uint32_t *pcolorequiv;
// First source column of a plain blit (starting bit of 1-bit sources).
extern int32_t posx;
// 8-bit additive or subtractive results already looked up, [source][dest];
// entries above 255 are not known yet.
extern uint16_t *blend8_memo;

// Widest vector instructions the row walks use: 2 AVX2 (when the processor
// has it), 1 SSE2 or NEON, 0 none. Set at start; tests lower it to reach the
// narrower walks.
extern int blit_simd_level;

// ---- span drawers ----

enum blit_mode : int {
    SPAN_PLAIN,
    SPAN_NOCOLORKEY,
    SPAN_TRANSLUCENT,
    SPAN_ABLEND,
    SPAN_TABLEND,
    SPAN_MONO, // 1-bit source in the drawing colour
};
enum blit_op : int { SPAN_OP_NONE, SPAN_OP_ADD, SPAN_OP_SUB };

// Rectangle family: rows x width pixels; along a row the destination moves
// one pixel and the source step pixels (+1 or -1); after each row both move
// by their pitch in bytes.
typedef void (*HSPAN_FUNC)(uint8_t *dst, const uint8_t *src, int width, int step, int rows,
                           ptrdiff_t dst_pitch, ptrdiff_t src_pitch);
// Rotated family: count pixels of row y of dest from column x rightward;
// pixel i reads source column u_i >> 16 and row v_i >> 16, stepping by du and
// dv (16.16 fixed point, 64-bit so that wide graphs do not overflow).
typedef void (*SPAN_FUNC)(BITMAP *dest, const BITMAP *src, int x, int y, int count, int64_t u, int64_t v,
                          int64_t du, int64_t dv);

struct SPAN_DRAWER {
    const char *name; // "8to16_translucent"
    int mode;         // blit_mode
    HSPAN_FUNC hspan;
    SPAN_FUNC span;
};

// Drawer of a pair of depths (1, 8, 16, 32 source; 8, 16, 32 destination) and
// a mode; half16: 16-bit translucency at a fixed 50 % (computed, no tables);
// fmt555: 16-bit pixels are 5-5-5. None for a pair that is not drawn.
const SPAN_DRAWER *span_drawer_find(int src_depth, int dst_depth, int mode, int op, bool half16, bool fmt555);

// ---- preparation ----

// Depth of a graph as the blitter sees it: 15 counts as 16; 0 for none.
int blit_depth(const BITMAP *map);

struct BLIT_CHOICE {
    int mode; // blit_mode
    int op;   // blit_op
};
// The mode for the final flags of a blit (after the preparation has added
// 4 and 128); a 1-bit source always draws in the drawing colour.
BLIT_CHOICE blit_choose(int src_depth, int flags);

// Runs the preparation steps for drawing gr into dest: analysis, tables,
// mode, colour equivalents. The drawer to use, or none when nothing is to be
// drawn (no pixels, a pair of depths not drawn, a blend table into 32 bits, a
// table that cannot be made).
const SPAN_DRAWER *blit_prepare(BITMAP *dest, BITMAP *gr, int flags);

// Sets blend8_memo for the 8-bit additive or subtractive function, emptied
// when the system palette changed since it was last filled.
void blend8_memo_prepare(int op);

// After a draw: the destination's transparency flags are out of date.
void blit_mark_dest(BITMAP *dest);

// True when the pixel memory of the two graphs overlaps.
bool blit_overlaps(const BITMAP *a, const BITMAP *b);

// The source pixels a blit onto its own pixels reads, copied before it
// draws: from column col (a multiple of 8 at 1 bit) and row row of the
// graph, pitch bytes a row. The block is in the script range, where the
// free of a big one is cheap.
struct BLIT_READ_COPY {
    uint8_t *data = nullptr;
    int64_t col = 0, row = 0, pitch = 0;
    ~BLIT_READ_COPY();
};
// Copies the rectangle from (c0, r0) to (c1, r1) of gr, inside it, the rows
// counted; false when out of memory or stopped.
bool blit_read_copy(const BITMAP *gr, int64_t c0, int64_t r0, int64_t c1, int64_t r1, BLIT_READ_COPY *copy);

// The destination pixels a blit may draw: dest's own cut to clip, corners
// inclusive. 64-bit: clips come from scripts.
struct BLIT_BOUNDS {
    int64_t x1, y1, x2, y2;
};
BLIT_BOUNDS blit_bounds(const BITMAP *dest, const REGION *clip);

// True when a blit with these arguments goes through gr_rotated_blit.
inline bool blit_is_rotated(int angle, int size_x, int size_y)
{
    return angle != 0 || size_x != 100 || size_y != 100;
}
