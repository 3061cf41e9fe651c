// mod_sound: tracker modules loaded, freed and played while a tracker song
// plays and the audio is mixed, by the frontend's audio thread or by the
// frame: the tracker player is never entered by two threads at once, every
// entry holds the tracker gate, the mixing goes on while a load runs, and
// the playing song keeps its voices.
//
// The test is linked with the tracker player's entry points wrapped
// (tests/CMakeLists.txt): each entry is counted and checked here.
#include "tests/unit/sound_fixture.h"

#include <mikmod.h>

#include <atomic>

#include "modules/sound/sound_internal.h"
#include "runtime/bgload.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/tracker_files.h"

namespace
{

using sndt::audio_thread;
using sndt::Sound;

std::atomic<int> entries{0}, unguarded{0}, overlapping{0}, inside{0}, mixes{0}, loads{0};

// Frames handed to the frontend, and the loudest sample among them since
// the last reset.
std::atomic<uint64_t> delivered{0};
std::atomic<int> loudest{0};
size_t take_all(const int16_t *data, size_t frames)
{
    int p = 0;
    for (size_t i = 0; i < frames * 2; i++)
        p = std::max(p, std::abs(int(data[i])));
    int was = loudest.load();
    while (p > was && !loudest.compare_exchange_weak(was, p)) {
    }
    delivered += frames;
    return frames;
}

// A load whose reads first wait until this many more frames have been
// delivered (at most 10 s): the mixing must go on while a load runs.
// The loudest sample of the second half of those frames (the first may end
// a block mixed before the load) is kept in loudest_while_loading.
std::atomic<uint64_t> frames_before_reading{0};
std::atomic<int> loudest_while_loading{-1};
BOOL (*real_read)(MREADER *, void *, size_t) = nullptr;
bool frames_delivered(uint64_t until, std::chrono::steady_clock::time_point end)
{
    while (delivered < until && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return delivered >= until;
}
BOOL read_after_frames(MREADER *reader, void *buffer, size_t n)
{
    if (uint64_t want = frames_before_reading.exchange(0)) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool went_on = frames_delivered(delivered + want / 2, end);
        loudest = 0;
        went_on = went_on && frames_delivered(delivered + want / 2, end);
        if (!went_on) ADD_FAILURE() << "the mixing waited for the load";
        loudest_while_loading = loudest.load();
    }
    return real_read(reader, buffer, n);
}

struct entry_probe {
    entry_probe(const char *what = __builtin_FUNCTION())
    {
        entries++;
        if (!sound_tracker_held()) {
            unguarded++;
            fprintf(stderr, "unguarded %s\n", what);
        }
        if (inside.fetch_add(1)) overlapping++;
    }
    ~entry_probe() { inside--; }
};

// The player's load, seen through the loader the mixer's loads go through.
MODULE *(*player_load)(MREADER *, int, BOOL) = nullptr;
MODULE *probed_load(MREADER *reader, int maxchan, BOOL curious)
{
    entry_probe p;
    loads++;
    real_read = reader->Read;
    reader->Read = read_after_frames;
    MODULE *m = player_load(reader, maxchan, curious);
    reader->Read = real_read;
    return m;
}

} // namespace

extern "C" {
ULONG __real_VC_WriteBytes(SBYTE *, ULONG);
void __real_Player_Free(MODULE *);
void __real_Player_Start(MODULE *);
BOOL __real_Player_Active(void);
void __real_Player_Stop(void);
void __real_Player_SetPosition(UWORD);
void __real_Player_SetVolume(SWORD);
MODULE *__real_Player_GetModule(void);
int __real_MikMod_Init(const CHAR *);
void __real_MikMod_Exit(void);
int __real_MikMod_SetNumVoices(int, int);

ULONG __wrap_VC_WriteBytes(SBYTE *buffer, ULONG n)
{
    entry_probe p;
    mixes++;
    return __real_VC_WriteBytes(buffer, n);
}
void __wrap_Player_Free(MODULE *m)
{
    entry_probe p;
    __real_Player_Free(m);
}
void __wrap_Player_Start(MODULE *m)
{
    entry_probe p;
    __real_Player_Start(m);
}
BOOL __wrap_Player_Active(void)
{
    entry_probe p;
    return __real_Player_Active();
}
void __wrap_Player_Stop(void)
{
    entry_probe p;
    __real_Player_Stop();
}
void __wrap_Player_SetPosition(UWORD pos)
{
    entry_probe p;
    __real_Player_SetPosition(pos);
}
void __wrap_Player_SetVolume(SWORD v)
{
    entry_probe p;
    __real_Player_SetVolume(v);
}
MODULE *__wrap_Player_GetModule(void)
{
    entry_probe p;
    return __real_Player_GetModule();
}
int __wrap_MikMod_Init(const CHAR *params)
{
    entry_probe p;
    return __real_MikMod_Init(params);
}
void __wrap_MikMod_Exit(void)
{
    entry_probe p;
    __real_MikMod_Exit();
}
int __wrap_MikMod_SetNumVoices(int music, int sfx)
{
    entry_probe p;
    return __real_MikMod_SetNumVoices(music, sfx);
}
}

namespace
{

// One frame of a 60 Hz game handed over in the frame-driven mode.
void frame(void)
{
    sdl_libretro_upload_audio(734);
}

// The frontend gets a frame at every hand-back of the engine.
bool frame_at_hand_back(void)
{
    frame();
    return false;
}

enum load_form { INLINE, SONG_THREAD, BACKGROUND };
struct load_case {
    const char *what;
    load_form form;
    std::string (*module)(void);
};
const load_case load_cases[] = {
    {"an Extended Module loaded inline", INLINE, [] { return sndt::xm_module(8, 0); }},
    {"a ProTracker module loaded inline", INLINE, [] { return sndt::mod_module(8, 0); }},
    {"an Extended Module over 1 MiB on the song thread", SONG_THREAD,
     [] { return sndt::xm_module(8, 0, (size_t(3) << 19)); }},
    {"an Extended Module in the background", BACKGROUND, [] { return sndt::xm_module(8, 0); }},
    {"an Extended Module over 1 MiB in the background", BACKGROUND,
     [] { return sndt::xm_module(8, 0, (size_t(3) << 19)); }},
};

struct Tracker : Sound {
    bool callback_mode = false;

    void SetUp() override
    {
        Sound::SetUp();
        entries = unguarded = overlapping = mixes = loads = 0;
        frames_before_reading = 0;
        player_load = sdl_tracker_loader;
        sdl_tracker_loader = probed_load;
        audio_batch_cb = take_all;
        // The 12-channel song sounds on its last channel only.
        ASSERT_TRUE(dir.write("a.xm", sndt::xm_module(12, 11)));
    }
    void TearDown() override
    {
        bgload_wait_all();
        sdl_tracker_loader = player_load;
        host_services = host_services_defaults();
        work_left = WORK_UNITS;
        Sound::TearDown();
        EXPECT_EQ(unguarded.load(), 0);
        EXPECT_EQ(overlapping.load(), 0);
    }

    // Mixes about `ms` milliseconds of audio: frames in the frame-driven
    // mode, waiting for the audio thread in the callback mode.
    void mix(int ms)
    {
        uint64_t until = delivered + uint64_t(ms) * 44100 / 1000;
        sndt::watchdog w("mixing", 30);
        while (delivered < until) {
            if (callback_mode)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                frame();
        }
    }
    // The loudest sample of the next ms milliseconds, after `settle` ms.
    int loudness(int ms, int settle = 200)
    {
        mix(settle);
        loudest = 0;
        mix(ms);
        return loudest.load();
    }

    // Loads the module as song b.mod in the form while the mixing goes on:
    // its handle, or 0.
    int32_t load_while_mixing(const load_case &c)
    {
        EXPECT_TRUE(dir.write("b.mod", c.module()));
        // The engine's own inline load cannot wait for frames its thread
        // would mix.
        if (c.form != INLINE || callback_mode) frames_before_reading = 4096;
        sndt::watchdog w(c.what, 60);
        if (c.form != BACKGROUND) return load_song("b.mod");
        int32_t var = variable(5);
        EXPECT_EQ(call(modsound_bgload_song, {str("b.mod"), var}), 0);
        while (value(var) == -2) {
            mix(10);
            bgload_install_ready();
        }
        return value(var);
    }

    void loads_while_playing(void)
    {
        for (const load_case &c : load_cases) {
            SCOPED_TRACE(c.what);
            int32_t a = load_song("a.xm");
            ASSERT_NE(a, 0);
            ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
            EXPECT_GT(loudness(200), 1000);
            int before = loads;
            int32_t b = load_while_mixing(c);
            EXPECT_NE(b, 0);
            EXPECT_EQ(loads, before + 1);
            EXPECT_EQ(frames_before_reading, 0u);
            // The song plays on with its 12 voices, and has them when it is
            // played again once b is freed (which stops the music).
            EXPECT_GT(loudness(200), 1000) << "after the load";
            EXPECT_EQ(call(modsound_unload_song, {b}), 0);
            ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
            EXPECT_GT(loudness(200), 1000) << "played again after the module was freed";
            EXPECT_EQ(call(modsound_unload_song, {a}), 0);
        }
        EXPECT_GT(mixes.load(), 0);
        EXPECT_GT(entries.load(), mixes.load());
    }
};

TEST_F(Tracker, LoadsWhileASongPlaysInFrameDrivenMode)
{
    host_services.work_pause = frame_at_hand_back;
    loads_while_playing();
}

TEST_F(Tracker, LoadsWhileASongPlaysInCallbackMode)
{
    callback_mode = true;
    audio_thread pulling;
    loads_while_playing();
}

// Load after load of a small module while the audio thread mixes a song
// that sounds on all 64 channels: the mixing never meets the loads.
TEST_F(Tracker, ManyLoadsWhileABusySongMixes)
{
    callback_mode = true;
    audio_thread pulling;
    ASSERT_TRUE(dir.write("busy.xm", sndt::xm_module(64, -1, 4096)));
    ASSERT_TRUE(dir.write("b.xm", sndt::xm_module(8, 0, 64, 1)));
    int32_t a = load_song("busy.xm");
    ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
    // At least 300 loads, and more until the audio thread, however late it
    // is scheduled, has mixed between them (for 20 s at most).
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 300 || (mixes < 20 && std::chrono::steady_clock::now() < end); i++) {
        int32_t b = load_song("b.xm");
        EXPECT_NE(b, 0);
        EXPECT_EQ(call(modsound_unload_song, {b}), 0);
        EXPECT_EQ(call(modsound_play_song, {a, -1}), 0);
    }
    EXPECT_GE(mixes.load(), 20);
}

// While a tracker module loads, a song of another kind plays on; a tracker
// song waits, silent.
TEST_F(Tracker, OnlyATrackerSongWaitsForALoad)
{
    callback_mode = true;
    audio_thread pulling;
    ASSERT_TRUE(dir.write("wave.wav", sndt::wav16(44100, 2, sndt::level(44100, 2, 3000))));
    const load_case &big = load_cases[2];
    for (const char *song : {"wave.wav", "a.xm"}) {
        SCOPED_TRACE(song);
        int32_t h = load_song(song);
        ASSERT_EQ(call(modsound_play_song, {h, -1}), 0);
        EXPECT_GT(loudness(50), 1000);
        loudest_while_loading = -1;
        int32_t b = load_while_mixing(big);
        EXPECT_NE(b, 0);
        EXPECT_EQ(loudest_while_loading, std::string(song) == "a.xm" ? 0 : 3000);
        EXPECT_EQ(call(modsound_unload_song, {b}), 0);
        EXPECT_EQ(call(modsound_unload_song, {h}), 0);
    }
}

// Every other use of the player, from the engine while the audio thread
// mixes the playing song.
TEST_F(Tracker, EverySongCallHoldsTheGate)
{
    callback_mode = true;
    audio_thread pulling;
    int32_t a = load_song("a.xm");
    ASSERT_TRUE(dir.write("b.mod", sndt::mod_module(4, 1)));
    int32_t b = load_song("b.mod");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(call(modsound_is_playing_song), 1);
        EXPECT_EQ(call(modsound_set_song_volume, {100 - i}), 0);
        EXPECT_EQ(call(modsound_set_music_position, {0}), 0);
        mix(5);
    }
    ASSERT_EQ(call(modsound_fade_music_in, {b, -1, 50}), 0);
    mix(100);
    EXPECT_EQ(call(modsound_is_playing_song), 1);
    EXPECT_EQ(call(modsound_close), 0);
    EXPECT_EQ(sound_handle_count(), 0);
    EXPECT_GT(mixes.load(), 0);
}

} // namespace
