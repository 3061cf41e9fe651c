// Feeds arbitrary bytes to the PCX reader. A graph that loads must have the
// header's size and every row readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

// Screen depth 16 or 32, so both true-colour conversions run.
void set_screen(int depth)
{
    PIXEL_FORMAT *f = bitmap_create_format(depth);
    if (sys_pixel_format) {
        f->palette = sys_pixel_format->palette;
        qnl_free(sys_pixel_format);
    }
    sys_pixel_format = f;
}

uint32_t touch_rows(const BITMAP *map)
{
    uint32_t sum = 0;
    for (uint32_t y = 0; y < map->height; y++)
        for (uint32_t x = 0; x < map->widthb; x++)
            sum += map->data[(size_t)y * map->pitch + x];
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!dir) setup();
    FILE *out = fopen(dir->file("fuzz.pcx").c_str(), "wb");
    if (!out) abort();
    fwrite(data, 1, size, out);
    fclose(out);
    set_screen(size & 1 ? 16 : 32);
    pal_set_system(nullptr);

    BITMAP *map = gr_read_pcx("fuzz.pcx");
    if (map) {
        if (size < 128 || !map->width || !map->height || !map->data) abort();
        int16_t x0 = (int16_t)(data[4] | data[5] << 8), x1 = (int16_t)(data[8] | data[9] << 8);
        if ((int32_t)map->width != x1 - x0 + 1) abort();
        int depth = map->format->depth;
        if (depth != 8 && depth != 16 && depth != 32) abort();
        volatile uint32_t sum = touch_rows(map);
        (void)sum;
        bitmap_destroy(map);
    }
    return 0;
}
