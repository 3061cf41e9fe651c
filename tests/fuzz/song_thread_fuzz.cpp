// Feeds sound files of more than 1 MiB made from arbitrary bytes to the
// sound module's loaders, so that each is decoded on a thread of its own
// while the load hands back: the input is padded, repeated, or kept as a
// header whose body is repeated (its data chunk's size stretched over the
// body), then loaded as an effect, a song or both. On some inputs the game
// is closed at a given look at the clock, in the header check or while the
// thread decodes: the load then gives 0 and keeps nothing. What loads is
// played and a little of it mixed.
//
// The input: a byte of flags (the kinds loaded, the way the file is made,
// whether a stop comes), the look that stops, then the file's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <SDL_mixer.h>

#include "host/sdl_backend/sdl_backend.h"
#include "modules/sound/sound.h"
#include "runtime/host_services.h"
#include "runtime/string_table.h"
#include "runtime/work.h"
#include "tests/fuzz/fuzz_sound.h"

namespace
{

void start_sound(void)
{
    if (!fuzz_start_sound(11025, 1, 2)) return;
    // The big file goes with the content directory when the run ends.
    atexit([] { std::filesystem::remove_all(fuzz_dir->path); });
}

// The look at the clock that says stop (counted from 1); 0: none does.
int looks, stop_at;
bool pause_at(void)
{
    return ++looks == stop_at;
}

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v, bool big)
{
    for (int i = 0; i < 4; i++)
        f[at + i] = (uint8_t)(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// The size of a RIFF or IFF file, and of its first sample chunk within the
// header, stretched to reach the end of the file.
void stretch_sizes(std::vector<uint8_t> &f, size_t header)
{
    bool riff = !memcmp(f.data(), "RIFF", 4), iff = !memcmp(f.data(), "FORM", 4);
    if (!riff && !iff) return;
    put32(f, 4, (uint32_t)(f.size() - 8), iff);
    static const char *const tags[] = {"data", "SSND", "BODY"};
    for (size_t at = 12; at + 8 <= header; at++)
        for (const char *tag : tags)
            if (!memcmp(&f[at], tag, 4)) {
                put32(f, at + 4, (uint32_t)(f.size() - at - 8), iff);
                return;
            }
}

// The file made from body: just over 1 MiB, the way mode says.
std::vector<uint8_t> large_file(const uint8_t *body, size_t size, int mode)
{
    size_t total = (size_t(1) << 20) + 1 + size % 4096;
    std::vector<uint8_t> f(total, mode == 3 ? 0x80 : 0);
    memcpy(f.data(), body, std::min(size, total));
    if (!size) return f;
    if (mode == 1) {
        // The input over and over.
        for (size_t at = size; at < total; at++)
            f[at] = body[at % size];
    } else if (mode >= 2) {
        // The first half a header, the second repeated after it.
        size_t header = size / 2, part = size - header;
        if (mode == 2 || part == 0) {
            for (size_t at = size; part && at < total; at++)
                f[at] = body[header + (at - header) % part];
        }
        if (size >= 12) stretch_sizes(f, std::min(size, total));
    }
    return f;
}

// Loads the file as kind (an effect or a song) with the stop at look stop
// (none for 0); the handle, or 0. A stopped load keeps nothing.
int32_t load(int32_t kind, int stop)
{
    looks = 0, stop_at = stop;
    host_services.work_pause = pause_at;
    work_left = 1;
    int before = sound_handle_count();
    int32_t h = kind == SOUND_SONG ? load_song("big.snd") : load_wav("big.snd");
    host_services = host_services_defaults();
    work_left = WORK_UNITS;
    bool stopped = stop && looks >= stop;
    if (stopped && h) abort();
    if (sound_handle_count() != before + (h != 0)) abort();
    if (h && !sound_handle_find(h, kind)) abort();
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    start_sound();
    uint8_t flags = data[0];
    // The check looks at the clock a few times, then the wait for the
    // decoding thread once a millisecond: the stop comes early.
    int stop = flags & 0x10 ? 1 + data[1] % 16 : 0;
    std::vector<uint8_t> f = large_file(data + 2, size - 2, (flags >> 2) & 3);
    fuzz_write("big.snd", f.data(), f.size());
    f = {};

    int kinds = flags & 3;
    int32_t effect = kinds != 1 ? load(SOUND_EFFECT, flags & 0x20 ? 0 : stop) : 0;
    int32_t song = kinds != 0 ? load(SOUND_SONG, flags & 0x40 ? 0 : stop) : 0;
    SOUND_HANDLE *e = sound_handle_find(effect, SOUND_EFFECT);
    SOUND_HANDLE *s = sound_handle_find(song, SOUND_SONG);
    if (e) Mix_PlayChannel(0, (Mix_Chunk *)e->data, 0);
    if (s) Mix_PlayMusic((Mix_Music *)s->data, 0);
    std::vector<int16_t> out(256 * 2);
    for (int i = 0; i < 2 && (e || s); i++)
        sdl_libretro_runaudio(out.data(), (int)out.size() * 2);
    if (s) sound_handle_free(s);
    if (e) sound_handle_free(e);
    if (sound_handle_count() != 0) abort();
    return 0;
}
