// mod_sound: sound effects, mixing channels and handles.
#include "tests/unit/sound_fixture.h"

#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/work_fake.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace
{

using sndt::pull;
using sndt::Sound;

// Exercises sound effects from load to unload: a test writes or copies in a sound file, gets a
// handle for it, plays the handle on a mixing channel and pulls mixed samples to compare with what
// it wrote. Handles and channels are separate numbers: a play call takes a handle and returns a
// channel, and the calls that stop, pause, resume or place a sound take the channel. Sounds still
// loaded show in sound_handle_count(), which many tests use to prove that a refused or repeated
// call freed and kept the right ones.
struct Effects : Sound {
    // A stereo effect of `frames` frames, left l and right r.
    int32_t effect(int frames, int16_t l, int16_t r, const std::string &name = "e.wav")
    {
        // Samples are interleaved, left then right, so 300 frames make 600 values. The file is
        // 44100 Hz 16-bit stereo like the mixer's output, so nothing is converted and tests can
        // compare pulled samples exactly.
        std::vector<int16_t> s;
        for (int i = 0; i < frames; i++) {
            s.push_back(l);
            s.push_back(r);
        }
        return wav_from(name, sndt::wav16(44100, 2, s));
    }
};

// The files come from packages the host may not have. Each missing one is passed over, and the
// test counts as skipped if none was found.
TEST_F(Effects, RealFilesOfEveryFormatLoadAndPlay)
{
    struct row {
        std::string dir, name;
        bool audible; // the sndhdr files hold (dithered) silence
    };
    const row rows[] = {
        {sndt::python_audio, "pluck-pcm8.wav", true},    {sndt::python_audio, "pluck-pcm16.wav", true},
        {sndt::python_audio, "pluck-pcm8.aiff", true},   {sndt::python_audio, "pluck-pcm16.aiff", true},
        {sndt::python_sndhdr, "sndhdr.wav", false},      {sndt::python_sndhdr, "sndhdr.aiff", false},
        {sndt::python_sndhdr, "sndhdr.8svx", false},     {sndt::python_sndhdr, "sndhdr.voc", false},
        {sndt::freedesktop_sounds, "bell.oga", true},    {sndt::freedesktop_sounds, "complete.oga", true},
        {sndt::freedesktop_sounds, "message.oga", true},
    };
    int tried = 0;
    for (const row &r : rows) {
        std::string host = r.dir + r.name;
        if (!sndt::have(host.c_str())) continue;
        SCOPED_TRACE(r.name);
        tried++;
        int32_t h = load_wav(copy_in(host));
        ASSERT_NE(h, 0);
        // The second argument is the number of repeats after the first pass, so 0 plays once. The
        // result is the channel, and 0 is a valid one; failure is -1.
        int channel = call(modsound_play_wav, {h, 0});
        ASSERT_GE(channel, 0);
        EXPECT_EQ(call(modsound_is_playing_wav, {channel}), 1);
        std::vector<int16_t> out = pull(4096);
        if (r.audible)
            EXPECT_GT(sndt::peak(out), 1000);
        else
            EXPECT_LE(sndt::peak(out), 256);
        // The effect may still be sounding here. Unloading must free its channel too, which the
        // next check sees.
        EXPECT_EQ(call(modsound_unload_wav, {h}), 0);
        EXPECT_EQ(call(modsound_is_playing_wav, {channel}), 0);
    }
    if (!tried) GTEST_SKIP() << "needs libpython3.11-testsuite or sound-theme-freedesktop";
}

// A file that exists but can't be decoded gives handle 0 and a line naming it, unlike a missing
// file, which gives 0 without a word.
TEST_F(Effects, UndecodableFilesGiveZeroWithALine)
{
    struct row {
        std::string name, data;
    };
    // The first 30 bytes of the cut wave end inside its format chunk, whose contents run from byte
    // 20 to 36, so the header itself is incomplete.
    std::vector<row> rows = {
        {"noise.wav", "this is not a sound file at all, only some text"},
        {"empty.wav", ""},
        {"cut.wav", sndt::wav16(44100, 2, sndt::level(100, 2, 5)).substr(0, 30)},
    };
    // Samples of 24 and 32 bits are expected to be refused, in WAV and AIFF alike. These rows join
    // when the host has the files.
    for (const char *name : {"pluck-pcm24.wav", "pluck-pcm32.wav", "pluck-pcm24.aiff", "pluck-pcm32.aiff"}) {
        std::string host = std::string(sndt::python_audio) + name;
        if (sndt::have(host.c_str())) rows.push_back({name, sndt::read_host(host)});
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(dir.write(r.name, r.data));
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_wav(r.name), 0);
        std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match at the very start alone, so this is a prefix test:
        // nothing may be printed before the message.
        EXPECT_EQ(err.rfind("Couldn't load " + r.name + ": ", 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

TEST_F(Effects, MissingFileGivesZeroSilently)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_wav("nowhere.wav"), 0);
    EXPECT_EQ(load_wav("/no/such/dir/x.ogg"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The mixer was opened all the same.
    EXPECT_EQ(audio_initialized, 1);
}

// One repeat of 300 frames gives 600 sounding frames, and the remaining 424 of the 1024 pulled
// must be silent. Frame 300 already belongs to the second pass, so a gap between passes would fail
// too.
TEST_F(Effects, PlaysTheSamplesAndLoops)
{
    int32_t h = effect(300, 1000, -2000);
    ASSERT_NE(h, 0);
    ASSERT_EQ(call(modsound_play_wav, {h, 1}), 0); // twice
    std::vector<int16_t> out = pull(1024);
    for (int f = 0; f < 1024; f++) {
        bool sounding = f < 600;
        ASSERT_EQ(out[f * 2], sounding ? 1000 : 0) << f;
        ASSERT_EQ(out[f * 2 + 1], sounding ? -2000 : 0) << f;
    }
    // The channel frees itself once the last pass is over; no stop call was made.
    EXPECT_EQ(call(modsound_is_playing_wav, {0}), 0);
}

TEST_F(Effects, AllChannelsBusy)
{
    // Set before the load, because loading opens the mixer.
    sound_channels = 2;
    int32_t h = effect(100, 1, 1);
    ASSERT_NE(h, 0);
    // With -1 the effect repeats without end, so the channels stay taken until something stops
    // them.
    EXPECT_EQ(call(modsound_play_wav, {h, -1}), 0);
    EXPECT_EQ(call(modsound_play_wav, {h, -1}), 1);
    EXPECT_EQ(call(modsound_play_wav, {h, 0}), -1);
    EXPECT_EQ(call(modsound_play_wav_channel, {h, 0, -1}), -1);
    // For channel -1 the answer is the number of busy channels, not a yes or no.
    EXPECT_EQ(call(modsound_is_playing_wav, {-1}), 2);
    // A named channel is taken over.
    EXPECT_EQ(call(modsound_play_wav_channel, {h, 0, 1}), 1);
    // Reserved channels are not handed out.
    EXPECT_EQ(call(modsound_stop_wav, {-1}), 0);
    // Reserving one channel holds back channel 0. The next play therefore gets 1, and the one
    // after it fails although 0 is idle.
    EXPECT_EQ(call(modsound_reserve_channels, {1}), 1);
    EXPECT_EQ(call(modsound_play_wav, {h, -1}), 1);
    EXPECT_EQ(call(modsound_play_wav, {h, -1}), -1);
}

TEST_F(Effects, ChannelNumbersAreChecked)
{
    int32_t h = effect(2000, 500, 500);
    ASSERT_NE(h, 0);
    // -1 is left out because several calls read it as all or any channels; it is tested by itself
    // below. For a bad number the playing query answers 0, where the other calls answer -1.
    for (int32_t bad : {8, 31, 100, -2, -9, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call(modsound_play_wav_channel, {h, 0, bad}), -1);
        EXPECT_EQ(call(modsound_stop_wav, {bad}), -1);
        EXPECT_EQ(call(modsound_pause_wav, {bad}), -1);
        EXPECT_EQ(call(modsound_resume_wav, {bad}), -1);
        EXPECT_EQ(call(modsound_is_playing_wav, {bad}), 0);
        EXPECT_EQ(call(modsound_set_channel_volume, {bad, 10}), -1);
        EXPECT_EQ(call(modsound_set_panning, {bad, 10, 10}), -1);
        EXPECT_EQ(call(modsound_set_position, {bad, 10, 10}), -1);
        EXPECT_EQ(call(modsound_set_distance, {bad, 10}), -1);
        EXPECT_EQ(call(modsound_reverse_stereo, {bad, 1}), -1);
    }
    EXPECT_EQ(call(modsound_is_playing_wav, {-1}), 0);
    // -1 is "any channel" where the mixer has that meaning.
    int channel = call(modsound_play_wav_channel, {h, 0, -1});
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(call(modsound_is_playing_wav, {-1}), 1);
    // The effects need one channel.
    EXPECT_EQ(call(modsound_set_panning, {-1, 10, 10}), -1);
    EXPECT_EQ(call(modsound_set_position, {-1, 10, 10}), -1);
    EXPECT_EQ(call(modsound_set_distance, {-1, 10}), -1);
    EXPECT_EQ(call(modsound_reverse_stereo, {-1, 1}), -1);
    // Pausing all channels gives silence without losing the place: the effect has 2000 frames, and
    // it sounds at its full 500 again after the resume.
    EXPECT_EQ(call(modsound_pause_wav, {-1}), 0);
    EXPECT_EQ(sndt::peak(pull(256)), 0);
    EXPECT_EQ(call(modsound_resume_wav, {-1}), 0);
    EXPECT_EQ(sndt::peak(pull(256)), 500);
    EXPECT_EQ(call(modsound_stop_wav, {-1}), 0);
    EXPECT_EQ(call(modsound_is_playing_wav, {channel}), 0);
}

// Stop, pause and resume return -1 on an idle channel. A paused channel isn't idle: it still
// counts as playing, and it can be resumed.
TEST_F(Effects, StopPauseAndResumeNeedAPlayingChannel)
{
    int32_t h = effect(4000, 700, 700);
    ASSERT_NE(h, 0);
    EXPECT_EQ(call(modsound_stop_wav, {0}), -1);
    EXPECT_EQ(call(modsound_pause_wav, {0}), -1);
    EXPECT_EQ(call(modsound_resume_wav, {0}), -1);
    ASSERT_EQ(call(modsound_play_wav, {h, 0}), 0);
    EXPECT_EQ(call(modsound_pause_wav, {0}), 0);
    EXPECT_TRUE(sndt::all_equal(pull(512), 0));
    EXPECT_EQ(call(modsound_is_playing_wav, {0}), 1);
    EXPECT_EQ(call(modsound_resume_wav, {0}), 0);
    EXPECT_TRUE(sndt::all_equal(pull(512), 700));
    EXPECT_EQ(call(modsound_stop_wav, {0}), 0);
    EXPECT_EQ(call(modsound_is_playing_wav, {0}), 0);
    EXPECT_TRUE(sndt::all_equal(pull(512), 0));
    EXPECT_EQ(call(modsound_stop_wav, {0}), -1);
}

TEST_F(Effects, PanningPositionDistanceAndReverseStereo)
{
    // Left and right differ, so a swap or a muted side shows in the first frame pulled. The effect
    // repeats without end and can't run out between steps.
    int32_t h = effect(20000, 8000, 2000);
    ASSERT_NE(h, 0);
    EXPECT_EQ(call(modsound_set_panning, {0, 255, 0}), -1); // nothing plays yet
    ASSERT_EQ(call(modsound_play_wav, {h, -1}), 0);
    std::vector<int16_t> plain = pull(64);
    ASSERT_EQ(plain[0], 8000);
    ASSERT_EQ(plain[1], 2000);

    // left 255 and right 0 after the cut to 8 bits.
    EXPECT_EQ(call(modsound_set_panning, {0, 255 + 256, 256}), 0);
    std::vector<int16_t> panned = pull(64);
    EXPECT_EQ(panned[0], 8000);
    EXPECT_EQ(panned[1], 0);
    // Each setting is undone before the next is tried, since they act on the same channel and
    // would otherwise add up in the samples compared.
    EXPECT_EQ(call(modsound_set_panning, {0, 255, 255}), 0);

    EXPECT_EQ(call(modsound_reverse_stereo, {0, 1}), 0);
    std::vector<int16_t> reversed = pull(64);
    EXPECT_EQ(reversed[0], 2000);
    EXPECT_EQ(reversed[1], 8000);
    EXPECT_EQ(call(modsound_reverse_stereo, {0, 0}), 0);

    EXPECT_EQ(call(modsound_set_distance, {0, 200}), 0);
    std::vector<int16_t> far = pull(64);
    EXPECT_LT(far[0], 8000 / 2);
    EXPECT_GT(far[0], 0);
    EXPECT_EQ(call(modsound_set_distance, {0, 256}), 0); // 0: near again
    EXPECT_EQ(pull(64)[0], 8000);

    // 90 degrees (after the cut to 16 bits): to the right.
    EXPECT_EQ(call(modsound_set_position, {0, 65536 + 90, 0}), 0);
    std::vector<int16_t> right = pull(64);
    EXPECT_LT(std::abs(right[0]), 8000 / 4);
    EXPECT_GT(right[1], 1000);
}

TEST_F(Effects, HandlesAreCheckedForKindAndLife)
{
    int32_t e = effect(3000, 900, 900);
    int32_t s = song_from("s.wav", sndt::wav16(44100, 2, sndt::level(3000, 2, 300)));
    ASSERT_NE(e, 0);
    ASSERT_NE(s, 0);
    // Both kinds of sound share this count, so one effect and one song make 2.
    ASSERT_EQ(sound_handle_count(), 2);

    // The wrong kind is refused and nothing is freed.
    testing::internal::CaptureStderr();
    // Unloading the wrong kind still returns 0, so the return value can't show that it was
    // refused. The count of 2 checked below does.
    EXPECT_EQ(call(modsound_unload_song, {e}), 0);
    EXPECT_EQ(call(modsound_unload_wav, {s}), 0);
    EXPECT_EQ(call(modsound_play_wav, {s, 0}), -1);
    EXPECT_EQ(call(modsound_play_wav_channel, {s, 0, 2}), -1);
    EXPECT_EQ(call(modsound_set_wav_volume, {s, 3}), -1);
    EXPECT_EQ(call(modsound_play_song, {e, 0}), -1);
    EXPECT_EQ(call(modsound_fade_music_in, {e, 0, 100}), -1);
    // Exact equality also proves that the other refused calls, the fade-in among them, print
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Play song called with invalid handle\n");
    EXPECT_EQ(sound_handle_count(), 2);

    // Values no load returned: refused everywhere.
    for (int32_t bad : {12345, -2, INT_MIN, INT_MAX, e + 4, e - 1, s + 8}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(modsound_play_wav, {bad, 0}), -1);
        EXPECT_EQ(call(modsound_set_wav_volume, {bad, 3}), -1);
        EXPECT_EQ(call(modsound_unload_wav, {bad}), 0);
        EXPECT_EQ(call(modsound_unload_song, {bad}), 0);
        EXPECT_EQ(call(modsound_play_song, {bad, 0}), -1);
        EXPECT_EQ(call(modsound_fade_music_in, {bad, 0, 10}), -1);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(sound_handle_count(), 2);
    EXPECT_EQ(call(modsound_unload_wav, {-1}), -1);
    EXPECT_EQ(call(modsound_unload_song, {-1}), -1);
    // Unloading 0, the result of a failed load, counts as done and returns 0, whereas -1 is an
    // error.
    EXPECT_EQ(call(modsound_unload_wav, {0}), 0);
    EXPECT_EQ(call(modsound_play_wav, {0, 0}), -1);
    EXPECT_EQ(call(modsound_play_wav, {-1, 0}), -1);

    // Unloading a playing effect stops it; the handle is then stale.
    int channel = call(modsound_play_wav, {e, -1});
    ASSERT_GE(channel, 0);
    EXPECT_EQ(call(modsound_unload_wav, {e}), 0);
    EXPECT_EQ(sound_handle_count(), 1);
    EXPECT_EQ(call(modsound_is_playing_wav, {channel}), 0);
    EXPECT_TRUE(sndt::all_equal(pull(256), 0));
    // The old number must not reach a freed sound: playing it fails, and unloading it again
    // returns 0 and leaves the song's entry alone.
    EXPECT_EQ(call(modsound_play_wav, {e, 0}), -1);
    EXPECT_EQ(call(modsound_unload_wav, {e}), 0);
    EXPECT_EQ(sound_handle_count(), 1);

    EXPECT_EQ(call(modsound_unload_song, {s}), 0);
    EXPECT_EQ(sound_handle_count(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(modsound_play_song, {s, 0}), -1);
    testing::internal::GetCapturedStderr();
}

TEST_F(Effects, UnloadThroughAVariable)
{
    int32_t e = effect(100, 1, 1);
    int32_t s = song_from("s.wav", sndt::wav16(44100, 2, sndt::level(100, 2, 1)));
    // The calls ending in 2 take the place of a variable that holds the handle, and set it to 0
    // after unloading so the stale number isn't left behind.
    int32_t v = variable(e);
    EXPECT_EQ(call(modsound_unload_wav2, {v}), 0);
    EXPECT_EQ(value(v), 0);
    EXPECT_EQ(sound_handle_count(), 1);
    // Again, holding 0: nothing to do, still 0.
    EXPECT_EQ(call(modsound_unload_wav2, {v}), 0);

    // A song in the variable of UNLOAD_WAV is kept, and the variable too.
    int32_t w = variable(s);
    // The wrong kind gives -1 here, where the call that takes the handle directly gives 0.
    EXPECT_EQ(call(modsound_unload_wav2, {w}), -1);
    EXPECT_EQ(value(w), s);
    EXPECT_EQ(call(modsound_unload_song2, {w}), 0);
    EXPECT_EQ(value(w), 0);
    EXPECT_EQ(sound_handle_count(), 0);

    // Two values that are no handle are treated differently: -1 is an error and stays in the
    // variable, while 777 returns 0 and is cleared.
    int32_t minus = variable(-1), madeup = variable(777);
    EXPECT_EQ(call(modsound_unload_wav2, {minus}), -1);
    EXPECT_EQ(value(minus), -1);
    EXPECT_EQ(call(modsound_unload_song2, {madeup}), 0);
    EXPECT_EQ(value(madeup), 0);
    EXPECT_EQ(call(modsound_unload_wav2, {0}), -1);
    EXPECT_EQ(call(modsound_unload_song2, {-1}), -1); // no room for a word there
}

TEST_F(Effects, UnloadWithTheMixerClosedKeepsTheSound)
{
    int32_t e = effect(100, 1, 1);
    ASSERT_NE(e, 0);
    // With the mixer closed an unload reports success but frees nothing. The variable form still
    // clears the variable, so the caller loses the number while the sound stays counted.
    call(modsound_close);
    EXPECT_EQ(call(modsound_unload_wav, {e}), 0);
    EXPECT_EQ(sound_handle_count(), 1);
    int32_t v = variable(e);
    EXPECT_EQ(call(modsound_unload_wav2, {v}), 0);
    EXPECT_EQ(value(v), 0);
    EXPECT_EQ(sound_handle_count(), 1); // freed when the module finishes
    EXPECT_EQ(call(modsound_play_wav, {e, 0}), -1);
}

TEST_F(Effects, TinyAndEmptyEffectsLoopWithoutHangingAPull)
{
    // A single frame must be repeated 1024 times to fill one pull, the case where a loop that
    // advances by effect length could stall. The watchdog guards against a pull that never
    // returns.
    int32_t tiny = effect(1, 300, -300, "tiny.wav");
    testing::internal::CaptureStderr();
    int32_t empty = wav_from("empty.wav", sndt::wav16(44100, 2, {}));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(tiny, 0);
    sndt::watchdog w("pulling looping tiny effects");
    ASSERT_EQ(call(modsound_play_wav, {tiny, -1}), 0);
    // An effect without a whole frame is not played at all.
    EXPECT_EQ(call(modsound_play_wav, {empty, -1}), -1);
    // Index 2047 is the right sample of frame 1023, the last of the pull, so the repeats must fill
    // the buffer to its end.
    for (int i = 0; i < 8; i++) {
        std::vector<int16_t> out = pull(1024);
        ASSERT_EQ(out[0], 300);
        ASSERT_EQ(out[2047], -300);
    }
}

} // namespace

namespace
{

// A wave of mono 8-bit samples at 11025 Hz: converted to the mixer's 44100
// Hz 16-bit stereo it takes 16 bytes a sample.
std::string wav8_11025(uint32_t samples)
{
    // The RIFF size is 36 plus the data: 4 bytes for WAVE, 24 for the format chunk and 8 for the
    // data chunk's header. Callers pass even counts, so no pad byte is needed after the data.
    std::string s = "RIFF";
    sndt::put32le(s, 36 + samples);
    s += "WAVEfmt ";
    sndt::put32le(s, 16);
    sndt::put16le(s, 1);
    sndt::put16le(s, 1);
    sndt::put32le(s, 11025);
    // Bytes per second equal the rate, since a mono 8-bit frame is one byte.
    sndt::put32le(s, 11025);
    sndt::put16le(s, 1);
    sndt::put16le(s, 8);
    s += "data";
    sndt::put32le(s, samples);
    // 8-bit wave samples are unsigned with silence at 0x80, so 0xC0 is a steady level well above
    // the peak of 1000 the test asks for.
    s.append(samples, '\xC0');
    return s;
}

TEST_F(Effects, EffectsPastTheSampleLimitAreRefusedWithALine)
{
    // The limit applies to the converted size, not the file's. 64 MiB / 16 is 4194304 samples, so
    // a file of about 4 MB reaches it, and 4096 samples either way move the converted size by 64
    // KiB.
    const uint32_t limit_samples = (uint32_t)(SOUND_EFFECT_LIMIT / 16);
    struct row {
        const char *what;
        uint32_t samples;
        bool loads;
    } rows[] = {
        {"just below the limit", limit_samples - 4096, true},
        {"just above the limit", limit_samples + 4096, false},
    };
    host_services.work_pause = work_fake::pause;
    work_fake::closing = false;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(dir.write("big.wav", wav8_11025(r.samples)));
        testing::internal::CaptureStderr();
        // Reset for each row, so the count checked below comes from this load alone.
        work_fake::looks = 0;
        int32_t h = load_wav("big.wav");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != 0, r.loads) << err;
        if (r.loads) {
            EXPECT_GE(work_fake::looks, 1) << "the decoding handed back";
            int channel = call(modsound_play_wav, {h, 0});
            EXPECT_GE(channel, 0);
            EXPECT_GT(sndt::peak(pull(1024)), 1000);
            EXPECT_EQ(call(modsound_unload_wav, {h}), 0);
        } else {
            EXPECT_NE(err.find("Couldn't load big.wav: "), std::string::npos) << err;
            EXPECT_NE(err.find("more than the 64 MiB a sound effect may take"), std::string::npos) << err;
        }
    }
    // Closed while it decodes: the load gives up.
    ASSERT_TRUE(dir.write("big.wav", wav8_11025(limit_samples - 4096)));
    // From here the pause hook reports that the game is closing, so a file that loaded above must
    // now give 0 and leave no handle.
    work_fake::closing = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_wav("big.wav"), 0);
    testing::internal::GetCapturedStderr();
    work_fake::closing = false;
    // The services are global; putting the defaults back keeps the fake hook from reaching later
    // tests.
    host_services = host_services_defaults();
    EXPECT_EQ(sound_handle_count(), 0);
}

// An effect holds no descriptor once decoded: at the common default of 1024
// descriptors a full table of effects leaves files opening.
TEST_F(Effects, LoadedEffectsLeaveDescriptorsForFiles)
{
    ASSERT_TRUE(dir.write("e.wav", sndt::wav16(22050, 1, std::vector<int16_t>(64, 1000))));
    ASSERT_TRUE(dir.write("data.txt", "data"));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // Changing the soft limit alone, to no more than the hard one, needs no privileges and can be
    // undone afterwards.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int32_t> handles;
    // 4096 loads are four times the descriptor limit. If each effect kept one open, loads would
    // start failing early and the size check at the end would show it.
    for (int i = 0; i < 4096; i++)
        if (int32_t h = load_wav("e.wav")) handles.push_back(h);
    // Opened while all the effects are still loaded; after the unloads it would prove nothing.
    FILE_HANDLE *fp = file_open("data.txt", "rb0");
    bool opened = fp != nullptr;
    file_close(fp);
    for (int32_t h : handles)
        call(modsound_unload_wav, {h});
    // The limit is restored before the results are judged, so a failed check leaves neither the
    // low limit nor the loaded effects behind.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(handles.size(), 4096u);
    EXPECT_TRUE(opened);
}

} // namespace
