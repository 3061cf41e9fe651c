// The drawing state, the clip rule and the pixel write of every depth.
#include <algorithm>

#include "engine/draw/draw_internal.h"

// Keeps the colour, alpha and stipple that the primitives share, and turns them into pixels.
// gr_setcolor and gr_setalpha each refresh the pre-mixed 16-bit colour, which depends on both
// settings. A primitive calls draw_target first, because draw_clip, draw_mark and draw_pixel use
// the graph without testing it. It must also clip first, as draw_pixel does no bounds check. Alpha
// 255 bypasses the mixing tables.
int32_t pixel_color8 = 15;
uint16_t pixel_color16 = 0xFFFF;
uint32_t pixel_color32 = 0xFFFFFFFF;
int32_t pixel_alpha = 255;
uint8_t *pixel_alpha8 = nullptr;
uint16_t *pixel_alpha16 = nullptr;
uint16_t pixel_color16_alpha = 0xFFFF;
uint32_t drawing_stipple = 0xFFFFFFFF;
bool draw_counting = false, draw_stopped = false;

// Scopes nest: each begins with a clear stop flag and its destructor puts back both saved values,
// so a stop seen in an inner scope does not carry over to the outer one.
DRAW_WORK_SCOPE::DRAW_WORK_SCOPE() : counting(draw_counting), stopped(draw_stopped)
{
    draw_counting = true;
    draw_stopped = false;
}

DRAW_WORK_SCOPE::~DRAW_WORK_SCOPE()
{
    draw_counting = counting;
    draw_stopped = stopped;
}

void draw_state_reset(void)
{
    pixel_color8 = 15;
    pixel_color16 = 0xFFFF;
    pixel_color32 = 0xFFFFFFFF;
    pixel_alpha = 255;
    // The table pointers are dropped, not freed. At alpha 255 draw_pixel does not read them, and
    // gr_setalpha fetches them again.
    pixel_alpha8 = nullptr;
    pixel_alpha16 = nullptr;
    pixel_color16_alpha = 0xFFFF;
    drawing_stipple = 0xFFFFFFFF;
    draw_counting = draw_stopped = false;
}

// The pre-mixed colour is kept for every screen depth, so a 16-bit graph can
// be drawn into with alpha whatever the screen is.
static void premix16(void)
{
    // The pre-mixed colour is not read at alpha 255, and gr_setalpha recomputes it when the alpha
    // changes, so skipping it here leaves nothing stale in use.
    if (pixel_alpha == 255) return;
    if (uint16_t *t = gr_alpha16(pixel_alpha)) pixel_color16_alpha = t[pixel_color16];
}

void gr_setcolor(int color)
{
    // The full value is kept: an 8-bit write takes its low byte, while a 1-bit write tests the
    // whole number for nonzero.
    pixel_color8 = color;
    pixel_color16 = (uint16_t)color;
    pixel_color32 = (uint32_t)color;
    premix16();
}

void gr_setalpha(int alpha)
{
    pixel_alpha = alpha & 0xFF;
    pixel_alpha8 = gr_alpha8(pixel_alpha);
    // For a value of 0..255 the exclusive or equals 255 - alpha, so 100 gives the table for 155,
    // the destination's share.
    pixel_alpha16 = gr_alpha16(pixel_alpha ^ 0xFF);
    if (uint16_t *t = gr_alpha16(pixel_alpha)) pixel_color16_alpha = t[pixel_color16];
}

BITMAP *draw_target(BITMAP *dest)
{
    if (!dest) dest = scrbitmap;
    if (!dest || !dest->data || !dest->format) return nullptr;
    switch (dest->format->depth) {
    case 1:
    case 8:
    case 16:
    case 32: return dest;
    default: return nullptr;
    }
}

DRAW_CLIP draw_clip(const BITMAP *dest, const REGION *clip)
{
    int64_t w = dest->width, h = dest->height;
    if (!clip) return {0, 0, w - 1, h - 1};
    DRAW_CLIP c;
    c.x1 = std::max<int64_t>(std::min(clip->x, clip->x2), 0);
    c.y1 = std::max<int64_t>(std::min(clip->y, clip->y2), 0);
    // The inner max keeps x2 from falling below x1 before the cut at the graph's edge. A region
    // from 700 to 800 on a graph 640 wide gives 700..639, which callers see as empty.
    c.x2 = std::min<int64_t>(std::max<int64_t>(clip->x2, c.x1), w - 1);
    c.y2 = std::min<int64_t>(std::max<int64_t>(clip->y2, c.y1), h - 1);
    return c;
}

void draw_mark(BITMAP *dest)
{
    dest->modified = 2;
    dest->info_flags &= ~BITMAP_ALL_TRANSPARENT;
}

uint32_t draw_current_color(const BITMAP *dest)
{
    switch (dest->format->depth) {
    case 16: return pixel_color16;
    case 32: return pixel_color32;
    default: return (uint32_t)pixel_color8;
    }
}

static uint32_t blend32(uint32_t c, uint32_t d)
{
    // The colour's own alpha is scaled by the drawing alpha, and the result becomes the output's
    // top byte; the destination's top byte is not read. Opaque white at alpha 128 over black gives
    // weights 128 and 127 and the pixel 0x807F7F7F.
    uint32_t ws = ((c >> 24) * (uint32_t)pixel_alpha) / 255, wd = 255 - ws;
    uint32_t out = ws << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t v = (((c >> shift) & 0xFF) * ws + ((d >> shift) & 0xFF) * wd) >> 8;
        out |= std::min<uint32_t>(v, 255) << shift;
    }
    return out;
}

void draw_pixel(BITMAP *dest, int x, int y, uint32_t c, bool current)
{
    uint8_t *row = dest->data + (size_t)y * dest->pitch;
    switch (dest->format->depth) {
    case 1: {
        // The leftmost pixel is the top bit: x = 10 is mask 0x20 in byte 1. Alpha plays no part at
        // this depth.
        uint8_t bit = (uint8_t)(0x80 >> (x & 7));
        if (c) row[x >> 3] |= bit;
        else row[x >> 3] &= (uint8_t)~bit;
        break;
    }
    case 8:
        if (pixel_alpha == 255 || !pixel_alpha8) row[x] = (uint8_t)c;
        else row[x] = pixel_alpha8[((c & 0xFF) << 8) | row[x]];
        break;
    case 16: {
        uint16_t *p = (uint16_t *)row + x;
        // An arbitrary colour has no pre-mixed form, so its table is looked up for each pixel; if
        // a table is missing, the colour is written opaque.
        uint16_t *mix = current ? nullptr : gr_alpha16(pixel_alpha);
        if (pixel_alpha == 255 || !pixel_alpha16 || (!current && !mix)) *p = (uint16_t)c;
        else *p = (uint16_t)((current ? pixel_color16_alpha : mix[c & 0xFFFF]) + pixel_alpha16[*p]);
        break;
    }
    case 32: {
        uint32_t *p = (uint32_t *)row + x;
        *p = pixel_alpha == 255 && (c >> 24) == 255 ? c : blend32(c, *p);
        break;
    }
    }
}

int gr_get_pixel(BITMAP *dest, int x, int y)
{
    dest = draw_target(dest);
    if (!dest || x < 0 || y < 0 || (uint32_t)x >= dest->width || (uint32_t)y >= dest->height) return -1;
    const uint8_t *row = dest->data + (size_t)y * dest->pitch;
    switch (dest->format->depth) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 8: return row[x];
    case 16: return ((const uint16_t *)row)[x];
    // The bits come back unchanged, so a 32-bit pixel with a top byte of 0x80 or more reads as a
    // negative number.
    default: return (int)((const uint32_t *)row)[x];
    }
}

void gr_put_pixel(BITMAP *dest, int x, int y, uint32_t color)
{
    dest = draw_target(dest);
    if (!dest || x < 0 || y < 0 || (uint32_t)x >= dest->width || (uint32_t)y >= dest->height) return;
    // Writing 0 withdraws BITMAP_NO_TRANSPARENT and leaves BITMAP_ALL_TRANSPARENT alone; any other
    // colour does the reverse through draw_mark.
    if (color) {
        draw_mark(dest);
    } else {
        dest->modified = 1;
        dest->info_flags &= ~BITMAP_NO_TRANSPARENT;
    }
    draw_pixel(dest, x, y, color, false);
}

void gr_put_pixelc(BITMAP *dest, REGION *clip, int x, int y, uint32_t color)
{
    if (!clip || x < clip->x || x > clip->x2 || y < clip->y || y > clip->y2) return;
    gr_put_pixel(dest, x, y, color);
}

void _HLine32_nostipple(uint32_t *first, int n)
{
    if (pixel_alpha == 255 && (pixel_color32 >> 24) == 255) {
        std::fill(first, first + (n < 0 ? 0 : (size_t)n + 1), pixel_color32);
        return;
    }
    for (int i = 0; i <= n; i++)
        first[i] = blend32(pixel_color32, first[i]);
}
