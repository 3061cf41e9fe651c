// Measuring strings, drawing them into a graph and into a new system graph.
#include <climits>
#include <cstdint>

#include "engine/blit/blit.h"
#include "engine/draw/draw.h"
#include "engine/render/render.h"
#include "engine/text/text.h"
#include "runtime/chartables.h"
#include "runtime/work_bytes.h"

namespace
{

// The glyph of a text byte, none for a charset other than 0 and 1.
const GLYPH *glyph_of(const FONT *f, unsigned char c)
{
    // A charset 1 font is indexed by the byte itself, a charset 0 font through the dos_to_win
    // table.
    if (f->charset == 1) return &f->glyph[c];
    if (f->charset == 0) return &f->glyph[dos_to_win[c]];
    return nullptr;
}

// Gives none for null or empty text as well as for an unknown font, so each measuring call needs
// one test to return 0.
const FONT *measured(int fontid, const unsigned char *text)
{
    if (!text || !*text) return nullptr;
    return gr_font_get(fontid);
}

} // namespace

// The measuring calls walk the text counting their work: a stopped one
// gives 0.

int gr_text_widthn(int fontid, const unsigned char *text, int n)
{
    const FONT *f = measured(fontid, text);
    // n must be positive before its cast to size_t, where a negative count would turn into a huge
    // one.
    if (!f || n <= 0) return 0;
    // Summed in 64 bits, since the advances of a long text can pass int's range; the result is
    // then clamped, so a sum of 3000000000 gives 2147483647.
    int64_t w = 0;
    bool done = work_walk(text, (size_t)n, [&](unsigned char c) {
        if (const GLYPH *g = glyph_of(f, c)) w += g->xadvance;
        return true;
    });
    if (!done) return 0;
    return w > INT_MAX ? INT_MAX : w < INT_MIN ? INT_MIN : (int)w;
}

int gr_text_width(int fontid, const unsigned char *text)
{
    // INT_MAX stands for no limit: the walk ends at the text's NUL.
    return gr_text_widthn(fontid, text, INT_MAX);
}

// The lowest edge any glyph reaches, measured from the drawing position, so blank rows above the
// glyphs count. Glyphs 10 high at yoffset 3 and 8 high at yoffset 6 reach 13 and 14, giving 14.
// Starting from 0, it is never negative.
int gr_text_height_no_margin(int fontid, const unsigned char *text)
{
    const FONT *f = measured(fontid, text);
    if (!f) return 0;
    int h = 0;
    bool done = work_walk(text, SIZE_MAX, [&](unsigned char c) {
        const GLYPH *g = glyph_of(f, c);
        if (g && g->bitmap && (int)g->bitmap->height + g->yoffset > h) h = (int)g->bitmap->height + g->yoffset;
        return true;
    });
    return done ? h : 0;
}

// The smallest yoffset in the text. Glyphs without a bitmap count too, so a blank with a small
// yoffset can set the margin.
int gr_text_margintop(int fontid, const unsigned char *text)
{
    const FONT *f = measured(fontid, text);
    if (!f) return 0;
    int top = INT_MAX;
    bool done = work_walk(text, SIZE_MAX, [&](unsigned char c) {
        const GLYPH *g = glyph_of(f, c);
        if (g && g->yoffset < top) top = g->yoffset;
        return true;
    });
    return done ? top : 0;
}

// The height without the top margin: lowest edge less smallest yoffset. Edges 13 and 14 with
// yoffsets 3 and 6 give 14 - 3 = 11.
int gr_text_height(int fontid, const unsigned char *text)
{
    const FONT *f = measured(fontid, text);
    if (!f) return 0;
    bool any = false;
    int bottom = INT_MIN, top = INT_MAX;
    bool done = work_walk(text, SIZE_MAX, [&](unsigned char c) {
        const GLYPH *g = glyph_of(f, c);
        if (!g) return true;
        if (g->yoffset < top) top = g->yoffset;
        if (g->bitmap) {
            any = true;
            if ((int)g->bitmap->height + g->yoffset > bottom) bottom = (int)g->bitmap->height + g->yoffset;
        }
        return true;
    });
    // Without a bitmap in the text, bottom is still INT_MIN and the subtraction would overflow,
    // hence the test of any.
    return done && any ? bottom - top : 0;
}

// Returns -1 for null or empty text, 0 without a font or a target or when stopped, and 1 when the
// whole text was walked. No dest means the screen bitmap.
int gr_text_put(BITMAP *dest, REGION *clip, int fontid, int x, int y, const unsigned char *text)
{
    if (!text || !*text) return -1;
    const FONT *f = gr_font_get(fontid);
    if (!f) return 0;
    if (!dest) dest = scrbitmap;
    if (!dest || !dest->format) return 0;
    // The pixel colours are globals shared with other drawing. They are saved after the last early
    // return and put back even when the walk stops.
    int32_t c8 = pixel_color8;
    uint16_t c16 = pixel_color16, c16a = pixel_color16_alpha;
    uint32_t c32 = pixel_color32;
    // A font colour of -1 means white: the nearest palette entry at depth 8, a computed pixel
    // value at other depths.
    if (fntcolor8 == -1) {
        int depth = dest->format->depth;
        gr_setcolor(depth == 8 ? gr_find_nearest_color(255, 255, 255)
                               : (int)gr_rgb_depth(depth, 255, 255, 255));
    } else {
        pixel_color8 = fntcolor8;
        pixel_color16 = (uint16_t)fntcolor16;
        pixel_color32 = (uint32_t)fntcolor32;
    }
    int flags = gr_text_flags();
    // Far past any graph's side once the pen is out of int's range.
    int64_t pen = x;
    // Each glyph drawn counts its rows.
    bool done = work_walk(text, SIZE_MAX, [&](unsigned char c) {
        // Unlike the measuring calls, which skip bytes of other charsets, this uses glyph 0 for
        // them, so g is never null.
        const GLYPH *g = f->charset == 0 || f->charset == 1 ? glyph_of(f, c) : &f->glyph[0];
        int64_t at = pen + g->xoffset;
        pen += g->xadvance;
        // A glyph with no bitmap or too far out is skipped, but the pen has already moved past it.
        // The range test also keeps the cast to int from overflowing.
        if (!g->bitmap || at < INT_MIN / 2 || at > INT_MAX / 2) return true;
        gr_blit(dest, clip, (int)at, y + g->yoffset, flags, g->bitmap);
        // The rows are counted after the blit, so a stopped call leaves the glyphs drawn so far in
        // dest.
        return !work_done((int32_t)g->bitmap->height);
    });
    pixel_color8 = c8;
    pixel_color16 = c16;
    pixel_color16_alpha = c16a;
    pixel_color32 = c32;
    return done ? 1 : 0;
}

BITMAP *gr_text_bitmap(int fontid, const char *text, int alignment)
{
    const unsigned char *s = (const unsigned char *)text;
    if (!s || !*s || !gr_font_get(fontid)) return nullptr;
    if (palette_changed) gr_refresh_palette();
    int w = gr_text_width(fontid, s), h = gr_text_height(fontid, s);
    if (w <= 0 || h <= 0 || !sys_pixel_format) return nullptr;
    int depth = sys_pixel_format->depth == 15 ? 16 : sys_pixel_format->depth;
    BITMAP *map = bitmap_new_syslib(w, h, depth);
    if (!map) return nullptr;
    // The graph may be large: cleared in counted pieces. A stopped clear or
    // drawing gives no graph.
    bool cleared = work_memset(map->data, 0, (size_t)map->height * map->pitch);
    if (cleared) gr_clear_flags(map);
    int top = cleared ? gr_text_margintop(fontid, s) : 0;
    // Drawing at -top puts the highest glyph row on row 0, matching h, which leaves the margin
    // out: with top 3 and h 11, text rows 3 to 13 land on 0 to 10.
    if (!cleared || gr_text_put(map, nullptr, fontid, 0, -top, s) != 1) {
        grlib_unload_map(0, map->code);
        return nullptr;
    }
    // Alignment 0 to 8 is a 3 x 3 grid, remainder for the column and quotient for the row: 5 gives
    // the right edge (w - 1) at half height (h / 2). Other values take the bottom right corner.
    int cx = alignment % 3 == 0 ? 0 : alignment % 3 == 1 ? w / 2 : w - 1;
    int cy = alignment / 3 == 0 ? 0 : alignment / 3 == 1 ? h / 2 : h - 1;
    if (alignment < 0 || alignment > 8) cx = w - 1, cy = h - 1;
    bitmap_set_cpoint(map, 0, cx, cy);
    return map;
}
