// Feeds arbitrary bytes to the PNG reader. A graph that loads is saved and
// read back, which must give the same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/map/map.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start_graphics(0);
    fuzz_write("fuzz.png", data, size);
    qnl_set_screen(size & 1 ? 16 : 32);
    pal_set_system(nullptr);

    BITMAP *map = gr_read_png("fuzz.png");
    if (!map) return 0;
    if (!map->width || !map->height || !map->data) abort();
    if (!gr_save_png(map, "again.png")) abort();
    BITMAP *back = gr_read_png("again.png");
    if (!back || !qnl_same_pixels(map, back)) abort();
    if (map->format->depth == 8 && memcmp(map->format->palette->rgb, back->format->palette->rgb, 768))
        abort();
    bitmap_destroy(back);
    bitmap_destroy(map);
    return 0;
}
