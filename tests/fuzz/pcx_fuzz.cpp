// Feeds arbitrary bytes to the PCX reader. A graph that loads must have the
// header's size and every row readable.
#include <cstdint>
#include <cstdlib>

#include "modules/map/map.h"
#include "tests/fuzz/fuzz_support.h"

namespace
{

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
    fuzz_start_graphics(0);
    fuzz_write("fuzz.pcx", data, size);
    // Screen depth 16 or 32, so both true-colour conversions run.
    qnl_set_screen(size & 1 ? 16 : 32);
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
