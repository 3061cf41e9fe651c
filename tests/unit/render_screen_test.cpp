// The frame drawing hook on the media library's screen: lock, compose,
// unlock and hand-over in the 1x and 2x modes and with a scale resolution,
// fades on the picture and the 8-bit palette.
#include "engine/render/render.h"

#include "engine/video/video.h"
#include "host/sdl_backend/sdl_video_driver.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/runtime_globals.h"
#include "runtime/work.h"
#include "tests/support/work_fake.h"

#include <SDL.h>

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

int hand_overs = 0;
int locked_at_hand_over = 0;

void count_hand_over(void)
{
    hand_overs++;
    SDL_Surface *out = scale_screen ? scale_screen : screen;
    if (out) locked_at_hand_over += out->locked;
}

// A square of one colour that moves when asked.
struct BOX {
    int x, y, size;
    uint32_t color;
    int moved = 1;
};

int box_info(void *what, REGION *bbox, int *z, int *ready)
{
    BOX *b = (BOX *)what;
    *ready = 1;
    if (!b->moved) return 0;
    b->moved = 0;
    *bbox = REGION{b->x, b->y, b->x + b->size - 1, b->y + b->size - 1};
    return 1;
}

void box_draw(void *what, REGION *clip)
{
    BOX *b = (BOX *)what;
    REGION r = {b->x, b->y, b->x + b->size - 1, b->y + b->size - 1};
    if (clip) region_union(&r, clip);
    region_union(&r, &regions[0]);
    for (int y = r.y; y <= r.y2; y++)
        for (int x = r.x; x <= r.x2; x++) {
            uint8_t *p = scrbitmap->data + (size_t)y * scrbitmap->pitch;
            if (scrbitmap->format->depth == 8)
                p[x] = (uint8_t)b->color;
            else
                ((uint16_t *)p)[x] = (uint16_t)b->color;
        }
}

class Screen : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        libgrbase_module_initialize();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        librender_reset();
        host_services.hand_over = count_hand_over;
        hand_overs = locked_at_hand_over = 0;
        frame_completed = 1;
        host_services.depth = 16;
        host_services.scale_override = -1;
    }
    void TearDown() override
    {
        librender_reset();
        host_services.hand_over = host_services_defaults().hand_over;
        host_services.work_pause = host_services_defaults().work_pause;
        work_fake::closing = false;
        libvideo_reset();
        libgrbase_reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        host_services.depth = 16;
        host_services.scale_override = -1;
        qnl_malloc_cleanup();
    }
    static uint16_t at(SDL_Surface *s, int x, int y)
    {
        return ((uint16_t *)((uint8_t *)s->pixels + (size_t)y * s->pitch))[x];
    }
    static void fill_surface(SDL_Surface *s, uint16_t v)
    {
        for (int y = 0; y < s->h; y++)
            for (int x = 0; x < s->w; x++)
                ((uint16_t *)((uint8_t *)s->pixels + (size_t)y * s->pitch))[x] = v;
    }
    // The media library's own frame buffer behind an 8-bit screen (a 16 or
    // 15-bit screen is the frame buffer itself), which only a flip or an
    // update fills.
    static uint32_t driver_pixel(int x, int y)
    {
        SDL_Surface *d = current_video->screen;
        const uint8_t *row = (const uint8_t *)d->pixels + (size_t)y * d->pitch;
        return d->format->BytesPerPixel == 2 ? ((const uint16_t *)row)[x] : ((const uint32_t *)row)[x];
    }
};

TEST_F(Screen, EachDrawnFrameHandsOverOnceWithTheSurfaceUnlocked)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    // A surface that needs locking, so that a lock left behind shows.
    screen->flags |= SDL_HWSURFACE;
    BOX box{10, 10, 8, 0xF800};
    gr_new_object(0, box_info, box_draw, &box);
    for (int frame = 0; frame < 6; frame++) {
        if (frame % 2) box.x += 3, box.moved = 1; // partial update, else nothing to update
        gr_draw_frame();
        ASSERT_EQ(hand_overs, frame + 1);
        EXPECT_EQ(screen_locked, 0);
        EXPECT_EQ(screen->locked, 0) << "frame " << frame;
    }
    EXPECT_EQ(locked_at_hand_over, 0);
    EXPECT_EQ(at(screen, box.x, 10), 0xF800);
    EXPECT_EQ(at(screen, box.x - 1, 10), 0);
    // A second unlock returns at once.
    gr_unlock_screen();
    EXPECT_EQ(hand_overs, 6);
}

// The drawing of a frame counts the pixels of the objects it draws and of
// the background it restores; a closed game gives the frame up half drawn
// without a hand-over, and the next frame is drawn in full.
TEST_F(Screen, DrawingCountsItsPixelsAndAClosedGameGivesTheFrameUp)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    screen->flags |= SDL_HWSURFACE;
    std::vector<BOX> boxes(40, BOX{0, 0, 320, 0x001F});
    for (BOX &b : boxes)
        gr_new_object(0, box_info, box_draw, &b);
    // Drawn first, under the big ones.
    std::vector<BOX> small(2 * WORK_UNITS / 64, BOX{0, 0, 8, 0xFFFF});
    for (BOX &b : small)
        gr_new_object(0, box_info, box_draw, &b);
    host_services.work_pause = work_fake::pause;
    work_fake::looks = 0;
    work_left = WORK_UNITS;
    gr_draw_frame();
    ASSERT_EQ(hand_overs, 1);
    // The background restored and 40 boxes, each more pixels than the units
    // between two looks at the clock, and the small boxes' pixels.
    EXPECT_EQ(work_fake::looks, 1 + 40 + 2);
    EXPECT_EQ(at(screen, 319, 199), 0x001F);

    for (BOX &b : boxes)
        b.color = 0x07E0, b.moved = 1;
    work_fake::closing = true;
    work_fake::looks = 0;
    work_left = 1;
    gr_draw_frame();
    EXPECT_EQ(work_fake::looks, 1);
    EXPECT_EQ(hand_overs, 1);
    EXPECT_EQ(screen_locked, 0);
    EXPECT_EQ(screen->locked, 0);

    work_fake::closing = false;
    fill_surface(screen, 0x1234);
    gr_draw_frame();
    EXPECT_EQ(hand_overs, 2);
    for (int y : {0, 100, 199})
        for (int x : {0, 160, 319})
            EXPECT_EQ(at(screen, x, y), 0x07E0) << x << "," << y;
}

TEST_F(Screen, OnlyTheUpdateRectanglesReachTheFrameBuffer)
{
    host_services.depth = 8;
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    ASSERT_NE(current_video->screen, screen) << "an 8-bit screen is a shadow";
    BOX box{100, 100, 4, 0xFF};
    gr_new_object(0, box_info, box_draw, &box);
    gr_draw_frame(); // first frame: in full
    EXPECT_NE(driver_pixel(101, 101) & 0xFFFFFF, 0u);
    // Pixels written behind the render list's back show only where a frame
    // updates the surface.
    for (int y = 0; y < screen->h; y++)
        memset((uint8_t *)screen->pixels + (size_t)y * screen->pitch, 0x1F, screen->w);
    gr_draw_frame(); // nothing changed: no update at all
    EXPECT_EQ(driver_pixel(5, 5) & 0xFFFFFF, 0u);
    box.x = 200, box.moved = 1;
    gr_draw_frame();
    EXPECT_NE(driver_pixel(201, 101) & 0xFF, 0u) << "inside the new area";
    EXPECT_EQ(driver_pixel(5, 5) & 0xFFFFFF, 0u) << "outside every rectangle";
    EXPECT_EQ(hand_overs, 3);
}

TEST_F(Screen, AFailedModeStillHandsOver)
{
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    ASSERT_EQ(gr_set_mode(100000, 100000), -1);
    gr_draw_frame();
    gr_draw_frame();
    EXPECT_EQ(hand_overs, 2);
    EXPECT_EQ(screen_locked, 0);
    // A mode that fails between the lock and the unlock.
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    ASSERT_EQ(gr_lock_screen(), 1);
    ASSERT_EQ(gr_set_mode(100000, 100000), -1);
    gr_unlock_screen();
    EXPECT_EQ(hand_overs, 3);
    EXPECT_EQ(screen_locked, 0);
    ASSERT_EQ(gr_set_mode(320, 200), 0);
    gr_draw_frame();
    EXPECT_EQ(hand_overs, 4);
}

TEST_F(Screen, SkippedFrameDrawsNothing)
{
    ASSERT_EQ(gr_set_mode(64, 64), 0);
    BOX box{0, 0, 4, 0xFFFF};
    gr_new_object(0, box_info, box_draw, &box);
    jump = 1;
    gr_draw_frame();
    EXPECT_EQ(hand_overs, 0);
    EXPECT_EQ(at(screen, 1, 1), 0);
    jump = 0;
    gr_draw_frame();
    EXPECT_EQ(hand_overs, 1);
    EXPECT_EQ(at(screen, 1, 1), 0xFFFF);
}

TEST_F(Screen, DoubledModesScaleTheHalfSizePicture)
{
    struct {
        int mode;
        uint16_t below; // the output row under a lit pixel
    } cases[] = {{4, 0x07E0}, {3, 0}};
    for (auto &c : cases) {
        librender_reset();
        host_services.scale_override = c.mode;
        ASSERT_EQ(gr_set_mode(160, 100), 0);
        ASSERT_EQ(screen->w, 320);
        ASSERT_EQ(scr_width, 160);
        BOX box{10, 20, 1, 0x07E0};
        gr_new_object(0, box_info, box_draw, &box);
        gr_draw_frame();
        ASSERT_NE(scrbitmap, nullptr);
        EXPECT_EQ(scrbitmap->width, 160u);
        EXPECT_FALSE(scrbitmap->info_flags & BITMAP_EXTERNAL_DATA);
        EXPECT_EQ(at(screen, 20, 40), 0x07E0) << c.mode;
        EXPECT_EQ(at(screen, 21, 40), 0x07E0) << c.mode;
        EXPECT_EQ(at(screen, 20, 41), c.below) << c.mode;
        EXPECT_EQ(at(screen, 22, 40), 0) << c.mode;
        EXPECT_EQ(hand_overs, 1);
        hand_overs = 0;
        gr_destroy_all_objects();
    }
}

TEST_F(Screen, ScaleResolutionResamplesTheScreen)
{
    // Each source pixel (x, y) gets the value x + 400 * y.
    auto source_value = [](int x, int y) { return (uint16_t)(x + 400 * y + 1); };
    struct {
        int orientation, aspect;
        int32_t resolution;
        int out_w, out_h;
    } cases[] = {{0, 0, 6400480, 640, 480},
                 {1, 0, 6400480, 480, 640},
                 {0, 1, 8000480, 800, 480},
                 {0, 1, 6400640, 640, 640}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.orientation * 10 + c.aspect);
        librender_reset();
        config_scale_resolution = c.resolution;
        config_scale_resolution_orientation = c.orientation;
        config_scale_resolution_aspectratio = c.aspect;
        ASSERT_EQ(gr_set_mode(320, 240), 0);
        ASSERT_NE(scale_screen, nullptr);
        ASSERT_EQ(scale_screen->w, c.out_w);
        ASSERT_EQ(scale_screen->h, c.out_h);
        fill_surface(scale_screen, 0xABCD);
        gr_lock_screen();
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++)
                ((uint16_t *)(scrbitmap->data + (size_t)y * scrbitmap->pitch))[x] = source_value(x, y);
        gr_unlock_screen();
        EXPECT_EQ(hand_overs, 1);
        hand_overs = 0;
        if (c.aspect && c.out_w == c.out_h) {
            // Letterbox: 80 border rows above and below.
            EXPECT_EQ(at(scale_screen, 300, 0), 0xABCD);
            EXPECT_EQ(at(scale_screen, 300, 79), 0xABCD);
            EXPECT_EQ(at(scale_screen, 300, 80), source_value(150, 0));
            EXPECT_EQ(at(scale_screen, 639, 559), source_value(319, 239));
            EXPECT_EQ(at(scale_screen, 0, 560), 0xABCD);
        } else if (c.aspect) {
            // Letterbox: 80 border columns on each side keep their content.
            EXPECT_EQ(at(scale_screen, 0, 0), 0xABCD);
            EXPECT_EQ(at(scale_screen, 79, 300), 0xABCD);
            EXPECT_EQ(at(scale_screen, 799, 479), 0xABCD);
            EXPECT_EQ(at(scale_screen, 80, 0), source_value(0, 0));
            EXPECT_EQ(at(scale_screen, 81, 1), source_value(0, 0));
            EXPECT_EQ(at(scale_screen, 719, 479), source_value(319, 239));
        } else if (c.orientation == 0) {
            for (int r = 0; r < 480; r += 37)
                for (int col = 0; col < 640; col += 41)
                    ASSERT_EQ(at(scale_screen, col, r), source_value(col / 2, r / 2)) << col << "," << r;
        } else {
            // A quarter turn counter-clockwise: the game's right edge on top.
            EXPECT_EQ(at(scale_screen, 0, 0), source_value(319, 0));
            EXPECT_EQ(at(scale_screen, 479, 0), source_value(319, 239));
            EXPECT_EQ(at(scale_screen, 0, 639), source_value(0, 0));
            EXPECT_EQ(at(scale_screen, 479, 639), source_value(0, 239));
        }
        libvideo_reset();
    }
}

TEST_F(Screen, FadeToBlackOnASixteenBitScreen)
{
    ASSERT_EQ(gr_set_mode(64, 48), 0);
    BOX box{8, 8, 8, 0xFFFF};
    gr_new_object(0, box_info, box_draw, &box);
    gr_draw_frame();
    EXPECT_EQ(at(screen, 9, 9), 0xFFFF);
    gr_fade_init(0, 0, 0, 32);
    gr_draw_frame();
    uint16_t half = at(screen, 9, 9);
    EXPECT_NE(half, 0xFFFF);
    EXPECT_NE(half, 0);
    EXPECT_EQ(background->modified, 1) << "the next frame is composed in full";
    gr_draw_frame();
    EXPECT_EQ(at(screen, 9, 9), 0);
    gr_draw_frame();
    EXPECT_EQ(at(screen, 9, 9), 0) << "an ended fade to black stays applied";
    // Frames drawn while the scheduler holds a frame open are not faded.
    frame_completed = 0;
    gr_draw_frame();
    EXPECT_EQ(at(screen, 9, 9), 0xFFFF);
}

TEST_F(Screen, EightBitScreenPaletteAndFade)
{
    host_services.depth = 8;
    ASSERT_EQ(gr_set_mode(32, 32), 0);
    ASSERT_EQ(screen->format->BitsPerPixel, 8);
    uint8_t rgb[768];
    for (int i = 0; i < 256; i++)
        rgb[3 * i] = 200, rgb[3 * i + 1] = 100, rgb[3 * i + 2] = (uint8_t)i;
    PALETTE *pal = pal_new_rgb(rgb);
    ASSERT_NE(pal, nullptr);
    pal_set_system(pal);
    gr_draw_frame();
    SDL_Color *colors = screen->format->palette->colors;
    EXPECT_EQ(colors[7].r, 200);
    EXPECT_EQ(colors[7].b, 7);
    EXPECT_EQ(palette_changed, 0);
    gr_fade_init(150, 50, 100, 64);
    gr_draw_frame();
    EXPECT_EQ(colors[7].r, 227);
    EXPECT_EQ(colors[7].g, 50);
    EXPECT_EQ(colors[7].b, 7);
}

} // namespace
