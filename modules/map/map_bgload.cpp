// Background loads of graphs, libraries and palettes: read on the loader
// thread into objects nobody else sees, filed by the engine.
#include "modules/map/map_internal.h"

#include "runtime/bgload.h"

namespace
{

void *read_map(const char *path)
{
    return gr_read_map(path);
}
void *read_png(const char *path)
{
    return gr_read_png(path);
}
void *read_pcx(const char *path)
{
    return gr_read_pcx(path);
}
// The pointer must come from read_map, read_png or read_pcx; all three give a BITMAP, so they
// share this function and drop_graph.
int32_t install_graph(void *map)
{
    return gr_install_graph((BITMAP *)map);
}
// For a graph that was not installed: install_graph either files the graph or destroys it, so
// calling both would free it twice.
void drop_graph(void *map)
{
    bitmap_destroy((BITMAP *)map);
}

void *read_fpg(const char *path)
{
    return gr_read_fpg(path);
}
int32_t install_fpg(void *lib)
{
    return gr_install_fpg((GRLIB *)lib);
}
void drop_fpg(void *lib)
{
    grlib_release((GRLIB *)lib);
}

void *read_pal(const char *path)
{
    return gr_read_pal_file(path);
}
int32_t install_pal(void *pal)
{
    return gr_install_pal((PALETTE *)pal);
}
void drop_pal(void *pal)
{
    pal_destroy((PALETTE *)pal);
}

} // namespace

// The last value of each row equals what its install function returns on failure: 0 for graphs and
// palettes, -1 for libraries.
const BGLOAD_KIND map_bgload_map = {read_map, install_graph, drop_graph, 0};
const BGLOAD_KIND map_bgload_png = {read_png, install_graph, drop_graph, 0};
const BGLOAD_KIND map_bgload_pcx = {read_pcx, install_graph, drop_graph, 0};
const BGLOAD_KIND map_bgload_fpg = {read_fpg, install_fpg, drop_fpg, -1};
const BGLOAD_KIND map_bgload_pal = {read_pal, install_pal, drop_pal, 0};
