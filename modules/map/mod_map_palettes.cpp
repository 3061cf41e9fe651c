// Script functions over graphic libraries and palettes.
#include "modules/map/map_internal.h"
#include "modules/map/map_rows.h"
#include "runtime/work.h"

namespace
{

int32_t sp_of(const PALETTE *pal)
{
    return pal_handle(pal);
}

// The count of entries from first that a palette range holds (cut to 256),
// 0 for an empty or outside range.
int32_t entries(int32_t first, int32_t count)
{
    if (first < 0 || first > 255 || count <= 0) return 0;
    return count > 256 - first ? 256 - first : count;
}

// The colour bytes of the entries, whole in the script range; null when the
// range is empty or the bytes are not there.
template <class T> T *colours(qnl::Ptr<T> p, int32_t first, int32_t count)
{
    int32_t n = entries(first, count);
    return n ? p.get((size_t)n * 3) : nullptr;
}

} // namespace

PALETTE *modmap_palette(int32_t handle)
{
    return pal_find(handle);
}

// ---- graphic libraries ----

int32_t modmap_fpg_new()
{
    return grlib_new();
}

int32_t modmap_fpg_exists(int32_t library)
{
    return grlib_get(library) ? 1 : 0;
}

int32_t modmap_fpg_add(int32_t library, int32_t code, int32_t slib, int32_t scode)
{
    BITMAP *src = bitmap_get(slib, scode);
    if (!src) return 0;
    BITMAP *copy = bitmap_clone(src, true);
    if (!copy) return -1;
    copy->code = code;
    int result = grlib_add_map(library, copy);
    if (result < 0) {
        copy->code = 0; // the code was never taken
        bitmap_destroy(copy);
    }
    return result;
}

int32_t modmap_fpg_del(int32_t library)
{
    grlib_destroy(library);
    return 1;
}

// ---- palettes ----

int32_t modmap_pal_new()
{
    return sp_of(pal_new(nullptr));
}

// 0 copies the system palette; any other value that names no palette gives 0.
int32_t modmap_pal_clone(int32_t pal)
{
    PALETTE *p = modmap_palette(pal);
    if (pal && !p) return 0;
    return sp_of(pal_new(p));
}

int32_t modmap_pal_del(int32_t pal)
{
    pal_destroy(modmap_palette(pal));
    return 1;
}

int32_t modmap_pal_refresh()
{
    pal_refresh(nullptr);
    return 1;
}

int32_t modmap_pal_refresh_pal(int32_t pal)
{
    PALETTE *p = modmap_palette(pal);
    if (p || !pal) pal_refresh(p);
    return 1;
}

int32_t modmap_pal_map_getid(int32_t library, int32_t code)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map || !map->format || map->format->depth != 8) return 0;
    return sp_of(map->format->palette);
}

// A value that names no palette leaves the graph as it is: 0.
int32_t modmap_pal_map_assign(int32_t library, int32_t code, int32_t pal)
{
    PALETTE *p = modmap_palette(pal);
    if (pal && !p) return 0;
    return pal_map_assign(library, code, p);
}

int32_t modmap_pal_map_remove(int32_t library, int32_t code)
{
    return pal_map_remove(library, code);
}

// The colour rows read or write first + count entries, cut to 256, and only
// when the script's bytes for all of them are there (else 0).
int32_t modmap_pal_get_sys(int32_t first, int32_t count, qnl::Ptr<uint8_t> out)
{
    uint8_t *p = colours(out, first, count);
    if (!p) return entries(first, count) ? 0 : 1;
    gr_get_colors(first, count, p);
    return 1;
}

int32_t modmap_pal_get(int32_t pal, int32_t first, int32_t count, qnl::Ptr<uint8_t> out)
{
    PALETTE *p = modmap_palette(pal);
    if (pal && !p) return 0;
    uint8_t *o = colours(out, first, count);
    return o ? pal_get(p, first, count, o) : 0;
}

int32_t modmap_pal_set_sys(int32_t first, int32_t count, qnl::Ptr<uint8_t> rgb)
{
    const uint8_t *p = colours(rgb, first, count);
    if (!p) return entries(first, count) ? 0 : 1;
    gr_set_colors(first, count, p);
    return 1;
}

int32_t modmap_pal_set(int32_t pal, int32_t first, int32_t count, qnl::Ptr<uint8_t> rgb)
{
    PALETTE *p = modmap_palette(pal);
    if (pal && !p) return 0;
    const uint8_t *in = colours(rgb, first, count);
    if (!in) return 0;
    int result = pal_set(p, first, count, in);
    if (result && !pal) pal_refresh(pal_system());
    return result;
}

int32_t modmap_pal_sys_set(qnl::Ptr<uint8_t> rgb)
{
    const uint8_t *in = rgb.get(768);
    if (!in || !pal_set(nullptr, 0, 256, in)) return 0;
    pal_refresh(pal_system());
    return 1;
}

int32_t modmap_pal_sys_set_int(int32_t rgb)
{
    return modmap_pal_sys_set(qnl::Ptr<uint8_t>{(uint32_t)rgb});
}

int32_t modmap_palette_roll(int32_t first, int32_t count, int32_t step)
{
    gr_roll_palette(first, count, step);
    return 1;
}

// A table that is not whole in the script range leaves the graph alone: 0.
int32_t modmap_palette_convert(int32_t library, int32_t code, qnl::Ptr<uint32_t> table)
{
    BITMAP *map = bitmap_get(library, code);
    if (!map) return -1;
    if (!map->format || map->format->depth != 8 || !map->data) return 0;
    const uint32_t *t = table.get(256);
    if (!t) return 0;
    // Counted a piece of a row at a time; a stopped call gives 0.
    constexpr uint32_t PIECE = 1 << 16;
    for (uint32_t y = 0; y < map->height; y++) {
        uint8_t *row = map->data + (size_t)y * map->pitch;
        for (uint32_t x0 = 0; x0 < map->width; x0 += PIECE) {
            uint32_t x1 = map->width - x0 < PIECE ? map->width : x0 + PIECE;
            for (uint32_t x = x0; x < x1; x++)
                row[x] = (uint8_t)t[row[x]];
            map->modified = 1;
            if (work_done((int32_t)(x1 - x0))) return 0;
        }
    }
    map->modified = 1;
    return 1;
}
