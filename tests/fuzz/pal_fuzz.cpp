// Feeds arbitrary bytes to the palette loader, which reads PAL, MAP, FPG,
// FNT and PNG files. A palette that loads is saved and read back, which
// must give the same colours.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/map/map.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start_graphics(8);
    fuzz_write("fuzz.pal", data, size);
    // With and without a system palette before the load.
    if (size & 1) pal_set_system(nullptr);
    bool had_system = pal_system() != nullptr;

    int32_t sp = gr_load_pal("fuzz.pal");
    if (!sp) return 0;
    PALETTE *pal = pal_find(sp);
    // The system palette is a copy of the one read (a true-colour PNG
    // makes none when there was none).
    PALETTE *sys = pal_system();
    if (had_system && !sys) abort();
    if (sys && (sys == pal || memcmp(sys->rgb, pal->rgb, 768))) abort();
    if (!gr_save_pal("again.pal", pal->rgb)) abort();
    int32_t back_sp = gr_load_pal("again.pal");
    PALETTE *back = pal_find(back_sp);
    if (!back) abort();
    for (int i = 0; i < 768; i++)
        if (back->rgb[i] != (pal->rgb[i] & 0xFC)) abort();
    pal_destroy(back);
    pal_destroy(pal);
    return 0;
}
