/*
 * Checks the graph layer from the bottom up: pixel formats and packing, row sizes and size limits,
 * making and cloning graphs, control points, transparency flags, and the numbering of system
 * graphs. Most tests run a table of inputs with results worked out by hand. The numbering tests
 * rely on the fixture giving each of them a fresh code table, since they expect codes to start at
 * 1000. The last two tests cover the lock that lets several threads file graphs and palettes at
 * once.
 */
#include "engine/grbase/grbase.h"

#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{

struct Graphs : qnl_grbase_test {
};

// A channel loses 8 minus its number of bits, and its mask is those bits moved up by the shift.
// Red at 16 bits loses 3, so 5 bits remain: 0x1F << 11 = 0xF800. Depth 12 gives 4 bits to each
// colour. Depth 28 has the layout of 24, and only 32 has alpha. At depth 8 a pixel is a palette
// index, so its masks are empty.
TEST_F(Graphs, FormatLayoutsFollowTheChannelRule)
{
    struct {
        int depth;
        uint8_t loss[4], shift[4];
        uint32_t mask[4];
    } cases[] = {
        {8, {8, 8, 8, 8}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {15, {3, 3, 3, 0}, {10, 5, 0, 0}, {0x7C00, 0x03E0, 0x001F, 0}},
        {16, {3, 2, 3, 0}, {11, 5, 0, 0}, {0xF800, 0x07E0, 0x001F, 0}},
        {24, {0, 0, 0, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}},
        {28, {0, 0, 0, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}},
        {12, {4, 4, 4, 0}, {8, 4, 0, 0}, {0xF00, 0xF0, 0xF, 0}},
        {32, {0, 0, 0, 0}, {16, 8, 0, 24}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    };
    for (auto &c : cases) {
        PIXEL_FORMAT *f = bitmap_create_format(c.depth);
        ASSERT_NE(f, nullptr) << c.depth;
        EXPECT_EQ(f->depth, c.depth);
        // Rounded up to whole bytes: 15 bits take 2, 12 take 2 and 28 take 4.
        EXPECT_EQ(f->bytes_per_pixel, (c.depth + 7) / 8);
        EXPECT_EQ(f->palette, nullptr);
        uint8_t loss[4] = {f->Rloss, f->Gloss, f->Bloss, f->Aloss};
        uint8_t shift[4] = {f->Rshift, f->Gshift, f->Bshift, f->Ashift};
        uint32_t mask[4] = {f->Rmask, f->Gmask, f->Bmask, f->Amask};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(loss[k], c.loss[k]) << c.depth << " channel " << k;
            EXPECT_EQ(shift[k], c.shift[k]) << c.depth << " channel " << k;
            EXPECT_EQ(mask[k], c.mask[k]) << c.depth << " channel " << k;
        }
        // A format made on its own belongs to the caller and is released with plain free.
        free(f);
    }
    // Depths just outside 1 to 32 give null.
    EXPECT_EQ(bitmap_create_format(0), nullptr);
    EXPECT_EQ(bitmap_create_format(33), nullptr);
}

TEST_F(Graphs, PackingAndUnpackingKeepTheTopBitsOnly)
{
    // 16 bits: (255, 255, 255) packs to 0xFFFF and unpacks to (248, 252, 248).
    int r, g, b;
    EXPECT_EQ(gr_rgb_depth(16, 255, 255, 255), 0xFFFFu);
    // Unpacking moves each field back up and leaves the low bits zero: 31 << 3 = 248 and 63 << 2 =
    // 252. White therefore does not survive a round trip.
    gr_get_rgb_depth(16, 0xFFFF, &r, &g, &b);
    EXPECT_EQ(r, 248);
    EXPECT_EQ(g, 252);
    EXPECT_EQ(b, 248);
    // At 15 bits green has five bits like the others, so it comes back as 248 and not 252.
    gr_get_rgb_depth(15, 0x7FFF, &r, &g, &b);
    EXPECT_EQ(r, 248);
    EXPECT_EQ(g, 248);
    EXPECT_EQ(b, 248);
}

// widthb is the bytes the pixels need, rounded up, and pitch is widthb rounded up to a multiple of
// four. A row of 33 one-bit pixels needs 5 bytes and gets a pitch of 8; three 24-bit pixels need 9
// and get 12.
TEST_F(Graphs, RowBytesAndPitch)
{
    struct {
        int depth, width;
        uint32_t widthb, pitch;
    } cases[] = {
        {1, 9, 2, 4},  {1, 8, 1, 4},  {1, 33, 5, 8},   {8, 5, 5, 8},   {8, 8, 8, 8},
        {16, 3, 6, 8}, {15, 3, 6, 8}, {32, 7, 28, 28}, {24, 3, 9, 12},
    };
    for (auto &c : cases) {
        BITMAP *map = bitmap_new(0, c.width, 2, c.depth);
        ASSERT_NE(map, nullptr) << c.depth << "x" << c.width;
        EXPECT_EQ(map->widthb, c.widthb) << c.depth << "x" << c.width;
        EXPECT_EQ(map->pitch, c.pitch) << c.depth << "x" << c.width;
        EXPECT_EQ(map->format->depth, c.depth);
        EXPECT_EQ(map->modified, 0);
        EXPECT_EQ(map->info_flags, 0u);
        EXPECT_EQ(map->ncpoints, 0u);
        EXPECT_EQ(map->name[0], 0);
        // Every row is writable.
        memset(map->data, 0xAB, (size_t)map->pitch * map->height);
        bitmap_destroy(map);
    }
}

// Besides zero and negative sizes and bad depths, the table has products that do not fit in 32
// bits: 65536 x 65536 at 8 bits is 2^32 bytes, which would wrap to 0 if multiplied in 32 bits.
TEST_F(Graphs, SizesOutsideTheLimitsAreRefused)
{
    struct {
        int32_t width, height;
        int depth;
    } cases[] = {
        {0, 10, 8},   {10, 0, 8},          {-1, 10, 8},       {10, -5, 8},        {10, 10, 0},
        {10, 10, 33}, {0x7FFFFFFF, 1, 32}, {65536, 65536, 8}, {0x40000000, 2, 8}, {1, 0x7FFFFFFF, 32},
    };
    for (auto &c : cases) {
        EXPECT_EQ(bitmap_new(0, c.width, c.height, c.depth), nullptr) << c.width << "x" << c.height;
        // The buffer is far too small for the large cases, which is harmless only because the call
        // has to refuse them before touching it.
        static uint8_t mem[16];
        EXPECT_EQ(bitmap_new_ex(0, c.width, c.height, c.depth, mem, 0x7FFFFFFF), nullptr);
    }
    // The largest allowed buffer is BITMAP_MAX_BYTES; one row more is refused.
    uint32_t wb, pitch;
    // A row is 16384 x 4 = 65536 bytes, and 16384 of them make 2^30 bytes. The next row would add
    // another 65536.
    EXPECT_TRUE(bitmap_row_size(16384, 16384, 32, &wb, &pitch));
    EXPECT_FALSE(bitmap_row_size(16384, 16385, 32, &wb, &pitch));
}

// The caller's pitch is kept as given, provided that it covers a row: ten 16-bit pixels need 20
// bytes, so 64 is accepted, while 19 and a negative pitch are refused.
TEST_F(Graphs, OutsideMemoryNeedsAWideEnoughPitch)
{
    std::vector<uint8_t> mem(64 * 10);
    BITMAP *map = bitmap_new_ex(0, 10, 10, 16, mem.data(), 64);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->pitch, 64u);
    EXPECT_EQ(map->widthb, 20u);
    EXPECT_EQ(map->info_flags, BITMAP_EXTERNAL_DATA);
    EXPECT_EQ(map->data, mem.data());
    bitmap_destroy(map); // leaves the memory alone
    EXPECT_EQ(bitmap_new_ex(0, 10, 10, 16, mem.data(), 19), nullptr);
    EXPECT_EQ(bitmap_new_ex(0, 10, 10, 16, mem.data(), -64), nullptr);
}

// The source has rows 16 bytes apart and the clone rows 8 apart, so one block copy of the whole
// buffer would put rows 1 and 2 in the wrong place. The padding is 0xEE, which no pixel uses, so
// that a stray copy shows up.
TEST_F(Graphs, CloneOwnsItsPixelsAndCopiesRowsAcrossPitches)
{
    const int w = 5, h = 3, src_pitch = 16;
    std::vector<uint8_t> mem(src_pitch * h, 0xEE);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            mem[y * src_pitch + x] = (uint8_t)(y * 10 + x + 1);
    BITMAP *src = bitmap_new_ex(0, w, h, 8, mem.data(), src_pitch);
    ASSERT_NE(src, nullptr);
    strcpy(src->name, "tile");
    src->modified = 2;
    src->info_flags |= BITMAP_NO_TRANSPARENT;
    bitmap_add_cpoint(src, 2, 1);
    bitmap_add_cpoint(src, -3, 4);
    PALETTE *pal = pal_new(nullptr);
    ASSERT_NE(pal, nullptr);
    // The format now holds the palette too, so pal_use has to count that holder: one for the test
    // and one for the source. Without it, destroying the source would take away the test's own
    // count.
    src->format->palette = pal;
    pal_use(pal);

    BITMAP *copy = bitmap_clone(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->code, 0);
    EXPECT_EQ(copy->pitch, 8u);
    // The mark for outside memory is not carried over, because the clone has its own pixels to
    // free.
    EXPECT_EQ(copy->info_flags, BITMAP_NO_TRANSPARENT);
    EXPECT_EQ(copy->modified, 2);
    EXPECT_STREQ(copy->name, "tile");
    ASSERT_EQ(copy->ncpoints, 2u);
    // The points are copied into an array of their own; sharing it would leave the two graphs with
    // one block between them.
    EXPECT_NE(copy->cpoints, src->cpoints);
    EXPECT_EQ(copy->cpoints[1].x, -3);
    EXPECT_EQ(copy->cpoints[1].y, 4);
    EXPECT_EQ(copy->format->palette, pal);
    // The clone adds a third holder. Each destroyed graph then gives one back, from 3 to 2 to 1,
    // and the last count is the test's own.
    EXPECT_EQ(pal->use, 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            EXPECT_EQ(copy->data[y * copy->pitch + x], y * 10 + x + 1) << x << "," << y;

    bitmap_destroy(copy);
    EXPECT_EQ(pal->use, 2);
    bitmap_destroy(src);
    EXPECT_EQ(pal->use, 1);
    pal_destroy(pal);
}

TEST_F(Graphs, ControlPoints)
{
    BITMAP *map = bitmap_new(0, 4, 4, 8);
    ASSERT_NE(map, nullptr);
    // Adding returns the new number of points, not the index of the point.
    EXPECT_EQ(bitmap_add_cpoint(map, 1, 2), 1u);
    EXPECT_EQ(bitmap_add_cpoint(map, 3, 4), 2u);
    EXPECT_EQ(map->modified, 0);

    // Setting a point beyond the end fills the gap with undefined points.
    EXPECT_EQ(bitmap_set_cpoint(map, 5, 7, 8), 1);
    // Index 5 needs six entries, 0 to 5; of these, 2 to 4 are the gap.
    ASSERT_EQ(map->ncpoints, 6u);
    for (int i = 2; i <= 4; i++) {
        EXPECT_EQ(map->cpoints[i].x, CPOINT_UNDEFINED);
        EXPECT_EQ(map->cpoints[i].y, CPOINT_UNDEFINED);
    }
    EXPECT_EQ(map->cpoints[5].x, 7);
    // A point set earlier keeps its value when the array grows.
    EXPECT_EQ(map->cpoints[1].y, 4);

    // Only point 0 marks an unchanged graph changed, and 2 stays 2.
    EXPECT_EQ(bitmap_set_cpoint(map, 3, 0, 0), 1);
    EXPECT_EQ(map->modified, 0);
    EXPECT_EQ(bitmap_set_cpoint(map, 0, 9, 9), 1);
    EXPECT_EQ(map->modified, 1);
    map->modified = 2;
    bitmap_set_cpoint(map, 0, 1, 1);
    EXPECT_EQ(map->modified, 2);

    // Indexes from outside are checked.
    EXPECT_EQ(bitmap_set_cpoint(map, -1, 0, 0), 0);
    // The limit itself is the first index refused. The next one, 0x7FFFFFFF, would overflow a
    // signed integer if one were added to it before the check.
    EXPECT_EQ(bitmap_set_cpoint(map, (int32_t)BITMAP_MAX_CPOINTS, 0, 0), 0);
    EXPECT_EQ(bitmap_set_cpoint(map, 0x7FFFFFFF, 0, 0), 0);
    // The refused calls have not grown the array.
    EXPECT_EQ(map->ncpoints, 6u);
    EXPECT_EQ(bitmap_set_cpoint(nullptr, 0, 0, 0), 0);
    bitmap_destroy(map);
}

// The four pixels of a 2x2 graph, in row order, and the exact flags expected after the analysis.
struct AnalysisCase {
    int depth;
    std::vector<uint32_t> pixels;
    uint32_t flags;
};

TEST_F(Graphs, TransparencyAnalysis)
{
    // No flag at all means that neither statement holds. At 8, 15 and 16 bits a pixel of 0 is
    // transparent. At 32 bits alpha counts as well: black at alpha 0x80 is fully transparent here,
    // while opaque black gets neither flag. One-bit graphs get no flag even when they are blank.
    const uint32_t N = BITMAP_NO_TRANSPARENT, A = BITMAP_ALL_TRANSPARENT;
    AnalysisCase cases[] = {
        {8, {0, 0, 0, 0}, A},
        {8, {1, 2, 3, 255}, N},
        {8, {1, 0, 3, 4}, 0},
        {16, {0, 0, 0, 0}, A},
        {16, {0xFFFF, 1, 2, 3}, N},
        {15, {0x7FFF, 1, 2, 3}, N},
        {32, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}, 0},
        {32, {0x80000000, 0x80000000, 0x80000000, 0x80000000}, A},
        {32, {0xFF000001, 0xFF123456, 0xFFFFFFFF, 0xFF00FF00}, N},
        {32, {0xFF000001, 0x00000000, 0xFF000001, 0xFF000001}, 0},
        {1, {0, 0, 0, 0}, 0},
    };
    for (auto &c : cases) {
        BITMAP *map = bitmap_new(0, 2, 2, c.depth);
        ASSERT_NE(map, nullptr);
        for (int i = 0; i < 4; i++) {
            // Rows are found by pitch, since the two pixels of a row are followed by padding at
            // the smaller depths.
            uint8_t *row = map->data + (i / 2) * map->pitch;
            if (c.depth == 8) row[i % 2] = (uint8_t)c.pixels[i];
            if (c.depth == 15 || c.depth == 16) ((uint16_t *)row)[i % 2] = (uint16_t)c.pixels[i];
            if (c.depth == 32) ((uint32_t *)row)[i % 2] = c.pixels[i];
            if (c.depth == 1) row[0] = 0;
        }
        // Starts at 2 so that the 1 checked below can only come from the analysis.
        map->modified = 2;
        map->info_flags = N | A; // stale flags are cleared first
        bitmap_analize(map);
        EXPECT_EQ(map->info_flags, c.flags) << "depth " << c.depth << " first pixel " << c.pixels[0];
        EXPECT_EQ(map->modified, 1);
        bitmap_destroy(map);
    }
}

TEST_F(Graphs, SystemCodesWrapBeforeReuse)
{
    // Asking for a code already reserves it, before any graph carries it.
    EXPECT_EQ(bitmap_next_code(), 1000);
    BITMAP *first = bitmap_new(1000, 1, 1, 8);
    EXPECT_EQ(bitmap_next_code(), 1001);
    bitmap_destroy(first); // frees code 1000
    // Code 1000 is free again, but the search goes on from the last code handed out.
    EXPECT_EQ(bitmap_next_code(), 1002);
    // Codes go on upwards to the end of the first 256 before 1000 returns.
    for (int32_t code = 1003; code < 1256; code++)
        ASSERT_EQ(bitmap_next_code(), code);
    EXPECT_EQ(bitmap_next_code(), 1000);
    // Codes 1000 to 1255 fit in the first 256 entries, so taking back 1000 did not make the table
    // grow.
    EXPECT_EQ(map_code_allocated, 256);
    // Everything taken: the table grows by 256.
    EXPECT_EQ(bitmap_next_code(), 1256);
    EXPECT_EQ(map_code_allocated, 512);
    EXPECT_EQ(bitmap_next_code(), 1257);
}

TEST_F(Graphs, AfterTheWrapFreedCodesComeBackLowestFirst)
{
    for (int i = 0; i < 256; i++)
        bitmap_next_code(); // 1000..1255
    // The higher code is freed first, to show that the order of reuse does not follow the order of
    // freeing.
    bitmap_destroy(bitmap_new(1010, 1, 1, 8));
    bitmap_destroy(bitmap_new(1005, 1, 1, 8));
    EXPECT_EQ(bitmap_next_code(), 1005);
    // The bit after 1005 is taken: the scan takes the lowest free bit left.
    EXPECT_EQ(bitmap_next_code(), 1010);
    // Both freed codes are taken again, so the table has to grow and the next code is the first of
    // the new part.
    EXPECT_EQ(bitmap_next_code(), 1256);
}

TEST_F(Graphs, SystemLibraryGraphs)
{
    BITMAP *map = bitmap_new_syslib(4, 4, 16);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->code, 1000);
    EXPECT_EQ(bitmap_get(0, 1000), map);
    // A system code leads to the same graph whatever file number is asked for.
    EXPECT_EQ(bitmap_get(7, 1000), map);
    EXPECT_EQ(bitmap_new_syslib(0, 4, 16), nullptr);
    // The failed graph gave its code (1001) back.
    EXPECT_EQ(map_code_bmp[0] & 2u, 0u);
    // Although 1001 is free again, the search has already passed it, so this graph gets 1002.
    BITMAP *next = bitmap_new_syslib(2, 2, 8);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->code, 1002);
    EXPECT_EQ(bitmap_get(0, 1002), next);
}

TEST_F(Graphs, LoadersOnOtherThreadsShareTheTables)
{
    // Two loader threads and the engine file graphs and palettes at once.
    const int per_thread = 4000;
    // One list for each thread, so the lists themselves need no lock.
    std::vector<BITMAP *> made[3];
    std::atomic<int> ready{0};
    auto loader = [&](int t) {
        // Each thread reports in and spins until the third arrives, so that the loops overlap as
        // much as possible.
        ready++;
        while (ready.load() < 3) {
        }
        for (int i = 0; i < per_thread; i++) {
            made[t].push_back(bitmap_new_syslib(2, 2, 8));
            PALETTE *pal = pal_new(nullptr);
            // The palette now has two holders. The first destroy leaves one, and on odd rounds a
            // second destroy frees it, so half of the palettes stay in the list.
            pal_use(pal);
            pal_destroy(pal);
            if (i % 2) pal_destroy(pal);
        }
    };
    std::thread a(loader, 0), b(loader, 1);
    // The third loader runs on this thread and has to start before the joins: the other two wait
    // for the count to reach 3 and would otherwise spin forever.
    loader(2);
    a.join();
    b.join();
    std::set<int32_t> codes;
    for (auto &list : made)
        for (BITMAP *map : list) {
            ASSERT_NE(map, nullptr);
            codes.insert(map->code);
            EXPECT_EQ(bitmap_get(0, map->code), map);
        }
    // A set drops repeated values, so 12000 different codes prove that no two threads were given
    // the same one.
    EXPECT_EQ(codes.size(), size_t(3 * per_thread));
    int palettes = 0;
    for (PALETTE *p = first_palette; p; p = p->next) {
        // Checks the backward link as well, since an unguarded insert or removal could spoil one
        // direction and leave the other walkable.
        if (p->next) {
            EXPECT_EQ(p->next->prev, p);
        }
        palettes++;
    }
    // Each thread leaves 2000 of its 4000 palettes, 6000 in total.
    EXPECT_EQ(palettes, 3 * per_thread / 2);
}

// One thread may take the lock again while holding it, which lets a caller wrap several calls that
// lock for themselves. With a plain lock the second call would hang.
TEST_F(Graphs, ResourceLockIsSharedAndRecursive)
{
    gr_resources_lock();
    gr_resources_lock();
    EXPECT_EQ(bitmap_next_code(), 1000); // takes the lock again inside
    // Every lock needs its own unlock; the resources stay held until the outermost one.
    gr_resources_unlock();
    gr_resources_unlock();
}

} // namespace
