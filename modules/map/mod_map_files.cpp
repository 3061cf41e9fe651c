// Script functions that load and save graphs, libraries and palettes.
#include "modules/map/map_internal.h"
#include "modules/map/map_rows.h"

#include "runtime/alloc.h"


int32_t modmap_load_map(qnl::Str path)
{
    // Loads within the call; the map_bgload_map rows offer the same script names for background
    // loading.
    return gr_load_map(path.c_str());
}

int32_t modmap_save_map(int32_t library, int32_t code, qnl::Str path)
{
    return gr_save_map(bitmap_get(library, code), path.c_str());
}

int32_t modmap_load_png(qnl::Str path)
{
    return gr_load_png(path.c_str());
}

int32_t modmap_load_pcx(qnl::Str path)
{
    return gr_load_pcx(path.c_str());
}

int32_t modmap_save_png(int32_t library, int32_t code, qnl::Str path)
{
    return gr_save_png(bitmap_get(library, code), path.c_str());
}

int32_t modmap_load_fpg(qnl::Str path)
{
    return gr_load_fpg(path.c_str());
}

int32_t modmap_save_fpg(int32_t library, qnl::Str path)
{
    return gr_save_fpg(library, path.c_str());
}

int32_t modmap_load_pal(qnl::Str path)
{
    return gr_load_pal(path.c_str());
}

int32_t modmap_save_system_pal(qnl::Str path)
{
    // Shares the script names PAL_SAVE and SAVE_PAL with modmap_save_pal, which takes a palette
    // handle as well.
    return gr_save_system_pal(path.c_str());
}

// The palette arrives as an int ("SI").
int32_t modmap_save_pal(qnl::Str path, int32_t palette)
{
    // Handle 0 names no palette here, so it gives 0 and writes nothing; the system palette is
    // saved through the form that takes only a path.
    PALETTE *pal = modmap_palette(palette);
    return pal ? gr_save_pal(path.c_str(), pal->rgb) : 0;
}
