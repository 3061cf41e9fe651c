// Feeds arbitrary bytes to the FPG reader. A library that loads is saved and
// read back, which must give the same graphs.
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
    sys_pixel_format = bitmap_create_format(32);
    dir = new qnl_content_dir;
    dir->mount();
}

bool same_graph(const BITMAP *a, const BITMAP *b)
{
    if (!a || !b) return a == b;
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
    FILE *out = fopen(dir->file("fuzz.fpg").c_str(), "wb");
    if (!out) abort();
    fwrite(data, 1, size, out);
    fclose(out);
    pal_set_system(nullptr);

    int lib = gr_load_fpg("fuzz.fpg");
    if (lib < 0) return 0;
    GRLIB *g = grlib_get(lib);
    if (!g) abort();
    if (g->map_reserved > 0 && g->maps[0]) abort(); // code 0 is never filed here
    bool any = false;
    for (int32_t c = 1; c < g->map_reserved; c++)
        any = any || g->maps[c];
    if (any) {
        if (!gr_save_fpg(lib, "again.fpg")) abort();
        int back = gr_load_fpg("again.fpg");
        if (back < 0) abort();
        GRLIB *h = grlib_get(back);
        for (int32_t c = 1; c < 1000; c++) {
            BITMAP *a = c < g->map_reserved ? g->maps[c] : nullptr;
            BITMAP *b = c < h->map_reserved ? h->maps[c] : nullptr;
            if (!same_graph(a, b)) abort();
        }
        grlib_destroy(back);
    }
    grlib_destroy(lib);
    return 0;
}
