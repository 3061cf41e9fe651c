// Script functions that make, load, save and release fonts.
#include "engine/font/font.h"
#include "modules/map/map_internal.h"

namespace
{

bool font_depth(int32_t depth)
{
    return depth == 1 || depth == 8 || depth == 16 || depth == 32;
}

} // namespace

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
