// Feeds arbitrary text to the BDF reader: it loads or fails, and leaves no
// font behind when it fails.
#include <cstdint>
#include <cstdlib>

#include "engine/font/font.h"
#include "modules/map/map.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start_graphics(16);
    fuzz_write("fuzz.bdf", data, size);

    int id = gr_load_bdf("fuzz.bdf");
    if (id < 0) {
        if (font_count) abort();
        return 0;
    }
    FONT *f = gr_font_get(id);
    if (!f || f->bpp != 1) abort();
    for (const GLYPH &g : f->glyph)
        if (g.bitmap && (g.bitmap->format->depth != 1 || g.bitmap->width % 8)) abort();
    gr_font_destroy(id);
    return 0;
}
