/*
 * Tests the libretro video driver both through SDL's public calls and through its own function
 * table. The fixture starts only the video subsystem, and tests set modes and then compare the
 * surface a game receives with the driver's screen and frame buffer, reached through
 * current_video. For offered depths the two are one surface; for others SDL keeps a shadow and
 * converts it on update. The VideoStart tests use no fixture, because they check SDL_Init and
 * SDL_Quit themselves.
 */
#include "host/sdl_backend/sdl_video_driver.h"
#include "tests/sdl/fake_frontend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace
{

struct VideoTest : ::testing::Test {
    void SetUp() override
    {
        fake_input_reset();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

// A depth with the colour masks expected for it.
struct direct_mode {
    int bpp;
    Uint32 r, g, b;
};

TEST_F(VideoTest, SixteenAndFifteenBitModesAreTheDriversFrameBuffer)
{
    char name[32];
    ASSERT_NE(SDL_VideoDriverName(name, sizeof name), nullptr);
    EXPECT_STREQ(name, "LIBRETROvideo");

    // 16 bits split as 5-6-5 and 15 bits as 5-5-5, so green loses a bit and red moves down by one.
    // Both take 2 bytes per pixel.
    const direct_mode modes[] = {{16, 0xF800, 0x07E0, 0x001F}, {15, 0x7C00, 0x03E0, 0x001F}};
    for (const direct_mode &m : modes)
        for (Uint32 flags : {(Uint32)SDL_SWSURFACE, (Uint32)SDL_HWPALETTE}) {
            // The flags should make no difference: asking for a hardware palette must not bring in
            // a shadow surface either.
            SCOPED_TRACE(std::to_string(m.bpp) + " bits, flags " + std::to_string(flags));
            SDL_Surface *screen = SDL_SetVideoMode(320, 200, m.bpp, flags);
            ASSERT_NE(screen, nullptr) << SDL_GetError();
            EXPECT_EQ(SDL_GetVideoSurface(), screen);
            EXPECT_EQ(screen->w, 320);
            EXPECT_EQ(screen->h, 200);
            EXPECT_EQ(screen->format->BitsPerPixel, m.bpp);
            EXPECT_EQ(screen->format->BytesPerPixel, 2);
            EXPECT_EQ(screen->format->Rmask, m.r);
            EXPECT_EQ(screen->format->Gmask, m.g);
            EXPECT_EQ(screen->format->Bmask, m.b);

            // No shadow: the game draws straight into the frame buffer.
            EXPECT_EQ(current_video->screen, screen);
            EXPECT_EQ(current_video->shadow, nullptr);
            EXPECT_EQ(screen->pitch, 320 * 2);
            EXPECT_EQ(screen->pixels, current_video->hidden->buffer);
            // Pixel (7, 5) is element 5 * 320 + 7 = 1607. This indexing holds because the pitch is
            // exactly 320 * 2 bytes, without padding.
            static_cast<Uint16 *>(screen->pixels)[5 * 320 + 7] = (Uint16)m.r;
            // A rectangle of all zeros means the whole screen.
            SDL_UpdateRect(screen, 0, 0, 0, 0);
            EXPECT_EQ(static_cast<Uint16 *>(current_video->hidden->buffer)[5 * 320 + 7], m.r);
        }
}

TEST_F(VideoTest, OtherDepthsAreAShadowOverAnOfferedOne)
{
    SDL_Surface *screen = SDL_SetVideoMode(320, 200, 24, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    EXPECT_EQ(screen->format->BitsPerPixel, 24);
    SDL_Surface *driver = current_video->screen;
    ASSERT_NE(driver, screen);
    // The driver does not offer 24 bits, so SDL falls back to 32 and the game draws into a
    // separate 24-bit surface.
    EXPECT_EQ(driver->format->BitsPerPixel, 32);
    EXPECT_EQ(driver->pitch, 320 * 4);
    EXPECT_EQ(driver->pixels, current_video->hidden->buffer);

    // An update converts the shadow into the driver's frame buffer.
    Uint8 *p = static_cast<Uint8 *>(screen->pixels) + 5 * screen->pitch + 7 * 3;
    Uint32 red = screen->format->Rmask;
    // A 24-bit pixel has no integer type of its own, so its three bytes are copied. This takes the
    // low three bytes of the mask on a little-endian host.
    SDL_memcpy(p, &red, 3);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    // The top byte of a 32-bit pixel holds no colour and is masked out of the comparison.
    EXPECT_EQ(static_cast<Uint32 *>(driver->pixels)[5 * 320 + 7] & 0xFFFFFF, 0xFF0000u);
}

TEST_F(VideoTest, NewModeReplacesTheFrameBuffer)
{
    ASSERT_NE(SDL_SetVideoMode(320, 200, 16, SDL_SWSURFACE), nullptr);
    // Set without quitting first, so the driver has to exchange the buffer of the running mode.
    ASSERT_NE(SDL_SetVideoMode(640, 480, 16, SDL_FULLSCREEN), nullptr);
    SDL_Surface *driver = current_video->screen;
    EXPECT_EQ(driver->w, 640);
    EXPECT_EQ(driver->pitch, 640 * 2);
    EXPECT_TRUE(driver->flags & SDL_FULLSCREEN);
    EXPECT_EQ(current_video->hidden->w, 640);
    EXPECT_EQ(current_video->hidden->h, 480);
    // Every byte of the new buffer is addressable and starts black.
    const Uint8 *bytes = static_cast<const Uint8 *>(driver->pixels);
    EXPECT_EQ(bytes[0], 0);
    // The last byte of the frame, at 614399. A buffer still sized for 320 x 200 would end at
    // 128000 bytes.
    EXPECT_EQ(bytes[640 * 480 * 2 - 1], 0);
}

struct bad_mode {
    int w, h;
};

TEST_F(VideoTest, ModesWithoutAUsableSizeFailCleanly)
{
    // A pitch over 16 bits, a frame over the int the library sizes it in.
    const bad_mode modes[] = {{-5, 100}, {100, -1}, {0x8000, 10}, {32767, 40000}};
    // At 2 bytes per pixel, a width of 0x8000 needs a pitch of 65536, one more than 16 bits hold.
    // 32767 x 40000 has a pitch of 65534, which fits, but the frame takes 2621360000 bytes, more
    // than an int can count.
    ASSERT_NE(SDL_SetVideoMode(320, 200, 16, SDL_SWSURFACE), nullptr);
    for (const bad_mode &m : modes) {
        SCOPED_TRACE(std::to_string(m.w) + "x" + std::to_string(m.h));
        EXPECT_EQ(SDL_SetVideoMode(m.w, m.h, 16, SDL_SWSURFACE), nullptr);
        EXPECT_STREQ(SDL_GetError(), "Invalid width or height");
    }
    // The driver is still usable afterwards.
    SDL_Surface *screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->h, 240);
}

TEST_F(VideoTest, DriverCallsDirectly)
{
    SDL_VideoDevice *self = current_video;
    SDL_PixelFormat format = {};
    format.BitsPerPixel = 32;
    // SDL's convention: -1 means that any size will do, null that the depth is not offered.
    EXPECT_EQ(self->ListModes(self, &format, 0), (SDL_Rect **)-1);
    for (int bpp : {15, 16}) {
        format.BitsPerPixel = (Uint8)bpp;
        EXPECT_EQ(self->ListModes(self, &format, 0), (SDL_Rect **)-1) << bpp;
    }
    for (int bpp : {8, 24}) {
        format.BitsPerPixel = (Uint8)bpp;
        EXPECT_EQ(self->ListModes(self, &format, 0), nullptr) << bpp;
    }
    // 1 means that all the requested colours were set.
    EXPECT_EQ(self->SetColors(self, 0, 0, nullptr), 1);
    EXPECT_EQ(self->LockHWSurface(self, nullptr), 0);

    // A refused mode leaves no frame buffer behind and no pixels on the surface.
    ASSERT_NE(SDL_SetVideoMode(320, 200, 32, SDL_SWSURFACE), nullptr);
    // Called past SDL's own checks, on a screen that has a buffer. The refusal must drop the old
    // buffer and clear the surface's pointer to it, or the surface would keep pointing at freed
    // memory.
    EXPECT_EQ(self->SetVideoMode(self, self->screen, 0, 10, 32, 0), nullptr);
    EXPECT_EQ(self->hidden->buffer, nullptr);
    EXPECT_EQ(self->screen->pixels, nullptr);
    EXPECT_EQ(self->SetVideoMode(self, self->screen, 10, -3, 32, 0), nullptr);
    EXPECT_STREQ(SDL_GetError(), "Invalid width or height");
    // The size is fine here; the depth of 8 bits is what gets refused.
    EXPECT_EQ(self->SetVideoMode(self, self->screen, 10, 10, 8, 0), nullptr);
    EXPECT_EQ(self->hidden->buffer, nullptr);
}

TEST(VideoStart, UserEnvironmentCannotPickAnotherDriver)
{
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    int rc = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    // Results are copied and the environment is restored before any assertion, so that a failure
    // cannot leave the variables set for later tests.
    std::string error = SDL_GetError();
    char video[32] = "", audio[32] = "";
    SDL_VideoDriverName(video, sizeof video);
    SDL_AudioDriverName(audio, sizeof audio);
    SDL_Quit();
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_EQ(rc, 0) << error;
    EXPECT_STREQ(video, "LIBRETROvideo");
    EXPECT_STREQ(audio, "libretro");
}

TEST(VideoStart, InstallsNoSignalHandlers)
{
    const int signals[] = {SIGINT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGQUIT, SIGPIPE};
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    // SDL 1.2 installs its quit handler for these two signals only where it finds the default
    // action, so they are put back to the default to make the check meaningful.
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    struct sigaction before[std::size(signals)] = {};
    // A null new action only reads the current one.
    for (size_t i = 0; i < std::size(signals); i++)
        sigaction(signals[i], nullptr, &before[i]);

    ASSERT_EQ(SDL_Init(SDL_INIT_EVERYTHING), 0) << SDL_GetError();
    for (size_t i = 0; i < std::size(signals); i++) {
        struct sigaction now = {};
        sigaction(signals[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << signals[i];
    }
    SDL_Quit();
}

TEST(VideoStart, QuitEventIsStillPosted)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    EXPECT_EQ(SDL_PrivateQuit(), 1);
    // Taken before SDL_Quit, which discards the queue. No mode is set, so the quit event must be
    // the only one.
    std::vector<SDL_Event> events = take_events();
    SDL_Quit();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SDL_QUIT);
}

TEST(VideoStart, QuitAfterAModeFreesEverythingOnce)
{
    // The second round starts from whatever the first left behind, so a buffer freed but still
    // remembered would be met again here.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), (Uint32)SDL_INIT_VIDEO);
        ASSERT_NE(SDL_SetVideoMode(320, 200, 16, SDL_SWSURFACE), nullptr);
        SDL_Quit();
        // An argument of 0 asks for the mask of all running subsystems.
        EXPECT_EQ(SDL_WasInit(0), 0u);
        EXPECT_EQ(SDL_GetVideoSurface(), nullptr);
    }
}

} // namespace
