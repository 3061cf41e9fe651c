// Script functions that find, pack and unpack colours, and the fades.
#include "engine/render/render.h"
#include "modules/map/map_internal.h"
#include "modules/map/map_rows.h"

namespace
{

// Components into the script's variables; outputs that are not whole in
// the script range are not written. Alpha keeps the variable's value when
// the format has none.
struct outputs {
    // The calls without alpha pass an empty pointer for a; store() still runs over it and relies
    // on such an output being skipped.
    qnl::Ptr<int32_t> r, g, b, a;
    // Starting at 0 gives a defined value to store even for a component the decoder leaves alone.
    int vr = 0, vg = 0, vb = 0, va = 0;
    // Loads the script's current alpha into va and hands out its address for the decoder to fill.
    // If the format has no alpha, a variable holding 77 gets 77 back from store(). A variable that
    // cannot be read gives null, so the decoder is asked for no alpha.
    int *alpha()
    {
        int32_t old;
        if (!a.load(old)) return nullptr;
        va = old;
        return &va;
    }
    // Call it after the decoder has filled the values. Outputs are written in the order r, g, b,
    // a, so if a script passes one variable twice the later component stays.
    void store()
    {
        r.store((int32_t)vr);
        g.store((int32_t)vg);
        b.store((int32_t)vb);
        a.store((int32_t)va);
    }
};

// A graph without a format counts as missing, because the callers read map->format without a
// further test.
BITMAP *map_of(int32_t library, int32_t code)
{
    BITMAP *map = bitmap_get(library, code);
    return map && map->format ? map : nullptr;
}

} // namespace

int32_t modmap_color_find(uint8_t r, uint8_t g, uint8_t b)
{
    return gr_find_nearest_color(r, g, b);
}

int32_t modmap_color_find_pal(int32_t pal, uint8_t r, uint8_t g, uint8_t b)
{
    // The search covers all 256 entries. A handle that names no palette, 0 included, goes on as a
    // null palette.
    return find_nearest_color(modmap_palette(pal), 0, 255, r, g, b);
}

int32_t modmap_color_find_map(int32_t library, int32_t code, uint8_t r, uint8_t g, uint8_t b)
{
    BITMAP *map = map_of(library, code);
    // Only 8-bit graphs are searched. The 0 given otherwise is also a valid palette index, so a
    // script cannot tell the two apart by the result.
    if (!map || map->format->depth != 8) return 0;
    return find_nearest_color(map->format->palette, 0, 255, r, g, b);
}

int32_t modmap_rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return (int32_t)gr_rgb(r, g, b);
}

int32_t modmap_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return (int32_t)gr_rgba(r, g, b, a);
}

int32_t modmap_rgb_depth(uint8_t r, uint8_t g, uint8_t b, int32_t depth)
{
    // Depths up to 8, negative ones included, give a palette index instead of a packed colour,
    // from the same search as modmap_color_find.
    if (depth < 9) return gr_find_nearest_color(r, g, b);
    return (int32_t)gr_rgb_depth(depth, r, g, b);
}

int32_t modmap_rgba_depth(uint8_t r, uint8_t g, uint8_t b, uint8_t a, int32_t depth)
{
    // An index has no room for alpha, so a is ignored at these depths.
    if (depth < 9) return gr_find_nearest_color(r, g, b);
    return (int32_t)gr_rgba_depth(depth, r, g, b, a);
}

int32_t modmap_rgb_map(int32_t library, int32_t code, uint8_t r, uint8_t g, uint8_t b)
{
    BITMAP *map = map_of(library, code);
    return map ? (int32_t)_rgb(map->format, r, g, b) : 0;
}

int32_t modmap_rgba_map(int32_t library, int32_t code, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    BITMAP *map = map_of(library, code);
    return map ? (int32_t)_rgba(map->format, r, g, b, a) : 0;
}

int32_t modmap_get_rgb(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b)
{
    outputs o{r, g, b, {}};
    gr_get_rgb((uint32_t)color, &o.vr, &o.vg, &o.vb);
    o.store();
    return 1;
}

int32_t modmap_get_rgba(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b,
                        qnl::Ptr<int32_t> a)
{
    outputs o{r, g, b, a};
    // o.alpha() runs before the call is entered, so the old alpha is already in va when the
    // decoder starts.
    gr_get_rgba((uint32_t)color, &o.vr, &o.vg, &o.vb, o.alpha());
    o.store();
    return 1;
}

int32_t modmap_get_rgb_depth(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b,
                             int32_t depth)
{
    outputs o{r, g, b, {}};
    gr_get_rgb_depth(depth, (uint32_t)color, &o.vr, &o.vg, &o.vb);
    o.store();
    return 1;
}

int32_t modmap_get_rgba_depth(int32_t color, qnl::Ptr<int32_t> r, qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b,
                              qnl::Ptr<int32_t> a, int32_t depth)
{
    outputs o{r, g, b, a};
    gr_get_rgba_depth(depth, (uint32_t)color, &o.vr, &o.vg, &o.vb, o.alpha());
    o.store();
    return 1;
}

int32_t modmap_get_rgb_map(int32_t library, int32_t code, int32_t color, qnl::Ptr<int32_t> r,
                           qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b)
{
    BITMAP *map = map_of(library, code);
    // Leaving before the outputs are built keeps the script's variables untouched when there is no
    // graph.
    if (!map) return 0;
    outputs o{r, g, b, {}};
    _get_rgb(map->format, (uint32_t)color, &o.vr, &o.vg, &o.vb);
    o.store();
    return 1;
}

int32_t modmap_get_rgba_map(int32_t library, int32_t code, int32_t color, qnl::Ptr<int32_t> r,
                            qnl::Ptr<int32_t> g, qnl::Ptr<int32_t> b, qnl::Ptr<int32_t> a)
{
    BITMAP *map = map_of(library, code);
    if (!map) return 0;
    outputs o{r, g, b, a};
    _get_rgba(map->format, (uint32_t)color, &o.vr, &o.vg, &o.vb, o.alpha());
    o.store();
    return 1;
}

int32_t modmap_fade(int32_t r, int32_t g, int32_t b, int32_t speed)
{
    gr_fade_init(r, g, b, speed);
    return 1;
}

int32_t modmap_fade_on()
{
    // The same as modmap_fade(100, 100, 100, 16); modmap_fade_off differs only in its target of 0
    // for each component.
    gr_fade_init(100, 100, 100, 16);
    return 1;
}

int32_t modmap_fade_off()
{
    gr_fade_init(0, 0, 0, 16);
    return 1;
}
