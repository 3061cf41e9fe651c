// Feeds arbitrary bytes to the FNT/KQT reader. A font that loads is saved as
// KQT and read back, which must give the same glyphs.
#include <cstdint>
#include <cstdlib>

#include "engine/font/font.h"
#include "modules/map/map.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start_graphics(16);
    fuzz_write("fuzz.fnt", data, size);
    pal_set_system(nullptr);

    int id = gr_font_load("fuzz.fnt");
    if (id < 0) {
        if (font_count) abort();
        return 0;
    }
    FONT *f = gr_font_get(id);
    if (!f) abort();
    if (!gr_font_save(id, "again.kqt")) abort();
    int back = gr_font_load("again.kqt");
    if (back < 0) abort();
    FONT *g = gr_font_get(back);
    for (int c = 0; c < 256; c++) {
        if (f->glyph[c].xadvance != g->glyph[c].xadvance) abort();
        if (!fuzz_same_graph(f->glyph[c].bitmap, g->glyph[c].bitmap)) abort();
    }
    gr_font_destroy(back);
    gr_font_destroy(id);
    if (font_count) abort();
    return 0;
}
