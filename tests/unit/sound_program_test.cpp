// mod_sound in an assembled program: its globals bind by name, its
// functions by signature (overloads included), and a song started by a
// process is heard in the frames' audio.
#include "tests/unit/vm_fixture.h"

#include <SDL.h>

#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_backend.h"
#include "modules/sound/sound.h"
#include "tests/support/sound_files.h"

namespace
{

// Interleaved stereo: the left sample of frame f is at index 2 * f. frame_sizes holds the number
// of frames each call of deliver_frame brought.
std::vector<int16_t> delivered;
std::vector<size_t> frame_sizes;
size_t take_all(const int16_t *data, size_t frames)
{
    delivered.insert(delivered.end(), data, data + frames * 2);
    // Reports every frame as taken, so nothing is left over for a later call.
    return frames;
}
int64_t clock_us = 1000000000;
int64_t fake_usec(void)
{
    return clock_us;
}

// The frame loop's audio share of a 60 Hz game at 44100 Hz.
void deliver_frame(void)
{
    size_t before = delivered.size();
    // 734 is 44100 * 16666 / 1000000, about 734.97, with the fraction dropped. The clock then
    // moves on by the same 16666 us, so audio and time stay in step.
    sdl_libretro_upload_audio(734);
    frame_sizes.push_back((delivered.size() - before) / 2);
    clock_us += 16666;
}
HANDLER_HOOK frame_hooks[] = {{9000, deliver_frame}, {0, nullptr}};

// Static because dl_module_table points at it while the program runs. It has to hold the copied
// test modules, the two rows added in SetUp and an empty last row.
DL_MODULE modules[16];

// Runs an assembled program against a module table extended by mod_sound and by a module whose
// hook delivers audio once per frame. The base SetUp comes first, and the sound checks in TearDown
// come last, when the program is gone.
struct SoundProgram : vmt::Vm {
    void SetUp() override
    {
        Vm::SetUp();
        int n = 0;
        for (; vmt::test_modules[n].name; n++)
            modules[n] = vmt::test_modules[n];
        modules[n++] = DL_MODULE{.name = "mod_sound",
                                 .globals_fixup = mod_sound_globals_fixup,
                                 .functions_exports = mod_sound_module.functions_exports,
                                 .module_initialize = mod_sound_module_initialize,
                                 .module_finalize = mod_sound_module_finalize};
        modules[n++] = DL_MODULE{.name = "sndframe", .handler_hooks = frame_hooks};
        // A row without a name ends the table, just as the copying loop above stops at one.
        modules[n] = DL_MODULE{};
        dl_module_table = modules;
        sdl_libretro_init_audio();
        retro_perf_interface.get_time_usec = fake_usec;
        audio_batch_cb = take_all;
        // Both vectors live at file scope and would otherwise carry over samples from an earlier
        // test.
        delivered.clear();
        frame_sizes.clear();
    }
    void TearDown() override
    {
        sysproc_finalize();
        Vm::TearDown();
        // The rows are shared by the whole process and were bound to this program's globals. Only
        // the name is kept, so no pointer into the ended program remains for a later test.
        for (int i = 0; i < 3; i++)
            mod_sound_globals_fixup[i] = VAR_FIXUP{mod_sound_globals_fixup[i].var, nullptr, -1, -1};
        audio_batch_cb = nullptr;
        EXPECT_EQ(sound_handle_count(), 0);
        EXPECT_FALSE(SDL_WasInit(SDL_INIT_AUDIO));
    }
};

TEST_F(SoundProgram, GlobalsFunctionsAndFrames)
{
    // One second of sound at 3000, longer than the five frames played. The effect at 500 lasts
    // only 2000 frames, so its end falls inside the music.
    ASSERT_TRUE(dir.write("song.wav", sndt::wav16(44100, 2, sndt::level(44100, 2, 3000))));
    ASSERT_TRUE(dir.write("e.wav", sndt::wav16(44100, 2, sndt::level(2000, 2, 500))));
    // Waits for the background load with FRAME 0, which repeats within the same frame and delivers
    // no audio. The FRAME 100 calls, four with music and one after PAUSE_SONG, are the ones that
    // reach the hook.
    ASSERT_TRUE(load_asm(R"(
.include "prelude_sound.qasm"
.import "sndframe"
.global INT results[8]
.global INT song
.global INT effect
.global INT bg = 99
.proc MAIN
    .private INT n
    GLOBAL sound_freq
    PUSH 32000
    LETNP
    GLOBAL sound_channels
    PUSH 64
    LETNP
    GLOBAL results[0]
    SYSCALL SOUND_INIT
    LETNP
    GLOBAL song
    PUSH "song.wav"
    SYSCALL LOAD_SONG "S"
    LETNP
    GLOBAL effect
    PUSH "e.wav"
    SYSCALL LOAD_WAV "S"
    LETNP
    PUSH "e.wav"
    GLOBAL bg
    SYSPROC LOAD_WAV "SP"
    GLOBAL results[1]
    GET_GLOBAL bg
    LETNP
    GLOBAL results[2]
    GET_GLOBAL song
    PUSH -1
    SYSCALL PLAY_SONG
    LETNP
    GLOBAL results[3]
    GET_GLOBAL effect
    PUSH 0
    PUSH 5
    SYSCALL PLAY_WAV "III"
    LETNP
loading:
    GET_GLOBAL bg                       ; the background load, within this frame
    PUSH -2
    EQ
    JFALSE again
    PUSH 0
    FRAME
    JUMP loading
again:
    GET_PRIVATE n                       ; four frames of music
    PUSH 4
    LT
    JFALSE done
    PRIVATE n
    GET_PRIVATE n
    PUSH 1
    ADD
    LETNP
    PUSH 100
    FRAME
    JUMP again
done:
    SYSPROC PAUSE_SONG
    PUSH 100
    FRAME
    GLOBAL results[4]
    GET_GLOBAL song
    SYSCALL UNLOAD_SONG "I"
    LETNP
    GLOBAL results[5]
    GLOBAL bg
    SYSCALL UNLOAD_WAV "P"
    LETNP
    GLOBAL results[6]
    SYSCALL IS_PLAYING_SONG
    LETNP
    END
.end
)"));
    run();
    EXPECT_EQ(global("RESULTS", 0), 0);
    EXPECT_EQ(global("SOUND_FREQ"), 32000);
    // The wish of 64 was capped at 32 and written back to the script's global, while sound_freq
    // above keeps its 32000.
    EXPECT_EQ(global("SOUND_CHANNELS"), 32);
    EXPECT_NE(global("SONG"), 0);
    EXPECT_NE(global("EFFECT"), 0);
    // Right after the background call: -2, unless the loader thread has
    // already stored its handle.
    EXPECT_TRUE(global("RESULTS", 1) == -2 || global("RESULTS", 1) > 0) << global("RESULTS", 1);
    EXPECT_EQ(global("RESULTS", 2), 0);
    // PLAY_WAV returns the channel it played on, here the 5 that was asked for.
    EXPECT_EQ(global("RESULTS", 3), 5);
    EXPECT_EQ(global("RESULTS", 4), 0);
    EXPECT_EQ(global("RESULTS", 5), 0);
    // The "P" form of UNLOAD_WAV gets the variable's address and clears it, so bg goes from 99 to
    // -2, to a handle and at last to 0.
    EXPECT_EQ(global("BG"), 0);
    EXPECT_EQ(global("RESULTS", 6), 0);
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 44100);

    // Five frames: four of music (with the effect at first), one paused.
    ASSERT_EQ(frame_sizes.size(), 5u);
    for (size_t n : frame_sizes)
        EXPECT_EQ(n, 734u);
    // The first sample is the sum of song and effect, 3000 + 500. From frame 2000 on only the song
    // is left.
    EXPECT_EQ(delivered[0], 3500);
    EXPECT_EQ(delivered[2 * 2000], 3000);
    for (int f = 2000; f < 4 * 734; f++)
        ASSERT_EQ(delivered[f * 2], 3000) << f;
    // The pause is heard once the block mixed before it has been handed over.
    const int block = sdl_libretro_block_frames(44100);
    // Within this one block either value is right: a frame mixed before the pause is still 3000, a
    // later one is 0. After it only silence may follow, up to the end of the fifth frame.
    for (int f = 4 * 734; f < 4 * 734 + block; f++)
        ASSERT_TRUE(delivered[f * 2] == 3000 || delivered[f * 2] == 0) << f;
    for (int f = 4 * 734 + block; f < 5 * 734; f++)
        ASSERT_EQ(delivered[f * 2], 0) << f;
}

} // namespace
