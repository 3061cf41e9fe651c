// Script functions that load and save graphs, libraries and palettes.
#include "modules/map/map_internal.h"

#include "runtime/alloc.h"
#include "runtime/string_table.h"

namespace
{

// A loader called with the text of a string argument, whose use it drops.
int32_t load_named(int32_t (*loader)(const char *), int32_t name)
{
    int32_t result = loader(string_get(name));
    string_discard(name);
    return result;
}

// A graph saver called with the graph (library, code) and the text of a
// string argument, whose use it drops.
int32_t save_named(int (*saver)(BITMAP *, const char *), int32_t *params)
{
    int r = saver(bitmap_get(params[0], params[1]), string_get(params[2]));
    string_discard(params[2]);
    return r;
}

// The palette a script pointer names, or none when it names no palette.
PALETTE *palette_from_sp(int32_t sp)
{
    const void *want = qnl_sp_to_ptr_checked((uint32_t)sp, sizeof(PALETTE));
    if (!want) return nullptr;
    gr_resources_lock();
    PALETTE *pal = first_palette;
    while (pal && pal != want)
        pal = pal->next;
    gr_resources_unlock();
    return pal;
}

} // namespace

int32_t modmap_load_map(INSTANCE *, int32_t *params)
{
    return load_named(gr_load_map, params[0]);
}

int32_t modmap_save_map(INSTANCE *, int32_t *params)
{
    return save_named(gr_save_map, params);
}

int32_t modmap_load_png(INSTANCE *, int32_t *params)
{
    return load_named(gr_load_png, params[0]);
}

int32_t modmap_load_pcx(INSTANCE *, int32_t *params)
{
    return load_named(gr_load_pcx, params[0]);
}

int32_t modmap_save_png(INSTANCE *, int32_t *params)
{
    return save_named(gr_save_png, params);
}

int32_t modmap_load_fpg(INSTANCE *, int32_t *params)
{
    return load_named(gr_load_fpg, params[0]);
}

int32_t modmap_save_fpg(INSTANCE *, int32_t *params)
{
    int r = gr_save_fpg(params[0], string_get(params[1]));
    string_discard(params[1]);
    return r;
}

int32_t modmap_load_pal(INSTANCE *, int32_t *params)
{
    return load_named(gr_load_pal, params[0]);
}

int32_t modmap_save_system_pal(INSTANCE *, int32_t *params)
{
    int r = gr_save_system_pal(string_get(params[0]));
    string_discard(params[0]);
    return r;
}

int32_t modmap_save_pal(INSTANCE *, int32_t *params)
{
    PALETTE *pal = palette_from_sp(params[1]);
    int r = pal ? gr_save_pal(string_get(params[0]), pal->rgb) : 0;
    string_discard(params[0]);
    return r;
}
