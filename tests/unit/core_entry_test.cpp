// The core's entry points, driven through the headless frontend. Each test
// loads its own copy of the core file, so every run starts with fresh
// interpreter globals. The test core adds module "qnltest" (frame hand-over
// hook, mode, mixer, frame rate, sleep and fatal error functions).
#include "tools/qrun/qrun.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/content_dir.h"
#include "tools/qasm/dcb_builder.h"

namespace fs = std::filesystem;

namespace
{

const char program_head[] = R"(.include "prelude.qasm"
.import "qnltest"
.sysfunc QT_MODE 1 "II"
.sysfunc QT_AUDIO 1 "I"
.sysfunc QT_FPS 1 "I"
.sysfunc QT_SLEEP 1 ""
.sysfunc QT_FATAL 1 ""
.sysfunc QT_RAMP 1 ""
.sysfunc QT_LOCK_MIXER 1 "I"
.proc MAIN
)";

const char frames_forever[] = R"(forever:
    PUSH 100
    FRAME
    JUMP forever
)";

const char one_frame[] = "    PUSH 100\n    FRAME\n";

std::string mode(int w, int h)
{
    return "    PUSH " + std::to_string(w) + "\n    PUSH " + std::to_string(h) + "\n    SYSPROC QT_MODE\n";
}

std::string call1(const char *fn, int value)
{
    return "    PUSH " + std::to_string(value) + "\n    SYSPROC " + fn + "\n";
}

// A program of MAIN's body (END added).
std::string program(const std::string &body)
{
    dcbb_program p;
    std::string error;
    std::string text = program_head + body + "    END\n.end\n";
    EXPECT_TRUE(dcbb_assemble(p, text, "test.qasm", &error)) << error;
    std::vector<uint8_t> bytes = dcbb_build(p, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return std::string(bytes.begin(), bytes.end());
}

bool logged(const qrun_report &r, int level, const std::string &text)
{
    return std::any_of(r.log.begin(), r.log.end(), [&](const qrun_log_line &l) {
        return l.level == level && l.text.find(text) != std::string::npos;
    });
}

class CoreEntry : public testing::Test
{
  protected:
    qnl_content_dir dir;
    qrun_config config;

    int copies = 0;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        fresh_core();
        config.quiet = true;
        config.time_step_us = 16666;
        config.audio_callback = false;
    }
    // The test core checks every hand-back of the engine for the mixer's lock.
    bool lock_held_expected = false;
    void TearDown() override
    {
        qrun_finish();
        if (!lock_held_expected) {
            EXPECT_FALSE(logged(report(), RETRO_LOG_ERROR, "with the mixer's lock held"));
        }
    }

    // A new copy of the core file: loading it gives fresh globals.
    void fresh_core()
    {
        std::string path = dir.file("core" + std::to_string(++copies) + ".so");
        fs::copy_file(QNL_TEST_CORE, path);
        config.core_path = path;
    }

    // Starts the core on rel, written with data first when data is not empty.
    int start(const std::string &rel, const std::string &data)
    {
        if (!data.empty()) {
            EXPECT_TRUE(dir.write(rel, data));
        }
        config.content_path = dir.file(rel);
        return qrun_start(config);
    }
    int frames(int n)
    {
        int status = QRUN_OK;
        for (int i = 0; i < n && status == QRUN_OK; i++)
            status = qrun_frame();
        return status;
    }
    const qrun_report &report() { return qrun_get_report(); }
};

TEST_F(CoreEntry, DeclaresItselfAndItsSettingsAtStartUp)
{
    config.refresh_rate = 50.0f;
    ASSERT_EQ(start("game.dcb", program(mode(320, 200) + frames_forever)), QRUN_OK);
    const qrun_report &r = report();
    EXPECT_EQ(r.library_name, "Quenlo");
    EXPECT_EQ(r.options_form, 1);
    EXPECT_EQ(r.options.size(), 13u);
    EXPECT_EQ(r.controllers.size(), 32u);
    EXPECT_EQ(r.descriptors.size(), 512u);
    EXPECT_EQ(r.pixel_format, RETRO_PIXEL_FORMAT_RGB565);
    EXPECT_EQ(r.av_info.geometry.base_width, 320u);
    EXPECT_EQ(r.av_info.geometry.base_height, 200u);
    EXPECT_EQ(r.av_info.geometry.max_width, 320u);
    EXPECT_EQ(r.av_info.geometry.max_height, 200u);
    EXPECT_EQ(r.av_info.geometry.aspect_ratio, 0.0f);
    EXPECT_EQ(r.av_info.timing.fps, 50.0);
    EXPECT_EQ(r.av_info.timing.sample_rate, 44100.0);
    EXPECT_TRUE(logged(r, RETRO_LOG_INFO, "retrieved perf interface"));
}

// The test core's look at each hand-back finds the mixer's lock that the
// engine keeps across a FRAME, and only then.
TEST_F(CoreEntry, HandBackCheckFindsTheMixerLockKeptAcrossAFrame)
{
    lock_held_expected = true;
    ASSERT_EQ(start("game.dcb", program(call1("QT_AUDIO", 44100) + mode(64, 32) + call1("QT_LOCK_MIXER", 1) +
                                        one_frame + call1("QT_LOCK_MIXER", 0) + frames_forever)),
              QRUN_OK);
    ASSERT_EQ(frames(3), QRUN_OK);
    const qrun_report &r = report();
    EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                            [](const qrun_log_line &l) {
                                return l.level == RETRO_LOG_ERROR &&
                                       l.text.find("with the mixer's lock held") != std::string::npos;
                            }),
              1);
}

TEST_F(CoreEntry, RefusedSettingsAreLoggedAndFallBack)
{
    config.refused = {RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK,
                      RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE};
    config.audio_callback = true;
    ASSERT_EQ(start("game.dcb", program(mode(64, 32) + frames_forever)), QRUN_OK);
    ASSERT_EQ(frames(2), QRUN_OK);
    const qrun_report &r = report();
    EXPECT_TRUE(logged(r, RETRO_LOG_WARN, "RETRO_PIXEL_FORMAT_RGB565 not supported.\n"));
    EXPECT_TRUE(logged(r, RETRO_LOG_WARN, "RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK failed\n"));
    EXPECT_EQ(r.av_info.timing.fps, 60.0);
    // The picture comes in the frontend's default format; audio stays frame-driven.
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.audio_callback_calls, 0);
    EXPECT_EQ(r.audio.size(), 2u * 734 * 2);
}

TEST(CoreFile, ExportsOnlyTheEntryPoints)
{
    qnl_content_dir dir;
    fs::copy_file(QNL_CORE, dir.file("core.so"));
    void *core = dlopen(dir.file("core.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(core, nullptr) << dlerror();
    for (const char *name : {"retro_init", "retro_run", "retro_load_game", "retro_get_region"})
        EXPECT_NE(dlsym(core, name), nullptr) << name;
    for (const char *name : {"qnli_main", "SDL_Init", "log_cb", "run_quenlo", "retro_audio_callback"})
        EXPECT_EQ(dlsym(core, name), nullptr) << name;

    auto info_fn = (void (*)(retro_system_info *))dlsym(core, "retro_get_system_info");
    auto version_fn = (unsigned (*)(void))dlsym(core, "retro_api_version");
    auto region_fn = (unsigned (*)(void))dlsym(core, "retro_get_region");
    ASSERT_TRUE(info_fn && version_fn && region_fn);
    retro_system_info info = {};
    info_fn(&info);
    EXPECT_STREQ(info.library_name, "Quenlo");
    EXPECT_STREQ(info.valid_extensions, "dat|dcb");
    EXPECT_EQ(std::string(info.library_version).rfind("1.0.0-Quenlo_libretro-", 0), 0u);
    EXPECT_TRUE(info.need_fullpath);
    EXPECT_FALSE(info.block_extract);
    EXPECT_EQ(version_fn(), 1u);
    EXPECT_EQ(region_fn(), (unsigned)RETRO_REGION_NTSC);
    dlclose(core);
}

// A game executable: some bytes, the program, and the trailer pointing at it.
std::string with_trailer(const std::string &prog)
{
    std::string exe(100, 'x');
    uint32_t offset = (uint32_t)exe.size();
    exe += prog;
    exe += std::string("DCB Stub\x1A\x0D\x0A", 11) + '\0';
    for (int i = 0; i < 4; i++)
        exe += (char)(offset >> (8 * i));
    return exe;
}

struct load_case {
    const char *content; // the file the frontend loads
    std::vector<std::pair<const char *, int>>
        programs; // file -> mode width; 0 garbage, -1 trailer, -2 bad trailer
    int width;    // width of the program that must run
};

class LoadTries : public CoreEntry, public testing::WithParamInterface<load_case>
{
};

TEST_P(LoadTries, RunTheProgramFoundFirst)
{
    const load_case &c = GetParam();
    for (auto [file, width] : c.programs) {
        std::string body = width > 0 ? program(mode(width, 8) + frames_forever) : std::string(200, 'g');
        if (width == -1) body = with_trailer(program(mode(c.width, 8) + frames_forever));
        if (width == -2) body = with_trailer(std::string(300, 'g'));
        ASSERT_TRUE(dir.write(file, body));
    }
    ASSERT_EQ(start(c.content, ""), QRUN_OK);
    ASSERT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(report().width, (unsigned)c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LoadTries,
    testing::Values(load_case{"game.dcb", {{"game.dcb", 16}}, 16},
                    load_case{"game.dat", {{"game.dat", 0}, {"game.dcb", 24}}, 24},
                    load_case{"game.dat", {{"game.dat", 0}, {"game.bin", 32}}, 32},
                    load_case{"x.DCB", {{"x.DCB", 40}}, 40},
                    // The content's name is never an interpreter option.
                    load_case{"-x.dcb", {{"-x.dcb", 48}}, 48}, load_case{"-d", {{"-d", -1}}, 56},
                    // Stand-alone games: the appended program, else the name with .dcb.
                    load_case{"GAME.EXE", {{"GAME.EXE", -1}}, 64},
                    load_case{"mygame", {{"mygame", 0}, {"mygame.dcb", 72}}, 72},
                    load_case{"game.exe", {{"game.exe", -2}, {"game.dcb", 80}}, 80},
                    // A game executable handed over by the frontend is never the plain interpreter.
                    load_case{"qnli.exe", {{"qnli.exe", -1}}, 88}));

TEST_F(CoreEntry, LoadFailsWithALoggedErrorWhenNoProgramIsFound)
{
    struct {
        const char *content;
        std::string data;
    } cases[] = {{"missing.dcb", ""}, {"bad.dcb", std::string(500, 'b')}, {"game", std::string(50, 'q')}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        fresh_core();
        EXPECT_EQ(start(c.content, c.data), QRUN_NO_CONTENT);
        EXPECT_TRUE(logged(report(), RETRO_LOG_ERROR, "Could not load the game's program"));
        EXPECT_EQ(report().env_calls.count(RETRO_ENVIRONMENT_SHUTDOWN), 0u);
        qrun_finish();
    }
}

TEST_F(CoreEntry, LoadWithoutPathDoesNotStartTheEngine)
{
    config.content_path.clear();
    EXPECT_EQ(qrun_start(config), QRUN_NO_CONTENT);
    EXPECT_FALSE(logged(report(), RETRO_LOG_DEBUG, "qnl_malloc_initialize"));
}

TEST_F(CoreEntry, HandsOverOneEngineFramePerRun)
{
    std::string body = "    .private INT w\n    PRIVATE w\n    PUSH 100\n    LETNP\nnext:\n" +
                       std::string("    GET_PRIVATE w\n    PUSH 8\n    SYSPROC QT_MODE\n") + one_frame +
                       "    PRIVATE w\n    GET_PRIVATE w\n    PUSH 1\n    ADD\n    LETNP\n    JUMP next\n";
    ASSERT_EQ(start("game.dcb", program(body)), QRUN_OK);
    for (int n = 1; n <= 4; n++) {
        ASSERT_EQ(frames(1), QRUN_OK);
        EXPECT_EQ(report().video_calls, n);
        EXPECT_EQ(report().width, 100u + n);
        EXPECT_EQ(report().height, 8u);
    }
}

TEST_F(CoreEntry, AnnouncesLargerSizesInFullAndSmallerAsGeometry)
{
    std::string body = one_frame + mode(640, 480) + one_frame + mode(320, 200) + frames_forever;
    ASSERT_EQ(start("game.dcb", program(body)), QRUN_OK);
    ASSERT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(report().av_info_calls, 1);
    EXPECT_EQ(report().geometry_calls, 0);
    EXPECT_EQ(report().av_info.geometry.max_width, 640u);
    EXPECT_EQ(report().av_info.geometry.max_height, 480u);
    ASSERT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(report().av_info_calls, 1);
    EXPECT_EQ(report().geometry_calls, 1);
    EXPECT_EQ(report().av_info.geometry.base_width, 320u);
    EXPECT_EQ(report().av_info.geometry.base_height, 200u);
    EXPECT_EQ(report().av_info.geometry.max_width, 640u);
    // A closed audio device announces no sample rate of 0.
    EXPECT_EQ(report().av_info.timing.sample_rate, 44100.0);
    ASSERT_EQ(frames(2), QRUN_OK);
    EXPECT_EQ(report().av_info_calls + report().geometry_calls, 2);
}

TEST_F(CoreEntry, ScalerOptionSetsTheModeAgainAtOnce)
{
    ASSERT_EQ(start("game.dcb", program(mode(160, 100) + frames_forever)), QRUN_OK);
    ASSERT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(report().width, 160u);
    qrun_set_option("quenlo_override_scaling", "2x");
    ASSERT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(report().width, 320u);
    EXPECT_EQ(report().height, 200u);
    qrun_set_option("quenlo_override_scaling", "off");
    ASSERT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(report().width, 160u);
}

TEST_F(CoreEntry, AnnouncesOnlyAHigherGameFrameRate)
{
    struct {
        int fps;
        double announced;
        int av_info_calls;
    } cases[] = {{30, 60.0, 0}, {60, 60.0, 0}, {75, 75.0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fps);
        fresh_core();
        ASSERT_EQ(start("game.dcb", program(call1("QT_FPS", c.fps) + mode(320, 200) + frames_forever)),
                  QRUN_OK);
        ASSERT_EQ(frames(3), QRUN_OK);
        EXPECT_EQ(report().av_info.timing.fps, c.announced);
        EXPECT_EQ(report().av_info_calls, c.av_info_calls);
        qrun_finish();
    }
}

struct audio_case {
    int rate;         // mixer rate, 0 for no device
    size_t accept;    // frames the frontend takes per call, 0 all
    size_t expected;  // frames taken in three frames
    int16_t sample;   // value of every sample
    double announced; // sample rate announced
};

class FrameAudio : public CoreEntry, public testing::WithParamInterface<audio_case>
{
};

TEST_P(FrameAudio, HandsOverEachFramesShareAndResendsWhatWasRefused)
{
    const audio_case &c = GetParam();
    config.audio_accept = c.accept;
    std::string body = (c.rate ? call1("QT_AUDIO", c.rate) : "") + mode(320, 200) + frames_forever;
    ASSERT_EQ(start("game.dcb", program(body)), QRUN_OK);
    ASSERT_EQ(frames(3), QRUN_OK);
    const qrun_report &r = report();
    EXPECT_EQ(r.audio.size(), c.expected * 2);
    EXPECT_TRUE(std::all_of(r.audio.begin(), r.audio.end(), [&](int16_t s) { return s == c.sample; }));
    EXPECT_EQ(r.av_info.timing.sample_rate, c.announced);
}

// At 60 fps a frame lasts 16666 us: 734 frames at 44100 Hz, 367 at 22050 Hz.
INSTANTIATE_TEST_SUITE_P(Shares, FrameAudio,
                         testing::Values(audio_case{44100, 0, 3 * 734, 1000, 44100.0},
                                         audio_case{22050, 0, 3 * 367, 1000, 22050.0},
                                         // 234 of each chunk wait and go first next time.
                                         audio_case{44100, 500, 500 + 2 * 734, 1000, 44100.0},
                                         // Waiting frames block new ones.
                                         audio_case{44100, 100, 300, 1000, 44100.0},
                                         // A closed device gives silence at the announced rate.
                                         audio_case{0, 0, 3 * 734, 0, 44100.0}));

TEST_F(CoreEntry, AudioCallbackModeLeavesTheFrameLoopSilent)
{
    config.audio_callback = true;
    ASSERT_EQ(start("game.dcb", program(call1("QT_AUDIO", 44100) + mode(320, 200) + frames_forever)),
              QRUN_OK);
    ASSERT_EQ(frames(2), QRUN_OK);
    EXPECT_EQ(report().audio_callback_calls, 2);
    EXPECT_EQ(report().audio.size(), 2u * 1024 * 2);
}

TEST_F(CoreEntry, UnloadEndsAGameWhoseProcessesSleep)
{
    ASSERT_EQ(start("game.dcb", program(mode(320, 200) + "    SYSPROC QT_SLEEP\n" + frames_forever)),
              QRUN_OK);
    ASSERT_EQ(frames(3), QRUN_OK);
    EXPECT_EQ(report().video_calls, 3);
    EXPECT_EQ(qrun_finish(), QRUN_OK);
    EXPECT_FALSE(report().shutdown);
    EXPECT_TRUE(logged(report(), RETRO_LOG_DEBUG, "qnl_malloc_cleanup complete"));
}

TEST_F(CoreEntry, GameEndAsksForShutdownOnceAndFinishesOnUnload)
{
    ASSERT_EQ(start("game.dcb", program(mode(320, 200) + one_frame + one_frame)), QRUN_OK);
    EXPECT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(qrun_frame(), QRUN_SHUTDOWN);
    EXPECT_EQ(report().env_calls.at(RETRO_ENVIRONMENT_SHUTDOWN), 1);
    // The finalisers wait for the frontend's next resume.
    EXPECT_FALSE(logged(report(), RETRO_LOG_DEBUG, "qnl_malloc_cleanup"));
    qrun_finish();
    EXPECT_EQ(report().env_calls.at(RETRO_ENVIRONMENT_SHUTDOWN), 1);
    EXPECT_TRUE(logged(report(), RETRO_LOG_DEBUG, "qnl_malloc_cleanup complete"));
}

TEST_F(CoreEntry, FatalErrorEndsTheGameNotTheFrontend)
{
    ASSERT_EQ(start("game.dcb", program(mode(320, 200) + one_frame + one_frame + "    SYSPROC QT_FATAL\n")),
              QRUN_OK);
    EXPECT_EQ(frames(1), QRUN_OK);
    EXPECT_EQ(qrun_frame(), QRUN_SHUTDOWN);
    const qrun_report &r = report();
    EXPECT_TRUE(logged(r, RETRO_LOG_ERROR, "ERROR: Runtime error in MAIN(65536) - qnltest\n"));
    // No picture once the interpreter has died.
    EXPECT_EQ(r.video_calls, 1);
    // The clean-up waits for the frontend to close the content.
    EXPECT_FALSE(logged(r, RETRO_LOG_DEBUG, "qnl_malloc_cleanup"));
    EXPECT_EQ(qrun_finish(), QRUN_SHUTDOWN);
    EXPECT_EQ(report().env_calls.at(RETRO_ENVIRONMENT_SHUTDOWN), 1);
    EXPECT_TRUE(logged(report(), RETRO_LOG_DEBUG, "qnl_malloc_cleanup complete"));
}

TEST_F(CoreEntry, FatalErrorWhileStartingFailsTheLoad)
{
    EXPECT_EQ(start("game.dcb", program("    SYSPROC QT_FATAL\n")), QRUN_NO_CONTENT);
    EXPECT_TRUE(logged(report(), RETRO_LOG_ERROR, "qnltest"));
    EXPECT_EQ(report().env_calls.count(RETRO_ENVIRONMENT_SHUTDOWN), 0u);
    EXPECT_TRUE(logged(report(), RETRO_LOG_DEBUG, "qnl_malloc_cleanup complete"));
}

// A game that says its globals, its number of processes and the code of its
// first graph at its start, then changes them all.
const char reset_game[] = R"(.include "prelude.qasm"
.include "prelude_proc.qasm"
.include "prelude_render.qasm"
.import "mod_say"
.import "mod_map"
.import "qnltest"
.sysfunc SAY 0 "S"
.sysfunc MAP_NEW 1 "III"
.sysfunc QT_FATAL 1 ""
.global INT g = 7
.global STRING t = "seven"
.global INT n
.global INT m
.proc KID
loop:
    PUSH 100
    FRAME
    JUMP loop
.end
.proc MAIN
    PUSH 32
    PUSH 16
    SYSPROC SET_MODE "II"
    GLOBAL m
    PUSH 8
    PUSH 8
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    MN_NCALL report
    GLOBAL g
    PUSH 99
    LETNP
    GLOBAL t
    PUSH "changed"
    STRING LETNP
    PROCESS KID
    PROCESS KID
    PROCESS KID
    GLOBAL m
    PUSH 8
    PUSH 8
    PUSH 16
    SYSCALL MAP_NEW
    LETNP
    PUSH 100
    FRAME
    MN_NCALL report
    ENDING
forever:
    PUSH 100
    FRAME
    JUMP forever
; "g=G t=T n=N m=M", N counted with GET_ID(0)
report:
    GLOBAL n
    PUSH 0
    LETNP
count:
    PUSH 0
    SYSCALL GET_ID
    JFALSE counted
    GLOBAL n
    GET_GLOBAL n
    PUSH 1
    ADD
    LETNP
    JUMP count
counted:
    PUSH "g="
    GET_GLOBAL g
    INT2STR 0
    STRING ADD
    PUSH " t="
    STRING ADD
    STRING GET_GLOBAL t
    STRING ADD
    PUSH " n="
    STRING ADD
    GET_GLOBAL n
    INT2STR 0
    STRING ADD
    PUSH " m="
    STRING ADD
    GET_GLOBAL m
    INT2STR 0
    STRING ADD
    SYSPROC SAY
    RETURN
.end
)";

// The game's code with "ENDING" replaced by the way it goes on.
std::string reset_program(const std::string &ending)
{
    std::string text = reset_game;
    text.replace(text.find("    ENDING\n"), 11, ending);
    dcbb_program p;
    std::string error;
    EXPECT_TRUE(dcbb_assemble(p, text, "test.qasm", &error)) << error;
    std::vector<uint8_t> bytes = dcbb_build(p, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return std::string(bytes.begin(), bytes.end());
}

// What the game says on standard output while f runs.
template <typename F> std::string said(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

int log_count(const qrun_report &r, const std::string &text)
{
    return (int)std::count_if(r.log.begin(), r.log.end(),
                              [&](const qrun_log_line &l) { return l.text.find(text) != std::string::npos; });
}

TEST_F(CoreEntry, ResetStartsTheGameAgainFromItsStart)
{
    int status = QRUN_OK;
    std::string first = said([&] { status = start("game.dcb", reset_program("")); });
    ASSERT_EQ(status, QRUN_OK);
    EXPECT_EQ(first, "g=7 t=seven n=1 m=1000\n");
    std::string changed = said([&] { status = frames(3); });
    ASSERT_EQ(status, QRUN_OK);
    EXPECT_EQ(changed, "g=99 t=changed n=4 m=1001\n");
    EXPECT_EQ(report().width, 32u);

    // The restart takes the options as they are now.
    qrun_set_option("quenlo_override_scaling", "2x");
    EXPECT_EQ(said([] { qrun_reset(); }), first);
    EXPECT_EQ(log_count(report(), "qnl_malloc_cleanup complete"), 1);
    EXPECT_EQ(said([&] { status = frames(3); }), changed);
    ASSERT_EQ(status, QRUN_OK);
    EXPECT_EQ(report().width, 64u);
    EXPECT_EQ(report().video_calls, 6);
    EXPECT_FALSE(report().shutdown);
    EXPECT_FALSE(logged(report(), RETRO_LOG_ERROR, "ERROR"));
    EXPECT_EQ(qrun_finish(), QRUN_OK);
    EXPECT_EQ(log_count(report(), "qnl_malloc_cleanup complete"), 2);
}

// A program that cannot be read again ends the game at the reset.
TEST_F(CoreEntry, ResetOfAProgramThatIsGoneEndsTheGame)
{
    int status = QRUN_OK;
    said([&] { status = start("game.dcb", reset_program("")); });
    ASSERT_EQ(status, QRUN_OK);
    said([&] { status = frames(2); });
    ASSERT_EQ(status, QRUN_OK);
    ASSERT_TRUE(fs::remove(dir.file("game.dcb")));
    EXPECT_EQ(said([] { qrun_reset(); }).find("g="), std::string::npos);
    EXPECT_TRUE(logged(report(), RETRO_LOG_ERROR, "could not start again"));
    EXPECT_EQ(report().env_calls.at(RETRO_ENVIRONMENT_SHUTDOWN), 1);
    int pictures = report().video_calls;
    EXPECT_EQ(frames(1), QRUN_SHUTDOWN);
    EXPECT_EQ(report().video_calls, pictures);
    // A second reset has nothing to start.
    qrun_reset();
    EXPECT_EQ(log_count(report(), "could not start again"), 1);
    EXPECT_EQ(qrun_finish(), QRUN_SHUTDOWN);
}

// A game that has asked the frontend to shut down, after its end or a fatal
// error, starts again on a reset; the frontend can still close it cleanly.
TEST_F(CoreEntry, ResetAfterTheGameAskedToShutDownStartsItAgain)
{
    struct {
        const char *what;
        const char *ending;
        const char *log; // logged at the error level, or empty
    } cases[] = {
        {"the game's end", "    SYSPROC EXIT \"\"\n", ""},
        {"a fatal error", "    SYSPROC QT_FATAL\n", "ERROR: Runtime error in MAIN(65536) - qnltest\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_core();
        int status = QRUN_OK;
        std::string first = said([&] { status = start("game.dcb", reset_program(c.ending)); });
        ASSERT_EQ(status, QRUN_OK);
        said([&] { status = frames(3); });
        ASSERT_EQ(status, QRUN_SHUTDOWN);
        EXPECT_EQ(report().env_calls.at(RETRO_ENVIRONMENT_SHUTDOWN), 1);
        EXPECT_EQ(said([] { qrun_reset(); }), first);
        EXPECT_EQ(log_count(report(), "qnl_malloc_cleanup complete"), 1);
        EXPECT_EQ(qrun_finish(), QRUN_SHUTDOWN);
        EXPECT_EQ(log_count(report(), "qnl_malloc_cleanup complete"), 2);
        if (*c.log) {
            EXPECT_TRUE(logged(report(), RETRO_LOG_ERROR, c.log));
        }
        EXPECT_FALSE(logged(report(), RETRO_LOG_ERROR, "could not start again"));
    }
}

// The same core file twice in one process: the second content is refused.
void silent_log(enum retro_log_level, const char *, ...) {}

bool quiet_env(unsigned cmd, void *data)
{
    if (cmd != RETRO_ENVIRONMENT_GET_LOG_INTERFACE) return false;
    ((retro_log_callback *)data)->log = silent_log;
    return true;
}

// The entry points of a core file opened by hand, closed at the end.
struct core_entries {
    void *core = nullptr;
    void (*set_env)(retro_environment_t) = nullptr;
    void (*init)(void) = nullptr;
    void (*deinit)(void) = nullptr;
    bool (*load)(const retro_game_info *) = nullptr;
    void (*unload)(void) = nullptr;
    void (*run)(void) = nullptr;
    void (*reset)(void) = nullptr;

    bool open(const std::string &path)
    {
        core = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!core) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        set_env = (void (*)(retro_environment_t))dlsym(core, "retro_set_environment");
        init = (void (*)(void))dlsym(core, "retro_init");
        deinit = (void (*)(void))dlsym(core, "retro_deinit");
        load = (bool (*)(const retro_game_info *))dlsym(core, "retro_load_game");
        unload = (void (*)(void))dlsym(core, "retro_unload_game");
        run = (void (*)(void))dlsym(core, "retro_run");
        reset = (void (*)(void))dlsym(core, "retro_reset");
        return set_env && init && deinit && load && unload && run && reset;
    }
    ~core_entries()
    {
        if (core) dlclose(core);
    }
};

TEST(CoreLifecycle, SecondLoadAfterUnloadRunsAgain)
{
    qnl_content_dir dir;
    fs::copy_file(QNL_TEST_CORE, dir.file("core.so"));
    ASSERT_TRUE(dir.write("game.dcb", program(mode(320, 200) + frames_forever)));
    core_entries c;
    ASSERT_TRUE(c.open(dir.file("core.so")));

    c.set_env(quiet_env);
    c.init();
    std::string path = dir.file("game.dcb");
    retro_game_info game = {path.c_str(), nullptr, 0, nullptr};
    EXPECT_TRUE(c.load(&game));
    c.run();
    c.unload();
    EXPECT_TRUE(c.load(&game));
    c.run();
    c.unload();
    c.deinit();
}

// A frontend that remakes its drivers for SET_SYSTEM_AV_INFO and, as one that
// restarts its audio thread then does, calls the audio callback from a thread
// of its own before the change is over.
struct remaking_frontend {
    retro_audio_callback audio;
    int av_changes;
    int batches;            // sample batch calls
    int batches_in_changes; // of them, inside SET_SYSTEM_AV_INFO
} remaking;

size_t remaking_batch(const int16_t *, size_t frames)
{
    remaking.batches++;
    return frames;
}

void remaking_video(const void *, unsigned, unsigned, size_t) {}

void callback_on_own_thread(int calls)
{
    std::thread audio([calls] {
        for (int i = 0; i < calls; i++)
            remaking.audio.callback();
    });
    audio.join();
}

bool remaking_env(unsigned cmd, void *data)
{
    switch (cmd) {
    case RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK:
        remaking.audio = *(const retro_audio_callback *)data;
        return true;
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO: {
        remaking.av_changes++;
        int before = remaking.batches;
        callback_on_own_thread(3);
        remaking.batches_in_changes += remaking.batches - before;
        return true;
    }
    default: return quiet_env(cmd, data);
    }
}

TEST(CoreLifecycle, AudioCallbackHandsOverNothingWhileTheFrontendRemakesItsDrivers)
{
    qnl_content_dir dir;
    fs::copy_file(QNL_TEST_CORE, dir.file("core.so"));
    ASSERT_TRUE(dir.write("game.dcb", program(call1("QT_AUDIO", 44100) + mode(320, 200) + one_frame +
                                              mode(640, 480) + frames_forever)));
    core_entries c;
    ASSERT_TRUE(c.open(dir.file("core.so")));
    auto set_batch = (void (*)(retro_audio_sample_batch_t))dlsym(c.core, "retro_set_audio_sample_batch");
    auto set_video = (void (*)(retro_video_refresh_t))dlsym(c.core, "retro_set_video_refresh");
    ASSERT_TRUE(set_batch && set_video);

    remaking = {};
    c.set_env(remaking_env);
    set_batch(remaking_batch);
    set_video(remaking_video);
    c.init();
    ASSERT_TRUE(remaking.audio.callback && remaking.audio.set_state);
    remaking.audio.set_state(true);
    std::string path = dir.file("game.dcb");
    retro_game_info game = {path.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(c.load(&game));
    for (int i = 0; i < 3; i++) {
        c.run();
        callback_on_own_thread(1);
    }
    EXPECT_GE(remaking.av_changes, 1) << "the larger mode is announced in full";
    EXPECT_EQ(remaking.batches_in_changes, 0);
    EXPECT_EQ(remaking.batches, 3) << "one chunk per call outside the changes";
    remaking.audio.set_state(false);
    c.unload();
    c.deinit();
}

// A frontend whose audio thread calls the audio callback over and over and
// puts the frames it takes into a ring of 1500 that the main loop drains
// after each frame. Its sample batch callback takes what fits; with the ring
// full, the waiting one waits inside until the main loop has drained it (or
// the run stops), the other takes nothing. Every wait gives up after 10 s,
// so a hang ends the test instead of the run.
struct ring_frontend {
    static constexpr size_t room = 1500;
    bool waits = false;
    retro_audio_callback audio = {};
    std::mutex m;
    std::condition_variable cv;
    std::vector<int16_t> ring, drained;
    bool inside = false; // the batch callback waits inside for room
    bool stop = false;
    bool stuck = false; // a wait gave up
    int av_changes = 0, changes_while_inside = 0, locked_hand_backs = 0;

    size_t frames() const { return ring.size() / 2; }
};
ring_frontend *ring_fe;
constexpr auto ring_bound = std::chrono::seconds(10);

size_t ring_batch(const int16_t *data, size_t frames)
{
    ring_frontend &f = *ring_fe;
    std::unique_lock<std::mutex> lock(f.m);
    if (f.waits && f.frames() == f.room && !f.stop) {
        f.inside = true;
        f.cv.notify_all();
        if (!f.cv.wait_for(lock, ring_bound, [&] { return f.frames() < f.room || f.stop; })) f.stuck = true;
        f.inside = false;
    }
    size_t n = std::min(frames, f.room - f.frames());
    f.ring.insert(f.ring.end(), data, data + 2 * n);
    f.cv.notify_all();
    return n;
}

void ring_log(enum retro_log_level, const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (strstr(text, "with the mixer's lock held")) {
        std::lock_guard<std::mutex> lock(ring_fe->m);
        ring_fe->locked_hand_backs++;
    }
}

bool ring_env(unsigned cmd, void *data)
{
    ring_frontend &f = *ring_fe;
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE: ((retro_log_callback *)data)->log = ring_log; return true;
    case RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK: f.audio = *(const retro_audio_callback *)data; return true;
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO: {
        std::lock_guard<std::mutex> lock(f.m);
        f.av_changes++;
        if (f.inside) f.changes_while_inside++;
        return true;
    }
    default: return false;
    }
}

void ring_audio_thread()
{
    ring_frontend &f = *ring_fe;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(f.m);
            if (f.stop) return;
        }
        f.audio.callback();
        std::unique_lock<std::mutex> lock(f.m);
        if (f.frames() == f.room) f.cv.wait_for(lock, std::chrono::milliseconds(1));
    }
}

// The main loop's turn comes once the ring is full and, with a waiting
// batch callback, the audio thread waits inside it.
void ring_wait_full()
{
    ring_frontend &f = *ring_fe;
    std::unique_lock<std::mutex> lock(f.m);
    if (!f.cv.wait_for(lock, ring_bound, [&] { return f.frames() == f.room && (!f.waits || f.inside); }))
        f.stuck = true;
}

void ring_drain()
{
    ring_frontend &f = *ring_fe;
    std::lock_guard<std::mutex> lock(f.m);
    f.drained.insert(f.drained.end(), f.ring.begin(), f.ring.end());
    f.ring.clear();
    f.cv.notify_all();
}

// Six frames of the game on the ring frontend, then the game closed while
// the audio thread is still at work.
void run_on_ring(const std::string &core_file, const std::string &game_file, ring_frontend &f)
{
    ring_fe = &f;
    core_entries c;
    ASSERT_TRUE(c.open(core_file));
    auto set_batch = (void (*)(retro_audio_sample_batch_t))dlsym(c.core, "retro_set_audio_sample_batch");
    auto set_video = (void (*)(retro_video_refresh_t))dlsym(c.core, "retro_set_video_refresh");
    ASSERT_TRUE(set_batch && set_video);
    c.set_env(ring_env);
    set_batch(ring_batch);
    set_video(remaking_video);
    c.init();
    ASSERT_TRUE(f.audio.callback && f.audio.set_state);
    retro_game_info game = {game_file.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(c.load(&game));
    f.audio.set_state(true);
    std::thread audio(ring_audio_thread);
    for (int i = 0; i < 6; i++) {
        ring_wait_full();
        c.run();
        ring_drain();
    }
    ring_wait_full();
    c.unload();
    {
        std::lock_guard<std::mutex> lock(f.m);
        f.stop = true;
        f.cv.notify_all();
    }
    audio.join();
    f.audio.set_state(false);
    c.deinit();
}

// The frontend's main thread announces a larger picture and closes the game
// while its audio thread waits inside the sample batch callback for the main
// loop: neither waits for the other, and the sound goes on whole, frame by
// frame as without the waits.
TEST(CoreLifecycle, AudioCallbackWaitingForTheMainLoopHoldsUpNeitherChangesNorTheEnd)
{
    qnl_content_dir dir;
    ASSERT_TRUE(dir.write("game.dcb", program(call1("QT_AUDIO", 44100) + "    SYSPROC QT_RAMP\n" + mode(320, 200) +
                                              one_frame + mode(640, 480) + frames_forever)));
    std::unique_ptr<ring_frontend> runs[2] = {std::make_unique<ring_frontend>(),
                                              std::make_unique<ring_frontend>()};
    for (int waits = 0; waits < 2; waits++) {
        SCOPED_TRACE(waits ? "waiting batch callback" : "batch callback taking what fits");
        std::string core_file = dir.file("core" + std::to_string(waits) + ".so");
        fs::copy_file(QNL_TEST_CORE, core_file);
        ring_frontend &f = *runs[waits];
        f.waits = waits;
        run_on_ring(core_file, dir.file("game.dcb"), f);
        EXPECT_FALSE(f.stuck);
        EXPECT_GE(f.av_changes, 1);
        if (waits) {
            EXPECT_GE(f.changes_while_inside, 1);
        }
        EXPECT_EQ(f.locked_hand_backs, 0);
        ASSERT_EQ(f.drained.size(), 2 * 6 * ring_frontend::room);
        size_t bad = 0;
        for (size_t i = 0; i < f.drained.size() / 2; i++)
            if (f.drained[2 * i] != (int16_t)(i % 30000 + 1) || f.drained[2 * i + 1] != f.drained[2 * i]) bad++;
        EXPECT_EQ(bad, 0u) << "frames lost or handed over twice";
    }
    EXPECT_TRUE(runs[0]->drained == runs[1]->drained);
}

// A reset before any game, after the game was closed, and after a load that
// failed does nothing.
TEST(CoreLifecycle, ResetWithoutARunningGameDoesNothing)
{
    qnl_content_dir dir;
    fs::copy_file(QNL_TEST_CORE, dir.file("core.so"));
    ASSERT_TRUE(dir.write("game.dcb", reset_program("")));
    ASSERT_TRUE(dir.write("broken.dcb", "not a program"));
    core_entries c;
    ASSERT_TRUE(c.open(dir.file("core.so")));

    c.set_env(quiet_env);
    c.init();
    EXPECT_EQ(said(c.reset), "");
    std::string path = dir.file("game.dcb");
    retro_game_info game = {path.c_str(), nullptr, 0, nullptr};
    EXPECT_EQ(said([&] { EXPECT_TRUE(c.load(&game)); }), "g=7 t=seven n=1 m=1000\n");
    said(c.run);
    c.unload();
    EXPECT_EQ(said(c.reset), "");
    std::string broken_path = dir.file("broken.dcb");
    retro_game_info broken = {broken_path.c_str(), nullptr, 0, nullptr};
    said([&] { EXPECT_FALSE(c.load(&broken)); });
    EXPECT_EQ(said(c.reset), "");
    EXPECT_EQ(said([&] { EXPECT_TRUE(c.load(&game)); }), "g=7 t=seven n=1 m=1000\n");
    c.unload();
    c.deinit();
}

} // namespace
