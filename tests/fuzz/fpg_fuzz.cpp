// Feeds arbitrary bytes to the FPG reader. A library that loads is saved and
// read back, which must give the same graphs.
#include <cstdint>
#include <cstdlib>

#include "modules/map/map.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start_graphics(32);
    fuzz_write("fuzz.fpg", data, size);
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
            if (!fuzz_same_graph(a, b)) abort();
        }
        grlib_destroy(back);
    }
    grlib_destroy(lib);
    return 0;
}
