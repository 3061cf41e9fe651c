// mod_sound: the music stream: formats, playing, pausing, volume, fades in
// the frame-driven and the callback mode, and streams that must not hang a
// frame.
#include "tests/unit/sound_fixture.h"

#include <mikmod.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "modules/sound/sound_internal.h"
#include "tests/support/tracker_files.h"

namespace
{

using sndt::peak;
using sndt::pull;
using sndt::Sound;

// What the frontend was handed (frame-driven mode, engine thread only).
std::vector<int16_t> delivered;
size_t take_all(const int16_t *data, size_t frames)
{
    delivered.insert(delivered.end(), data, data + frames * 2);
    return frames;
}

int32_t float_word(float f)
{
    int32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

struct Songs : Sound {
    std::string level_wav(int16_t v, int frames = 44100)
    {
        return sndt::wav16(44100, 2, sndt::level(frames, 2, v));
    }
    // One frame of a 60 Hz game in the frame-driven mode.
    std::vector<int16_t> frame(uint64_t frames = 734)
    {
        audio_batch_cb = take_all;
        delivered.clear();
        sdl_libretro_upload_audio(frames);
        return delivered;
    }
};

TEST_F(Songs, EveryFormatPlaysPausesAndStops)
{
    struct row {
        std::string name, data;
    };
    std::vector<int16_t> square;
    for (int i = 0; i < 44100; i++) {
        int16_t v = (i / 50) % 2 ? 6000 : -6000;
        square.push_back(v);
        square.push_back(v);
    }
    std::vector<row> rows = {
        {"square.wav", sndt::wav16(44100, 2, square)},
        {"square.aif", sndt::aiff16(44100, 2, square)},
        {"mono22.wav", sndt::wav16(22050, 1, std::vector<int16_t>(square.begin(), square.begin() + 22050))},
    };
    for (const char *host : {"/usr/share/games/heroes/mod/menu.xm", "/usr/share/games/heroes/mod/intro.xm",
                             "/usr/share/sounds/freedesktop/stereo/complete.oga",
                             "/usr/lib/python3.11/test/audiodata/pluck-pcm16.wav"}) {
        if (sndt::have(host))
            rows.push_back({std::filesystem::path(host).filename().string(), sndt::read_host(host)});
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        int32_t h = song_from(r.name, r.data);
        ASSERT_NE(h, 0);
        ASSERT_EQ(call(modsound_play_song, {h, 0}), 0);
        EXPECT_EQ(call(modsound_is_playing_song), 1);
        int loudest = 0;
        for (int i = 0; i < 60 && loudest < 300; i++)
            loudest = std::max(loudest, peak(pull(1024)));
        EXPECT_GT(loudest, 300);

        EXPECT_EQ(call(modsound_pause_song), 0);
        EXPECT_EQ(peak(pull(1024)), 0);
        EXPECT_EQ(call(modsound_resume_song), 0);
        loudest = 0;
        for (int i = 0; i < 60 && loudest < 300; i++)
            loudest = std::max(loudest, peak(pull(1024)));
        EXPECT_GT(loudest, 300);

        EXPECT_EQ(call(modsound_stop_song), 0);
        EXPECT_EQ(call(modsound_is_playing_song), 0);
        EXPECT_EQ(peak(pull(1024)), 0);
        EXPECT_EQ(call(modsound_unload_song, {h}), 0);
    }
    EXPECT_EQ(sound_handle_count(), 0);
}

TEST_F(Songs, SamplesArriveAtTheSongVolume)
{
    int32_t h = song_from("s.wav", level_wav(8000));
    ASSERT_NE(h, 0);
    ASSERT_EQ(call(modsound_play_song, {h, -1}), 0);
    EXPECT_TRUE(sndt::all_equal(pull(1024), 8000));
    EXPECT_EQ(call(modsound_set_song_volume, {64}), 0);
    std::vector<int16_t> half = pull(1024);
    EXPECT_NEAR(half[0], 4000, 100);
    EXPECT_TRUE(sndt::all_equal(half, half[0]));
}

TEST_F(Songs, LoadFailures)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_song("missing.ogg"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(dir.write("text.ogg", "OggS but not really an Ogg Vorbis stream at all"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_song("text.ogg"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Couldn't load text.ogg: ", 0), 0u) << err;
    EXPECT_EQ(sound_handle_count(), 0);
}

TEST_F(Songs, PlayingNoSongIsReported)
{
    int32_t h = song_from("s.wav", level_wav(1));
    ASSERT_NE(h, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(modsound_play_song, {-1, 0}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(modsound_play_song, {0, 0}), -1);
    call(modsound_close);
    EXPECT_EQ(call(modsound_play_song, {h, 0}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Play song called with invalid handle\nPlay song called with invalid handle\n");
    EXPECT_EQ(call(modsound_is_playing_song), 0);
    EXPECT_EQ(call(modsound_fade_music_in, {h, 0, 10}), -1);
}

TEST_F(Songs, UnloadingAnySongStopsTheMusic)
{
    int32_t a = song_from("a.wav", level_wav(3000));
    int32_t b = song_from("b.wav", level_wav(5000));
    ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
    EXPECT_EQ(call(modsound_unload_song, {b}), 0);
    EXPECT_EQ(call(modsound_is_playing_song), 0);
    EXPECT_EQ(peak(pull(512)), 0);
    EXPECT_EQ(call(modsound_play_song, {a, -1}), 0);
    EXPECT_EQ(peak(pull(512)), 3000);
}

TEST_F(Songs, FadesInFrameDrivenMode)
{
    int32_t h = song_from("s.wav", level_wav(10000));
    ASSERT_NE(h, 0);
    // The mixer takes one fade step per block of the device.
    ASSERT_EQ(call(modsound_fade_music_in, {h, -1, 300}), 0);
    std::vector<int> peaks;
    for (int i = 0; i < 20; i++) {
        std::vector<int16_t> f = frame();
        ASSERT_EQ(f.size(), 734u * 2);
        peaks.push_back(peak(f));
    }
    EXPECT_LT(peaks[0], 2000);
    EXPECT_TRUE(std::is_sorted(peaks.begin(), peaks.end()));
    EXPECT_EQ(peaks.back(), 10000);

    EXPECT_EQ(call(modsound_fade_music_off, {300}), 1);
    peaks.clear();
    for (int i = 0; i < 20; i++)
        peaks.push_back(peak(frame()));
    EXPECT_GT(peaks[0], 8000);
    EXPECT_TRUE(std::is_sorted(peaks.rbegin(), peaks.rend()));
    EXPECT_EQ(peaks.back(), 0);
    EXPECT_EQ(call(modsound_is_playing_song), 0);
    EXPECT_EQ(call(modsound_fade_music_off, {300}), 0); // nothing left to fade
}

// While a song fades out, the mixer waits for the fade before it plays or
// frees a song. In the frame-driven mode nothing advances the fade during
// that wait, so each of these must not wait.
struct while_fading {
    const char *what;
    bool b_plays; // song b is heard afterwards
    void (*act)(int32_t a, int32_t b);
};
const while_fading fading_cases[] = {
    {"PLAY_SONG of another song", true,
     [](int32_t a, int32_t b) {
         EXPECT_EQ(Sound::call(modsound_play_song, {b, -1}), 0);
     }},
    {"PLAY_SONG of the fading song", false,
     [](int32_t a, int32_t b) {
         EXPECT_EQ(Sound::call(modsound_play_song, {a, -1}), 0);
     }},
    {"FADE_MUSIC_IN of another song", false,
     [](int32_t a, int32_t b) {
         EXPECT_EQ(Sound::call(modsound_fade_music_in, {b, -1, 100}), 0);
     }},
    {"UNLOAD_SONG of the fading song", false,
     [](int32_t a, int32_t b) { EXPECT_EQ(Sound::call(modsound_unload_song, {a}), 0); }},
    {"UNLOAD_SONG of another song", false,
     [](int32_t a, int32_t b) { EXPECT_EQ(Sound::call(modsound_unload_song, {b}), 0); }},
    {"UNLOAD_SONG through a variable", false,
     [](int32_t a, int32_t b) { EXPECT_EQ(Sound::call(modsound_unload_song2, {Sound::variable(a)}), 0); }},
    {"SOUND_CLOSE", false, [](int32_t a, int32_t b) { EXPECT_EQ(Sound::call(modsound_close), 0); }},
    {"the module's end", false,
     [](int32_t a, int32_t b) {
         mod_sound_module_finalize();
         mod_sound_module_initialize();
     }},
};

TEST_F(Songs, NothingWaitsForAFadeInFrameDrivenMode)
{
    for (const while_fading &c : fading_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(call(modsound_init), 0);
        int32_t a = song_from("a.wav", level_wav(3000));
        int32_t b = song_from("b.wav", level_wav(5000));
        ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
        frame();
        ASSERT_EQ(call(modsound_fade_music_off, {60000}), 1);
        frame();
        {
            sndt::watchdog w(c.what, 20);
            c.act(a, b);
        }
        if (c.b_plays) {
            // After what was mixed before the call (less than one block).
            std::vector<int16_t> f = frame();
            size_t block = (size_t)sdl_libretro_block_frames(44100);
            EXPECT_TRUE(sndt::all_equal({f.begin() + block * 2, f.end()}, 5000));
        }
        call(modsound_stop_song);
        call(modsound_unload_song, {a});
        call(modsound_unload_song, {b});
    }
}

// Frames the frontend's audio thread took.
std::atomic<uint64_t> pulled{0};
size_t count_pulled(const int16_t *, size_t n)
{
    pulled += n;
    return n;
}

TEST_F(Songs, FadesInCallbackMode)
{
    int32_t a = song_from("a.wav", level_wav(3000, 20000));
    int32_t b = song_from("b.wav", level_wav(5000, 20000));
    int32_t e = wav_from("e.wav", level_wav(100, 1000));
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    audio_batch_cb = count_pulled;
    sndt::audio_thread pulling;
    {
        sndt::watchdog w("a fade in callback mode", 20);
        ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
        ASSERT_EQ(call(modsound_fade_music_off, {200}), 1);
        while (call(modsound_is_playing_song))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(call(modsound_fade_music_in, {b, -1, 200}), 0);
        while (Mix_FadingMusic() == MIX_FADING_IN)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(call(modsound_is_playing_song), 1);
    }
    for (const while_fading &c : fading_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(call(modsound_init), 0);
        if (!sound_handle_find(a, SOUND_SONG)) a = song_from("a.wav", level_wav(3000, 20000));
        if (!sound_handle_find(b, SOUND_SONG)) b = song_from("b.wav", level_wav(5000, 20000));
        if (!sound_handle_find(e, SOUND_EFFECT)) e = wav_from("e.wav", level_wav(100, 1000));
        ASSERT_EQ(call(modsound_play_song, {a, -1}), 0);
        call(modsound_play_wav, {e, -1});
        ASSERT_EQ(call(modsound_fade_music_off, {60000}), 1);
        sndt::watchdog w(c.what, 20);
        c.act(a, b);
    }
    EXPECT_GT(pulled.load(), 0u);
}

TEST_F(Songs, DamagedStreamsEndWithoutHangingAFrame)
{
    std::vector<std::pair<std::string, std::string>> sources = {{"gen.wav", level_wav(2000, 30000)}};
    for (const char *host :
         {"/usr/share/sounds/freedesktop/stereo/bell.oga", "/usr/share/sounds/freedesktop/stereo/message.oga",
          "/usr/share/games/heroes/mod/intro.xm"}) {
        if (sndt::have(host))
            sources.push_back({std::filesystem::path(host).filename().string(), sndt::read_host(host)});
    }
    int played = 0;
    for (const auto &[name, data] : sources) {
        // Cut short, scrambled in the middle, and zeros after the first page.
        std::string cut = data.substr(0, data.size() / 3);
        std::string scrambled = data;
        for (size_t i = data.size() / 4; i < data.size() * 3 / 4; i += 7)
            scrambled[i] = char(scrambled[i] ^ 0x5A);
        std::string zeroed = data.substr(0, std::min<size_t>(data.size(), 4096)) +
                             std::string(data.size() > 4096 ? data.size() - 4096 : 0, '\0');
        const std::pair<const char *, std::string> damaged[] = {
            {"cut", cut}, {"scrambled", scrambled}, {"zeroed", zeroed}};
        for (const auto &[kind, bytes] : damaged) {
            std::string file = std::string(kind) + "-" + name;
            SCOPED_TRACE(file);
            ASSERT_TRUE(dir.write(file, bytes));
            sndt::watchdog w("loading and playing " + file, 60);
            testing::internal::CaptureStderr();
            int32_t song = load_song(file);
            int32_t effect = load_wav(file);
            testing::internal::GetCapturedStderr();
            if (song && call(modsound_play_song, {song, 0}) == 0) {
                played++;
                for (int i = 0; i < 400 && call(modsound_is_playing_song); i++)
                    frame(1024);
            }
            if (effect && call(modsound_play_wav, {effect, 0}) >= 0)
                for (int i = 0; i < 400 && call(modsound_is_playing_wav, {-1}); i++)
                    pull(1024);
            call(modsound_unload_song, {song});
            call(modsound_unload_wav, {effect});
        }
    }
    EXPECT_GT(played, 0);
}

TEST_F(Songs, AStreamWhoseFileShrinksWhilePlaying)
{
    for (const char *host : {"/usr/share/sounds/freedesktop/stereo/complete.oga", ""}) {
        std::string data = *host ? sndt::read_host(host) : level_wav(1500, 40000);
        if (data.empty()) continue;
        SCOPED_TRACE(*host ? host : "generated");
        ASSERT_TRUE(dir.write("shrink", data));
        int32_t h = load_song("shrink");
        ASSERT_NE(h, 0);
        ASSERT_EQ(call(modsound_play_song, {h, 0}), 0);
        frame();
        // The file is cut short under the playing stream.
        ASSERT_TRUE(dir.write("shrink", data.substr(0, data.size() / 5)));
        sndt::watchdog w("a stream whose file shrank", 30);
        for (int i = 0; i < 100; i++)
            frame(1024);
        call(modsound_unload_song, {h});
    }
}

TEST_F(Songs, MusicPosition)
{
    int32_t w = song_from("s.wav", level_wav(100));
    ASSERT_NE(w, 0);
    EXPECT_EQ(call(modsound_set_music_position, {float_word(1.0f)}), -1); // nothing plays
    ASSERT_EQ(call(modsound_play_song, {w, 0}), 0);
    EXPECT_EQ(call(modsound_set_music_position, {float_word(0.5f)}), -1); // not for WAV streams
    const char *xm = "/usr/share/games/heroes/mod/menu.xm";
    const char *oga = "/usr/share/sounds/freedesktop/stereo/complete.oga";
    for (const char *host : {xm, oga}) {
        if (!sndt::have(host)) continue;
        SCOPED_TRACE(host);
        int32_t h = load_song(copy_in(host));
        ASSERT_NE(h, 0);
        ASSERT_EQ(call(modsound_play_song, {h, 0}), 0);
        EXPECT_EQ(call(modsound_set_music_position, {float_word(1.0f)}), 0);
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -1.0f, 1e30f})
            EXPECT_EQ(call(modsound_set_music_position, {float_word(bad)}), -1) << bad;
        EXPECT_EQ(call(modsound_is_playing_song), 1);
        EXPECT_GT(peak(pull(4096)), 0);
    }
}

TEST_F(Songs, SoundsAcrossACloseOfTheMixer)
{
    std::vector<std::string> names = {"a.wav"};
    ASSERT_TRUE(dir.write("a.wav", level_wav(2500)));
    for (const char *host : {"/usr/share/sounds/freedesktop/stereo/complete.oga"})
        if (sndt::have(host)) names.push_back(copy_in(host));
    const char *xm = "/usr/share/games/heroes/mod/intro.xm";
    int32_t tracker = sndt::have(xm) ? load_song(copy_in(xm)) : 0;
    std::vector<int32_t> songs;
    for (const std::string &n : names)
        songs.push_back(load_song(n));
    int32_t effect = load_wav("a.wav");
    if (tracker) {
        ASSERT_EQ(call(modsound_play_song, {tracker, -1}), 0);
    }
    pull(1024);

    sound_freq = 22050; // reopened at another rate
    call(modsound_close);
    ASSERT_EQ(call(modsound_init), 0);
    // A tracker song does not outlive the tracker player: its handle is stale.
    if (tracker) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(modsound_play_song, {tracker, -1}), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(call(modsound_unload_song, {tracker}), 0);
    }
    EXPECT_EQ(sound_handle_count(), (int)songs.size() + 1);
    for (int32_t h : songs) {
        ASSERT_EQ(call(modsound_play_song, {h, -1}), 0);
        int loudest = 0;
        for (int i = 0; i < 20; i++)
            loudest = std::max(loudest, peak(pull(1024)));
        EXPECT_GT(loudest, 300);
        EXPECT_EQ(call(modsound_unload_song, {h}), 0);
    }
    EXPECT_GE(call(modsound_play_wav, {effect, 0}), 0);
    EXPECT_EQ(peak(pull(256)), 2500);
    if (!tracker) GTEST_SKIP() << "needs heroes-sound-tracks";
}


// The tracker player's order table: a position jump past it with a pattern
// break later in the same row makes the player look the jump's position up
// before the row ends, and an end-of-song order inside it (older UNIMod
// files) makes the player take the pattern of that order. Every position a
// jump can reach (a byte, and the one after it) holds a pattern or the end
// of the song, the table ends at the first end-of-song order, and the song
// ends at the jump or at that order.
TEST_F(Songs, TrackerSongsEndAtJumpsPastTheOrdersAndAtEndMarks)
{
    auto cell = [](int effect, int param) { return std::string{0, 0, char(effect), char(param)}; };
    const std::string empty(4, '\0');
    const struct {
        const char *what;
        std::string module;
        int orders;
    } cases[] = {
        {"a jump to 200, then a break", sndt::mod_module(4, 3, 2, cell(0xB, 200) + cell(0xD, 0) + empty + empty), 2},
        {"a jump to 255, then a break", sndt::mod_module(4, 3, 2, cell(0xB, 255) + empty + empty + cell(0xD, 0)), 2},
        {"a break, a jump to 255, a break",
         sndt::mod_module(4, 3, 2, cell(0xD, 0x10) + cell(0xB, 255) + cell(0xD, 0) + empty), 2},
        {"an end mark between two orders", sndt::uni_module(std::string("\0\xff\0", 3)), 1},
        {"an end mark first", sndt::uni_module(std::string("\xff\0", 2)), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t h = song_from("orders.mod", c.module);
        ASSERT_NE(h, 0);
        ASSERT_EQ(call(modsound_play_song, {h, 0}), 0);
        {
            sound_tracker_guard gate;
            MODULE *m = Player_GetModule();
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->numpos, c.orders);
            int wrong = -1;
            for (int p = 0; p <= 256 && wrong < 0; p++)
                if (m->positions[p] == 0xFFFF ? p < m->numpos : m->positions[p] >= m->numpat) wrong = p;
            EXPECT_EQ(wrong, -1) << "a wrong position";
        }
        // Two orders of 64 rows would play for seconds; the song ends at
        // its first row or before.
        pull(44100);
        EXPECT_EQ(call(modsound_is_playing_song), 0);
        EXPECT_EQ(call(modsound_unload_song, {h}), 0);
    }
}

// A module in memory, loaded the way the mixer's music loader loads one.
struct memory_reader {
    MREADER r;
    std::string data;
    long at = 0;
};
memory_reader &of(MREADER *r)
{
    return *(memory_reader *)r;
}
MODULE *load_module(const std::string &data)
{
    memory_reader m;
    m.r.Seek = [](MREADER *r, long offset, int whence) {
        long to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? of(r).at + offset : (long)of(r).data.size() + offset;
        if (to < 0 || to > (long)of(r).data.size()) return -1;
        of(r).at = to;
        return 0;
    };
    m.r.Tell = [](MREADER *r) { return of(r).at; };
    m.r.Read = [](MREADER *r, void *buffer, size_t n) -> BOOL {
        size_t have = std::min(n, of(r).data.size() - (size_t)of(r).at);
        memcpy(buffer, of(r).data.data() + of(r).at, have);
        of(r).at += (long)have;
        return have == n;
    };
    m.r.Get = [](MREADER *r) { return of(r).at < (long)of(r).data.size() ? (int)(uint8_t)of(r).data[of(r).at++] : EOF; };
    m.r.Eof = [](MREADER *r) -> BOOL { return of(r).at >= (long)of(r).data.size(); };
    m.r.iobase = m.r.prev_iobase = 0;
    m.data = data;
    sound_tracker_guard gate;
    return Player_LoadGeneric(&m.r, 64, 0);
}

// A module the player could not play is refused, or made playable: an order
// naming a pattern past the patterns (a check in front of every loader
// refuses such orders too), a note's instrument past the samples of a
// module without instruments (the player would take that sample), and a
// sample speed past the finetunes with Amiga periods (the player looks its
// high bits up in a table), a loop starting past its sample's end (a sample
// may start at its loop), an envelope sustained at a point it lacks or of no
// points (an effect may switch it on), and a
// module that asks for far more memory than its file holds (tracks past the
// end of the file each read as 64 KiB).
TEST_F(Songs, TrackerModulesThePlayerCannotPlayAreRefusedOrMended)
{
    ASSERT_EQ(call(modsound_init), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(song_from("tracks.uni", sndt::uni_module(std::string("\0", 1), std::string("\x10\0", 2), 0, 0, 8363,
                                                       4000)),
              0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Couldn't load tracks.uni: ", 0), 0u) << err;
    const std::string instrument_5 = std::string("\x02\x04\x01\x30", 4); // instrument 5, C-4
    MODULE *m = load_module(sndt::uni_module(std::string("\0\x02", 2)));
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(MikMod_errno, MMERR_LOADING_PATTERN);
    {
        sound_tracker_guard gate;
        Player_Free(m);
    }
    m = load_module(sndt::uni_module(std::string("\0", 1), instrument_5, 5));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->numins, m->numsmp);
    {
        sound_tracker_guard gate;
        Player_Free(m);
    }
    const std::string fast = sndt::uni_module(std::string("\0", 1), std::string("\x02\0\x01\x10", 4), 1,
                                              UF_XMPERIODS, 0xFFFFFFF0);
    m = load_module(fast);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->samples[0].speed, 255u);
    {
        sound_tracker_guard gate;
        Player_Free(m);
    }
    m = load_module(sndt::uni_module(std::string("\0", 1), std::string("\x10\0", 2), 0, 0, 8363, 1, 1000));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->samples[0].loopstart, m->samples[0].length);
    {
        sound_tracker_guard gate;
        Player_Free(m);
    }
    const std::string sustained = sndt::xm_module(1, 0, 256, 16, 200);
    m = load_module(sustained);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->numins, 1);
    EXPECT_EQ(m->instruments[0].volpts, 2);
    EXPECT_EQ(m->instruments[0].volsusbeg, 1);
    EXPECT_EQ(m->instruments[0].volsusend, 1);
    // Its empty panning envelope, should an effect switch it on.
    EXPECT_EQ(m->instruments[0].panpts, 1);
    EXPECT_EQ(m->instruments[0].panenv[0].val, PAN_CENTER);
    {
        sound_tracker_guard gate;
        Player_Free(m);
    }
    // Such songs play on.
    for (const std::string &module : {sndt::uni_module(std::string("\0", 1), instrument_5, 5), fast, sustained}) {
        int32_t h = song_from("mended.uni", module);
        ASSERT_NE(h, 0);
        ASSERT_EQ(call(modsound_play_song, {h, -1}), 0);
        pull(4410);
        EXPECT_EQ(call(modsound_is_playing_song), 1);
        EXPECT_EQ(call(modsound_unload_song, {h}), 0);
    }
}

// A tracker load given up while its loader reads (the game being closed)
// ends: from the given offset on, the reads fail as they do then. The
// General DigiMusic loader reads a pattern's effects for as long as the
// last says more follow, and the Oktalyzer loader walks its blocks until
// the end of the file.
SDL_RWops *given_up = nullptr;
long give_up_at = 0;
MODULE *(*player_load)(MREADER *, int, BOOL) = nullptr;
BOOL (*reader_read)(MREADER *, void *, size_t) = nullptr;
int (*reader_get)(MREADER *) = nullptr;
void give_up_past(MREADER *r)
{
    if (r->Tell(r) >= give_up_at) __atomic_fetch_or(&given_up->type, SOUND_RW_STOPPED, __ATOMIC_RELEASE);
}
MODULE *giving_up_load(MREADER *r, int maxchan, BOOL curious)
{
    reader_read = r->Read, reader_get = r->Get;
    r->Read = [](MREADER *r, void *buffer, size_t n) {
        give_up_past(r);
        return reader_read(r, buffer, n);
    };
    r->Get = [](MREADER *r) {
        give_up_past(r);
        return reader_get(r);
    };
    MODULE *m = player_load(r, maxchan, curious);
    r->Read = reader_read, r->Get = reader_get;
    return m;
}

TEST_F(Songs, TrackerLoadsGivenUpEnd)
{
    ASSERT_EQ(call(modsound_init), 0);
    sndt::watchdog dog("tracker loads given up", 30);
    std::string effects = std::string("\x20\0\x40", 3);
    for (int i = 0; i < 8; i++)
        effects += std::string("\x21\0", 2);
    effects += std::string("\x01\0", 2);
    std::string okt = "OKTASONGCMOD";
    sndt::put32be(okt, 8);
    okt.append(8 + 64, '\0');
    const struct {
        const char *what;
        std::string module;
        long at;
    } cases[] = {
        {"General DigiMusic, amid a pattern's effects", sndt::gdm_module(0, effects), 236 + 6},
        {"Oktalyzer, between its blocks", okt, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(dir.write("given_up.mod", c.module));
        FILE_HANDLE *fp = file_open("given_up.mod", "rb0");
        ASSERT_NE(fp, nullptr);
        given_up = sound_rwops_new(fp);
        given_up->type = SOUND_RW_TRACKER;
        give_up_at = c.at;
        player_load = sdl_tracker_loader;
        sdl_tracker_loader = giving_up_load;
        Mix_Music *music;
        {
            sound_tracker_guard gate;
            music = Mix_LoadMUS_RW(given_up);
            if (music) Mix_FreeMusic(music);
        }
        sdl_tracker_loader = player_load;
        EXPECT_NE(__atomic_load_n(&given_up->type, __ATOMIC_ACQUIRE) & SOUND_RW_STOPPED, 0u);
        SDL_RWclose(given_up);
    }
}

} // namespace
