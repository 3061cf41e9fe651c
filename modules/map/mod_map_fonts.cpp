// Script functions that make, load, save and release fonts.
#include "engine/font/font.h"
#include "modules/map/map_internal.h"
#include "runtime/bgload.h"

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
