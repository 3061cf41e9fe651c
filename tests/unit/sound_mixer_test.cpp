// mod_sound: opening and closing the mixer, its settings from the script
// globals, volume clamps, and the module's start and finish.
#include "tests/unit/sound_fixture.h"

#include <climits>

namespace
{

using sndt::Sound;

// The rate is the smallest of 11025, 22050 and 44100 that is not below the wish, with 44100 as the
// ceiling and 11025 for zero or negative wishes. The chunk shrinks along with it, so a block lasts
// about 46 ms at every rate: 2048 / 44100, 1024 / 22050 and 512 / 11025 are equal.
TEST(SoundOpenSpec, RateChunkAndChannelsFromTheGlobals)
{
    struct row {
        int32_t freq, mode;
        int rate, chunk, channels;
    };
    // Pairs such as 22050 and 22051 sit on both sides of a step. The channel count is mode + 1, so
    // mode -1 gives 0, and INT_MAX wraps round to INT_MIN instead of being rejected.
    const row rows[] = {
        {32000, 1, 44100, 2048, 2},   {16000, 1, 22050, 1024, 2},  {8000, 0, 11025, 512, 1},
        {22051, 1, 44100, 2048, 2},   {22050, 1, 22050, 1024, 2},  {11026, 1, 22050, 1024, 2},
        {11025, 1, 11025, 512, 2},    {0, 1, 11025, 512, 2},       {-44100, 1, 11025, 512, 2},
        {INT_MAX, 1, 44100, 2048, 2}, {44100, -1, 44100, 2048, 0}, {44100, INT_MAX, 44100, 2048, INT_MIN},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "freq " << r.freq << " mode " << r.mode);
        SOUND_OPEN_SPEC s = sound_open_spec(r.freq, r.mode);
        EXPECT_EQ(s.rate, r.rate);
        EXPECT_EQ(s.chunk, r.chunk);
        EXPECT_EQ(s.channels, r.channels);
    }
}

// Each row opens and closes the mixer, because the globals take effect only when it opens.
TEST_F(Sound, OpensTheDeviceAtTheChosenRateAndClosesIt)
{
    struct row {
        int32_t freq, mode;
        int rate;
    };
    const row rows[] = {{32000, 1, 44100}, {16000, 1, 22050}, {8000, 0, 11025}, {44100, 0, 44100}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.freq);
        sound_freq = r.freq;
        sound_mode = r.mode;
        ASSERT_EQ(call(modsound_init), 0);
        EXPECT_EQ(audio_initialized, 1);
        EXPECT_EQ(sdl_libretro_get_sample_rate(), r.rate);
        int freq = 0, channels = 0;
        Uint16 format = 0;
        ASSERT_EQ(Mix_QuerySpec(&freq, &format, &channels), 1);
        EXPECT_EQ(freq, r.rate);
        EXPECT_EQ(format, AUDIO_S16LSB);
        EXPECT_EQ(channels, 2); // the device is always stereo
        // The script's own wish stays as written; the rate really chosen is not stored back,
        // unlike the channel count.
        EXPECT_EQ(sound_freq, r.freq);

        EXPECT_EQ(call(modsound_close), 0);
        EXPECT_EQ(audio_initialized, 0);
        EXPECT_EQ(sdl_libretro_get_sample_rate(), 0);
        // Closing a mixer that is already closed is no error.
        EXPECT_EQ(call(modsound_close), 0);
    }
}

TEST_F(Sound, ChannelCountIsCappedAndWrittenBack)
{
    struct row {
        int32_t wanted, granted;
    };
    // Anything above 32 and any negative count becomes 32, while 0 is kept and gives a mixer
    // without channels.
    const row rows[] = {{64, 32}, {-1, 32}, {INT_MIN, 32}, {32, 32}, {5, 5}, {0, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.wanted);
        sound_channels = r.wanted;
        ASSERT_EQ(call(modsound_init), 0);
        EXPECT_EQ(sound_channels, r.granted);
        // A count of -1 asks SDL_mixer for the number of channels without changing it.
        EXPECT_EQ(Mix_AllocateChannels(-1), r.granted);
        // Without this close the next init would keep the open mixer and its old channel count.
        call(modsound_close);
    }
}

TEST_F(Sound, ProgramWithoutTheGlobalsGetsTheMixerDefaults)
{
    // Clears the data pointers of the three fixup rows, as for a program that declares none of
    // these globals. The fixture's values of 44100 and 8 channels are then out of reach, so the
    // 22050 below can only be the module's default.
    bind_globals(false);
    ASSERT_EQ(call(modsound_init), 0);
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 22050);
    EXPECT_EQ(Mix_AllocateChannels(-1), 8);
}

TEST_F(Sound, SecondInitKeepsTheOpenMixer)
{
    ASSERT_EQ(call(modsound_init), 0);
    int32_t h = wav_from("a.wav", sndt::wav16(44100, 2, sndt::level(100, 2, 1)));
    ASSERT_NE(h, 0);
    // A fresh open would turn 8000 into 11025. The rate staying at 44100 and the handle still
    // playing show that the second init neither reopened the device nor dropped loaded sounds.
    sound_freq = 8000;
    EXPECT_EQ(call(modsound_init), 0);
    EXPECT_EQ(audio_initialized, 1);
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 44100);
    EXPECT_GE(call(modsound_play_wav, {h, 0}), 0);
}

TEST_F(Sound, ReopensAfterClose)
{
    ASSERT_EQ(call(modsound_init), 0);
    call(modsound_close);
    sound_freq = 11025;
    // A function that needs the mixer opens it again.
    int32_t h = wav_from("a.wav", sndt::wav16(11025, 2, sndt::level(100, 2, 1)));
    EXPECT_NE(h, 0);
    EXPECT_EQ(audio_initialized, 1);
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 11025);
}

static void dummy_callback(void *, Uint8 *, int) {}

TEST_F(Sound, FailedOpenIsReportedAndEveryLazyOpenFails)
{
    // The device opened behind the mixer's back cannot be opened again.
    SDL_AudioSpec want = {}, got = {};
    want.freq = 22050;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = dummy_callback;
    ASSERT_EQ(SDL_OpenAudio(&want, &got), 0);
    // The file exists and is valid, so the failed loads below come from the mixer and not from a
    // missing file.
    dir.write("a.wav", sndt::wav16(44100, 2, sndt::level(100, 2, 1)));

    testing::internal::CaptureStderr();
    EXPECT_EQ(call(modsound_init), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SOUND] No se pudo inicializar el audio: Audio device is already opened\n");
    EXPECT_EQ(audio_initialized, 0);

    // Keeps the messages of the failing calls out of the test's output; the text is fetched and
    // dropped once they are done.
    testing::internal::CaptureStderr();
    int32_t path = str("a.wav");
    EXPECT_EQ(call(modsound_load_wav, {path}), 0);
    EXPECT_FALSE(string_valid(path)); // released all the same
    EXPECT_EQ(load_song("a.wav"), 0);
    EXPECT_EQ(call(modsound_set_song_volume, {64}), -1);
    EXPECT_EQ(call(modsound_set_channel_volume, {0, 64}), -1);
    EXPECT_EQ(call(modsound_reserve_channels, {1}), -1);
    EXPECT_EQ(call(modsound_set_panning, {0, 1, 1}), -1);
    EXPECT_EQ(call(modsound_set_position, {0, 1, 1}), -1);
    EXPECT_EQ(call(modsound_set_distance, {0, 1}), -1);
    EXPECT_EQ(call(modsound_reverse_stereo, {0, 1}), -1);
    // Without a lazy open these answer for a closed mixer.
    EXPECT_EQ(call(modsound_is_playing_song), 0);
    EXPECT_EQ(call(modsound_is_playing_wav, {-1}), 0);
    EXPECT_EQ(call(modsound_stop_wav, {0}), -1);
    EXPECT_EQ(call(modsound_fade_music_off, {100}), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sound_handle_count(), 0);
    // The test opened this device itself, so it closes it before TearDown checks that the audio
    // subsystem is down.
    SDL_CloseAudio();
}

TEST_F(Sound, VolumesAreClamped)
{
    // SET_SONG_VOLUME opens the mixer itself.
    EXPECT_EQ(call(modsound_set_song_volume, {200}), 0);
    EXPECT_EQ(audio_initialized, 1);
    // -1 only reads the volume. The 200 asked for was held to 128, SDL_mixer's maximum.
    EXPECT_EQ(Mix_VolumeMusic(-1), 128);
    // A negative volume has to become 0 before it reaches SDL_mixer, which would take it as a
    // query and leave the 128 in place.
    EXPECT_EQ(call(modsound_set_song_volume, {-5}), 0);
    EXPECT_EQ(Mix_VolumeMusic(-1), 0);
    EXPECT_EQ(call(modsound_set_song_volume, {77}), 0);
    EXPECT_EQ(Mix_VolumeMusic(-1), 77);

    // SET_CHANNEL_VOLUME returns the previous volume.
    EXPECT_EQ(call(modsound_set_channel_volume, {3, 500}), 128);
    EXPECT_EQ(Mix_Volume(3, -1), 128);
    EXPECT_EQ(call(modsound_set_channel_volume, {3, -3}), 128);
    EXPECT_EQ(Mix_Volume(3, -1), 0);
    // Channel -1 sets every channel and returns the average of the old volumes: seven at 128 and
    // channel 3 at 0 make 896 / 8 = 112.
    EXPECT_EQ(call(modsound_set_channel_volume, {-1, 64}), (128 * 7 + 0) / 8);
    for (int c = 0; c < 8; c++)
        EXPECT_EQ(Mix_Volume(c, -1), 64) << c;

    int32_t h = wav_from("a.wav", sndt::wav16(44100, 2, sndt::level(100, 2, 1)));
    ASSERT_NE(h, 0);
    // Each call returns the volume the one before it left: 128 at first, 128 again after 1000 was
    // clamped, 0 after -1 was clamped, then 50.
    EXPECT_EQ(call(modsound_set_wav_volume, {h, 1000}), 128);
    EXPECT_EQ(call(modsound_set_wav_volume, {h, -1}), 128);
    EXPECT_EQ(call(modsound_set_wav_volume, {h, 50}), 0);
    EXPECT_EQ(call(modsound_set_wav_volume, {h, 50}), 50);
}

TEST_F(Sound, ChannelVolumeAndReservationCheckTheirArguments)
{
    // Set before the first call, which opens the mixer and reads it. Valid channels are then 0 to
    // 3, so 4 is the first one out of range.
    sound_channels = 4;
    EXPECT_EQ(call(modsound_set_channel_volume, {4, 10}), -1);
    EXPECT_EQ(call(modsound_set_channel_volume, {-2, 10}), -1);
    EXPECT_EQ(call(modsound_set_channel_volume, {INT_MIN, 10}), -1);
    EXPECT_EQ(call(modsound_reserve_channels, {3}), 3);
    // The result is the number really reserved: at most the 4 that exist, and 0 for a negative
    // wish.
    EXPECT_EQ(call(modsound_reserve_channels, {100}), 4);
    EXPECT_EQ(call(modsound_reserve_channels, {-4}), 0);
    // The new count of 0 is read only when the next call opens the mixer again.
    call(modsound_close);

    // No channels at all: every-channel volume has nothing to average.
    sound_channels = 0;
    EXPECT_EQ(call(modsound_set_channel_volume, {-1, 10}), 0);
    EXPECT_EQ(call(modsound_set_channel_volume, {0, 10}), -1);
}

TEST_F(Sound, FinishFreesEverySound)
{
    std::string wav = sndt::wav16(44100, 2, sndt::level(4000, 2, 100));
    // Three runs of the same content, as when a frontend reloads it.
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        int32_t e = wav_from("e.wav", wav);
        int32_t s = song_from("s.wav", wav);
        ASSERT_NE(e, 0);
        ASSERT_NE(s, 0);
        // Looping without end keeps both the effect and the song active when the module finishes.
        EXPECT_GE(call(modsound_play_wav, {e, -1}), 0);
        EXPECT_EQ(call(modsound_play_song, {s, -1}), 0);
        EXPECT_EQ(call(modsound_fade_music_off, {1000}), 1);
        // 512 frames are about 12 ms of the 1000 ms fade, so the song is still fading out at the
        // finish.
        sndt::pull(512);
        EXPECT_EQ(sound_handle_count(), 2);
        {
            // SDL_mixer's Mix_FreeMusic waits for a running fade-out to end, and nothing pulls
            // audio here to move the fade on. The inner scope stops the watchdog as soon as the
            // finish returns.
            sndt::watchdog w("finishing with a song fading out");
            mod_sound_module_finalize();
        }
        EXPECT_EQ(sound_handle_count(), 0);
        EXPECT_EQ(audio_initialized, 0);
        EXPECT_FALSE(SDL_WasInit(SDL_INIT_AUDIO));
        // The finish has already freed this sound; unloading its old handle must still answer 0.
        EXPECT_EQ(call(modsound_unload_wav, {e}), 0);
        // Starts the module again for the next run, and after the last one for the finish in
        // TearDown.
        mod_sound_module_initialize();
        EXPECT_TRUE(SDL_WasInit(SDL_INIT_AUDIO));
    }
}

} // namespace
