/*
 * Plays generated sound through SDL_mixer and reads the result back as samples, with the test in
 * the place of the frontend that asks for audio. The fixture starts the backend's audio before
 * opening the mixer and takes things down in reverse. A ramp is wrapped in a wave file, loaded
 * from memory and played; each pull fetches the next mixed frames, which must equal the ramp
 * sample for sample. The remaining tests look at the reported rate and at which decoders exist.
 */
#include "host/sdl_backend/sdl_backend.h"
#include "tests/sdl/fake_frontend.h"

#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// A stereo ramp: frame n is (n, -n).
std::vector<int16_t> ramp(int frames)
{
    std::vector<int16_t> samples;
    // Neighbouring frames differ and the two channels have opposite signs, so a skipped, repeated
    // or swapped sample is noticed.
    for (int n = 0; n < frames; n++) {
        samples.push_back((int16_t)n);
        samples.push_back((int16_t)-n);
    }
    return samples;
}

std::vector<int16_t> pull(int frames)
{
    // Filled with a nonzero pattern so that silence has to be written by the callee and cannot be
    // left over. A stereo frame is 2 samples or 4 bytes: 1024 frames make 2048 samples and 4096
    // bytes.
    std::vector<int16_t> out(frames * 2, 0x1234);
    sdl_libretro_runaudio(out.data(), frames * 4);
    return out;
}

struct MixerTest : ::testing::Test {
    void SetUp() override
    {
        sdl_libretro_init_audio();
        ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
    }
    void TearDown() override
    {
        Mix_CloseAudio();
        SDL_Quit();
        sdl_libretro_cleanup_audio();
    }
};

TEST_F(MixerTest, OpensTheDeviceAtItsRate)
{
    int freq = 0, channels = 0;
    Uint16 format = 0;
    ASSERT_EQ(Mix_QuerySpec(&freq, &format, &channels), 1);
    EXPECT_EQ(freq, 44100);
    EXPECT_EQ(format, AUDIO_S16SYS);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 44100);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
}

TEST_F(MixerTest, PlaysAGeneratedWaveIntoThePulledBuffer)
{
    std::vector<int16_t> samples = ramp(1500);
    // The wave has the rate and channels the mixer was opened with, so nothing is resampled and
    // the comparison can be exact.
    std::vector<uint8_t> wav = make_wav(44100, 2, samples);
    // The final 1 lets the loader free the SDL_RWops. The bytes still belong to wav, since
    // SDL_RWFromConstMem does not copy them.
    Mix_Chunk *chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), (int)wav.size()), 1);
    ASSERT_NE(chunk, nullptr) << Mix_GetError();
    ASSERT_GE(Mix_PlayChannel(-1, chunk, 0), 0);

    std::vector<int16_t> first = pull(1024), second = pull(1024);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), samples.begin()));
    // 1500 - 1024 leaves 476 frames for the second pull; its other 548 frames must be silent.
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 476 * 2, samples.begin() + 1024 * 2));
    EXPECT_TRUE(std::all_of(second.begin() + 476 * 2, second.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(Mix_Playing(-1), 0);
    Mix_FreeChunk(chunk);
}

TEST_F(MixerTest, PlaysWaveMusicAndResumesAfterReopening)
{
    std::vector<int16_t> samples = ramp(2048);
    std::vector<uint8_t> wav = make_wav(44100, 2, samples);
    SDL_RWops *rw = SDL_RWFromConstMem(wav.data(), (int)wav.size());
    Mix_Music *music = Mix_LoadMUS_RW(rw);
    ASSERT_NE(music, nullptr) << Mix_GetError();
    ASSERT_EQ(Mix_PlayMusic(music, 0), 0);
    std::vector<int16_t> first = pull(1024);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), samples.begin()));
    // Music is read from rw while it plays, so it is halted and freed before rw goes away.
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    SDL_FreeRW(rw);

    // Closing the mixer stops the audio subsystem; opening it again works.
    Mix_CloseAudio();
    // With no device open the rate is 0. The different rate below shows that the new value is not
    // a remembered one.
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 0);
    ASSERT_EQ(Mix_OpenAudio(22050, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 22050);
}

TEST_F(MixerTest, TrackerAndVorbisDecodersAreThere)
{
    int wanted = MIX_INIT_MOD | MIX_INIT_OGG;
    // Mix_Init returns a bit mask that may hold more than was asked for, so only the wanted bits
    // are compared.
    EXPECT_EQ(Mix_Init(wanted) & wanted, wanted) << Mix_GetError();
    // Mix_Quit frees the sound font list without forgetting it, so a second
    // Mix_Quit would free it again; clearing the list first avoids that.
    Mix_SetSoundFonts(nullptr);
    Mix_Quit();
}

TEST_F(MixerTest, MidiMp3AndFlacAreReportedUnsupported)
{
    EXPECT_EQ(Mix_Init(MIX_INIT_FLAC) & MIX_INIT_FLAC, 0);
    EXPECT_EQ(Mix_Init(MIX_INIT_FLUIDSYNTH) & MIX_INIT_FLUIDSYNTH, 0);
    struct file_case {
        const char *name;
        Mix_MusicType type;
        std::vector<uint8_t> bytes;
    };
    // Each entry starts with the signature of its format, so the refusals below concern the format
    // and not unrecognisable data.
    const file_case cases[] = {
        {"midi", MUS_MID, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}},
        {"mp3", MUS_MP3, {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x00}},
        {"flac", MUS_FLAC, {'f', 'L', 'a', 'C', 0, 0, 0, 34, 0, 0, 0, 0, 0, 0}},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mix_LoadMUSType_RW(SDL_RWFromConstMem(c.bytes.data(), (int)c.bytes.size()), c.type, 1),
                  nullptr);
        // First the type was named; here it must be detected from the bytes. This loader leaves rw
        // to the caller, hence the SDL_FreeRW.
        SDL_RWops *rw = SDL_RWFromConstMem(c.bytes.data(), (int)c.bytes.size());
        EXPECT_EQ(Mix_LoadMUS_RW(rw), nullptr);
        SDL_FreeRW(rw);
    }
    // Index 2 is the flac row, so the order of the table matters.
    std::vector<uint8_t> flac = cases[2].bytes;
    EXPECT_EQ(Mix_LoadWAV_RW(SDL_RWFromConstMem(flac.data(), (int)flac.size()), 1), nullptr);
}

} // namespace
