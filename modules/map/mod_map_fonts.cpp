// Script functions that make, load, save and release fonts.
#include "engine/font/font.h"
#include "modules/map/map_internal.h"
#include "runtime/bgload.h"
#include "runtime/chartables.h"

namespace
{

bool font_depth(int32_t depth)
{
    return depth == 1 || depth == 8 || depth == 16 || depth == 32;
}

void *read_fnt(const char *path)
{
    return gr_font_read(path);
}
void *read_bdf(const char *path)
{
    return gr_read_bdf(path);
}
int32_t install_font(void *font)
{
    return gr_font_install((FONT *)font);
}
void drop_font(void *font)
{
    gr_font_free((FONT *)font);
}

} // namespace

const BGLOAD_KIND map_bgload_fnt = {read_fnt, install_font, drop_font, -1};
const BGLOAD_KIND map_bgload_bdf = {read_bdf, install_font, drop_font, -1};

int32_t modmap_fnt_new(int32_t depth)
{
    return font_depth(depth) ? gr_font_new(1, depth) : -1;
}

int32_t modmap_fnt_new_charset(int32_t charset, int32_t depth)
{
    return font_depth(depth) ? gr_font_new(charset, depth) : -1;
}

int32_t modmap_fnt_new_from_graph(int32_t library, int32_t code, int32_t charset, int32_t width,
                                  int32_t height, int32_t first, int32_t last, int32_t flags)
{
    BITMAP *map = bitmap_get(library, code);
    return map ? gr_font_newfrombitmap(map, charset, width, height, first, last, flags) : -1;
}

int32_t modmap_load_fnt(qnl::Str path)
{
    return gr_font_load(path.c_str());
}

int32_t modmap_load_bdf(qnl::Str path)
{
    return gr_load_bdf(path.c_str());
}

int32_t modmap_save_fnt(int32_t font, qnl::Str path)
{
    return gr_font_save(font, path.c_str());
}

// The system font stays.
int32_t modmap_unload_fnt(int32_t font)
{
    if (font > 0) gr_font_destroy(font);
    return 0;
}

// ---- glyphs ----

namespace
{

// The glyph a character names in a font (a byte; charset 0 fonts through
// win_to_dos), or none for an unknown font.
GLYPH *glyph_of(int32_t font, int32_t character)
{
    FONT *f = gr_font_get(font);
    if (!f) return nullptr;
    int c = character & 0xFF;
    if (f->charset == 0) c = win_to_dos[(size_t)c];
    return &f->glyph[c];
}

bool point_defined(const BITMAP *map, uint32_t i)
{
    return i < map->ncpoints && map->cpoints[i].x != CPOINT_UNDEFINED;
}

} // namespace

// GLYPH_GET(font, character): a copy of the glyph's graph in the system
// library, with the centre, the offsets and the advances as points 0, 1, 2.
int32_t modmap_glyph_get(int32_t font, int32_t character)
{
    GLYPH *g = glyph_of(font, character);
    if (!g || !g->bitmap) return 0;
    BITMAP *copy = bitmap_clone(g->bitmap, true);
    if (!copy) return 0;
    copy->code = bitmap_next_code();
    if (!copy->ncpoints) bitmap_set_cpoint(copy, 0, (int)copy->width / 2, (int)copy->height / 2);
    if (!bitmap_set_cpoint(copy, 1, g->xoffset, g->yoffset) || !bitmap_set_cpoint(copy, 2, g->xadvance, g->yadvance) ||
        !grlib_add_map(0, copy)) {
        bitmap_destroy(copy);
        return 0;
    }
    return copy->code;
}

// GLYPH_SET(font, character, library, code): the glyph becomes a copy of the
// graph. The copy belongs to the font alone (it is not filed in any
// library), so unloading the source or the font frees each graph once. A
// graph of another depth than the font's is refused. Always 0.
int32_t modmap_glyph_set(int32_t font, int32_t character, int32_t library, int32_t code)
{
    GLYPH *g = glyph_of(font, character);
    BITMAP *src = g ? bitmap_get(library, code) : nullptr;
    FONT *f = g ? gr_font_get(font) : nullptr;
    if (!src || !f || src->format->depth != f->bpp) return 0;
    BITMAP *copy = bitmap_clone(src, true);
    if (!copy) return 0;
    copy->code = bitmap_next_code();
    GLYPH set = {copy, 0, 0, (int32_t)(copy->width + copy->width / 5), (int32_t)(copy->height + copy->height / 5)};
    if (src->ncpoints >= 3 && point_defined(src, 1) && point_defined(src, 2)) {
        set.xoffset = src->cpoints[1].x, set.yoffset = src->cpoints[1].y;
        set.xadvance = src->cpoints[2].x, set.yadvance = src->cpoints[2].y;
    } else {
        copy->ncpoints = 0;
        bitmap_set_cpoint(copy, 0, 0, 0);
    }
    bitmap_destroy(g->bitmap);
    *g = set;
    return 0;
}
