// Feeds arbitrary bytes to the MAP reader. A graph that loads is saved and
// read back, which must give the same graph.
#include <cstdint>
#include <cstdlib>

#include "modules/map/map.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start_graphics(16);
    fuzz_write("fuzz.map", data, size);
    pal_set_system(nullptr);

    int32_t code = gr_load_map("fuzz.map");
    if (!code) return 0;
    BITMAP *map = bitmap_get(0, code);
    if (code < 1000 || !map || map->code != code) abort();
    if (!gr_save_map(map, "again.map")) abort();
    int32_t again = gr_load_map("again.map");
    BITMAP *back = bitmap_get(0, again);
    if (!again || again == code || !back || !fuzz_same_graph(map, back)) abort();
    grlib_unload_map(0, again);
    grlib_unload_map(0, code);
    return 0;
}
