// MAP graph files: round trips, hand-made edge cases, truncated files and
// graphs the format cannot hold.
#include "modules/map/map.h"

#include "runtime/files.h"
#include "tests/support/content_dir.h"
#include "tests/support/full_disk.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Checks the MAP reader and writer from both sides: graphs saved with gr_save_map and read back,
// and files built byte by byte with map_file. The hand-made ones go through load(), which writes
// the bytes to the content directory and passes the name to gr_load_map. A load gives a code in
// library 0, or 0 on failure, and the tests fetch the graph by that code to compare pixels, points
// and palette.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// A control point as it lies in the file, two unsigned 16-bit words, so 0xFFFF can be written
// directly.
struct point {
    uint16_t x, y;
};

// A MAP file; pal is the palette block of 8-bit files.
std::string map_file(const char *magic, uint32_t w, uint32_t h, const std::vector<point> &pts,
                     const std::string &rows, const std::string &pal = "", int32_t code = 77)
{
    // Eight bytes: three letters and five more. The length 5 is given because the literal holds
    // zero bytes and would otherwise end at the first of them.
    std::string s = std::string(magic, 3) + std::string("\x1A\x0D\x0A\x00\x00", 5);
    qnl_le16(s, w);
    qnl_le16(s, h);
    qnl_le32(s, (uint32_t)code);
    // The name field is 32 bytes, 11 of text and 21 of zeros. With 8 + 2 + 2 + 4 before it the
    // palette, or else the point count, starts at offset 48.
    s += std::string("stored name") + std::string(21, '\0');
    s += pal;
    // The count comes before the points and the pixel rows follow with no padding, so a wrong
    // count would shift all that comes after.
    qnl_le16(s, (uint32_t)pts.size());
    for (const point &p : pts) {
        qnl_le16(s, p.x);
        qnl_le16(s, p.y);
    }
    return s + rows;
}

// The palette block of 8-bit files: 768 components running from 63 down to 0 over and over, then
// 576 gamma bytes, 1344 in all.
std::string pal_block()
{
    std::string s;
    for (int i = 0; i < 768; i++)
        s += (char)(63 - i % 64);
    return s + std::string(576, '\0');
}

class MapFile : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
    }

    // Writes the bytes uncompressed, while gr_save_map writes gzip, so the two kinds of test cover
    // both forms of input.
    int32_t load(const std::string &data, const char *name = "t.map")
    {
        EXPECT_TRUE(dir.write(name, data));
        return gr_load_map(name);
    }
};

TEST_F(MapFile, SaveThenLoadKeepsTheGraphAtEveryDepth)
{
    for (int depth : {1, 8, 16, 32}) {
        SCOPED_TRACE(depth);
        // At depth 1 a width of 21 leaves 5 pixels in the third byte, so rows do not end on a byte
        // boundary.
        BITMAP *map = qnl_random_graph(0, depth == 1 ? 21 : 9, 5, depth, (uint32_t)depth);
        strcpy(map->name, "a name of exactly thirty-two ch!and more");
        // Setting points 0 and 2 gives three points; the gap at 1 must survive as
        // CPOINT_UNDEFINED.
        bitmap_set_cpoint(map, 0, -3, 4);
        bitmap_set_cpoint(map, 2, 100, -100); // point 1 undefined
        uint8_t rgb[768];
        for (int i = 0; i < 768; i++)
            rgb[i] = (uint8_t)(255 - i);
        if (depth == 8) map->format->palette = pal_new_rgb(rgb);
        ASSERT_EQ(gr_save_map(map, "g.map"), 1);
        EXPECT_EQ((uint8_t)dir.read("g.map")[0], 0x1F) << "written gzip-compressed";

        int32_t code = gr_load_map("g.map");
        ASSERT_GE(code, 1000);
        BITMAP *back = bitmap_get(0, code);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->code, code);
        EXPECT_EQ(back->format->depth, depth);
        ASSERT_EQ(back->width, map->width);
        ASSERT_EQ(back->height, map->height);
        // Compares widthb bytes per row, since bytes between widthb and pitch are not pixels.
        for (uint32_t y = 0; y < map->height; y++)
            ASSERT_EQ(memcmp(back->data + y * back->pitch, map->data + y * map->pitch, map->widthb), 0) << y;
        // Of the 40 characters 31 come back; the '!' would have been the 32nd.
        EXPECT_STREQ(back->name, "a name of exactly thirty-two ch");
        ASSERT_EQ(back->ncpoints, 3u);
        EXPECT_EQ(back->cpoints[0].x, -3);
        EXPECT_EQ(back->cpoints[0].y, 4);
        EXPECT_EQ(back->cpoints[1].x, CPOINT_UNDEFINED);
        EXPECT_EQ(back->cpoints[1].y, CPOINT_UNDEFINED);
        EXPECT_EQ(back->cpoints[2].x, 100);
        EXPECT_EQ(back->cpoints[2].y, -100);
        EXPECT_EQ(back->modified, 0);
        if (depth == 8) {
            ASSERT_NE(back->format->palette, nullptr);
            // Components are stored in 6 bits, so the two low bits are lost: 0xFF becomes 63 in
            // the file and 63 << 2 = 0xFC in memory.
            for (int i = 0; i < 768; i++)
                ASSERT_EQ(back->format->palette->rgb[i], rgb[i] & 0xFC) << i;
            EXPECT_EQ(back->format->palette->rgb[0], 0xFC) << "0xFF comes back as 0xFC";
        }
        // The source was never added to a library, so the test frees it; the loaded graph belongs
        // to library 0.
        bitmap_destroy(map);
    }
}

TEST_F(MapFile, TwoLoadsTwoCodesAndTheStoredCodeIsIgnored)
{
    // Two pixels, 0 and 1: one transparent and one not, so neither flag may be set after loading.
    std::string file = map_file("m16", 2, 1, {}, std::string("\x00\x00\x01\x00", 4), "", 1500);
    int32_t a = load(file), b = gr_load_map("t.map");
    EXPECT_GE(a, 1000);
    EXPECT_GE(b, 1000);
    EXPECT_NE(a, b);
    EXPECT_NE(a, 1500);
    // No analysis left to do: the graph's flags are known.
    BITMAP *map = bitmap_get(0, a);
    EXPECT_EQ(map->info_flags & (BITMAP_NO_TRANSPARENT | BITMAP_ALL_TRANSPARENT), 0u);
    b = load(map_file("m16", 1, 1, {}, std::string("\x05\x00", 2)), "opaque.map");
    EXPECT_TRUE(bitmap_get(0, b)->info_flags & BITMAP_NO_TRANSPARENT);
}

TEST_F(MapFile, HandMadeFiles)
{
    const std::string pal = pal_block();
    // A short last row is accepted if it holds at least one whole value. A 16-bit graph of 3 x 2
    // has 6-byte rows, so 8 bytes leave one value for the second row and load, while 7 leave half
    // a value and fail. The cut points case ends at byte 60, two short of the 48 + 2 + 3 * 4 = 62
    // its three points need. Palette and gamma must both be whole.
    struct {
        const char *what;
        std::string data;
        bool loads;
    } cases[] = {
        {"8-bit", map_file("map", 2, 2, {{1, 1}}, "abcd", pal), true},
        {"1-bit", map_file("m01", 10, 1, {}, std::string("\xFF\xC0", 2)), true},
        {"width 0", map_file("m32", 0, 1, {}, std::string(4, 'x')), false},
        {"height 0", map_file("m32", 1, 0, {}, std::string(4, 'x')), false},
        {"bad magic", map_file("mab", 1, 1, {}, "x"), false},
        {"FPG magic", map_file("fpg", 1, 1, {}, "x", pal), false},
        {"palette cut short", map_file("map", 2, 2, {}, "", pal.substr(0, 700)), false},
        {"gamma cut short", map_file("map", 2, 2, {}, "", pal.substr(0, 1000)), false},
        {"last row cut short", map_file("map", 2, 2, {}, "abc", pal), true},
        {"last row empty", map_file("map", 2, 2, {}, "ab", pal), false},
        {"16-bit last row with one value", map_file("m16", 3, 2, {}, std::string(8, 'x')), true},
        {"16-bit last row with one byte", map_file("m16", 3, 2, {}, std::string(7, 'x')), false},
        {"points beyond the file", map_file("m32", 1, 1, {{1, 1}, {2, 2}, {3, 3}}, "").substr(0, 60), false},
        {"rows far beyond the file", map_file("m32", 3000, 3000, {}, "xxxx"), false},
        {"more pixels than a graph may have", map_file("m32", 65535, 65535, {}, "xxxx"), false},
        {"header only", map_file("m32", 1, 1, {}, "").substr(0, 8), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t code = load(c.data);
        if (!c.loads) {
            EXPECT_EQ(code, 0);
            continue;
        }
        EXPECT_GE(code, 1000);
    }
    EXPECT_EQ(gr_load_map("missing.map"), 0);
    EXPECT_EQ(gr_load_map(nullptr), 0);

    // A cut row keeps what was read; the rest is 0.
    BITMAP *map = bitmap_get(0, load(map_file("map", 2, 2, {}, "abc", pal)));
    ASSERT_NE(map, nullptr);
    // Row 1 starts at data + pitch; its first pixel was in the file and the second was not.
    EXPECT_EQ(map->data[map->pitch], 'c');
    EXPECT_EQ(map->data[map->pitch + 1], 0);
}

TEST_F(MapFile, EveryTruncation)
{
    // 48 + 1344 + 2 + 8 + 9 = 1411 bytes, so the last row begins at 1408.
    std::string file = map_file("map", 3, 3, {{1, 2}, {0xFFFF, 0xFFFF}}, "abcdefghi", pal_block());
    size_t last_row = file.size() - 3;
    for (size_t len = 0; len <= file.size(); len++) {
        int32_t code = load(file.substr(0, len));
        // Up to and including 1408 bytes the last row is empty and the load fails; 1409 is the
        // first length that loads.
        if (len <= last_row) {
            ASSERT_EQ(code, 0) << len;
            continue;
        }
        ASSERT_GE(code, 1000) << len;
        BITMAP *map = bitmap_get(0, code);
        // With 1409 bytes the row reads 'g', 0, 0, and with 1410 'g', 'h', 0.
        for (size_t i = 0; i < 3; i++)
            ASSERT_EQ(map->data[2 * map->pitch + i], last_row + i < len ? "ghi"[i] : 0) << len;
        grlib_unload_map(0, code);
    }
}

TEST_F(MapFile, SaveRefusals)
{
    EXPECT_EQ(gr_save_map(nullptr, "x.map"), 0);
    // Width and height are 16-bit fields, so 65535 is the largest side that fits; the tall graph
    // below tests the other side at 1 bit to stay small.
    BITMAP *wide = bitmap_new(0, 65536, 1, 8);
    EXPECT_EQ(gr_save_map(wide, "wide.map"), 0);
    bitmap_destroy(wide);
    BITMAP *tall = bitmap_new(0, 1, 65536, 1);
    EXPECT_EQ(gr_save_map(tall, "tall.map"), 0);
    bitmap_destroy(tall);
    BITMAP *pointy = bitmap_new(0, 2, 2, 16);
    // Point numbers start at 0, so setting number 65535 makes 65536 points, one more than the
    // 16-bit count can hold.
    ASSERT_EQ(bitmap_set_cpoint(pointy, 65535, 1, 1), 1);
    EXPECT_EQ(gr_save_map(pointy, "pointy.map"), 0) << "65536 points do not fit";
    // A refusal must come before the file is created, not leave a broken one behind.
    EXPECT_FALSE(dir.exists("wide.map") || dir.exists("tall.map") || dir.exists("pointy.map"));
    // Drops the last point by lowering the count, which gives the largest number the format
    // allows.
    pointy->ncpoints = 65535;
    EXPECT_EQ(gr_save_map(pointy, "pointy.map"), 1);
    int32_t code = gr_load_map("pointy.map");
    ASSERT_NE(code, 0);
    EXPECT_EQ(bitmap_get(0, code)->ncpoints, 65535u);
    bitmap_destroy(pointy);

    BITMAP *small = bitmap_new(0, 1, 1, 8);
    EXPECT_EQ(gr_save_map(small, "nodir/x.map"), 0);
    {
        // The block limits how long the full disk lasts. Opening the file is not enough for
        // success: a failed write must also come back as 0.
        qnl_full_disk full;
        BITMAP *big = qnl_random_graph(0, 1024, 512, 8, 9);
        EXPECT_EQ(gr_save_map(big, "full.map"), 0);
        bitmap_destroy(big);
    }
    bitmap_destroy(small);
}

TEST_F(MapFile, PaletteOfTheFirstFileBecomesTheSystemPalette)
{
    ASSERT_EQ(pal_system(), nullptr);
    ASSERT_NE(load(map_file("map", 1, 1, {}, "x", pal_block())), 0);
    PALETTE *sys = pal_system();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->rgb[0], 63 << 2);
    // All zeros, so rgb[0] would turn to 0 if a second load replaced the system palette.
    std::string other = std::string(768, '\0') + std::string(576, '\0');
    ASSERT_NE(load(map_file("map", 1, 1, {}, "x", other), "b.map"), 0);
    EXPECT_EQ(pal_system(), sys);
    EXPECT_EQ(sys->rgb[0], 63 << 2);
    // A file refused for its size reads no palette.
    libgrbase_reset();
    // Starts again with no system palette; the pixel format is made anew as well, as in SetUp.
    libgrbase_module_initialize();
    sys_pixel_format = bitmap_create_format(16);
    EXPECT_EQ(load(map_file("map", 0, 1, {}, "x", pal_block()), "c.map"), 0);
    EXPECT_EQ(pal_system(), nullptr);
}

} // namespace
