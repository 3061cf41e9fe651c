// Feeds arbitrary bytes to the sound module's loaders on an open mixer: the
// file is loaded as a sound effect and as a song through the module's file
// checks and the mixer's decoders, then both are played and mixed for a
// while, which runs the media library's converter on what was decoded.
#include <cstdint>
#include <vector>

#include <SDL_mixer.h>

#include "host/sdl_backend/sdl_backend.h"
#include "modules/sound/sound.h"
#include "runtime/string_table.h"
#include "tests/fuzz/fuzz_sound.h"

namespace
{

void start_sound(void)
{
    if (!fuzz_start_sound(44100, 1, 8)) return;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_sound();
    fuzz_write("fuzz.snd", data, size);
    int32_t effect = load_wav("fuzz.snd");
    int32_t song = load_song("fuzz.snd");
    SOUND_HANDLE *e = sound_handle_find(effect, SOUND_EFFECT);
    SOUND_HANDLE *s = sound_handle_find(song, SOUND_SONG);
    if ((effect && !e) || (song && !s)) abort();
    if (e) Mix_PlayChannel(0, (Mix_Chunk *)e->data, 0);
    if (s) Mix_PlayMusic((Mix_Music *)s->data, 0);
    std::vector<int16_t> out(1024 * 2);
    for (int i = 0; i < 8 && (e || s); i++)
        sdl_libretro_runaudio(out.data(), (int)out.size() * 2);
    if (s) sound_handle_free(s);
    if (e) sound_handle_free(e);
    if (sound_handle_count() != 0) abort();
    return 0;
}
