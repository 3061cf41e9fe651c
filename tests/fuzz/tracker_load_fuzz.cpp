// Loads arbitrary bytes as a song while a tracker song plays and the
// frontend's audio thread mixes it: inline, then in the background form;
// what loads is played and mixed too, then freed, and the tracker song is
// played again.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <SDL_mixer.h>

#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_backend.h"
#include "modules/sound/sound_internal.h"
#include "runtime/alloc.h"
#include "runtime/bgload.h"
#include "runtime/string_table.h"
#include "tests/fuzz/fuzz_sound.h"
#include "tests/support/tracker_files.h"

namespace
{

size_t take_all(const int16_t *, size_t frames)
{
    return frames;
}

void start_sound(void)
{
    if (!fuzz_start_sound(44100, 1, 8)) return;
    std::string song = sndt::xm_module(12, 11);
    fuzz_write("playing.xm", (const uint8_t *)song.data(), song.size());
    audio_batch_cb = take_all;
    retro_audio_set_state_callback(true);
}

// The frontend's audio thread while it lives.
struct audio_thread {
    std::atomic<bool> stop{false};
    std::thread t{[this] {
        while (!stop)
            retro_audio_callback();
    }};
    ~audio_thread()
    {
        stop = true;
        t.join();
    }
};

void mix_a_while(void)
{
    std::vector<int16_t> out(1024 * 2);
    for (int i = 0; i < 4; i++)
        sdl_libretro_runaudio(out.data(), (int)out.size() * 2);
}

void play_and_free(int32_t song)
{
    SOUND_HANDLE *s = sound_handle_find(song, SOUND_SONG);
    if (song && !s) abort();
    if (!s) return;
    modsound_play_song(song, 0);
    mix_a_while();
    sound_handle_free(s);
}

// The background form's load of path: its handle, or 0.
int32_t load_in_background(const char *path)
{
    int32_t *var = (int32_t *)qnl_malloc(sizeof(int32_t));
    if (!var) abort();
    int id = string_new(path);
    string_use(id);
    int32_t params[2] = {id, (int32_t)qnl_ptr_to_sp(var)};
    if (bgload(&sound_bgload_song, nullptr, params) != 0) abort();
    bgload_wait_all();
    int32_t song = *var;
    qnl_free(var);
    return song == -2 ? 0 : song;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_sound();
    fuzz_write("fuzz.mod", data, size);
    int32_t playing = load_song("playing.xm");
    if (!playing) abort();
    {
        audio_thread pulling;
        if (modsound_play_song(playing, -1) != 0) abort();
        play_and_free(load_song("fuzz.mod"));
        if (modsound_play_song(playing, -1) != 0) abort();
        play_and_free(load_in_background("fuzz.mod"));
        if (modsound_play_song(playing, -1) != 0) abort();
    }
    mix_a_while();
    if (sound_handle_count() != 1) abort();
    sound_handle_free(sound_handle_find(playing, SOUND_SONG));
    return 0;
}
