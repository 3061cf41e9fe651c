// Feeds arbitrary bytes to the MAP reader. A graph that loads is saved and
// read back, which must give the same graph.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/grbase/grbase.h"
#include "host/libretro/log.h"
#include "modules/map/map.h"
#include "runtime/alloc.h"
#include "tests/support/content_dir.h"

namespace
{

void quiet_log(int, const char *, ...) {}

qnl_content_dir *dir;

void setup()
{
    log_cb = quiet_log;
    if (!qnl_malloc_initialize()) abort();
    libgrbase_module_initialize();
    sys_pixel_format = bitmap_create_format(16);
    dir = new qnl_content_dir;
    dir->mount();
}

bool same_graph(const BITMAP *a, const BITMAP *b)
{
    if (a->width != b->width || a->height != b->height || a->format->depth != b->format->depth) return false;
    if (a->ncpoints != b->ncpoints || strcmp(a->name, b->name)) return false;
    if (a->ncpoints && memcmp(a->cpoints, b->cpoints, a->ncpoints * sizeof(CPOINT))) return false;
    for (uint32_t y = 0; y < a->height; y++)
        if (memcmp(a->data + (size_t)y * a->pitch, b->data + (size_t)y * b->pitch, a->widthb)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!dir) setup();
    FILE *out = fopen(dir->file("fuzz.map").c_str(), "wb");
    if (!out) abort();
    fwrite(data, 1, size, out);
    fclose(out);
    pal_set_system(nullptr);

    int32_t code = gr_load_map("fuzz.map");
    if (!code) return 0;
    BITMAP *map = bitmap_get(0, code);
    if (code < 1000 || !map || map->code != code) abort();
    if (!gr_save_map(map, "again.map")) abort();
    int32_t again = gr_load_map("again.map");
    BITMAP *back = bitmap_get(0, again);
    if (!again || again == code || !back || !same_graph(map, back)) abort();
    grlib_unload_map(0, again);
    grlib_unload_map(0, code);
    return 0;
}
