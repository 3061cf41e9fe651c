// Loads arbitrary bytes as a song and plays what loads for some hundred
// ticks of the tracker player at a low rate, so that the player's effects
// (jumps, breaks, loops, delays) run over many rows, then frees it.
#include <cstdint>
#include <vector>

#include <SDL_mixer.h>

#include "tests/fuzz/fuzz_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start_sound(11025, 1, 8);
    fuzz_write("fuzz.mod", data, size);
    SOUND_HANDLE *s = sound_handle_find(load_song("fuzz.mod"), SOUND_SONG);
    if (!s) return 0;
    if (Mix_PlayMusic((Mix_Music *)s->data, 0) != 0) abort();
    // 6 s: 300 ticks at the usual tempo.
    std::vector<int16_t> out(441 * 2);
    for (int i = 0; i < 150 && Mix_PlayingMusic(); i++)
        sdl_libretro_runaudio(out.data(), (int)out.size() * 2);
    sound_handle_free(s);
    if (sound_handle_count() != 0) abort();
    return 0;
}
