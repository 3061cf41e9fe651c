// What a text shows, its layout once a frame and its drawing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/text/text.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"

namespace
{

// Shared by the numeric kinds and the single character, so each such get_text overwrites the last
// result. The longest "%f" of a float, 47 characters, fits.
char number[64];
// A char array up to its NUL or its end.
char *chars = nullptr;
// Bytes allocated for chars; the buffer grows when needed and is never shrunk here.
size_t chars_room = 0;

const char *chars_text(const char *p, size_t n)
{
    if (n + 1 > chars_room) {
        char *grown = (char *)realloc(chars, n + 1);
        // A failed realloc leaves the old block valid, so chars and chars_room are changed only
        // after success.
        if (!grown) return nullptr;
        chars = grown;
        chars_room = n + 1;
    }
    memcpy(chars, p, n);
    chars[n] = 0;
    return chars;
}

// Copies the value out of script memory, so the address needs no alignment for T. When the address
// check fails, out is left untouched.
template <class T> bool read_var(const TEXT_OBJECT *t, T &out)
{
    const void *p = qnl_sp_to_ptr_checked(t->var, sizeof(T));
    if (!p) return false;
    memcpy(&out, p, sizeof(T));
    return true;
}

const char *float_text(float f)
{
    snprintf(number, sizeof number, "%f", (double)f);
    char *point = strchr(number, '.');
    if (point) {
        char *end = number + strlen(number);
        // Drops trailing zeros but keeps one decimal: "2.500000" becomes "2.5" and "3.000000"
        // becomes "3.0".
        while (end > point + 2 && end[-1] == '0')
            *--end = 0;
    }
    return number;
}

// The variable's current value as compared between frames.
bool current_value(const TEXT_OBJECT *t, int32_t &v)
{
    // Only equality matters, so signed kinds are read as unsigned (a short of -1 becomes 65535)
    // and a float as its raw bits. A string variable is compared by its id.
    switch (t->kind) {
    case TEXT_WORD:
    case TEXT_SHORT: {
        uint16_t s;
        if (!read_var(t, s)) return false;
        v = s;
        return true;
    }
    case TEXT_BYTE:
    case TEXT_SBYTE:
    case TEXT_CHAR: {
        uint8_t b;
        if (!read_var(t, b)) return false;
        v = b;
        return true;
    }
    case TEXT_STRINGVAR:
    case TEXT_INT:
    case TEXT_FLOAT:
    case TEXT_DWORD:
    case TEXT_POINTER: return read_var(t, v);
    default: return false;
    }
}

} // namespace

// Gives the text to show, or none when the variable is missing or unreadable. Results built in
// number or chars last only until a later call reuses that buffer, so callers use them at once and
// don't keep them.
const char *get_text(TEXT_OBJECT *t)
{
    if (t->kind == TEXT_STRING) return t->text;
    if (t->kind <= TEXT_STRING || !t->var) return nullptr;
    switch (t->kind) {
    case TEXT_STRINGVAR: {
        int32_t id;
        return read_var(t, id) ? string_get(id) : nullptr;
    }
    case TEXT_INT: {
        int32_t v;
        return read_var(t, v) ? _string_ntoa(number, v) : nullptr;
    }
    case TEXT_FLOAT: {
        float v;
        return read_var(t, v) ? float_text(v) : nullptr;
    }
    case TEXT_WORD: {
        uint16_t v;
        return read_var(t, v) ? _string_utoa(number, v) : nullptr;
    }
    case TEXT_BYTE: {
        uint8_t v;
        return read_var(t, v) ? _string_utoa(number, v) : nullptr;
    }
    case TEXT_CHARARRAY: {
        // The length must be positive before its cast to size_t. It also bounds the search for the
        // NUL, so a completely filled array needs no terminator.
        if (t->var_len <= 0) return nullptr;
        const char *p = (const char *)qnl_sp_to_ptr_checked(t->var, (size_t)t->var_len);
        if (!p) return nullptr;
        return chars_text(p, strnlen(p, (size_t)t->var_len));
    }
    case TEXT_SHORT: {
        int16_t v;
        return read_var(t, v) ? _string_ntoa(number, v) : nullptr;
    }
    case TEXT_DWORD: {
        uint32_t v;
        return read_var(t, v) ? _string_utoa(number, v) : nullptr;
    }
    case TEXT_SBYTE: {
        int8_t v;
        return read_var(t, v) ? _string_ntoa(number, v) : nullptr;
    }
    case TEXT_CHAR: {
        char v;
        if (!read_var(t, v)) return nullptr;
        number[0] = v;
        number[1] = 0;
        return number;
    }
    case TEXT_POINTER: {
        uint32_t v;
        return read_var(t, v) ? _string_ptoa(number, v) : nullptr;
    }
    default: return nullptr;
    }
}

// Lays the text out for draw_text and returns 1 when it must be redrawn. bbox comes in holding the
// previous box and leaves with the new one; with no text or no font, ready stays 0 and the box is
// unchanged.
int info_text(void *what, REGION *bbox, int *z, int *ready)
{
    TEXT_OBJECT *t = (TEXT_OBJECT *)what;
    *ready = 0;
    const unsigned char *s = (const unsigned char *)get_text(t);
    if (!s || !*s) return 0;
    FONT *f = gr_font_get(t->fontid);
    if (!f) {
        t->doomed = 1;
        return 0;
    }
    *ready = 1;
    *z = t->z;
    int w = gr_text_width(t->fontid, s);
    int h = gr_text_height_no_margin(t->fontid, s);
    // The font's greatest glyph extent is worked out once and kept in the font; 0 means not yet
    // known.
    if (!f->maxheight) {
        int m = 0;
        for (const GLYPH &g : f->glyph)
            if (g.bitmap && (int)g.bitmap->height + g.yoffset > m) m = (int)g.bitmap->height + g.yoffset;
        f->maxheight = m;
    }
    int m = f->maxheight;
    int x = t->x, y = t->y;
    // The same 3 x 3 grid as in gr_text_bitmap, but other values leave the position alone. With x
    // 320 and w 100, column 1 starts at 270 and column 2 at 221, so that the last pixel falls on
    // 320. Rows use the font's height m, not the text's h, so the line doesn't shift as its
    // characters change.
    if (t->alignment >= 0 && t->alignment <= 8) {
        switch (t->alignment % 3) {
        case 1: x -= w / 2; break;
        case 2: x -= w - 1; break;
        }
        switch (t->alignment / 3) {
        case 1: y -= m / 2; break;
        case 2: y -= m - 1; break;
        }
    }
    // draw_text takes its position from here, so this layout has to run before it.
    t->laid_x = x;
    t->laid_y = y;
    t->laid_width = w;
    t->laid_height = h;
    int changed = 0;
    // Corners are inclusive, hence the - 1.
    REGION box = {x, y, x + w - 1, y + h - 1};
    // Must compare before *bbox is overwritten below, as bbox still holds the last box.
    if (box.x != bbox->x || box.y != bbox->y || box.x2 != bbox->x2 || box.y2 != bbox->y2 ||
        t->z != t->last_z || t->color8 != t->last_color8 || t->color16 != t->last_color16 ||
        t->color32 != t->last_color32) {
        changed = 1;
        t->last_z = t->z;
        t->last_color8 = t->color8;
        t->last_color16 = t->color16;
        t->last_color32 = t->color32;
    }
    *bbox = box;
    // An array has no single value to compare, so it counts as changed every time.
    if (t->kind == TEXT_CHARARRAY) {
        changed = 1;
    } else if (t->kind > TEXT_STRING) {
        int32_t v;
        // Catches a new value that leaves the box as it was, such as 12 becoming 21.
        if (current_value(t, v) && v != t->last_value) {
            t->last_value = v;
            changed = 1;
        }
    }
    return changed;
}

// Fetches the text again, since the shared buffers may have been reused since the layout, but
// keeps the position laid out by info_text.
void draw_text(void *what, REGION *clip)
{
    TEXT_OBJECT *t = (TEXT_OBJECT *)what;
    const unsigned char *s = (const unsigned char *)get_text(t);
    if (!s) return;
    if (!gr_font_get(t->fontid)) {
        t->doomed = 1;
        return;
    }
    // gr_text_put takes its colour from these globals, so the object's colours are lent to it for
    // one call and the previous ones restored.
    int32_t c8 = fntcolor8, c16 = fntcolor16, c32 = fntcolor32;
    fntcolor8 = t->color8;
    fntcolor16 = t->color16;
    fntcolor32 = t->color32;
    gr_text_put(nullptr, clip, t->fontid, t->laid_x, t->laid_y, s);
    fntcolor8 = c8;
    fntcolor16 = c16;
    fntcolor32 = c32;
}
