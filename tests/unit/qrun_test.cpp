/*
 * Runs the qrun libretro frontend against a small fake core and checks what comes back. The
 * content text handed to the core carries directives such as "size 40 70" or "shutdown 2", and the
 * core logs what it sees, so the assertions read the returned report, its log lines and the PNG
 * and WAV files written. Fixture tests go from a qrun_config through qrun_run, the step functions
 * or the executable itself, with their files in a temporary directory. The tests at the end call
 * the argument parser, script parser, path formatter and file system table directly, without
 * loading a core.
 */
#include "tools/qrun/qrun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <png.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{

// GoogleTest builds a new fixture for each test, so the directory and config never leak between
// tests. Within one test the config survives from one run() to the next, so loops that set an
// optional field must reset it themselves.
class Qrun : public testing::Test
{
  protected:
    fs::path dir;
    qrun_config config;

    void SetUp() override
    {
        // A writable array is required here, because mkdtemp replaces the X characters in place
        // with the name it chose.
        char pattern[] = "/tmp/qrun_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        config.core_path = QRUN_FAKE_CORE;
        config.quiet = true;
        // Each frame advances the fixed clock by 1000 microseconds, which is why the log lines
        // below expect frame 5 at 5000 with a delta of 1000.
        config.time_step_us = 1000;
        config.frames = 3;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string &name, const std::string &text)
    {
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is handed out. Opening truncates, so writing the same name again replaces the old text.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    std::string path(const std::string &name) { return (dir / name).string(); }

    // Always writes the content to game.txt and leaves content_path pointing at it, so a later
    // direct qrun_run in the same test can reuse the last content. The return value is stored in
    // the report, so callers check one object.
    qrun_report run(const std::string &content)
    {
        config.content_path = file("game.txt", content);
        qrun_report report;
        report.status = qrun_run(config, &report);
        return report;
    }
};

// Returns the matching log lines in log order. The compare call clamps to the length of the line,
// so a line shorter than the prefix just fails to match.
std::vector<std::string> lines_starting(const qrun_report &r, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const qrun_log_line &l : r.log)
        if (l.text.compare(0, prefix.size(), prefix) == 0) out.push_back(l.text);
    return out;
}

// The space after the number keeps frame 1 from matching "input 10". An absent or duplicated line
// gives an empty string, so a comparison with the expected text fails in both cases.
std::string input_line(const qrun_report &r, int frame)
{
    std::vector<std::string> l = lines_starting(r, "input " + std::to_string(frame) + " ");
    return l.size() == 1 ? l[0] : "";
}

// The pointer refers into the report's own options, so it is valid only while that report lives
// and is unchanged. It is null when the core declared no such key.
const qrun_option *find_option(const qrun_report &r, const std::string &key)
{
    for (const qrun_option &o : r.options)
        if (o.key == key) return &o;
    return nullptr;
}

TEST_F(Qrun, RunsTheFramesAndRecordsWhatTheCoreDeclares)
{
    config.frames = 5;
    config.refresh_rate = 75.5f;
    qrun_report r = run("");
    EXPECT_EQ(r.status, QRUN_OK);
    EXPECT_TRUE(r.content_loaded);
    EXPECT_FALSE(r.shutdown);
    EXPECT_EQ(r.frames_run, 5);
    EXPECT_EQ(r.video_calls, 5);
    EXPECT_EQ(r.input_polls, 5);
    EXPECT_EQ(r.library_name, "QrunFake");
    EXPECT_EQ(r.pixel_format, RETRO_PIXEL_FORMAT_RGB565);
    EXPECT_EQ(r.av_info.geometry.base_width, 32u);
    EXPECT_EQ(r.av_info.timing.sample_rate, 44100.0);
    // 32 ports with 5 device types each. The last port is the one inspected, so a list cut short
    // fails at the size check before anything is indexed.
    ASSERT_EQ(r.controllers.size(), 32u);
    ASSERT_EQ(r.controllers[31].size(), 5u);
    EXPECT_EQ(r.controllers[31][2].desc, "Mouse");
    EXPECT_EQ(r.controllers[31][2].id, (unsigned)RETRO_DEVICE_MOUSE);
    // 512 descriptors over 32 ports make 16 per port, so index 16 is the first one of port 1.
    ASSERT_EQ(r.descriptors.size(), 512u);
    EXPECT_EQ(r.descriptors[16].port, 1u);
    EXPECT_EQ(r.descriptors[16].description, "Joy 0");
    EXPECT_EQ(r.env_calls[RETRO_ENVIRONMENT_SHUTDOWN], 0);
    EXPECT_EQ(lines_starting(r, "refresh rate 75.50").size(), 1u);
    // The log helper matches prefixes, so the expected text may leave out the end of the line,
    // while the count of one still catches a repeated call.
    EXPECT_EQ(lines_starting(r, "run 5 usec 5000 dt 1000").size(), 1u);
    EXPECT_EQ(lines_starting(r, "unload").size(), 1u);
    EXPECT_EQ(lines_starting(r, "deinit").size(), 1u);
}

// With a read step the fixed clock also moves on every read, so that the
// core sees time pass inside a frame.
TEST_F(Qrun, ReadStepMovesTheClockOnEveryRead)
{
    config.read_step_us = 7;
    qrun_report r = run("");
    EXPECT_EQ(r.status, QRUN_OK);
    EXPECT_EQ(r.clock_reads, 3u);
    EXPECT_EQ(lines_starting(r, "run 1 usec 1000 dt 1000").size(), 1u);
    // The core reads the clock once per frame, and a read returns its value before the step is
    // added. Frame 3 therefore sees 3 * 1000 plus 7 for each of the two earlier reads, 3014, while
    // the frame delta stays at 1000.
    EXPECT_EQ(lines_starting(r, "run 3 usec 3014 dt 1000").size(), 1u);
}

TEST_F(Qrun, BothOptionFormsGiveTheSameDefaults)
{
    const std::pair<const char *, const char *> defaults[] = {
        {"quenlo_force_frame_limiter", "false"},     {"quenlo_override_scaling", "off"},
        {"quenlo_case_insensitive_file_io", "true"}, {"quenlo_mouse_emulation", "off"},
        {"quenlo_mouse_emulation_dead_zone", "10"},  {"quenlo_mouse_emulation_scale", "20"},
        {"quenlo_mouse_emulation_left", "B"},        {"quenlo_mouse_emulation_right", "A"},
        {"quenlo_mouse_emulation_middle", "---"},    {"quenlo_mouse_emulation_wheeldown", "---"},
    };
    // Version 1 makes the core declare its options through SET_CORE_OPTIONS and version 0 through
    // the older SET_VARIABLES. Both must end in the same list and the same parsed settings.
    for (unsigned version : {1u, 0u}) {
        SCOPED_TRACE(version);
        config.options_version = version;
        qrun_report r = run("");
        ASSERT_EQ(r.status, QRUN_OK);
        EXPECT_EQ(r.options_form, (int)version);
        EXPECT_EQ(r.env_calls[RETRO_ENVIRONMENT_SET_CORE_OPTIONS], (int)version);
        // Exactly one of the two commands may be used: version 1 expects counts of 1 and 0,
        // version 0 expects 0 and 1.
        EXPECT_EQ(r.env_calls[RETRO_ENVIRONMENT_SET_VARIABLES], 1 - (int)version);
        EXPECT_EQ(r.options.size(), 13u);
        for (const auto &[key, value] : defaults) {
            const qrun_option *o = find_option(r, key);
            ASSERT_NE(o, nullptr) << key;
            EXPECT_EQ(o->default_value, value) << key;
        }
        // Both keys dereferenced here are also in the defaults table, so the ASSERT_NE in the loop
        // above has already ended the test if either is missing.
        EXPECT_EQ(find_option(r, "quenlo_mouse_emulation_dead_zone")->values.size(), 101u);
        EXPECT_EQ(find_option(r, "quenlo_mouse_emulation_left")->values.size(), 17u);
        // The values as the core parsed them: "off" and "---" become -1, the dead zone of 10
        // percent becomes 0.10, and the buttons become joypad ids, B being 0 and A being 8.
        EXPECT_EQ(lines_starting(r, "options limiter=0 scaler=-1 case=1 emulation=-1 deadzone=0.10 scale=20 "
                                    "left=0 right=8 middle=-1")
                      .size(),
                  1u);
    }
}

TEST_F(Qrun, OptionValuesAndChangesReachTheCore)
{
    config.options = {{"quenlo_mouse_emulation_scale", "35"}, {"quenlo_override_scaling", "2xhq"}};
    // The change is scheduled for frame 2, so the core logs its options twice: once with the
    // starting scale of 35 and once with 50.
    config.script = {{2, {}, {{"quenlo_mouse_emulation_scale", "50"}}}};
    qrun_report r = run("");
    ASSERT_EQ(r.status, QRUN_OK);
    std::vector<std::string> options = lines_starting(r, "options limiter");
    ASSERT_EQ(options.size(), 2u);
    // The trailing space in the searched text makes the match cover the whole number, so a value
    // such as 25 cannot pass for 2.
    EXPECT_NE(options[0].find("scaler=2 "), std::string::npos) << options[0];
    EXPECT_NE(options[0].find("scale=35 "), std::string::npos) << options[0];
    EXPECT_NE(options[1].find("scale=50 "), std::string::npos) << options[1];
    // The report must hold the last value set, not the one the run started with.
    EXPECT_EQ(find_option(r, "quenlo_mouse_emulation_scale")->value, "50");
}

// A script line sets the whole input state, which then holds until the next line. Frame 3
// therefore repeats frame 2, and the line for frame 4, which has nothing but a comment, releases
// everything.
TEST_F(Qrun, InputScriptDrivesTheInput)
{
    std::string script = "# held from frame 2 to 3\n"
                         "2 pad0:a+start key:return key:a mouse:5,-3 mbutton:left analog1:right:0,-77\n"
                         "4   # everything released\n"
                         "5 mbutton:middle pad1:b\n";
    config.input_script = file("input.txt", script);
    config.frames = 5;
    qrun_report r = run("");
    ASSERT_EQ(r.status, QRUN_OK);
    EXPECT_EQ(input_line(r, 1), "input 1 mouse 0,0 buttons 000 pad 0000 keys 00 stick1 0\n");
    // Start is joypad bit 3 and A is bit 8, which together give 0108. The button digits stand for
    // left, right and middle, and the key digits for return and a.
    EXPECT_EQ(input_line(r, 2), "input 2 mouse 5,-3 buttons 100 pad 0108 keys 11 stick1 -77\n");
    EXPECT_EQ(input_line(r, 3), "input 3 mouse 5,-3 buttons 100 pad 0108 keys 11 stick1 -77\n");
    EXPECT_EQ(input_line(r, 4), "input 4 mouse 0,0 buttons 000 pad 0000 keys 00 stick1 0\n");
    // Pad 1 holds B in this frame, yet the pad column stays 0000 because it shows port 0 only.
    EXPECT_EQ(input_line(r, 5), "input 5 mouse 0,0 buttons 001 pad 0000 keys 00 stick1 0\n");
}

TEST_F(Qrun, MouseEmulationThroughTheFrontend)
{
    config.options = {{"quenlo_mouse_emulation", "left analog"}};
    config.script = {{1, {}, {}}};
    qrun_input &in = config.script[0].input;
    // The indices are port, stick and axis. With the default scale of 20, half deflection on x
    // gives 16384 / 32768 * 20 = 10 and full negative deflection on y gives -20. The dead zone
    // does not rescale values beyond it.
    in.analog[0][0][0] = 16384;
    in.analog[0][0][1] = -32768;
    // B is the default for the emulated left button, so it shows up both in the pad column and as
    // the first button digit. The real middle button supplies the last digit of 101.
    in.pad[0] = 1 << RETRO_DEVICE_ID_JOYPAD_B;
    in.mouse_x = 99;                                      // ignored while emulating
    in.mouse_buttons = 1 << RETRO_DEVICE_ID_MOUSE_MIDDLE; // still the real mouse
    config.frames = 1;
    qrun_report r = run("");
    ASSERT_EQ(r.status, QRUN_OK);
    EXPECT_EQ(input_line(r, 1), "input 1 mouse 10,-20 buttons 101 pad 0001 keys 00 stick1 0\n");
}

struct png_read {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes to tightly packed 8-bit RGB. On failure the width and height stay 0 and the pixels are
// empty, so the caller's size check fails instead of pixels being compared.
png_read read_png(const std::string &path)
{
    png_read out;
    png_image image;
    // The simplified libpng API needs the structure zeroed and its version set before the first
    // call.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // The format has to be chosen before the buffer is sized, because PNG_IMAGE_SIZE counts
    // channels from it.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        out.rgb.clear();
        return out;
    }
    out.width = image.width;
    out.height = image.height;
    return out;
}

// Widens a 5-bit channel to 8 bits by repeating its top bits below, so that the ends of the range
// are kept: 0 stays 0, 16 becomes 132 and 31 becomes 255. The argument must not exceed 31.
uint8_t e5(unsigned v)
{
    return (uint8_t)((v << 3) | (v >> 2));
}

TEST_F(Qrun, PngOfChosenFramesInEveryPixelFormat)
{
    // Each row pairs a content and an optional refusal with the pixel format that should result,
    // and with a function giving the expected colour. Red follows x, green follows y and blue the
    // frame number, so swapped channels, shifted rows or the wrong frame all show.
    struct row {
        const char *content;
        bool refuse_format;
        int format;
        std::array<uint8_t, 3> (*pixel)(unsigned x, unsigned y, unsigned frame);
    };
    const row rows[] = {
        {"size 40 70\n", false, RETRO_PIXEL_FORMAT_RGB565,
         [](unsigned x, unsigned y, unsigned f) {
             // Green has 6 bits in RGB565, so it wraps at 64 and repeats its top two bits: 33
             // becomes 132 | 2 = 134. The 40 by 70 picture is large enough for both x and y to
             // wrap.
             return std::array<uint8_t, 3>{e5(x & 31), (uint8_t)(((y & 63) << 2) | ((y & 63) >> 4)), e5(f)};
         }},
        {"size 40 70\n", true, RETRO_PIXEL_FORMAT_0RGB1555,
         [](unsigned x, unsigned y, unsigned f) {
             return std::array<uint8_t, 3>{e5(x & 31), e5(y & 31), e5(f)};
         }},
        {"size 40 70\nformat 1\n", false, RETRO_PIXEL_FORMAT_XRGB8888,
         [](unsigned x, unsigned y, unsigned f) {
             return std::array<uint8_t, 3>{(uint8_t)x, (uint8_t)y, (uint8_t)f};
         }},
    };
    for (const row &rw : rows) {
        SCOPED_TRACE(rw.format);
        config.png_pattern = path("f%02d.png");
        config.png_frames = {1, 3};
        // The second row adds a refusal, which would carry over into the third row if it were not
        // cleared here. Refusing the format leaves the core at 0RGB1555, the libretro default.
        config.refused.clear();
        if (rw.refuse_format) config.refused.push_back(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT);
        qrun_report r = run(rw.content);
        ASSERT_EQ(r.status, QRUN_OK);
        EXPECT_EQ(r.pixel_format, rw.format);
        EXPECT_EQ(r.written, (std::vector<std::string>{path("f01.png"), path("f03.png")}));
        EXPECT_FALSE(fs::exists(path("f02.png")));
        for (unsigned frame : {1u, 3u}) {
            png_read png = read_png(path(frame == 1 ? "f01.png" : "f03.png"));
            ASSERT_EQ(png.width, 40u);
            ASSERT_EQ(png.height, 70u);
            // The steps sample the picture but still reach x 35 and y 69, past the wrap points at
            // 32 and 64.
            for (unsigned y = 0; y < 70; y += 3) {
                for (unsigned x = 0; x < 40; x += 7) {
                    std::array<uint8_t, 3> want = rw.pixel(x, y, frame);
                    const uint8_t *got = &png.rgb[(y * 40 + x) * 3];
                    ASSERT_EQ((std::array<uint8_t, 3>{got[0], got[1], got[2]}), want)
                        << "frame " << frame << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(Qrun, PngOfTheLastFrameByDefault)
{
    // With no frame list, only the final frame is written, and a pattern without a number field is
    // used as the file name unchanged.
    config.png_pattern = path("last.png");
    qrun_report r = run("");
    ASSERT_EQ(r.status, QRUN_OK);
    EXPECT_EQ(r.written, std::vector<std::string>{path("last.png")});
    EXPECT_EQ(read_png(path("last.png")).width, 32u);
}

// The samples of a 16-bit stereo WAV, after checking its header.
std::vector<int16_t> read_wav(const std::string &path, unsigned rate)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Copying the bytes avoids a misaligned read, since header fields are taken from arbitrary
    // offsets in the string.
    auto u32 = [&](size_t at) {
        uint32_t v;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    std::vector<int16_t> samples;
    // A file too short for the 44-byte header, or with the wrong tags, gives an empty result. The
    // caller's size check then fails, and the field reads below never run past the end.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 8, "WAVEfmt ") ||
        bytes.compare(36, 4, "data"))
        return samples;
    // The RIFF length leaves out the first 8 bytes of the file, while the data length at offset 40
    // leaves out the whole 44-byte header.
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(u16(20), 1);
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), rate);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(u32(40), bytes.size() - 44);
    samples.resize((bytes.size() - 44) / 2);
    memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

TEST_F(Qrun, WavHoldsEveryAcceptedSampleOnce)
{
    struct row {
        const char *content;
        // The most audio frames taken per call; 0 sets no limit. The command line does not accept
        // 0, so this meaning exists only in the config.
        size_t accept;
        bool callback;
        size_t frames; // audio frames in the file after 4 frames
    };
    const row rows[] = {
        {"audio 100\n", 0, true, 400},
        // 64 taken of the first 100; the 36 left go first in the next frame, then a new 100.
        {"audio 100\n", 64, true, 64 + 3 * 100},
        // 30 per call: the leftover goes out over frames 2 to 4, then 30 of a new 100.
        {"audio 100\n", 30, true, 30 + 30 + 30 + 10 + 30},
        {"audio 50\naudio_callback\n", 0, true, 4 * 50},
        {"audio 50\naudio_callback\n", 0, false, 4 * 50},
    };
    for (const row &rw : rows) {
        SCOPED_TRACE(std::string(rw.content) + " accept " + std::to_string(rw.accept));
        config.frames = 4;
        config.wav_path = path("out.wav");
        config.audio_accept = rw.accept;
        config.audio_callback = rw.callback;
        qrun_report r = run(rw.content);
        ASSERT_EQ(r.status, QRUN_OK);
        std::vector<int16_t> samples = read_wav(config.wav_path, 44100);
        ASSERT_EQ(samples.size(), rw.frames * 2);
        EXPECT_EQ(samples, r.audio);
        for (size_t i = 0; i < rw.frames; i++) {
            // The core counts up on the left channel and down on the right, so a lost, repeated or
            // reordered audio frame is caught at its own index.
            ASSERT_EQ(samples[i * 2], (int16_t)i) << "frame " << i;
            ASSERT_EQ(samples[i * 2 + 1], (int16_t)-i) << "frame " << i;
        }
        // The callback is used only when the content asks for it and the frontend offers it. In
        // that case it runs once per frame, and otherwise the same samples must arrive without it.
        bool driven = strstr(rw.content, "audio_callback") && rw.callback;
        EXPECT_EQ(r.audio_callback_calls, driven ? 4 : 0);
        EXPECT_EQ(lines_starting(r, "audio callback on").size(), driven ? 1u : 0u);
        EXPECT_EQ(lines_starting(r, "audio callback off").size(), driven ? 1u : 0u);
    }
}

TEST_F(Qrun, SizeChangesAreRecorded)
{
    // The new size exceeds the declared maximum of 32, so the core has to announce complete AV
    // info, which also raises the maximum.
    qrun_report r = run("resize 2 64 48\n");
    ASSERT_EQ(r.status, QRUN_OK);
    EXPECT_EQ(r.av_info_calls, 1);
    EXPECT_EQ(r.av_info.geometry.max_width, 64u);
    EXPECT_EQ(r.width, 64u);

    // A smaller size fits within the maximum, so a geometry change is enough and max_width stays
    // at 32. The counters start again because each run returns a new report.
    r = run("resize 2 16 8\n");
    EXPECT_EQ(r.av_info_calls, 0);
    EXPECT_EQ(r.geometry_calls, 1);
    EXPECT_EQ(r.av_info.geometry.base_width, 16u);
    EXPECT_EQ(r.av_info.geometry.max_width, 32u);
    EXPECT_EQ(r.height, 8u);
}

TEST_F(Qrun, FileSystemInterfaceIsOfferedOnRequest)
{
    qrun_report r = run("size 8 8\n");
    EXPECT_EQ(r.vfs_opens, 0);
    EXPECT_TRUE(lines_starting(r, "vfs ").empty());

    config.vfs = true;
    r = run("size 8 8\n");
    ASSERT_EQ(r.status, QRUN_OK);
    EXPECT_EQ(r.vfs_opens, 1);
    EXPECT_EQ(r.width, 8u);
    // The directory holds ".", ".." and the content.
    EXPECT_EQ(lines_starting(r, "vfs size 9 directory 1 entries 3").size(), 1u);
}

TEST_F(Qrun, ExitStatuses)
{
    struct row {
        const char *what;
        std::string core, content;
        int frames;
        int status, frames_run;
    };
    std::string core = QRUN_FAKE_CORE;
    std::string not_a_core = file("core.so", "not a library");
    // A shutdown counts the frame it happens in, so asking for it in frame 2 of 5 leaves
    // frames_run at 2. When it falls in the last requested frame, the run is complete and the
    // status is still QRUN_OK.
    const row rows[] = {
        {"ran", core, "", 3, QRUN_OK, 3},
        {"no such core", path("missing.so"), "", 3, QRUN_NO_CORE, 0},
        {"not a core", not_a_core, "", 3, QRUN_NO_CORE, 0},
        {"content refused", core, "fail\n", 3, QRUN_NO_CONTENT, 0},
        {"shutdown early", core, "shutdown 2\n", 5, QRUN_SHUTDOWN, 2},
        {"shutdown in the last frame", core, "shutdown 5\n", 5, QRUN_OK, 5},
    };
    for (const row &rw : rows) {
        config.core_path = rw.core;
        config.frames = rw.frames;
        qrun_report r = run(rw.content);
        EXPECT_EQ(r.status, rw.status) << rw.what;
        EXPECT_EQ(r.frames_run, rw.frames_run) << rw.what;
    }

    config.core_path = core;
    config.content_path.clear();
    // A null report is accepted, so from here on only the returned status is checked.
    EXPECT_EQ(qrun_run(config, nullptr), QRUN_NO_CONTENT);

    // The file still holds the last row's content, which ran to QRUN_OK with the current settings.
    // Any other status below therefore comes from the one setting under test, and each is cleared
    // or replaced before the next.
    config.content_path = path("game.txt");
    config.input_script = path("no_script.txt");
    EXPECT_EQ(qrun_run(config, nullptr), QRUN_IO_ERROR);
    config.input_script = file("bad_script.txt", "1 pad0:q\n");
    EXPECT_EQ(qrun_run(config, nullptr), QRUN_IO_ERROR);
    config.input_script.clear();

    config.png_pattern = path("no_dir/f.png");
    EXPECT_EQ(qrun_run(config, nullptr), QRUN_IO_ERROR);
    config.png_pattern.clear();
    config.wav_path = path("no_dir/a.wav");
    EXPECT_EQ(qrun_run(config, nullptr), QRUN_IO_ERROR);
}

int run_command(const std::string &args)
{
    // Adjacent literals are joined by the compiler, so both macros must be string literals, and a
    // non-empty emulator prefix has to bring its own trailing space. The arguments go through the
    // shell unquoted, so paths must not contain spaces.
    std::string cmd = QNL_TEST_EMULATOR QRUN_EXE " " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one when the command did
    // not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Qrun, CommandLineExitStatuses)
{
    std::string core = QRUN_FAKE_CORE;
    std::string game = file("game.txt", "");
    std::string bad = file("bad.txt", "fail\n");
    // The shutdown comes in frame 1 of the 2 requested below, because in the last frame it would
    // count as a normal finish.
    std::string quit = file("quit.txt", "shutdown 1\n");
    EXPECT_EQ(run_command("--help"), QRUN_OK);
    EXPECT_EQ(run_command(""), QRUN_USAGE);
    EXPECT_EQ(run_command("--frames x " + core), QRUN_USAGE);
    EXPECT_EQ(run_command("--bogus " + core), QRUN_USAGE);
    EXPECT_EQ(run_command("-n 2 " + core + " " + game), QRUN_OK);
    EXPECT_EQ(run_command("-n 2 " + path("none.so") + " " + game), QRUN_NO_CORE);
    EXPECT_EQ(run_command("-n 2 " + core + " " + bad), QRUN_NO_CONTENT);
    EXPECT_EQ(run_command("-n 2 " + core + " " + quit), QRUN_SHUTDOWN);
    EXPECT_EQ(run_command("-n 2 --png " + path("x/y.png") + " " + core + " " + game), QRUN_IO_ERROR);
}

TEST_F(Qrun, StepByStep)
{
    config.content_path = file("game.txt", "");
    // The step functions share one session and take no handle: start first, then a call for each
    // frame, then finish. Input and options may be changed between frames and reach the core in
    // the next one.
    ASSERT_EQ(qrun_start(config), QRUN_OK);
    ASSERT_EQ(qrun_frame(), QRUN_OK);
    qrun_current_input()->keys[RETROK_RETURN] = 1;
    qrun_set_option("quenlo_force_frame_limiter", "true");
    ASSERT_EQ(qrun_frame(), QRUN_OK);
    const qrun_report &r = qrun_get_report();
    EXPECT_EQ(r.frames_run, 2);
    EXPECT_EQ(input_line(r, 2), "input 2 mouse 0,0 buttons 000 pad 0000 keys 10 stick1 0\n");
    EXPECT_EQ(lines_starting(r, "options limiter=1").size(), 1u);
    EXPECT_EQ(qrun_finish(), QRUN_OK);
    // The report can still be read after qrun_finish, which is what lets the core's deinit line be
    // checked.
    EXPECT_EQ(lines_starting(qrun_get_report(), "deinit").size(), 1u);
}

TEST(QrunArgs, ParsesTheCommandLine)
{
    // An option pair splits at the equals sign and keeps spaces in its value. --refuse may be
    // repeated and takes a command name without its prefix or a plain number. The first plain
    // argument is the core and the second the content.
    const char *argv[] = {"qrun",
                          "-n",
                          "7",
                          "-o",
                          "a=b c",
                          "--options-version",
                          "0",
                          "--vfs",
                          "--time-step",
                          "16667",
                          "--refresh-rate",
                          "59.5",
                          "--png",
                          "p%d.png",
                          "--png-frames",
                          "1,5",
                          "--wav",
                          "a.wav",
                          "--audio-accept",
                          "10",
                          "--no-audio-callback",
                          "--input",
                          "in.txt",
                          "--refuse",
                          "SET_PIXEL_FORMAT",
                          "--refuse",
                          "37",
                          "-q",
                          "core.so",
                          "game.dcb"};
    qrun_config c;
    bool help;
    ASSERT_EQ(qrun_parse_args((int)std::size(argv), (char **)argv, &c, &help), QRUN_OK);
    EXPECT_FALSE(help);
    EXPECT_EQ(c.frames, 7);
    ASSERT_EQ(c.options.size(), 1u);
    EXPECT_EQ(c.options[0].key, "a");
    EXPECT_EQ(c.options[0].value, "b c");
    EXPECT_EQ(c.options_version, 0u);
    EXPECT_TRUE(c.vfs);
    EXPECT_EQ(c.time_step_us, 16667);
    EXPECT_FLOAT_EQ(c.refresh_rate, 59.5f);
    EXPECT_EQ(c.png_pattern, "p%d.png");
    EXPECT_EQ(c.png_frames, (std::vector<int>{1, 5}));
    EXPECT_EQ(c.wav_path, "a.wav");
    EXPECT_EQ(c.audio_accept, 10u);
    EXPECT_FALSE(c.audio_callback);
    EXPECT_EQ(c.input_script, "in.txt");
    EXPECT_EQ(c.refused, (std::vector<unsigned>{RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, 37}));
    EXPECT_TRUE(c.quiet);
    EXPECT_EQ(c.core_path, "core.so");
    EXPECT_EQ(c.content_path, "game.dcb");
}

TEST(QrunArgs, RejectsBadCommandLines)
{
    // Some cases are bad only in context: --png-frames needs a --png pattern, a third plain
    // argument has no meaning, and --frames at the end lacks its value.
    const std::vector<std::vector<const char *>> bad = {
        {"qrun"},
        {"qrun", "-n", "-1", "core.so"},
        {"qrun", "-o", "novalue", "core.so"},
        {"qrun", "--options-version", "2", "core.so"},
        {"qrun", "--refuse", "NO_SUCH_COMMAND", "core.so"},
        {"qrun", "--png-frames", "1", "core.so"},
        {"qrun", "--audio-accept", "0", "core.so"},
        {"qrun", "core.so", "game", "extra"},
        {"qrun", "core.so", "--frames"},
    };
    // Captured and then dropped, so that the expected error messages do not clutter the test
    // output.
    testing::internal::CaptureStderr();
    for (const std::vector<const char *> &argv : bad) {
        qrun_config c;
        bool help;
        // These arrays have no null pointer at the end, so the parser must stop at argc, above all
        // when the last option is missing its value.
        EXPECT_EQ(qrun_parse_args((int)argv.size(), (char **)argv.data(), &c, &help), QRUN_USAGE)
            << argv.back();
    }
    testing::internal::GetCapturedStderr();
}

TEST(QrunScript, ParsesItems)
{
    std::vector<qrun_script_step> steps;
    std::string error;
    // Covers the lenient parts of the syntax: blank lines, leading spaces, trailing comments, and
    // quotes around an item whose value contains a space. A key may be a name, a letter in either
    // case or a number, such as 32 for the space bar.
    ASSERT_TRUE(qrun_parse_script("0 key:f12 key:A key:32 key:lalt\n"
                                  "\n"
                                  "  7 option:\"quenlo_mouse_emulation=left analog\" analog3:left:-5,6 # c\n"
                                  "9 mbutton:wheelup mbutton:button5 reset pad31:r3+l2\n",
                                  &steps, &error))
        << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].frame, 0);
    EXPECT_EQ(steps[0].input.keys[RETROK_F1 + 11], 1);
    EXPECT_EQ(steps[0].input.keys['a'], 1);
    EXPECT_EQ(steps[0].input.keys[' '], 1);
    EXPECT_EQ(steps[0].input.keys[RETROK_LALT], 1);
    EXPECT_EQ(steps[1].frame, 7);
    ASSERT_EQ(steps[1].options.size(), 1u);
    EXPECT_EQ(steps[1].options[0].key, "quenlo_mouse_emulation");
    EXPECT_EQ(steps[1].options[0].value, "left analog");
    EXPECT_EQ(steps[1].input.analog[3][0][0], -5);
    EXPECT_EQ(steps[1].input.analog[3][0][1], 6);
    // Bits are numbered by libretro id: wheel up is 4 and button 5 is 10. On the pad below, R3 is
    // 15 and L2 is 12.
    EXPECT_EQ(steps[2].input.mouse_buttons, (1 << 4) | (1 << 10));
    EXPECT_EQ(steps[2].input.pad[31], (1 << 15) | (1 << 12));
    EXPECT_FALSE(steps[1].reset);
    EXPECT_TRUE(steps[2].reset);
}

TEST(QrunScript, RejectsBadLines)
{
    // Several cases sit just outside a limit: port 32 when the last is 31, and 40000 in a 16-bit
    // axis. Frame numbers must rise strictly, so both a step back and a repeated number are
    // refused.
    const char *bad[] = {
        "x pad0:a\n",       "1 pad0:q\n",         "1 pad32:a\n",
        "1 mouse:1\n",      "1 mouse:1,40000\n",  "1 key:nokey\n",
        "1 mbutton:side\n", "1 analog0:up:1,1\n", "1 option:=v\n",
        "1 joy:1\n",        "1 pad0\n",           "2\n1\n",
        "1\n1\n",           "1 \"key:a\n",
    };
    for (const char *text : bad) {
        std::vector<qrun_script_step> steps;
        std::string error;
        EXPECT_FALSE(qrun_parse_script(text, &steps, &error)) << text;
        // A failure must also explain itself, since callers show this text.
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(QrunOutputs, FramePaths)
{
    // Only the first %d, with an optional width, is replaced, and %% becomes a single percent
    // sign. Other sequences stay as they are, so "%s%" comes back unchanged instead of asking for
    // an argument that is not there.
    EXPECT_EQ(qrun_frame_path("f%d.png", 7), "f7.png");
    EXPECT_EQ(qrun_frame_path("f%04d.png", 7), "f0007.png");
    EXPECT_EQ(qrun_frame_path("100%%-%d", 12), "100%-12");
    EXPECT_EQ(qrun_frame_path("plain.png", 3), "plain.png");
    EXPECT_EQ(qrun_frame_path("%d-%d", 3), "3-%d");
    EXPECT_EQ(qrun_frame_path("%s%", 3), "%s%");
}

TEST_F(Qrun, FileSystemInterfaceCalls)
{
    const retro_vfs_interface &v = qrun_vfs_interface;
    std::string name = path("a.bin");
    retro_vfs_file_handle *h = v.open(name.c_str(), RETRO_VFS_FILE_ACCESS_WRITE, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(v.get_path(h), name.c_str());
    EXPECT_EQ(v.write(h, "hello world", 11), 11);
    EXPECT_EQ(v.size(h), 11);
    // Cuts the file to "hello", the 5 bytes that the seeks and reads below count on.
    EXPECT_EQ(v.truncate(h, 5), 0);
    EXPECT_EQ(v.size(h), 5);
    EXPECT_EQ(v.close(h), 0);

    // The update flag keeps the existing bytes; opening for writing without it would discard them.
    h = v.open(name.c_str(), RETRO_VFS_FILE_ACCESS_READ_WRITE | RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING, 0);
    ASSERT_NE(h, nullptr);
    // Seek returns the new position, not 0: two bytes before the end of 5 is 3.
    EXPECT_EQ(v.seek(h, -2, RETRO_VFS_SEEK_POSITION_END), 3);
    // Zero-filled because read adds no terminator. Only 2 of the 8 requested bytes are left, and
    // the string comparison relies on the zeros after them.
    char buf[8] = {};
    EXPECT_EQ(v.read(h, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "lo");
    EXPECT_EQ(v.tell(h), 5);
    // Besides choosing the offset, a seek between reading and writing is what standard C streams
    // require when switching direction.
    EXPECT_EQ(v.seek(h, 1, RETRO_VFS_SEEK_POSITION_START), 1);
    EXPECT_EQ(v.write(h, "E", 1), 1);
    EXPECT_EQ(v.flush(h), 0);
    EXPECT_EQ(v.close(h), 0);
    h = v.open(name.c_str(), RETRO_VFS_FILE_ACCESS_READ, 0);
    EXPECT_EQ(v.read(h, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hEllo");
    v.close(h);
    EXPECT_EQ(v.open(path("none").c_str(), RETRO_VFS_FILE_ACCESS_READ, 0), nullptr);

    int32_t size = 0;
    EXPECT_EQ(v.stat(name.c_str(), &size), RETRO_VFS_STAT_IS_VALID);
    EXPECT_EQ(size, 5);
    // The size pointer may be null when only the flags are wanted. A directory carries the valid
    // flag as well as its own.
    EXPECT_EQ(v.stat(dir.c_str(), nullptr), RETRO_VFS_STAT_IS_VALID | RETRO_VFS_STAT_IS_DIRECTORY);
    EXPECT_EQ(v.stat(path("none").c_str(), nullptr), 0);
    EXPECT_EQ(v.mkdir(path("sub").c_str()), 0);
    // An existing directory gives -2, distinct from the -1 for other failures such as a missing
    // parent.
    EXPECT_EQ(v.mkdir(path("sub").c_str()), -2);
    EXPECT_EQ(v.mkdir(path("none/sub").c_str()), -1);

    retro_vfs_dir_handle *d = v.opendir(dir.c_str(), false);
    ASSERT_NE(d, nullptr);
    // Collected in a map because directory order is not fixed. The dot entries are listed even
    // though hidden files were not asked for, and no game.txt appears because run() was never
    // called here.
    std::map<std::string, bool> entries;
    while (v.readdir(d))
        entries[v.dirent_get_name(d)] = v.dirent_is_dir(d);
    EXPECT_EQ(v.closedir(d), 0);
    EXPECT_EQ(entries,
              (std::map<std::string, bool>{{".", true}, {"..", true}, {"a.bin", false}, {"sub", true}}));
    EXPECT_EQ(v.opendir(path("none").c_str(), true), nullptr);

    // The order matters: the rename must really have moved the file for the first remove to
    // succeed, and the second remove then shows the result for a missing file.
    EXPECT_EQ(v.rename(name.c_str(), path("b.bin").c_str()), 0);
    EXPECT_EQ(v.remove(path("b.bin").c_str()), 0);
    EXPECT_EQ(v.remove(path("b.bin").c_str()), -1);
}

} // namespace
