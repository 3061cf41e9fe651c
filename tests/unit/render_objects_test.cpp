// The render object list and the dirty rectangles: zone marking and merging,
// the per-frame update, the drawing order, and (as an oracle) frames composed
// incrementally against a full redraw of the same scene.
#include "engine/render/render.h"

#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{

// A solid rectangle of one colour, drawn honouring the clip.
struct SPRITE {
    int x = 0, y = 0, w = 0, h = 0, z = 0;
    uint16_t color = 0;
    // Reported through the ready argument of the info callback, not as its return value. Only 0
    // and 1 are used, which leaves -1 free for shown_visible to mean "not reported yet".
    int visible = 0;
    // What the info callback last reported.
    int shown_x = -1000, shown_y = 0, shown_w = 0, shown_h = 0, shown_z = 0, shown_visible = -1;
    uint16_t shown_color = 0;
    uint32_t handle = 0;
    // A value of -1 is a temporary mark in the incremental test: the z was changed but the frame
    // that moves the object has not been drawn yet.
    int64_t stamp = 0; // when it got its z (creation or a move)
    int info_calls = 0;
    // The constructor below would suppress the implicit default one, which the sprite pool and
    // SPRITE{} rely on.
    SPRITE() = default;
    SPRITE(int x_, int y_, int w_, int h_, int z_, uint16_t color_, int visible_)
        : x(x_), y(y_), w(w_), h(h_), z(z_), color(color_), visible(visible_)
    {
    }
};

// Global because the draw callback gets only the sprite and a clip, not the fixture. SetUp empties
// it and switches recording off, so nothing carries over between tests.
std::vector<REGION> draw_clips;
bool record_clips = false;

// Returns 1 and fills in z and box only if something changed since the last report. On 0 the
// caller's z and box stay as they were, while ready is written on both paths.
int sprite_info(void *what, REGION *bbox, int *z, int *ready)
{
    SPRITE *s = (SPRITE *)what;
    s->info_calls++;
    *ready = s->visible;
    // The starting shown_visible of -1 can match neither 0 nor 1, so a new sprite is reported on
    // its first call wherever it lies.
    if (s->x == s->shown_x && s->y == s->shown_y && s->w == s->shown_w && s->h == s->shown_h &&
        s->z == s->shown_z && s->color == s->shown_color && s->visible == s->shown_visible)
        return 0;
    // This snapshot is what the next call compares with. Without it each call would report a
    // change, and partial redraws would hardly be exercised.
    s->shown_x = s->x, s->shown_y = s->y, s->shown_w = s->w, s->shown_h = s->h, s->shown_z = s->z;
    s->shown_color = s->color, s->shown_visible = s->visible;
    *z = s->z;
    *bbox = REGION{s->x, s->y, s->x + s->w - 1, s->y + s->h - 1};
    return 1;
}

// Both corners are inclusive. A rectangle entirely off the map ends up with x > x2 or y > y2 after
// the clamping, and the loops then paint nothing.
void fill(BITMAP *map, REGION r, uint16_t color)
{
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    // The explicit int32_t keeps the comparison signed, so the negative x2 of a rectangle left of
    // the map stays negative instead of turning into a huge unsigned value.
    r.x2 = std::min<int32_t>(r.x2, map->width - 1);
    r.y2 = std::min<int32_t>(r.y2, map->height - 1);
    for (int y = r.y; y <= r.y2; y++) {
        // The pitch counts bytes, so the row offset is added before the cast to 16-bit pixels.
        uint16_t *row = (uint16_t *)(map->data + (size_t)y * map->pitch);
        for (int x = r.x; x <= r.x2; x++)
            row[x] = color;
    }
}

// Paints the sprite's current box into the global scrbitmap, cut to the clip. A null clip means
// the whole box and is not recorded, which is how a test tells an unclipped frame from a clipped
// one.
void sprite_draw(void *what, REGION *clip)
{
    SPRITE *s = (SPRITE *)what;
    REGION r = {s->x, s->y, s->x + s->w - 1, s->y + s->h - 1};
    if (clip) {
        if (record_clips) draw_clips.push_back(*clip);
        r.x = std::max(r.x, clip->x), r.y = std::max(r.y, clip->y);
        r.x2 = std::min(r.x2, clip->x2), r.y2 = std::min(r.y2, clip->y2);
    }
    fill(scrbitmap, r, s->color);
}

class RenderObjects : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
        draw_clips.clear();
        record_clips = false;
    }
    void TearDown() override
    {
        librender_reset();
        scr_width = scr_height = 0;
        qnl_grbase_test::TearDown();
    }

    // A screen and a background of a given size; the background is a
    // pattern without transparent pixels.
    void make_screen(int w, int h)
    {
        // Tests change the size several times within one run, so the previous pair is released
        // first. A size of zero leaves both pointers null.
        bitmap_destroy(scrbitmap);
        bitmap_destroy(background);
        scr_width = w, scr_height = h;
        scrbitmap = w > 0 && h > 0 ? bitmap_new(0, w, h, 16) : nullptr;
        background = w > 0 && h > 0 ? bitmap_new(0, w, h, 16) : nullptr;
        if (background) {
            paint_background(0);
            bitmap_set_cpoint(background, 0, 0, 0);
        }
        // Each pixel starts as 0xEEEE, which neither the seed 0 pattern at the sizes used here nor
        // the random sprites produce. An area the first frame fails to draw therefore shows up as
        // a difference.
        if (scrbitmap) memset(scrbitmap->data, 0xEE, (size_t)scrbitmap->pitch * h);
    }
    void paint_background(int seed)
    {
        for (uint32_t y = 0; y < background->height; y++) {
            uint16_t *row = (uint16_t *)(background->data + (size_t)y * background->pitch);
            // Setting the top bit keeps each pixel nonzero and apart from the random sprites,
            // whose colours stay below 0x8000. With seed 0, x 3 and y 2 give 21 + 26 = 47, stored
            // as 0x802F.
            for (uint32_t x = 0; x < background->width; x++)
                row[x] = (uint16_t)((x * 7 + y * 13 + seed * 31) | 0x8000);
        }
        background->info_flags = BITMAP_NO_TRANSPARENT;
        // Tells the next gr_draw_screen that the picture changed. Tests that want a partial first
        // frame have to clear it by hand after make_screen.
        background->modified = 1;
    }

    // Registers the address of s, so the sprite must stay where it is while its handle is live.
    // That is why the random test sizes its pool once and never grows it.
    uint32_t add(SPRITE &s)
    {
        s.stamp = ++clock;
        s.handle = gr_new_object(s.z, sprite_info, sprite_draw, &s);
        return s.handle;
    }

    // The picture of the scene painted from scratch.
    std::vector<uint16_t> full_redraw(const std::vector<SPRITE *> &scene)
    {
        // Painting goes into a copy, so neither the screen under test nor the background is
        // disturbed.
        BITMAP *map = bitmap_clone(background);
        std::vector<SPRITE *> order;
        for (SPRITE *s : scene)
            if (s->handle && s->visible) order.push_back(s);
        // Painted first means lying underneath: high z comes first and, at equal z, the newer
        // stamp. With stamps 1 and 2 at z 5, 2 is painted before 1, and the older sprite ends on
        // top.
        std::stable_sort(order.begin(), order.end(), [](SPRITE *a, SPRITE *b) {
            return a->z != b->z ? a->z > b->z : a->stamp > b->stamp;
        });
        for (SPRITE *s : order)
            fill(map, REGION{s->x, s->y, s->x + s->w - 1, s->y + s->h - 1}, s->color);
        std::vector<uint16_t> px = pixels(map);
        bitmap_destroy(map);
        return px;
    }
    // Copies only the visible width of each row, so padding bytes at the end of a pitch can't
    // cause a false difference.
    static std::vector<uint16_t> pixels(const BITMAP *map)
    {
        std::vector<uint16_t> px;
        for (uint32_t y = 0; y < map->height; y++) {
            const uint16_t *row = (const uint16_t *)(map->data + (size_t)y * map->pitch);
            px.insert(px.end(), row, row + map->width);
        }
        return px;
    }

    int64_t clock = 0;
};

// Where two pictures first differ, or "" when they are the same.
std::string first_difference(const std::vector<uint16_t> &got, const std::vector<uint16_t> &want, int w)
{
    // Expects both pictures to have the same size and w to be their width. Index 330 at width 320
    // is reported as "10,1".
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return testing::PrintToString(i % w) + "," + testing::PrintToString(i / w) + ": " +
                   testing::PrintToString(got[i]) + " not " + testing::PrintToString(want[i]);
    return "";
}

void expect_rects_valid(int w, int h)
{
    ASSERT_LE(updaterects_count, MAX_UPDATERECTS);
    for (int i = 0; i < updaterects_count; i++) {
        const REGION &r = updaterects[i];
        ASSERT_LE(r.x, r.x2) << i;
        ASSERT_LE(r.y, r.y2) << i;
        ASSERT_GE(r.x, 0);
        ASSERT_GE(r.y, 0);
        ASSERT_LT(r.x2, w);
        ASSERT_LT(r.y2, h);
        for (int j = 0; j < i; j++) {
            const REGION &o = updaterects[j];
            // Inclusive corners make neighbours count as apart: one rectangle ending at x2 39 and
            // another starting at x 40 don't overlap.
            bool apart = r.x > o.x2 || o.x > r.x2 || r.y > o.y2 || o.y > r.y2;
            ASSERT_TRUE(apart) << i << " overlaps " << j;
        }
    }
}

TEST_F(RenderObjects, IncrementalFramesEqualAFullRedraw)
{
    const struct {
        int w, h;
    } screens[] = {{320, 200}, {160, 120}, {640, 480}, {319, 240}, {33, 17}, {7, 5}, {1, 1}, {2, 31}};
    for (auto sc : screens) {
        SCOPED_TRACE(testing::Message() << sc.w << "x" << sc.h);
        gr_destroy_all_objects();
        make_screen(sc.w, sc.h);
        // Seeding from the size gives each screen its own sequence and repeats it on each run with
        // the same library, so a failing frame number can be reproduced.
        std::mt19937 rng(sc.w * 1000 + sc.h);
        auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // Lets sprites lie partly or entirely off the screen. At 320x200 the margin is 83, so a
        // sprite 10 wide may start at -83 and end at -74.
        const int margin = std::max(sc.w, sc.h) / 4 + 3;
        std::vector<SPRITE> pool(24);
        std::vector<SPRITE *> scene;
        auto randomize = [&](SPRITE &s) {
            // On a screen narrower than 3 pixels the third is 0, and the range 1 to 0 would be
            // invalid for the distribution, hence the lower bound of 1.
            s.w = rnd(1, std::max(1, sc.w / 3));
            s.h = rnd(1, std::max(1, sc.h / 3));
            s.x = rnd(-margin, sc.w + margin - s.w);
            s.y = rnd(-margin, sc.h + margin - s.h);
        };
        for (int i = 0; i < (int)pool.size(); i++) {
            SPRITE &s = pool[i];
            s = SPRITE{};
            randomize(s);
            s.z = rnd(-2, 2);
            s.color = (uint16_t)(0x0100 + i * 0x0503);
            s.visible = rnd(0, 5) != 0;
            // The first 12 sprites start out registered. The others keep handle 0 and wait to be
            // picked up by the additions in later frames.
            if (i < 12) {
                ASSERT_NE(add(s), 0u);
                scene.push_back(&s);
            }
        }
        for (int frame = 0; frame < 120; frame++) {
            // One z change at most per frame, so that the order of moves
            // within a frame does not matter.
            bool z_moved = false;
            for (SPRITE *s : scene) {
                if (!s->handle) continue;
                // Values 6 to 9 leave the sprite alone, so about four in ten stay still in a frame
                // and must survive the partial redraw around them.
                switch (rnd(0, 9)) {
                case 0: randomize(*s); break;
                case 1: s->x += rnd(-3, 3), s->y += rnd(-3, 3); break;
                case 2: s->visible = !s->visible; break;
                case 3: s->color ^= 0x0040; break;
                case 4:
                    if (!z_moved) {
                        int nz = rnd(-2, 2);
                        // The move takes effect only when the frame is drawn, after any sprite
                        // added below. The stamp therefore stays pending until those additions
                        // have got theirs.
                        if (nz != s->z) s->z = nz, s->stamp = -1, z_moved = true;
                    }
                    break;
                case 5:
                    if (rnd(0, 3) == 0) {
                        gr_destroy_object(s->handle);
                        // A zero handle takes the sprite out of the reference picture and makes
                        // its slot available for a later addition.
                        s->handle = 0;
                    }
                    break;
                default: break;
                }
            }
            if (rnd(0, 4) == 0) {
                for (SPRITE &s : pool)
                    if (!s.handle) {
                        int z = s.z;
                        randomize(s);
                        // Forgetting the last report makes the info callback describe the sprite
                        // in full to its new object, which knows nothing of the old one's box.
                        s.shown_x = -1000, s.shown_visible = -1, s.z = z, s.visible = 1;
                        add(s);
                        // A sprite that was destroyed and added again is still in the scene, and a
                        // second entry would let it change twice in one frame.
                        if (std::find(scene.begin(), scene.end(), &s) == scene.end()) scene.push_back(&s);
                        break;
                    }
            }
            if (rnd(0, 29) == 0) paint_background(frame);
            int restore = rnd(0, 5) == 0, dump = rnd(0, 5) == 0;
            // Taken after the additions, so a moved sprite is the newest at its z. If an added one
            // got stamp 40, the moved one gets 41 and is painted beneath it.
            int64_t now = ++clock;
            for (SPRITE *s : scene)
                if (s->stamp == -1) s->stamp = now;
            gr_draw_screen(scrbitmap, restore, dump);
            expect_rects_valid(sc.w, sc.h);
            ASSERT_EQ(first_difference(pixels(scrbitmap), full_redraw(scene), sc.w), "") << "frame " << frame;
            ASSERT_EQ(background->modified, 0);
        }
    }
}

TEST_F(RenderObjects, EqualZTheOldestIsOnTopAndLowerZNearer)
{
    make_screen(64, 64);
    // The squares cover 10 to 29, 15 to 34 and 20 to 39 on both axes. Pixel 16,16 lies in a and b,
    // 32,16 in b alone, 25,25 in all three, and 32,32 in b and c.
    SPRITE a{10, 10, 20, 20, 5, 0x1111, 1}, b{15, 15, 20, 20, 5, 0x2222, 1}, c{20, 20, 20, 20, 4, 0x3333, 1};
    add(a);
    add(b);
    add(c);
    gr_draw_screen(scrbitmap, 0, 0);
    auto at = [&](int x, int y) { return ((uint16_t *)(scrbitmap->data + y * scrbitmap->pitch))[x]; };
    EXPECT_EQ(at(16, 16), 0x1111) << "older a over newer b at equal z";
    EXPECT_EQ(at(32, 16), 0x2222);
    EXPECT_EQ(at(25, 25), 0x3333) << "lower z over both";
    // Moving to an existing z puts the object under the ones already there.
    c.z = 5;
    c.stamp = ++clock;
    gr_draw_screen(scrbitmap, 0, 0);
    EXPECT_EQ(at(25, 25), 0x1111);
    EXPECT_EQ(at(32, 32), 0x2222);
}

TEST_F(RenderObjects, MergingZones)
{
    struct {
        int w, h;
        std::vector<std::pair<int, int>> zones; // column, row
        std::vector<REGION> rects;
    } cases[] = {
        {320, 240, {{3, 2}}, {{30, 30, 39, 44}}},
        {320, 240, {{0, 0}, {1, 0}, {2, 0}, {0, 1}}, {{0, 0, 29, 14}, {0, 15, 9, 29}}},
        {319, 200, {{31, 0}}, {{310, 0, 318, 12}}},
        {320, 240, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}}, {{0, 0, 19, 29}, {0, 30, 9, 44}}},
    };
    for (auto &c : cases) {
        make_screen(c.w, c.h);
        gr_rects_clear();
        // The array is indexed by row first, while the pairs in the table give the column first.
        for (auto [cx, cy] : c.zones)
            zonearray[cy][cx] = 1;
        REGION rects[MAX_UPDATERECTS];
        // A zone at 320x240 is 10 by 15 pixels, so column 3, row 2 becomes 30,30 to 39,44. At
        // width 319 column 31 still starts at 310, but its rectangle is cut to 318.
        int n = gr_mark_rects(rects);
        ASSERT_EQ(n, (int)c.rects.size());
        // Compared by index, so the order counts too. Neighbours in a row join first, then equal
        // runs below each other: the 2 by 2 block becomes one rectangle and the single zone under
        // it stays separate.
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(rects[i].x, c.rects[i].x) << i;
            EXPECT_EQ(rects[i].y, c.rects[i].y) << i;
            EXPECT_EQ(rects[i].x2, c.rects[i].x2) << i;
            EXPECT_EQ(rects[i].y2, c.rects[i].y2) << i;
        }
        // Collecting the rectangles must also use up the marks, or they would be merged again by
        // the next call.
        for (auto &row : zonearray)
            for (int32_t z : row)
                ASSERT_EQ(z, 0);
    }
}

TEST_F(RenderObjects, MarkingStaysOnTheScreen)
{
    struct {
        int w, h;
        int x, y, rw, rh;
        REGION expect; // the merged rectangle, or x2 < x for none
    } cases[] = {
        // 120 rows make 15 zones of 8: nothing may reach a sixteenth.
        {160, 120, 0, 100, 160, 500, {0, 96, 159, 119}},
        {160, 120, -50, -50, 1000, 1000, {0, 0, 159, 119}},
        {7, 5, 3, 2, 100, 100, {3, 2, 6, 4}},
        // Just left of the screen, within a zone: truncation marks column 0.
        {320, 240, -5, 0, 3, 1, {0, 0, 9, 14}},
        {320, 240, -20, 0, 3, 1, {0, -1, -1, -2}},
        {320, 240, 330, 0, 10, 10, {0, -1, -1, -2}},
        // Negative sizes count as their magnitude.
        {320, 240, 30, 30, -10, -15, {30, 30, 39, 44}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.x << "," << c.y);
        make_screen(c.w, c.h);
        gr_rects_clear();
        // At 160x120 zones are 8 rows high, so y 100 falls into zone 12, which starts at 96. The
        // far too large height has to stop at row 119.
        gr_mark_rect(c.x, c.y, c.rw, c.rh);
        REGION rects[MAX_UPDATERECTS];
        int n = gr_mark_rects(rects);
        // For x -5 at zones 10 wide, -5 / 10 truncates to 0 and column 0 is marked. The box from
        // -20 to -18 gives -2 and -1, so nothing is.
        if (c.expect.x2 < c.expect.x) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_EQ(n, 1);
        EXPECT_EQ(rects[0].x, c.expect.x);
        EXPECT_EQ(rects[0].y, c.expect.y);
        EXPECT_EQ(rects[0].x2, c.expect.x2);
        EXPECT_EQ(rects[0].y2, c.expect.y2);
    }
}

TEST_F(RenderObjects, ZonesLeftFromALargerModeAreDropped)
{
    make_screen(320, 240);
    // Marks all 16 rows of 15 pixels. make_screen leaves the marks alone, and at 160x120 only 15
    // rows of 8 fit, so the last row would start at 120, below the screen.
    gr_mark_rect(0, 0, 320, 240);
    make_screen(160, 120);
    REGION rects[MAX_UPDATERECTS];
    int n = gr_mark_rects(rects);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(rects[0].y2, 119);
    EXPECT_EQ(rects[0].x2, 159);
}

TEST_F(RenderObjects, ScreenOfNoSize)
{
    // Leaves scrbitmap and background null. A visible object and a mark are still added, so the
    // frame has something to refuse even when a full restore is asked for.
    make_screen(0, 0);
    SPRITE s{0, 0, 5, 5, 0, 0x1234, 1};
    add(s);
    gr_mark_rect(0, 0, 10, 10);
    gr_draw_screen(nullptr, 0, 0);
    EXPECT_EQ(updaterects_count, 0);
    gr_draw_screen(nullptr, 1, 1);
    EXPECT_EQ(updaterects_count, 0);
    gr_destroy_object(s.handle);
}

TEST_F(RenderObjects, NoObjectsAndTheRestoreTypes)
{
    make_screen(320, 240);
    // make_screen has just set this flag, and with it the first frame would be a full one instead
    // of an empty one.
    background->modified = 0;
    gr_draw_screen(scrbitmap, 0, 0);
    EXPECT_EQ(updaterects_count, 0);
    gr_draw_screen(scrbitmap, 1, 0);
    ASSERT_EQ(updaterects_count, 1);
    EXPECT_EQ(updaterects[0].x2, 319);
    EXPECT_EQ(updaterects[0].y2, 239);
}

TEST_F(RenderObjects, ModifiedBackgroundForcesAFullUnclippedFrame)
{
    make_screen(100, 80);
    SPRITE s{10, 10, 5, 5, 0, 0x1234, 1};
    add(s);
    gr_draw_screen(scrbitmap, 0, 0); // first frame: background was modified
    record_clips = true;
    draw_clips.clear();
    paint_background(3);
    gr_draw_screen(scrbitmap, 0, 0);
    // The callback records a clip only when it gets one, so an empty list here goes with a null
    // clip.
    EXPECT_TRUE(draw_clips.empty()) << "drawn unclipped";
    ASSERT_EQ(updaterects_count, 1);
    EXPECT_EQ(updaterects[0].x2, 99);
    EXPECT_EQ(background->modified, 0);
    // One pixel is enough for the info callback to report a change, and with the background flag
    // cleared the frame is a partial one again.
    s.x++;
    gr_draw_screen(scrbitmap, 0, 0);
    EXPECT_FALSE(draw_clips.empty()) << "clipped again";
}

TEST_F(RenderObjects, ChangingOnlyZMovesAndAsksOnce)
{
    make_screen(320, 240);
    // The walk goes from high z to low. b holds a container at z 1 between a's old place at 5 and
    // its new one at 0, which the same walk reaches later and where it could meet a again.
    SPRITE a{100, 100, 10, 10, 5, 0x1111, 1}, b{0, 0, 1, 1, 1, 0x2222, 0};
    add(a);
    add(b);
    gr_draw_screen(scrbitmap, 0, 0);
    a.info_calls = 0;
    a.z = 0; // a container that comes later in the walk
    gr_draw_screen(scrbitmap, 0, 0);
    EXPECT_EQ(a.info_calls, 1);
    RENDER_OBJECT *o = gr_object_get(a.handle);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->container, nullptr);
    EXPECT_EQ(o->container->z, 0);
    // The old area was marked (and redrawn).
    bool covered = false;
    // Pixel 100,100 is the corner of a's unchanged box, so a rectangle containing it shows that
    // the z change alone caused a redraw there.
    for (int i = 0; i < updaterects_count; i++)
        covered |= updaterects[i].x <= 100 && updaterects[i].x2 >= 100 && updaterects[i].y <= 100 &&
                   updaterects[i].y2 >= 100;
    EXPECT_TRUE(covered);
    // Containers stay strictly descending and none is empty.
    int32_t last = INT32_MAX;
    for (OBJECT_CONTAINER *c = sorted_object_list; c; c = c->next) {
        EXPECT_LT(c->z, last);
        EXPECT_NE(c->first, nullptr);
        last = c->z;
    }
}

TEST_F(RenderObjects, DestroyChecksTheHandle)
{
    make_screen(320, 240);
    SPRITE never{50, 50, 10, 10, 3, 0x1111, 1}, drawn{200, 100, 10, 10, 3, 0x2222, 1};
    add(never);
    add(drawn);
    background->modified = 0;
    gr_draw_screen(scrbitmap, 0, 0);
    // Kept for the second destroy below, which must find nothing under the old handle.
    uint32_t stale = drawn.handle;
    // A made-up handle, 0 and the handle of an object that is gone do nothing.
    gr_destroy_object(0);
    gr_destroy_object(stale + 4);
    gr_destroy_object(0xFFFFFFF0u);
    // Drops the marks made so far, so that the single rectangle found next comes from the destroy
    // alone.
    gr_rects_clear();
    gr_destroy_object(drawn.handle);
    REGION rects[MAX_UPDATERECTS];
    int n = gr_mark_rects(rects);
    ASSERT_EQ(n, 1) << "its last area is marked";
    // Rectangles grow outwards to whole zones, so the check is that they contain columns 200 to
    // 209, not that they equal them.
    EXPECT_LE(rects[0].x, 200);
    EXPECT_GE(rects[0].x2, 209);
    gr_destroy_object(stale);
    EXPECT_EQ(gr_object_get(stale), nullptr);
    // An object never reported keeps its -2 box: nothing is marked.
    SPRITE fresh{0, 0, 1, 1, 9, 0, 0};
    // No frame is drawn between adding and destroying it, so its info callback never gets to
    // report a box.
    add(fresh);
    gr_destroy_object(fresh.handle);
    EXPECT_EQ(gr_mark_rects(rects), 0);
    // The others are untouched.
    ASSERT_NE(gr_object_get(never.handle), nullptr);
    EXPECT_EQ(gr_object_get(never.handle)->what, &never);
}

} // namespace
