// mod_sound: background loads of songs and effects.
#include "tests/unit/sound_fixture.h"

#include "runtime/bgload.h"

namespace
{

using sndt::Sound;

// Loader threads that start only when the gate opens.
std::mutex gate_lock;
std::condition_variable gate_cv;
// Guarded by gate_lock: loader threads read it under the lock and set_gate changes it under the
// lock.
bool gate_open = true;
// Carries the real thread body and its data to the new thread. It lives on the heap because
// gated_create may return before the thread reads it; gated_body takes it over and deletes it.
struct gated_start {
    int (*body)(void *);
    void *data;
};
int gated_body(void *p)
{
    gated_start g = *(gated_start *)p;
    delete (gated_start *)p;
    {
        std::unique_lock<std::mutex> lock(gate_lock);
        // The predicate lets a thread through at once if the gate is already open, and sends it
        // back to sleep after a spurious wake-up.
        gate_cv.wait(lock, [] { return gate_open; });
    }
    // The lock is released by now, so several loaders can run at once and set_gate is not held up
    // by them.
    return g.body(g.data);
}
SDL_Thread *gated_create(int (*body)(void *), void *data)
{
    return SDL_CreateThread(gated_body, new gated_start{body, data});
}
void set_gate(bool open)
{
    {
        std::lock_guard<std::mutex> lock(gate_lock);
        gate_open = open;
    }
    // Several loaders may be waiting, so all are woken.
    gate_cv.notify_all();
}

struct Background : Sound {
    void SetUp() override
    {
        Sound::SetUp();
        bgload_create_thread = gated_create;
        set_gate(true);
    }
    void TearDown() override
    {
        // A test that stopped early may have left the gate shut, and then bgload_wait_all would
        // wait forever. The normal thread function returns only when no loader is left.
        set_gate(true);
        bgload_wait_all();
        bgload_create_thread = SDL_CreateThread;
        Sound::TearDown();
    }
    std::string wav = sndt::wav16(44100, 2, sndt::level(2000, 2, 1200));
};

TEST_F(Background, LoadsASongAndAnEffectInTheSameFrame)
{
    ASSERT_TRUE(dir.write("s.wav", wav));
    ASSERT_TRUE(dir.write("e.wav", wav));
    int32_t song = variable(5), effect = variable(5);
    // With the gate shut neither loader can finish, so the -2 of a pending load can be seen
    // reliably.
    set_gate(false);
    int32_t path = str("s.wav");
    EXPECT_EQ(call(modsound_bgload_song, {path, song}), 0);
    EXPECT_EQ(call(modsound_bgload_wav, {str("e.wav"), effect}), 0);
    // The mixer is already open, by this thread, before any loader runs.
    EXPECT_EQ(value(song), -2);
    EXPECT_EQ(value(effect), -2);
    EXPECT_EQ(audio_initialized, 1);
    // The path is released by the call while the loader still waits, so the load cannot depend on
    // the script's string.
    EXPECT_FALSE(string_valid(path));
    // -2 is no handle.
    EXPECT_EQ(call(modsound_play_song, {-2, 0}) + call(modsound_play_wav, {-2, 0}), -2);

    set_gate(true);
    bgload_wait_all();
    ASSERT_NE(sound_handle_find(value(song), SOUND_SONG), nullptr);
    ASSERT_NE(sound_handle_find(value(effect), SOUND_EFFECT), nullptr);
    EXPECT_EQ(call(modsound_play_song, {value(song), 0}), 0);
    EXPECT_GE(call(modsound_play_wav, {value(effect), 0}), 0);
    EXPECT_EQ(sndt::pull(64)[0], 2400);
}

TEST_F(Background, FailedLoadsStoreZero)
{
    ASSERT_TRUE(dir.write("bad.wav", "not a sound"));
    int32_t missing = variable(7), bad = variable(7);
    EXPECT_EQ(call(modsound_bgload_wav, {str("none.wav"), missing}), 0);
    // The loader reports from its own thread, so the capture lasts until the wait is over.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(modsound_bgload_song, {str("bad.wav"), bad}), 0);
    bgload_wait_all();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(value(missing), 0);
    EXPECT_EQ(value(bad), 0);
    EXPECT_EQ(sound_handle_count(), 0);
}

TEST_F(Background, NoTargetNoLoad)
{
    ASSERT_TRUE(dir.write("s.wav", wav));
    // Neither 0 nor -1 is accepted as a variable's address. The path must be released on this way
    // out too.
    for (int32_t target : {0, -1}) {
        int32_t path = str("s.wav");
        EXPECT_EQ(call(modsound_bgload_song, {path, target}), -1);
        EXPECT_FALSE(string_valid(path));
    }
    EXPECT_EQ(bgload_pending(), 0);
}

static void dummy_callback(void *, Uint8 *, int) {}

TEST_F(Background, AMixerThatCannotOpenStartsNoLoader)
{
    ASSERT_TRUE(dir.write("s.wav", wav));
    SDL_AudioSpec want = {}, got = {};
    want.freq = 44100;
    want.channels = 2;
    want.format = AUDIO_S16LSB;
    want.callback = dummy_callback;
    // SDL_OpenAudio allows one open device at a time, so while the test holds it the mixer's own
    // opening fails.
    ASSERT_EQ(SDL_OpenAudio(&want, &got), 0);
    int32_t v = variable(9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(modsound_bgload_wav, {str("s.wav"), v}), 0);
    testing::internal::GetCapturedStderr();
    // The 0 is stored before the call returns; there is no loader to wait for.
    EXPECT_EQ(value(v), 0);
    EXPECT_EQ(bgload_pending(), 0);
    EXPECT_EQ(audio_initialized, 0);
    SDL_CloseAudio();
}

TEST_F(Background, MixerClosedBeforeTheLoaderRuns)
{
    ASSERT_TRUE(dir.write("s.wav", wav));
    int32_t v = variable();
    // The shut gate fixes the order: the mixer is closed before the loader does its work.
    set_gate(false);
    EXPECT_EQ(call(modsound_bgload_song, {str("s.wav"), v}), 0);
    call(modsound_close);
    set_gate(true);
    bgload_wait_all();
    EXPECT_EQ(value(v), 0);
    EXPECT_EQ(audio_initialized, 0); // the loader did not open it
    EXPECT_EQ(sound_handle_count(), 0);
}

TEST_F(Background, TheModuleEndWaitsForLoadsAndFreesTheirSounds)
{
    ASSERT_TRUE(dir.write("s.wav", wav));
    // Ungated threads may be at any stage when the module ends.
    bgload_create_thread = SDL_CreateThread;
    std::vector<int32_t> vars;
    for (int i = 0; i < 4; i++) {
        vars.push_back(variable());
        call(i % 2 ? modsound_bgload_song : modsound_bgload_wav, {str("s.wav"), vars.back()});
    }
    mod_sound_module_finalize();
    EXPECT_EQ(bgload_pending(), 0);
    EXPECT_EQ(sound_handle_count(), 0);
    // Which loads succeeded is left open; only the pending mark -2 must be gone.
    for (int32_t v : vars)
        EXPECT_NE(value(v), -2);
    // The module is started again so that the fixture's TearDown finds it initialised.
    mod_sound_module_initialize();
}

} // namespace
