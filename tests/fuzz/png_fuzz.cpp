// Feeds arbitrary bytes to the PNG reader. A graph that loads is saved and
// read back, which must give the same pixels.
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
    dir = new qnl_content_dir;
    dir->mount();
}

void set_screen(int depth)
{
    PIXEL_FORMAT *f = bitmap_create_format(depth);
    if (sys_pixel_format) {
        f->palette = sys_pixel_format->palette;
        qnl_free(sys_pixel_format);
    }
    sys_pixel_format = f;
}

bool same_pixels(const BITMAP *a, const BITMAP *b)
{
    if (a->width != b->width || a->height != b->height || a->format->depth != b->format->depth) return false;
    for (uint32_t y = 0; y < a->height; y++)
        if (memcmp(a->data + (size_t)y * a->pitch, b->data + (size_t)y * b->pitch, a->widthb)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!dir) setup();
    FILE *out = fopen(dir->file("fuzz.png").c_str(), "wb");
    if (!out) abort();
    fwrite(data, 1, size, out);
    fclose(out);
    set_screen(size & 1 ? 16 : 32);
    pal_set_system(nullptr);

    BITMAP *map = gr_read_png("fuzz.png");
    if (!map) return 0;
    if (!map->width || !map->height || !map->data) abort();
    if (!gr_save_png(map, "again.png")) abort();
    BITMAP *back = gr_read_png("again.png");
    if (!back || !same_pixels(map, back)) abort();
    if (map->format->depth == 8 && memcmp(map->format->palette->rgb, back->format->palette->rgb, 768))
        abort();
    bitmap_destroy(back);
    bitmap_destroy(map);
    return 0;
}
