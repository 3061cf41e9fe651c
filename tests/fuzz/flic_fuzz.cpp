// Feeds arbitrary bytes to the animation player as a FLI or FLC file and
// plays up to 64 frames on a clock that always runs ahead.
#include <cstdint>

#include "engine/render/render.h"
#include "modules/flic/flic.h"
#include "tests/fuzz/fuzz_support.h"

namespace
{

uint32_t fake_now = 0;
uint32_t fake_ticks(void)
{
    return fake_now;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Frames of more than a million pixels only make runs slow.
    if (size >= 12 && (uint64_t)(data[8] | data[9] << 8) * (uint64_t)(data[10] | data[11] << 8) > (1u << 20)) return 0;
    fuzz_start_graphics(16);
    flic_ticks = fake_ticks;
    fuzz_write("fuzz.flc", data, size);
    // On an 8-bit screen palette chunks change the system palette.
    qnl_set_screen(size & 1 ? 8 : 16);
    pal_set_system(nullptr);
    FLIC *f = flic_open("fuzz.flc");
    if (!f) return 0;
    for (int i = 0; i < 64 && !f->finished; i++) {
        fake_now += 1u << 20;
        REGION box;
        int z, ready;
        info_fli(f, &box, &z, &ready);
    }
    flic_close(f);
    return 0;
}
