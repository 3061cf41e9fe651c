/*
 * Drives the SDL audio calls and the libretro hand-over functions with a numbered sample stream.
 * The device callback writes consecutive frame numbers, and the fake sink logs where each offer
 * starts, so a lost, repeated or reordered frame shows up as a wrong number. A queue of scripted
 * counts decides how much the sink accepts, which makes frames wait between calls. The fixture
 * drains and clears this shared state before a test, and the threaded tests park one offer while
 * the main thread makes a call.
 */
#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_backend.h"
#include "host/sdl_backend/sdl_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The device's callback: frame n of the stream is (n, -n).
int next_frame = 0;
// Bytes asked for by the latest callback; a stereo 16-bit frame is 4 bytes, so a 441-frame block
// reads 1764.
int callback_len = 0;

// The frame number runs on across calls, so the stream is continuous however the driver splits it.
// The casts wrap past 32767, and recording_batch wraps its expected values the same way.
void counting_callback(void *userdata, Uint8 *stream, int len)
{
    callback_len = len;
    int16_t *samples = reinterpret_cast<int16_t *>(stream);
    for (int i = 0; i < len / 4; i++, next_frame++) {
        samples[2 * i] = (int16_t)next_frame;
        samples[2 * i + 1] = (int16_t)-next_frame;
    }
}

// The frontend's audio sink: records every offer and takes what the script says.
struct offer {
    // Frames offered, not frames taken; the count taken comes from the script.
    size_t frames;
    int first; // the first frame's left sample
};
std::vector<offer> offers;
std::deque<size_t> takes; // frames taken per offer; all when the script runs out

size_t recording_batch(const int16_t *data, size_t frames)
{
    // An empty offer has no sample to read, so it is logged with -1.
    offers.push_back({frames, frames ? data[0] : -1});
    for (size_t i = 0; i < frames; i++)
        EXPECT_EQ(data[2 * i], (int16_t)(data[0] + i));
    // Without a script the sink accepts the whole offer, so nothing is left waiting.
    if (takes.empty()) return frames;
    // Passed on unclamped, so a script can also claim more frames than were offered.
    size_t n = takes.front();
    takes.pop_front();
    return n;
}

// The 4096 samples are only a request: a successful open replaces them with the block length for
// the rate, as OpenRules checks.
SDL_AudioSpec stereo_spec(int freq = 44100)
{
    SDL_AudioSpec spec = {};
    spec.freq = freq;
    spec.format = AUDIO_S16LSB;
    spec.channels = 2;
    spec.samples = 4096;
    spec.callback = counting_callback;
    return spec;
}

// Each test starts with the audio subsystem up but no device open, and opens its own.
struct AudioTest : ::testing::Test {
    void SetUp() override
    {
        sdl_libretro_init_audio();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
        // Hand over whatever an earlier test left waiting.
        audio_batch_cb = [](const int16_t *, size_t frames) { return frames; };
        retro_audio_callback();
        sdl_libretro_upload_audio(0);
        // The numbering restarts after the drain, and recording_batch goes in last, so drained
        // frames never appear among the offers.
        next_frame = 0;
        offers.clear();
        takes.clear();
        audio_batch_cb = recording_batch;
    }
    void TearDown() override
    {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_libretro_cleanup_audio();
        audio_batch_cb = nullptr;
        // An ASSERT can leave a test before it switches callback mode off itself; resetting the
        // flag here keeps that from reaching the next test.
        use_audio_callback = false;
    }

    // A device opens paused, so it must be unpaused before the callback is run. A failed ASSERT
    // here leaves only this helper, not the calling test.
    void open_playing(int freq = 44100)
    {
        SDL_AudioSpec spec = stereo_spec(freq);
        ASSERT_EQ(SDL_OpenAudio(&spec, nullptr), 0) << SDL_GetError();
        SDL_PauseAudio(0);
    }
};

// One SDL_OpenAudio call and its expected outcome. Passing an obtained spec lets the driver answer
// with stereo 16-bit whatever was asked; without one, a mono or non-S16LSB request is refused.
struct open_case {
    const char *name;
    int freq;
    Uint16 format;
    Uint8 channels;
    bool with_obtained;
    bool with_callback;
    const char *error; // null when the open succeeds
    // Stays 0 in the failing rows, which never reach the checks that use it.
    int obtained_freq = 0;
};

// The "defaults" row leaves rate, format and channels at 0 and still expects an open at 22050 Hz.
const open_case open_cases[] = {
    {"mono with obtained", 22050, AUDIO_S16LSB, 1, true, true, nullptr, 22050},
    {"unsigned 8 bit with obtained", 11025, AUDIO_U8, 2, true, true, nullptr, 11025},
    {"defaults", 0, 0, 0, false, true, nullptr, 22050},
    {"stereo 16 bit without obtained", 48000, AUDIO_S16LSB, 2, false, true, nullptr, 48000},
    {"mono without obtained", 22050, AUDIO_S16LSB, 1, false, true,
     "SDL_OpenAudio() only stereo supported in libretro implementation"},
    {"unsigned 8 bit without obtained", 22050, AUDIO_U8, 2, false, true,
     "SDL_OpenAudio() only AUDIO_S16 is supported in libretro implementation"},
    {"big-endian without obtained", 22050, AUDIO_S16MSB, 2, false, true,
     "SDL_OpenAudio() only AUDIO_S16 is supported in libretro implementation"},
    {"no callback", 22050, AUDIO_S16LSB, 2, true, false, "SDL_OpenAudio() passed a NULL callback"},
};

TEST_F(AudioTest, OpenRules)
{
    for (const open_case &c : open_cases) {
        SCOPED_TRACE(c.name);
        SDL_AudioSpec desired = {};
        desired.freq = c.freq;
        desired.format = c.format;
        desired.channels = c.channels;
        desired.samples = 512;
        desired.callback = c.with_callback ? counting_callback : nullptr;
        SDL_AudioSpec obtained = {};
        int rc = SDL_OpenAudio(&desired, c.with_obtained ? &obtained : nullptr);
        if (c.error) {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(SDL_GetError(), c.error);
            EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_STOPPED);
            // A refused open leaves the device stopped, so there is nothing to close before the
            // next row.
            continue;
        }
        ASSERT_EQ(rc, 0) << SDL_GetError();
        const int block = sdl_libretro_block_frames(c.obtained_freq);
        EXPECT_EQ(desired.samples, block);
        // The low byte of an SDL format is its bits per sample. Mono 16-bit at 22050 Hz gives 16 /
        // 8 * 1 * 221 = 442 bytes.
        EXPECT_EQ(desired.size, (Uint32)(desired.format & 0xFF) / 8 * desired.channels * block);
        if (c.with_obtained) {
            EXPECT_EQ(obtained.freq, c.obtained_freq);
            EXPECT_EQ(obtained.channels, 2);
            EXPECT_EQ(obtained.format, AUDIO_S16LSB);
            EXPECT_EQ(obtained.samples, block);
            // The obtained size is always for stereo 16-bit, 4 bytes a frame, even when the
            // desired one is smaller: 884 against 442 bytes for mono at 22050 Hz.
            EXPECT_EQ(obtained.size, (Uint32)block * 4);
            EXPECT_EQ(obtained.silence, 0);
            EXPECT_EQ(obtained.callback, counting_callback);
        }
        EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
        EXPECT_EQ(sdl_libretro_get_sample_rate(), c.obtained_freq);
        // Needed before the next row, since a second open without a close fails.
        SDL_CloseAudio();
        EXPECT_EQ(sdl_libretro_get_sample_rate(), 0);
    }
}

// The mixer counts its fade steps in blocks, each taken to last the
// announced size in whole milliseconds: blocks of 10 ms on average (less
// where 10 ms exceed 1024 frames), announced as the longest.
TEST(AudioBlock, AnnouncedSizeIsTheLongestBlock)
{
    struct row {
        int rate, frames;
    };
    // Fractions round up: 22050 / 100 = 220.5 gives 221. At 192000 Hz, 10 ms would be 1920 frames,
    // above the limit, so the block is 960. The rows below 1000 Hz, zero and negative included,
    // expect 1024.
    const row rows[] = {
        {44100, 441},  {48000, 480}, {32000, 320}, {8000, 80},  {22050, 221}, {11025, 111}, {96000, 960},
        {192000, 960}, {44099, 441}, {1000, 10},   {999, 1024}, {0, 1024},    {-5, 1024},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(sdl_libretro_block_frames(r.rate), r.frames);
    }
}

TEST_F(AudioTest, BlocksLastTenMillisecondsOnAverage)
{
    struct row {
        int rate;
        std::vector<int> lengths; // of the first blocks
        int ms;                   // of 100 blocks
    };
    // The fraction carries over between blocks: 220.5 frames alternate as 220 and 221, and 110.25
    // gives one 111 after three 110s.
    const row rows[] = {
        {44100, {441, 441}, 1000},
        {22050, {220, 221, 220, 221}, 1000},
        {11025, {110, 110, 110, 111, 110}, 1000},
        {192000, {960, 960}, 500},
    };
    std::vector<int16_t> block(AUDIO_BLOCK_MAX_FRAMES * 2);
    for (const row &r : rows) {
        SCOPED_TRACE(r.rate);
        open_playing(r.rate);
        for (int len : r.lengths) {
            EXPECT_EQ(sdl_libretro_runblock(block.data()), len);
            EXPECT_EQ(callback_len, len * 4);
        }
        int64_t frames = 0;
        // The blocks checked above count towards the 100, so only the remaining ones are run here.
        for (size_t i = r.lengths.size(); i < 100; i++)
            frames += sdl_libretro_runblock(block.data());
        for (int len : r.lengths)
            frames += len;
        // At 192000 Hz, 100 blocks of 960 frames make 96000, half a second, hence the 500 ms in
        // that row.
        EXPECT_EQ(frames, (int64_t)r.rate * r.ms / 1000);
        SDL_CloseAudio();
    }
    EXPECT_EQ(sdl_libretro_runblock(block.data()), 1024) << "silence while closed";
}

TEST_F(AudioTest, SecondOpenWithoutCloseFails)
{
    open_playing();
    SDL_AudioSpec spec = stereo_spec();
    EXPECT_EQ(SDL_OpenAudio(&spec, nullptr), -1);
    EXPECT_STREQ(SDL_GetError(), "Audio device is already opened");
    // The refused second open must not disturb the first device, which goes on playing.
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
}

TEST_F(AudioTest, OpenAfterCloseStartsTheSubsystemAgain)
{
    open_playing(22050);
    SDL_CloseAudio();
    // Closing the device also shuts the audio subsystem down, so the next open has to bring it up
    // without a call to SDL_InitSubSystem.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    open_playing(32000);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), (Uint32)SDL_INIT_AUDIO);
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 32000);
}

TEST_F(AudioTest, DriverNameAndSpecCalculation)
{
    char name[16];
    ASSERT_EQ(SDL_AudioDriverName(name, sizeof name), name);
    EXPECT_STREQ(name, "libretro");
    // Room for three letters and the terminator: the name is cut, not refused.
    char tiny[4];
    ASSERT_NE(SDL_AudioDriverName(tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "lib");

    SDL_AudioSpec spec = {};
    spec.format = AUDIO_U8;
    spec.channels = 1;
    spec.samples = 100;
    SDL_CalculateAudioSpec(&spec);
    // Unsigned 8-bit samples are centred on 0x80, so silence is not zero there.
    EXPECT_EQ(spec.silence, 0x80);
    EXPECT_EQ(spec.size, 100u);
    spec.format = AUDIO_S16LSB;
    spec.channels = 2;
    SDL_CalculateAudioSpec(&spec);
    EXPECT_EQ(spec.silence, 0);
    // 100 frames * 2 channels * 2 bytes; the 8-bit mono spec above needs 100 * 1 * 1.
    EXPECT_EQ(spec.size, 400u);

    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    EXPECT_EQ(SDL_AudioDriverName(name, sizeof name), nullptr);
}

TEST_F(AudioTest, NothingOpenOrPausedYieldsSilence)
{
    // Filled with a non-zero byte so that zeros afterwards prove the driver wrote the silence
    // itself.
    std::vector<Uint8> buffer(4096, 0xAB);
    EXPECT_EQ(sdl_libretro_get_sample_rate(), 0);
    sdl_libretro_runaudio(buffer.data(), (int)buffer.size());
    EXPECT_EQ(buffer, std::vector<Uint8>(4096, 0));

    SDL_AudioSpec spec = stereo_spec();
    ASSERT_EQ(SDL_OpenAudio(&spec, nullptr), 0);
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    sdl_libretro_runaudio(buffer.data(), (int)buffer.size());
    EXPECT_EQ(buffer, std::vector<Uint8>(4096, 0)) << "the device starts paused";
    // Still 0: a paused device's callback is not run, so no frames are used up.
    EXPECT_EQ(next_frame, 0);

    SDL_PauseAudio(0);
    sdl_libretro_runaudio(buffer.data(), (int)buffer.size());
    // Here the callback gets the whole buffer in one call, 4096 bytes or 1024 frames, not a block
    // at a time.
    EXPECT_EQ(callback_len, 4096);
    EXPECT_EQ(next_frame, 1024);
    EXPECT_EQ(reinterpret_cast<int16_t *>(buffer.data())[2 * 5], 5);

    SDL_PauseAudio(1);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
    sdl_libretro_runaudio(buffer.data(), (int)buffer.size());
    // The buffer held numbered frames from the previous run, so the zeros are newly written.
    EXPECT_EQ(buffer, std::vector<Uint8>(4096, 0));
}

// The same thread holds the lock twice and then mixes, which takes it a third time; a lock that
// could not be re-entered would hang here. The 64 bytes are 16 frames.
TEST_F(AudioTest, LockAudioNests)
{
    open_playing();
    SDL_LockAudio();
    SDL_LockAudio();
    std::vector<Uint8> buffer(64);
    sdl_libretro_runaudio(buffer.data(), (int)buffer.size()); // takes the same lock again
    SDL_UnlockAudio();
    SDL_UnlockAudio();
    EXPECT_EQ(next_frame, 16);
}

// An offer holds at most 1024 frames, so 2500 goes out as 1024 + 1024 + 452. The sink takes
// everything, so each offer starts where the last one ended.
TEST_F(AudioTest, FrameDrivenShareIsHandedOverInChunks)
{
    open_playing();
    sdl_libretro_upload_audio(734);
    sdl_libretro_upload_audio(2500);
    ASSERT_EQ(offers.size(), 4u);
    EXPECT_EQ(offers[0].frames, 734u);
    EXPECT_EQ(offers[1].frames, 1024u);
    EXPECT_EQ(offers[1].first, 734);
    EXPECT_EQ(offers[2].frames, 1024u);
    EXPECT_EQ(offers[3].frames, 452u);
    EXPECT_EQ(offers[3].first, 734 + 2048);
}

TEST_F(AudioTest, FrameDrivenFramesNotTakenAreOfferedFirst)
{
    open_playing();
    // The first offer is 1024 frames, of which 1000 are taken and 24 wait. Filling it takes three
    // blocks of 441, 1323 frames, as two give only 882.
    takes = {1000};
    sdl_libretro_upload_audio(1500); // the rest of this share is dropped
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(next_frame, 3 * 441) << "whole blocks are mixed";
    EXPECT_EQ(callback_len, 441 * 4);

    takes = {10}; // of the 24 waiting, only 10: nothing new this frame
    sdl_libretro_upload_audio(734);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1].frames, 24u);
    EXPECT_EQ(offers[1].first, 1000);

    sdl_libretro_upload_audio(734); // the last 14, then new frames in the same call
    ASSERT_EQ(offers.size(), 4u);
    EXPECT_EQ(offers[2].frames, 14u);
    EXPECT_EQ(offers[2].first, 1010);
    EXPECT_EQ(offers[3].frames, 734u);
    // New frames carry on at 1024, right after the waiting ones: the dropped rest of the first
    // share used up no frame numbers.
    EXPECT_EQ(offers[3].first, 1024);
}

// In this mode a call first offers what is left of the last chunk, and cuts a new 1024-frame chunk
// only once that is taken in full.
TEST_F(AudioTest, CallbackModeResendsTheRestOfTheChunk)
{
    retro_audio_set_state_callback(true);
    EXPECT_TRUE(use_audio_callback);
    open_playing();
    takes = {1000};
    retro_audio_callback();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].frames, 1024u);

    retro_audio_callback(); // the last 24 are taken, then a new chunk follows
    ASSERT_EQ(offers.size(), 3u);
    EXPECT_EQ(offers[1].frames, 24u);
    EXPECT_EQ(offers[1].first, 1000);
    EXPECT_EQ(offers[2].frames, 1024u);
    EXPECT_EQ(offers[2].first, 1024);
    EXPECT_EQ(callback_len, 441 * 4) << "the mixer is called per block";

    // Two refusals in a row: the chunk starting at 2048 is offered twice, unchanged.
    takes = {0, 0};
    retro_audio_callback();
    retro_audio_callback();
    ASSERT_EQ(offers.size(), 5u);
    EXPECT_EQ(offers[4].frames, 1024u);
    EXPECT_EQ(offers[4].first, 2048) << "nothing taken: the whole chunk waits";

    retro_audio_set_state_callback(false);
    EXPECT_FALSE(use_audio_callback);
}

// Holding must neither offer nor discard: the 24 frames left from the first chunk survive three
// held calls and go out first after the release.
TEST_F(AudioTest, HeldCallbackHandsOverNothingAndKeepsWhatWaits)
{
    retro_audio_set_state_callback(true);
    open_playing();
    takes = {1000};
    retro_audio_callback();
    sdl_libretro_hold_callback_audio(true);
    for (int i = 0; i < 3; i++)
        retro_audio_callback();
    EXPECT_EQ(offers.size(), 1u) << "nothing offered while held";
    sdl_libretro_hold_callback_audio(false);
    retro_audio_callback(); // the 24 frames that waited, then a new chunk
    ASSERT_EQ(offers.size(), 3u);
    EXPECT_EQ(offers[1].frames, 24u);
    EXPECT_EQ(offers[1].first, 1000);
    EXPECT_EQ(offers[2].first, 1024);
    retro_audio_set_state_callback(false);
}

TEST_F(AudioTest, ResetsWhileTheCallbackRunsElsewhereCutWholeChunks)
{
    retro_audio_set_state_callback(true);
    open_playing();
    // Every chunk the callback offers is whole and in order (recording_batch
    // checks each one); resets on this thread must not tear the counters.
    audio_batch_cb = [](const int16_t *data, size_t frames) -> size_t {
        for (size_t i = 1; i < frames; i++)
            if (data[2 * i] != (int16_t)(data[0] + i)) return 0;
        return frames;
    };
    std::thread frontend_audio([] {
        for (int i = 0; i < 20000; i++)
            retro_audio_callback();
    });
    // Resets run against the callback loop on the other thread, so they can land at any point of
    // its mixing and offering.
    for (int i = 0; i < 20000; i++)
        sdl_libretro_reset_audio();
    // Joined before the mode is switched off and TearDown closes the device the thread is using.
    frontend_audio.join();
    retro_audio_set_state_callback(false);
}

// A sample batch callback on the frontend's audio thread that takes 100
// frames, but only once the main thread has made its call: a frontend
// whose audio waits for its main loop.
struct waiting_batch {
    // Shared by both threads under m. The offer sets inside, the main thread answers with
    // main_done, and stuck records that the answer did not come in time.
    static inline std::mutex m;
    static inline std::condition_variable cv;
    static inline bool inside, main_done, stuck;

    static size_t batch(const int16_t *data, size_t frames)
    {
        offers.push_back({frames, data[0]});
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        // Waiting releases the mutex, so the main thread can set main_done. The ten-second limit
        // turns a deadlock into a failed test instead of a run that never ends.
        if (!cv.wait_for(lock, std::chrono::seconds(10), [] { return main_done; })) stuck = true;
        return 100;
    }

    // call on this thread while the callback's first offer waits on another.
    static void main_call_during_offer(void (*call)())
    {
        // Flags and sink are set before the thread starts, so its first offer cannot see values
        // from an earlier use.
        inside = main_done = stuck = false;
        audio_batch_cb = batch;
        std::thread frontend_audio(retro_audio_callback);
        {
            // The inner scope drops the mutex before the call is made; from here on the offer is
            // parked inside the sink.
            std::unique_lock<std::mutex> lock(m);
            EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [] { return inside; }));
        }
        // If the driver kept a lock across the sink call and this call needed it, main_done would
        // stay false until the offer timed out, and stuck would be set.
        call();
        {
            std::lock_guard<std::mutex> lock(m);
            main_done = true;
        }
        cv.notify_all();
        frontend_audio.join();
        // Read without the mutex, which is fine after the join: the other thread has ended.
        EXPECT_FALSE(stuck) << "the main thread waited for the sample batch callback";
        audio_batch_cb = recording_batch;
    }
};

TEST_F(AudioTest, HoldWaitsNotForAnOfferThatWaitsForTheMainThread)
{
    retro_audio_set_state_callback(true);
    open_playing();
    waiting_batch::main_call_during_offer([] { sdl_libretro_hold_callback_audio(true); });
    retro_audio_callback();
    EXPECT_EQ(offers.size(), 1u) << "nothing offered while held";
    sdl_libretro_hold_callback_audio(false);
    retro_audio_callback(); // the rest of the chunk the waiting offer took 100 of, then more
    ASSERT_EQ(offers.size(), 3u);
    // The parked offer took 100 of 1024, and that count still applies although the hold began in
    // the meantime: 924 wait, starting at frame 100.
    EXPECT_EQ(offers[1].frames, 924u);
    EXPECT_EQ(offers[1].first, 100);
    EXPECT_EQ(offers[2].first, 1024);
    retro_audio_set_state_callback(false);
}

TEST_F(AudioTest, ResetWaitsNotForAnOfferThatWaitsForTheMainThread)
{
    retro_audio_set_state_callback(true);
    open_playing();
    waiting_batch::main_call_during_offer(sdl_libretro_reset_audio);
    retro_audio_callback(); // the last game's frames, the block's rest too, are dropped
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1].frames, 1024u);
    // The first chunk needed three blocks, 1323 frames. The reset drops the 924 not taken and the
    // 299 mixed beyond the chunk, and the late answer of 100 must not shorten the new chunk.
    EXPECT_EQ(offers[1].first, 3 * 441);
    retro_audio_set_state_callback(false);
}

TEST_F(AudioTest, CallbackCalledDuringAnotherThreadsOfferHandsOverNothing)
{
    retro_audio_set_state_callback(true);
    open_playing();
    // The main thread enters the callback while the other thread is still in it; the second call
    // has to return without an offer instead of waiting.
    waiting_batch::main_call_during_offer(retro_audio_callback);
    EXPECT_EQ(offers.size(), 1u);
    retro_audio_callback();
    ASSERT_EQ(offers.size(), 3u);
    // The parked offer's 100 frames were counted once, so the stream resumes at 100 and then at
    // 1024.
    EXPECT_EQ(offers[1].first, 100);
    EXPECT_EQ(offers[2].first, 1024);
    retro_audio_set_state_callback(false);
}

TEST_F(AudioTest, CallbackModeHandsOverSilenceWithoutADevice)
{
    // Static because a lambda with captures cannot become a plain function pointer; cleared by
    // hand because statics outlive a single run of the test.
    static size_t silent_frames, loud_frames;
    silent_frames = loud_frames = 0;
    audio_batch_cb = [](const int16_t *data, size_t frames) -> size_t {
        for (size_t i = 0; i < frames; i++)
            (data[2 * i] || data[2 * i + 1] ? loud_frames : silent_frames)++;
        return frames;
    };
    for (int i = 0; i < 3; i++)
        retro_audio_callback();
    // Without an open device each call still hands over a full 1024-frame chunk, and a frame
    // counts as silent only if both channels are zero.
    EXPECT_EQ(silent_frames, 3u * 1024);
    EXPECT_EQ(loud_frames, 0u);
}

TEST_F(AudioTest, FrontendClaimingMoreThanOfferedLosesNothing)
{
    open_playing();
    // Claims 5000 of 100 offered frames. The surplus must not eat into the other 341 frames of the
    // 441-frame block, so the next offer starts at 100.
    takes = {5000};
    sdl_libretro_upload_audio(100);
    sdl_libretro_upload_audio(100);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1].frames, 100u);
    EXPECT_EQ(offers[1].first, 100);
}

} // namespace
