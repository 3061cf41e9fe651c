// mod_sound in the core, run by the headless frontend qrun: an assembled
// game plays a song, pauses and resumes it; the audio the frontend received
// is checked frame by frame, in the frame-driven and the callback mode.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/content_dir.h"
#include "tests/support/sound_files.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

const std::string qrun_exe = std::string(QNL_BINARY_DIR) + "/tools/qrun/qrun";
// The test core adds a module that hands each frame over and sets a mode.
const std::string test_core = std::string(QNL_BINARY_DIR) + "/core/quenlo_libretro_test.so";

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le(const std::string &s, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    return v;
}

// Stereo frames: v on the left, -v on the right.
std::vector<int16_t> opposite(int frames, int16_t v)
{
    std::vector<int16_t> s;
    for (int i = 0; i < frames; i++)
        s.insert(s.end(), {v, int16_t(-v)});
    return s;
}

// Plays the song from the first frame, pauses it at frame 30, resumes it at
// frame 60, then keeps running.
const char *const game = R"(
.include "prelude.qasm"
.include "prelude_sound.qasm"
.import "mod_say"
.import "qnltest"
.sysfunc SAY 0 "S"
.sysfunc QT_MODE 1 "II"
.global INT song
.global INT frames
.proc MAIN
    PUSH 320
    PUSH 200
    SYSPROC QT_MODE
    GLOBAL song
    PUSH "song.wav"
    SYSCALL LOAD_SONG "S"
    LETNP
    GET_GLOBAL song
    PUSH -1
    SYSCALL PLAY_SONG
    JFALSE playing
    PUSH "no song"
    SYSPROC SAY
playing:
    PUSH "playing"
    SYSPROC SAY
loop:
    GLOBAL frames
    GET_GLOBAL frames
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL frames
    PUSH 30
    EQ
    JFALSE not_30
    SYSPROC PAUSE_SONG
not_30:
    GET_GLOBAL frames
    PUSH 60
    EQ
    JFALSE not_60
    SYSPROC RESUME_SONG
not_60:
    PUSH 100
    FRAME
    JUMP loop
.end
)";

struct qrun_result {
    int status = -1;
    std::string out;
    int rate = 0;
    std::vector<int16_t> samples;
};

struct SoundQrun : ::testing::Test {
    qnl_content_dir dir;

    void SetUp() override
    {
        if (!std::filesystem::exists(qrun_exe) || !std::filesystem::exists(test_core))
            GTEST_SKIP() << "qrun or the test core is not built";
        ASSERT_FALSE(dir.path.empty());
    }

    // Builds the game with sound_freq set to freq and runs it.
    qrun_result run(int freq, const std::string &options, int frames, const char *program = game)
    {
        dcbb_program p;
        std::string err, text = std::string(program);
        std::string set_freq = "    GLOBAL sound_freq\n    PUSH " + std::to_string(freq) + "\n    LETNP\n";
        text.insert(text.find("    PUSH 320"), set_freq);
        EXPECT_TRUE(dcbb_assemble(p, text, "sound_game.qasm", &err)) << err;
        EXPECT_TRUE(dcbb_write(p, dir.file("game.dcb"), &err)) << err;
        EXPECT_TRUE(dir.write("song.wav", sndt::wav16(freq, 2, opposite(freq * 10, 6000))));

        qrun_result r;
        std::string wav_out = dir.file("out.wav"), log = dir.file("out.txt");
        std::string cmd = QNL_TEST_EMULATOR "'" + qrun_exe + "' -q -n " + std::to_string(frames) + " " + options + " --wav '" +
                          wav_out + "' '" + test_core + "' '" + dir.file("game.dcb") + "' > '" + log +
                          "' 2>&1";
        int status = std::system(cmd.c_str());
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_file(log);
        std::string w = read_file(wav_out);
        if (w.size() >= 44) {
            r.rate = (int)le(w, 24, 4);
            for (size_t i = 44; i + 1 < w.size(); i += 2)
                r.samples.push_back((int16_t)le(w, i, 2));
        }
        return r;
    }
};

// Loudest sample of each slice of `per` frames.
std::vector<int> slice_peaks(const std::vector<int16_t> &s, size_t per)
{
    std::vector<int> peaks;
    for (size_t at = 0; at + per * 2 <= s.size(); at += per * 2) {
        int p = 0;
        for (size_t i = at; i < at + per * 2; i++)
            p = std::max(p, std::abs(int(s[i])));
        peaks.push_back(p);
    }
    return peaks;
}

// Per-frame peaks of the game: playing, paused from frame 30, playing
// again from frame 60; the frames next to a change are left unchecked.
void expect_paused_from_30_to_60(const std::vector<int> &peaks)
{
    for (int f = 1; f < 28; f++)
        EXPECT_EQ(peaks[f], 6000) << "frame " << f;
    for (int f = 32; f < 58; f++)
        EXPECT_EQ(peaks[f], 0) << "frame " << f;
    for (size_t f = 62; f < peaks.size(); f++)
        EXPECT_EQ(peaks[f], 6000) << "frame " << f;
}

// A core whose module table has no mod_sound row, or an empty one: a
// failure, never a reason to skip.
bool module_missing(const qrun_result &r)
{
    return r.out.find("Could not load library.") != std::string::npos ||
           r.out.find("Unknown system function") != std::string::npos;
}

TEST_F(SoundQrun, FrameDrivenAudioHasTheFramesShareAtEveryRate)
{
    struct row {
        int freq, refresh;
        size_t per_frame; // whole frames of floor(1e6 / refresh) us, fractions dropped
    };
    const row rows[] = {{44100, 60, 734}, {44100, 50, 882}, {22050, 60, 367}, {11025, 50, 220}};
    const int frames = 90;
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.freq << " Hz at " << r.refresh << " fps");
        qrun_result q =
            run(r.freq, "--time-step 16667 --no-audio-callback --refresh-rate " + std::to_string(r.refresh),
                frames);
        ASSERT_FALSE(module_missing(q)) << "the core's module table does not offer mod_sound: " << q.out;
        ASSERT_EQ(q.status, 0) << q.out;
        EXPECT_NE(q.out.find("playing"), std::string::npos) << q.out;
        EXPECT_EQ(q.out.find("no song"), std::string::npos) << q.out;
        EXPECT_EQ(q.rate, r.freq);
        ASSERT_EQ(q.samples.size(), frames * r.per_frame * 2);
        expect_paused_from_30_to_60(slice_peaks(q.samples, r.per_frame));
        // Left and right as in the file.
        EXPECT_EQ(q.samples[2 * r.per_frame * 5], 6000);
        EXPECT_EQ(q.samples[2 * r.per_frame * 5 + 1], -6000);
    }
}

TEST_F(SoundQrun, CallbackModeDeliversThroughTheFrontendsCallback)
{
    const int frames = 90;
    qrun_result q = run(44100, "--time-step 16667", frames);
    ASSERT_FALSE(module_missing(q)) << "the core's module table does not offer mod_sound: " << q.out;
    ASSERT_EQ(q.status, 0) << q.out;
    EXPECT_EQ(q.rate, 44100);
    // One 1024-frame chunk per call of the callback, once per frame.
    ASSERT_EQ(q.samples.size(), frames * 1024u * 2);
    expect_paused_from_30_to_60(slice_peaks(q.samples, 1024));
}

// Fades the song in over 1000 ms from the first frame, and out over 1000 ms
// from frame 120.
const char *const fading_game = R"(
.include "prelude.qasm"
.include "prelude_sound.qasm"
.import "qnltest"
.sysfunc QT_MODE 1 "II"
.global INT song
.global INT frames
.proc MAIN
    PUSH 320
    PUSH 200
    SYSPROC QT_MODE
    GLOBAL song
    PUSH "song.wav"
    SYSCALL LOAD_SONG "S"
    LETNP
    GET_GLOBAL song
    PUSH -1
    PUSH 1000
    SYSCALL FADE_MUSIC_IN
    POP
loop:
    GLOBAL frames
    GET_GLOBAL frames
    PUSH 1
    ADD
    LETNP
    GET_GLOBAL frames
    PUSH 120
    EQ
    JFALSE go_on
    PUSH 1000
    SYSCALL FADE_MUSIC_OFF
    POP
go_on:
    PUSH 100
    FRAME
    JUMP loop
.end
)";

// First frame at or after `from` whose left sample satisfies the test.
template <class F> size_t first_frame(const std::vector<int16_t> &s, size_t from, F test)
{
    for (size_t f = from; f * 2 < s.size(); f++)
        if (test(std::abs(int(s[f * 2])))) return f;
    return SIZE_MAX;
}

TEST_F(SoundQrun, FadesLastTheirLengthOfDeliveredAudio)
{
    struct row {
        int freq;
        const char *options;
    };
    const row rows[] = {
        {44100, "--time-step 16667 --no-audio-callback"},
        {22050, "--time-step 16667 --no-audio-callback"},
        {11025, "--time-step 16667 --no-audio-callback"},
        {44100, "--time-step 16667"},
        {22050, "--time-step 16667"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.freq << " Hz, " << r.options);
        qrun_result q = run(r.freq, r.options, 200, fading_game);
        ASSERT_EQ(q.status, 0) << q.out;
        ASSERT_EQ(q.rate, r.freq);
        const long one_second = r.freq, one_frame = r.freq / 60 + 1;
        size_t in = first_frame(q.samples, 0, [](int v) { return v != 0; });
        size_t full = first_frame(q.samples, in, [](int v) { return v == 6000; });
        ASSERT_NE(full, SIZE_MAX) << "the fade-in reached full volume";
        EXPECT_NEAR(long(full - in), one_second, one_frame) << "fade-in";
        size_t out = first_frame(q.samples, full, [](int v) { return v != 6000; });
        size_t silent = first_frame(q.samples, out, [](int v) { return v == 0; });
        ASSERT_NE(silent, SIZE_MAX) << "the fade-out ended";
        EXPECT_NEAR(long(silent - out), one_second, one_frame) << "fade-out";
        EXPECT_EQ(first_frame(q.samples, silent, [](int v) { return v != 0; }), SIZE_MAX);
    }
}

// Frames as fast as they come, on the real clock: the song is heard without
// a gap from its first block to the last frame, however the frontend takes
// the audio.
TEST_F(SoundQrun, UnpacedFramesGiveContinuousSound)
{
    const char *const modes[] = {"--no-audio-callback", "", "--no-audio-callback --audio-accept 500",
                                 "--audio-accept 500"};
    for (const char *options : modes) {
        SCOPED_TRACE(options);
        qrun_result q = run(44100, options, 300, fading_game);
        ASSERT_EQ(q.status, 0) << q.out;
        size_t in = first_frame(q.samples, 0, [](int v) { return v != 0; });
        ASSERT_LT(in, 1024u);
        size_t end = std::min(q.samples.size() / 2, size_t(120 * 734));
        EXPECT_EQ(first_frame(q.samples, in, [](int v) { return v == 0; }) >= end, true)
            << "a silent frame at " << first_frame(q.samples, in, [](int v) { return v == 0; });
    }
}

} // namespace
