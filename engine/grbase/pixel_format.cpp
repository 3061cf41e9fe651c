/*
 * Describes how colours are laid out in a pixel for a given depth, and holds the screen's format
 * and the standard ones. pixel_format_fill derives the layout, and bitmap_create_format puts it on
 * the heap. The gr_format functions pick the best format available, ending with constants that
 * need no start-up.
 */
#include "engine/grbase/grbase_internal.h"

#include <cstdlib>
#include <cstring>

PIXEL_FORMAT *std_pixel_format8 = nullptr;
PIXEL_FORMAT *std_pixel_format16 = nullptr;
PIXEL_FORMAT *std_pixel_format32 = nullptr;
PIXEL_FORMAT *sys_pixel_format = nullptr;

// Leaves *f untouched when it returns false. The palette is always cleared to none, so lookups in
// a fresh 8-bit format use the system colours.
bool pixel_format_fill(PIXEL_FORMAT *f, int depth)
{
    if (depth < 1 || depth > 32) return false;
    memset(f, 0, sizeof *f);
    f->depth = (uint8_t)depth;
    f->bytes_per_pixel = (uint8_t)((depth + 7) / 8);
    if (depth <= 8) {
        f->Rloss = f->Gloss = f->Bloss = f->Aloss = 8;
        return true;
    }
    if (depth == 32) {
        f->Rshift = 16, f->Gshift = 8, f->Bshift = 0, f->Ashift = 24;
        f->Rmask = 0x00FF0000, f->Gmask = 0x0000FF00, f->Bmask = 0x000000FF, f->Amask = 0xFF000000;
        return true;
    }
    int d = depth > 24 ? 24 : depth;
    // Each channel gets a third of the bits and green the remainder. Depth 16 gives b = 5 and
    // extra = 1: red 5 bits at shift 11, green 6 at 5, blue 5 at 0, hence masks F800, 07E0 and
    // 001F.
    int b = d / 3, extra = d % 3;
    f->Rloss = f->Bloss = (uint8_t)(8 - b);
    f->Gloss = (uint8_t)(8 - b - extra);
    f->Rshift = (uint8_t)(2 * b + extra);
    f->Gshift = (uint8_t)b;
    f->Bshift = 0;
    f->Rmask = (255u >> f->Rloss) << f->Rshift;
    f->Gmask = (255u >> f->Gloss) << f->Gshift;
    f->Bmask = (255u >> f->Bloss) << f->Bshift;
    return true;
}

// The result is the caller's, from malloc; none for a depth outside 1 to 32 or when memory runs
// out.
PIXEL_FORMAT *bitmap_create_format(int depth)
{
    PIXEL_FORMAT f;
    if (!pixel_format_fill(&f, depth)) return nullptr;
    PIXEL_FORMAT *format = (PIXEL_FORMAT *)malloc(sizeof(PIXEL_FORMAT));
    if (format) *format = f;
    return format;
}

// Used before the standard formats exist.
static constexpr PIXEL_FORMAT format565 = {nullptr, 16, 2, 3,      2,      3,      0, 11,
                                           5,       0,  0, 0xF800, 0x07E0, 0x001F, 0};
static constexpr PIXEL_FORMAT format8888 = {
    nullptr, 32, 4, 0, 0, 0, 0, 16, 8, 0, 24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

// Never returns none. The result may be a constant or a shared format, so it must not be freed or
// changed.
const PIXEL_FORMAT *gr_format16(void)
{
    if (sys_pixel_format && depth_is_16(sys_pixel_format->depth)) return sys_pixel_format;
    if (std_pixel_format16) return std_pixel_format16;
    return &format565;
}

const PIXEL_FORMAT *gr_format32(void)
{
    if (sys_pixel_format && sys_pixel_format->depth == 32) return sys_pixel_format;
    if (std_pixel_format32) return std_pixel_format32;
    return &format8888;
}
