// Shared by the sound fuzz targets: fuzz_start and the sound module on an
// open mixer of the given rate, mode and channels.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "host/sdl_backend/sdl_backend.h"
#include "modules/sound/sound.h"
#include "runtime/string_table.h"
#include "tests/fuzz/fuzz_support.h"

// True on the first call, which starts everything; false on every later one.
inline bool fuzz_start_sound(int32_t freq, int32_t mode, int32_t channels)
{
    if (!fuzz_start()) return false;
    static int32_t vars[3];
    vars[0] = freq, vars[1] = mode, vars[2] = channels;
    sdl_libretro_init_audio();
    quenlo_internal_string_init();
    for (int i = 0; i < 3; i++) {
        mod_sound_globals_fixup[i].data = &vars[i];
        mod_sound_globals_fixup[i].size = 4;
        mod_sound_globals_fixup[i].elements = 1;
    }
    mod_sound_module_initialize();
    if (sound_init() != 0) abort();
    return true;
}
