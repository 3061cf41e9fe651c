// The console's text layer: colours in the screen's format, colour escapes,
// and 6 x 8 glyphs written straight into a graph of 8, 16 or 32 bits.
#include "modules/debug/console_internal.h"

#include <algorithm>

namespace qnl_dbg
{

const uint32_t text_colors[16] = {
    0x000000, 0x0000C0, 0xC00000, 0xC000C0, 0x00C000, 0x00C0C0, 0xC0C000, 0xC0C0C0,
    0x808080, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF,
};

// Both are kept already converted to the screen's format, so drawing a glyph stores them without a
// conversion for each pixel.
uint32_t fg = 0, bg = 0;
bool bg_transparent = true;
// Null means no clip. The edges x2 and y2 belong to the region, and systext_putchar also cuts it
// to the graph.
const REGION *systext_clip = nullptr;

namespace
{

int screen_depth(void)
{
    if (scrbitmap && scrbitmap->format) return scrbitmap->format->depth;
    return sys_pixel_format ? sys_pixel_format->depth : 0;
}

uint32_t screen_color(uint32_t rgb)
{
    int r = (int)(rgb >> 16 & 0xFF), g = (int)(rgb >> 8 & 0xFF), b = (int)(rgb & 0xFF);
    if (screen_depth() == 8) {
        // At 8 bits a colour is a palette index, so a stale table is rebuilt before the nearest
        // entry is looked up.
        if (!trans_table_updated) gr_make_trans_table();
        return (uint32_t)gr_find_nearest_color(r, g, b);
    }
    return gr_rgb(r, g, b);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

void systext_color(int32_t fgcolor, int32_t bgcolor)
{
    fg = screen_color(fgcolor == -1 ? 0xFFFFFFu : (uint32_t)fgcolor);
    // 0 means no background rather than black, and a negative value keeps the current one.
    if (bgcolor == 0) {
        bg = 0;
        bg_transparent = true;
    } else if (bgcolor > 0) {
        bg = screen_color((uint32_t)bgcolor);
        bg_transparent = false;
    }
}

const char *systext_escape(const char *p)
{
    p++;
    int index = 0;
    // At most two digits belong to the escape: after "123" the colour is 12 and "3" is printed. A
    // one-digit colour before a digit therefore needs a leading zero. No digits at all give colour
    // 0.
    for (int digits = 0; digits < 2 && is_digit(*p); digits++)
        index = index * 10 + (*p++ - '0');
    // 0 to 15 set the text colour alone. 16 to 31 set white text on a background: 18 takes
    // text_colors[2], and 16 makes it transparent. From 32 on, nothing changes.
    if (index < 16) {
        fg = screen_color(text_colors[index]);
    } else if (index < 32) {
        fg = screen_color(0xFFFFFF);
        if (index == 16) {
            bg = 0;
            bg_transparent = true;
        } else {
            bg = screen_color(text_colors[index - 16]);
            bg_transparent = false;
        }
    }
    return p;
}

const char *systext_skip(const char *text, int n)
{
    while (*text && n > 0) {
        // Escapes in the skipped part still take effect and don't count towards n, so text drawn
        // from the returned position has its right colours.
        if ((unsigned char)*text == TEXT_ESCAPE) {
            text = systext_escape(text);
        } else {
            text++;
            n--;
        }
    }
    return text;
}

void systext_puts(BITMAP *dest, int x, int y, const char *text, int n)
{
    if (!text) text = "";
    // Cells past the right edge (of the graph or the clip) show nothing.
    int64_t right = dest ? (int64_t)dest->width - 1 : -1;
    if (systext_clip) right = std::min<int64_t>(right, systext_clip->x2);
    while (n > 0 && x <= right) {
        if ((unsigned char)*text == TEXT_ESCAPE) {
            text = systext_escape(text);
            continue;
        }
        // Past the end of the text the pointer stays on the terminator, and the rest of the n
        // cells are filled with spaces, which paint the background if it is opaque.
        systext_putchar(dest, x, y, *text ? (unsigned char)*text : ' ');
        if (*text) text++;
        x += GLYPH_W;
        n--;
    }
}

void systext_putchar(BITMAP *dest, int x, int y, int c)
{
    if (!dest || !dest->data || !dest->format) return;
    int depth = dest->format->depth;
    if (depth != 8 && depth != 16 && depth != 32) return;
    const char *const *glyph = sysfont[sysfont_glyph((unsigned char)c)];
    int64_t left = 0, top = 0, right = (int64_t)dest->width - 1, bottom = (int64_t)dest->height - 1;
    if (const REGION *c = systext_clip) {
        left = std::max<int64_t>(left, c->x);
        top = std::max<int64_t>(top, c->y);
        right = std::min<int64_t>(right, c->x2);
        bottom = std::min<int64_t>(bottom, c->y2);
    }
    // Worked in 64 bits so that positions near the int limits can't overflow. With left at 0, x =
    // -6 is wholly out, while x = -5 still shows column 5.
    if ((int64_t)x + GLYPH_W <= left || x > right || (int64_t)y + GLYPH_H <= top || y > bottom) return;
    for (int row = 0; row < GLYPH_H; row++) {
        int64_t py = (int64_t)y + row;
        if (py < top || py > bottom) continue;
        // pitch counts bytes, so the row is found on a byte pointer; the casts below then scale px
        // by the pixel size.
        uint8_t *line = dest->data + (size_t)py * dest->pitch;
        for (int col = 0; col < GLYPH_W; col++) {
            int64_t px = (int64_t)x + col;
            if (px < left || px > right) continue;
            bool set = glyph[row][col] == 'X';
            if (!set && bg_transparent) continue;
            uint32_t color = set ? fg : bg;
            switch (depth) {
            case 8: line[px] = (uint8_t)color; break;
            case 16: ((uint16_t *)line)[px] = (uint16_t)color; break;
            default: ((uint32_t *)line)[px] = color; break;
            }
        }
    }
}

} // namespace qnl_dbg
