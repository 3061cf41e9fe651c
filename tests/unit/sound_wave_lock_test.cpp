// Effects decoded on two threads at once: the wave decoder keeps its ADPCM
// state in globals, so the module lets one decode run at a time. The test
// sees every entry into the decoder (linked with --wrap) and holds each one
// a while, so that a second thread would meet it there.
#include "tests/unit/sound_fixture.h"

#include <atomic>

#include "runtime/bgload.h"

namespace
{

std::atomic<int> inside{0}, most_inside{0}, entered{0};

} // namespace

extern "C" {
SDL_AudioSpec *__real_SDL_LoadWAV_RW(SDL_RWops *, int, SDL_AudioSpec *, Uint8 **, Uint32 *);
SDL_AudioSpec *__wrap_SDL_LoadWAV_RW(SDL_RWops *src, int freesrc, SDL_AudioSpec *spec, Uint8 **buf, Uint32 *len)
{
    int now = ++inside;
    for (int m = most_inside; now > m && !most_inside.compare_exchange_weak(m, now);) {
    }
    entered++;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SDL_AudioSpec *r = __real_SDL_LoadWAV_RW(src, freesrc, spec, buf, len);
    inside--;
    return r;
}
}

namespace
{

struct WaveLock : sndt::Sound {
};

TEST_F(WaveLock, AnEffectDecodedInTheBackgroundAndOneInlineNeverMeet)
{
    ASSERT_TRUE(dir.write("a.wav", sndt::wav16(22050, 1, std::vector<int16_t>(4000, 1000))));
    ASSERT_TRUE(dir.write("b.wav", sndt::wav16(22050, 1, std::vector<int16_t>(4000, -1000))));
    inside = most_inside = entered = 0;
    int32_t var = variable(5);
    ASSERT_EQ(call(modsound_bgload_wav, {str("a.wav"), var}), 0);
    {
        // The loader thread is in the decoder before the inline load starts.
        sndt::watchdog w("the background decode starting", 30);
        while (entered == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int32_t b = load_wav("b.wav");
    bgload_wait_all();
    bgload_install_ready();
    EXPECT_NE(b, 0);
    EXPECT_GT(value(var), 0);
    EXPECT_EQ(entered.load(), 2);
    EXPECT_EQ(most_inside.load(), 1) << "two threads in the wave decoder at once";
}

} // namespace
