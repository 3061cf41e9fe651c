// The built core file: position-independent code without text relocations,
// no media library among its dependencies, the libretro entry points as its
// only exports, and the media libraries of its own even when the frontend's
// process has loaded the host's copies first.
#include "tests/support/run_lines.h"
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/core_run.h"

namespace
{

// Names in the core's dynamic symbol table (`nm -D` with the options).
std::set<std::string> dynamic_symbols(const char *options)
{
    std::set<std::string> names;
    for (const std::string &line : run_lines(std::string("nm -D ") + options + " '" + QNL_CORE + "'")) {
        size_t space = line.find_last_of(' ');
        std::string name = space == std::string::npos ? line : line.substr(space + 1);
        if (!name.empty()) names.insert(name);
    }
    return names;
}

// The libraries a machine with only a frontend has: the C and C++ runtimes,
// zlib and libpng. Everything else (the media libraries) is inside.
TEST(CoreLink, NoTextRelocationsAndOnlyTheRuntimesNeeded)
{
    std::vector<std::string> dynamic = run_lines(std::string("readelf -d '") + QNL_CORE + "'");
    ASSERT_FALSE(dynamic.empty());
    const std::set<std::string> allowed = {
        "libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libz.so.1", "libpng16.so.16",
#if defined(__aarch64__)
        "ld-linux-aarch64.so.1",
#else
        "ld-linux-x86-64.so.2",
#endif
        // The sanitizer runtimes of the instrumented build.
        "libasan.so.8", "libubsan.so.1"};
    std::set<std::string> needed;
    for (const std::string &line : dynamic) {
        EXPECT_EQ(line.find("TEXTREL"), std::string::npos) << line;
        if (line.find("(NEEDED)") == std::string::npos) continue;
        size_t open = line.find('['), close = line.find(']');
        ASSERT_TRUE(open != std::string::npos && close > open) << line;
        needed.insert(line.substr(open + 1, close - open - 1));
    }
    EXPECT_TRUE(needed.count("libc.so.6")) << "the C library at least";
    for (const std::string &lib : needed)
        EXPECT_TRUE(allowed.count(lib)) << lib << " is not on a machine that has only the frontend";
}

// The work budget is in the initial-exec model, which puts the core's whole
// thread-local block into the static block when a frontend loads it; the C
// library keeps a few hundred bytes there for libraries loaded at run time
// (512 by default, shared with what the frontend loaded before).
TEST(CoreLink, TheThreadLocalBlockFitsTheStaticRoomForLoadedLibraries)
{
    std::vector<std::string> segments = run_lines(std::string("readelf -lW '") + QNL_CORE + "'");
    ASSERT_FALSE(segments.empty());
    int blocks = 0;
    for (const std::string &line : segments) {
        unsigned long offset, vaddr, paddr, file_size, mem_size;
        if (sscanf(line.c_str(), " TLS %lx %lx %lx %lx %lx", &offset, &vaddr, &paddr, &file_size, &mem_size) != 5)
            continue;
        blocks++;
        EXPECT_LE(mem_size, 256u) << line;
    }
    EXPECT_EQ(blocks, 1) << "one thread-local segment";
}

TEST(CoreLink, ExportsExactlyTheEntryPoints)
{
    const std::set<std::string> entry_points = {
        "retro_api_version",
        "retro_cheat_reset",
        "retro_cheat_set",
        "retro_deinit",
        "retro_get_memory_data",
        "retro_get_memory_size",
        "retro_get_region",
        "retro_get_system_av_info",
        "retro_get_system_info",
        "retro_init",
        "retro_load_game",
        "retro_load_game_special",
        "retro_reset",
        "retro_run",
        "retro_serialize",
        "retro_serialize_size",
        "retro_set_audio_sample",
        "retro_set_audio_sample_batch",
        "retro_set_controller_port_device",
        "retro_set_environment",
        "retro_set_input_poll",
        "retro_set_input_state",
        "retro_set_video_refresh",
        "retro_unload_game",
        "retro_unserialize",
    };
    ASSERT_EQ(entry_points.size(), 25u);
    EXPECT_EQ(dynamic_symbols("--defined-only"), entry_points);
}

TEST(CoreLink, LeavesNoMediaSymbolUndefined)
{
    std::set<std::string> undefined = dynamic_symbols("--undefined-only");
    ASSERT_FALSE(undefined.empty());
    for (const std::string &name : undefined) {
        for (const char *prefix : {"SDL_", "Mix_", "MikMod", "ov_", "vorbis_", "ogg_", "X"})
            EXPECT_NE(name.rfind(prefix, 0), 0u) << name;
        // No signal handlers in the frontend's process.
        EXPECT_NE(name.rfind("sigaction", 0), 0u) << name;
        EXPECT_NE(name.rfind("signal@", 0), 0u) << name;
    }
}

// 16-bit stereo WAV data of one value.
std::string wav(int rate, int16_t value, int frames)
{
    std::string s;
    auto put = [&s](uint32_t x, int n) {
        for (int i = 0; i < n; i++)
            s += char(x >> (8 * i) & 0xFF);
    };
    s += "RIFF";
    put(36 + frames * 4, 4);
    s += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    s += "data";
    put(frames * 4, 4);
    for (int i = 0; i < frames * 2; i++)
        put((uint16_t)value, 2);
    return s;
}

// A game with a mode and a sound effect.
const char game[] = R"(.include "prelude.qasm"
.include "prelude_render.qasm"
.include "prelude_sound.qasm"
.proc MAIN
    .private INT fx
    PUSH 60
    PUSH 0
    SYSPROC SET_FPS
    PUSH 200
    PUSH 100
    SYSPROC SET_MODE "II"
    SYSPROC SOUND_INIT
    PRIVATE fx
    PUSH "tone.wav"
    SYSCALL LOAD_WAV "S"
    LETNP
    GET_PRIVATE fx
    PUSH -1
    SYSPROC PLAY_WAV "II"
forever:
    PUSH 100
    FRAME
    JUMP forever
.end
)";

TEST(CoreLink, RunsAfterTheHostsMediaLibrariesWereLoadedGlobally)
{
    // The frontend's own media libraries, loaded first and global, must not
    // capture any of the core's calls.
    std::vector<void *> host;
    for (const char *lib : {"libSDL2-2.0.so.0", "libSDL-1.2.so.0", "libSDL_mixer-1.2.so.0"})
        if (void *h = dlopen(lib, RTLD_NOW | RTLD_GLOBAL)) host.push_back(h);
    if (host.empty()) GTEST_SKIP() << "no media library installed on the host";

    qnl_core_run run(QNL_CORE);
    ASSERT_TRUE(run.dir.write("tone.wav", wav(22050, 3000, 22050)));
    ASSERT_EQ(run.start(qnl_assemble(game)), QRUN_OK);
    ASSERT_EQ(run.frames(4), QRUN_OK);
    const qrun_report &r = run.report();
    EXPECT_EQ(r.video_calls, 4);
    EXPECT_EQ(r.width, 200u);
    EXPECT_EQ(r.height, 100u);
    EXPECT_EQ(r.av_info.timing.sample_rate, 22050.0);
    size_t loud = 0;
    for (int16_t s : r.audio)
        if (s == 3000) loud++;
    EXPECT_GT(loud, r.audio.size() / 2) << "the effect reaches the frontend";
    EXPECT_EQ(run.finish(), QRUN_OK);
    // The host libraries stay, as in a frontend: what they hold is reachable.
}

} // namespace
