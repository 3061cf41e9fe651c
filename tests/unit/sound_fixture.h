// Shared fixture of the sound module's tests: the allocator and the audio
// lock once per process, a mounted content directory and the module started
// and finished around every test, generated sound files, real files from
// installed packages, pulling mixed audio, and a watchdog for calls that
// must not hang.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_backend.h"
#include "modules/sound/sound.h"
#include "runtime/alloc.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/sound_files.h"

namespace sndt
{

// The frontend's clock: it moves only when a test moves it. The mixer's
// pauses and timed channels need it away from the start.
inline int64_t clock_us = 1000000000;
inline int64_t fake_usec(void)
{
    return clock_us;
}

// After the runtime's environment: the audio lock and the clock.
struct SoundEnvironment : ::testing::Environment {
    void SetUp() override
    {
        sdl_libretro_init_audio();
        retro_perf_interface.get_time_usec = fake_usec;
    }
};
inline const auto *const runtime_env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);
inline const auto *const sound_env = ::testing::AddGlobalTestEnvironment(new SoundEnvironment);

// ---- real files from installed packages ----

struct real_file {
    const char *path;
    const char *package;
};
inline bool have(const char *path)
{
    return std::filesystem::exists(path);
}
inline std::string read_host(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const char *const python_audio = "/usr/lib/python3.11/test/audiodata/";
inline const char *const python_sndhdr = "/usr/lib/python3.11/test/sndhdrdata/";
inline const char *const freedesktop_sounds = "/usr/share/sounds/freedesktop/stereo/";
inline const char *const heroes_mods = "/usr/share/games/heroes/mod/";

// ---- pulling audio ----

inline std::vector<int16_t> pull(int frames)
{
    std::vector<int16_t> out(size_t(frames) * 2, 0x1234);
    sdl_libretro_runaudio(out.data(), frames * 4);
    return out;
}
inline int peak(const std::vector<int16_t> &s)
{
    int p = 0;
    for (int16_t v : s)
        p = std::max(p, std::abs(int(v)));
    return p;
}
inline bool all_equal(const std::vector<int16_t> &s, int16_t v)
{
    return std::all_of(s.begin(), s.end(), [v](int16_t x) { return x == v; });
}

// ---- a watchdog for calls that must return ----

// Ends the test process with a message when it is not destroyed in time.
struct watchdog {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t;
    explicit watchdog(std::string what, int seconds = 30)
    {
        t = std::thread([this, what, seconds] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
                fprintf(stderr, "watchdog: %s did not return\n", what.c_str());
                fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        t.join();
    }
};

// ---- the module around each test ----

// A row of the module's table by name and signature.
inline SYSFUNC sound_row(const char *name, const char *sig)
{
    for (const FUNCTION_EXPORT *f = mod_sound_module.functions_exports; f->name; f++)
        if (!strcmp(f->name, name) && !strcmp(f->paramtypes, sig)) return f->func;
    return nullptr;
}

// The frontend's audio thread in the callback mode, pulling as fast as it
// can while it lives.
struct audio_thread {
    std::atomic<bool> stop{false};
    std::thread t;
    audio_thread()
    {
        retro_audio_set_state_callback(true);
        t = std::thread([this] {
            while (!stop)
                retro_audio_callback();
        });
    }
    ~audio_thread()
    {
        stop = true;
        t.join();
        retro_audio_set_state_callback(false);
    }
};

struct Sound : ::testing::Test {
    qnl_content_dir dir;
    // The script globals the module reads (bound to its fixup rows).
    int32_t sound_freq = 44100, sound_mode = 1, sound_channels = 8;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        dir.mount();
        xfile_init(0);
        quenlo_internal_string_init();
        bind_globals(true);
        audio_batch_cb = nullptr;
        mod_sound_module_initialize();
        clock_us += 10000000;
    }
    void TearDown() override
    {
        mod_sound_module_finalize();
        EXPECT_EQ(sound_handle_count(), 0);
        EXPECT_EQ(audio_initialized, 0);
        EXPECT_FALSE(SDL_WasInit(SDL_INIT_AUDIO));
        bind_globals(false);
        audio_batch_cb = nullptr;
    }
    void bind_globals(bool on)
    {
        int32_t *vars[] = {&sound_freq, &sound_mode, &sound_channels};
        for (int i = 0; i < 3; i++) {
            VAR_FIXUP &f = mod_sound_globals_fixup[i];
            f.data = on ? vars[i] : nullptr;
            f.size = on ? 4 : -1;
            f.elements = on ? 1 : -1;
        }
    }

    // A script function called with its argument words.
    static int32_t call(SYSFUNC f, std::initializer_list<int32_t> args = {})
    {
        std::vector<int32_t> words(args);
        words.push_back(0);
        return f(nullptr, words.data());
    }
    // The background loads, called through their rows as the interpreter does.
    static inline const SYSFUNC modsound_bgload_song = sound_row("LOAD_SONG", "SP");
    static inline const SYSFUNC modsound_bgload_wav = sound_row("LOAD_WAV", "SP");
    template <class R, class... A> static int32_t call(R (*f)(A...), std::initializer_list<int32_t> args = {})
    {
        std::vector<int32_t> words(args);
        words.push_back(0);
        return qnl::invoke(f, nullptr, words.data());
    }
    // A string argument (one use, which the function discards).
    static int32_t str(const std::string &text)
    {
        int id = string_new(text.c_str());
        string_use(id);
        return id;
    }
    // A script int variable: its script pointer; *value() reads it.
    static int32_t variable(int32_t initial = 0)
    {
        int32_t *p = (int32_t *)qnl_malloc(sizeof(int32_t));
        *p = initial;
        return (int32_t)qnl_ptr_to_sp(p);
    }
    static int32_t value(int32_t sp) { return *(int32_t *)qnl_sp_to_ptr((uint32_t)sp); }

    int32_t load_wav(const std::string &name) { return call(modsound_load_wav, {str(name)}); }
    int32_t load_song(const std::string &name) { return call(modsound_load_song, {str(name)}); }
    // Writes data as name and loads it.
    int32_t wav_from(const std::string &name, const std::string &data)
    {
        EXPECT_TRUE(dir.write(name, data));
        return load_wav(name);
    }
    int32_t song_from(const std::string &name, const std::string &data)
    {
        EXPECT_TRUE(dir.write(name, data));
        return load_song(name);
    }
    // Copies a host file into the content directory under its own name.
    std::string copy_in(const std::string &host_path)
    {
        std::string name = std::filesystem::path(host_path).filename().string();
        EXPECT_TRUE(dir.write(name, read_host(host_path)));
        return name;
    }
};

} // namespace sndt
