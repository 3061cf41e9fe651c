// FPG graphic library files: round trips, hand-made edge cases, truncated
// and corrupt files, write failures.
#include "modules/map/map.h"

#include "runtime/files.h"
#include "tests/support/content_dir.h"
#include "tests/support/full_disk.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"

#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// 768 bytes of 6-bit components and 576 bytes of gamma data.
std::string pal_block()
{
    std::string s;
    for (int i = 0; i < 768; i++)
        s += (char)((i * 7) % 64);
    return s + std::string(576, '\x55');
}

struct point {
    int16_t x, y;
};

std::string record(int32_t code, const std::string &name, uint32_t w, uint32_t h,
                   const std::vector<point> &pts, const std::string &rows, int64_t npoints = -1)
{
    std::string s;
    qnl_le32(s, (uint32_t)code);
    qnl_le32(s, 0);
    s += (name + std::string(32, '\0')).substr(0, 32);
    s += std::string(12, '\0');
    qnl_le32(s, w);
    qnl_le32(s, h);
    qnl_le32(s, npoints < 0 ? (uint32_t)pts.size() : (uint32_t)npoints);
    for (const point &p : pts) {
        qnl_le16(s, (uint16_t)p.x);
        qnl_le16(s, (uint16_t)p.y);
    }
    return s + rows;
}

class Fpg : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        sys_pixel_format = bitmap_create_format(8);
    }

    // Loads data written as name; the library number or -1.
    int load(const std::string &data, const char *name = "t.fpg")
    {
        EXPECT_TRUE(dir.write(name, data));
        return gr_load_fpg(name);
    }
    static int count_graphs(int lib)
    {
        GRLIB *g = grlib_get(lib);
        int n = 0;
        for (int32_t i = 0; g && i < g->map_reserved; i++)
            n += g->maps[i] != nullptr;
        return n;
    }
    static int live_libraries()
    {
        int n = 0;
        for (int32_t i = 0; i < libs_allocated; i++)
            n += libs[i] != nullptr;
        return n;
    }
    static std::vector<uint8_t> row(const BITMAP *map, uint32_t y)
    {
        return {map->data + y * map->pitch, map->data + y * map->pitch + map->widthb};
    }
};

TEST_F(Fpg, SaveThenLoadKeepsGraphsAtEveryDepth)
{
    for (int depth : {1, 8, 16, 32}) {
        SCOPED_TRACE(depth);
        int lib = grlib_new();
        ASSERT_GE(lib, 0);
        struct {
            int32_t code;
            int w, h;
        } graphs[] = {{1, 13, 5}, {2, 1, 1}, {999, 40, 3}, {500, 7, 9}};
        for (auto &g : graphs) {
            BITMAP *map = qnl_random_graph(g.code, g.w, g.h, depth, (uint32_t)g.code);
            snprintf(map->name, sizeof map->name, "graph %d", g.code);
            ASSERT_EQ(grlib_add_map(lib, map), g.code);
        }
        BITMAP *first = bitmap_get(lib, 1);
        bitmap_set_cpoint(first, 0, 3, -4);
        bitmap_set_cpoint(first, 2, -1, 5); // point 1 stays undefined
        strcpy(bitmap_get(lib, 2)->name, "0123456789abcdef0123456789ABCDEFtail");
        uint8_t rgb[768];
        for (int i = 0; i < 768; i++)
            rgb[i] = (uint8_t)(i * 5 + 3);
        PALETTE *pal = pal_new_rgb(rgb);
        if (depth == 8) pal_map_assign(lib, 500, pal);
        pal_destroy(pal);

        ASSERT_EQ(gr_save_fpg(lib, "saved.fpg"), 1);
        std::string bytes = dir.read("saved.fpg");
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ((uint8_t)bytes[0], 0x1F) << "written gzip-compressed";

        int back = gr_load_fpg("saved.fpg");
        ASSERT_GE(back, 0);
        EXPECT_EQ(count_graphs(back), 4);
        for (auto &g : graphs) {
            BITMAP *a = bitmap_get(lib, g.code), *b = bitmap_get(back, g.code);
            ASSERT_NE(b, nullptr) << g.code;
            EXPECT_EQ(b->format->depth, depth);
            EXPECT_TRUE(qnl_same_pixels(a, b)) << g.code;
            EXPECT_EQ(b->code, g.code);
            EXPECT_EQ(b->modified, depth == 8 ? 1 : 2);
        }
        BITMAP *b1 = bitmap_get(back, 1);
        ASSERT_EQ(b1->ncpoints, 3u);
        EXPECT_EQ(b1->cpoints[0].x, 3);
        EXPECT_EQ(b1->cpoints[0].y, -4);
        EXPECT_EQ(b1->cpoints[1].x, CPOINT_UNDEFINED);
        EXPECT_EQ(b1->cpoints[1].y, CPOINT_UNDEFINED);
        EXPECT_EQ(b1->cpoints[2].x, -1);
        EXPECT_EQ(b1->cpoints[2].y, 5);
        EXPECT_STREQ(bitmap_get(back, 2)->name, "0123456789abcdef0123456789ABCDE");
        EXPECT_STREQ(bitmap_get(back, 500)->name, "graph 500");
        if (depth == 8) {
            // Every graph shares the file's palette; components lose their
            // two low bits.
            PALETTE *p = bitmap_get(back, 1)->format->palette;
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p, bitmap_get(back, 999)->format->palette);
            for (int i = 0; i < 768; i++)
                ASSERT_EQ(p->rgb[i], rgb[i] & 0xFC) << i;
        }
        grlib_destroy(back);
        grlib_destroy(lib);
    }
}

TEST_F(Fpg, FirstPaletteBecomesTheSystemPalette)
{
    std::string file = qnl_graphic_header("fpg") + pal_block() + record(1, "a", 1, 1, {}, "\x01");
    ASSERT_EQ(pal_system(), nullptr);
    int lib = load(file);
    ASSERT_GE(lib, 0);
    PALETTE *sys = pal_system();
    ASSERT_NE(sys, nullptr);
    EXPECT_NE(sys, bitmap_get(lib, 1)->format->palette) << "the system holds a copy";
    EXPECT_EQ(sys->rgb[3], (3 * 7 % 64) << 2);
    palette_changed = 0;
    std::string other = qnl_graphic_header("fpg") + std::string(768, '\x3F') + std::string(576, '\0');
    ASSERT_GE(load(other, "b.fpg"), 0);
    EXPECT_EQ(pal_system(), sys) << "later loads leave it";
    EXPECT_EQ(sys->rgb[3], (3 * 7 % 64) << 2);
}

TEST_F(Fpg, HandMadeFiles)
{
    const std::string pal8 = qnl_graphic_header("fpg") + pal_block();
    const std::string good = record(3, "good", 2, 2, {{-1, -1}, {-1, 5}}, "\x01\x02\x03\x04");
    struct {
        const char *what;
        std::string data;
        int graphs; // -1: the load fails
    } cases[] = {
        {"header and palette only", pal8, 0},
        {"16-bit header only", qnl_graphic_header("f16"), 0},
        {"version byte ignored", qnl_graphic_header("f32", 7) + record(1, "", 1, 1, {}, std::string(4, 'x')),
         1},
        {"bad magic", qnl_graphic_header("fpx") + record(1, "", 1, 1, {}, "x"), -1},
        {"bad signature bytes", std::string("fpg\x1A\x0D\x0A\x01\x00", 8) + pal_block(), -1},
        {"short header", std::string("fpg\x1A\x0D", 5), -1},
        {"short palette", qnl_graphic_header("fpg") + std::string(767, '\0'), -1},
        {"short gamma block", qnl_graphic_header("fpg") + std::string(800, '\0'), 0},
        {"width 0 after a good record", pal8 + good + record(4, "", 0, 2, {}, ""), -1},
        {"height 0", pal8 + record(4, "", 2, 0, {}, ""), -1},
        {"code 1000 ends the load", pal8 + good + record(1000, "", 1, 1, {}, "x") + good, 1},
        {"negative code ends the load", pal8 + good + record(-1, "", 1, 1, {}, "x"), 1},
        {"code 999 is the last", pal8 + record(999, "", 1, 1, {}, "x"), 1},
        {"truncated 8-bit row", pal8 + good + record(4, "", 2, 2, {}, "\x01\x02\x03"), -1},
        {"record header cut short", pal8 + good + record(4, "", 1, 1, {}, "x").substr(0, 63), 1},
        {"code 0 is skipped", pal8 + record(0, "zero", 1, 1, {}, "z") + good, 1},
        {"point count beyond the file", pal8 + record(4, "", 1, 1, {}, "x", 5), -1},
        {"huge point count", pal8 + record(4, "", 1, 1, {}, "x", 0xFFFFFFFF), -1},
        {"huge width", pal8 + record(4, "", 0x7FFFFFFF, 1, {}, "x"), -1},
        {"width and height overflowing 32 bits", pal8 + record(4, "", 0x10000, 0x10000, {}, "x"), -1},
        {"rows beyond the file", pal8 + record(4, "", 3000, 3000, {}, std::string(100, 'x')), -1},
        {"16-bit row with one value",
         qnl_graphic_header("f16") + record(2, "", 3, 2, {}, std::string(8, '\x11')), 1},
        {"16-bit row with no value",
         qnl_graphic_header("f16") + record(2, "", 3, 2, {}, std::string(7, '\x11')), -1},
        {"32-bit last row cut", qnl_graphic_header("f32") + record(2, "", 2, 2, {}, std::string(13, '\x22')),
         1},
        {"1-bit graph",
         qnl_graphic_header("f01") + record(9, "", 9, 2, {}, std::string("\xFF\x80\x01\x00", 4)), 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        int before = live_libraries();
        int lib = load(c.data);
        if (c.graphs < 0) {
            EXPECT_EQ(lib, -1);
            EXPECT_EQ(live_libraries(), before) << "no library left behind";
            continue;
        }
        ASSERT_GE(lib, 0);
        EXPECT_EQ(count_graphs(lib), c.graphs);
        grlib_destroy(lib);
    }
    EXPECT_EQ(gr_load_fpg("missing.fpg"), -1);
    EXPECT_EQ(gr_load_fpg(nullptr), -1);
}

TEST_F(Fpg, RecordContents)
{
    std::string file =
        qnl_graphic_header("fpg") + pal_block() + record(0, "zero", 1, 1, {}, "z") +
        record(3, std::string(40, 'n'), 2, 2, {{-1, -1}, {-1, 5}, {7, -1}}, "\x01\x02\x03\x04") +
        record(3, "again", 1, 1, {}, "\x09");
    int lib = load(file);
    ASSERT_GE(lib, 0);
    EXPECT_EQ(syslib->maps[0], nullptr) << "code 0 is not filed in the system library";
    BITMAP *map = bitmap_get(lib, 3);
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->name, "again") << "a later record replaces an earlier one";
    EXPECT_EQ(map->data[0], 9);

    file = qnl_graphic_header("fpg") + pal_block() +
           record(3, std::string(40, 'n'), 2, 2, {{-1, -1}, {-1, 5}, {7, -1}}, "\x01\x02\x03\x04");
    lib = load(file, "c.fpg");
    map = bitmap_get(lib, 3);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(strlen(map->name), 31u);
    ASSERT_EQ(map->ncpoints, 3u);
    EXPECT_EQ(map->cpoints[0].x, CPOINT_UNDEFINED);
    EXPECT_EQ(map->cpoints[0].y, CPOINT_UNDEFINED);
    EXPECT_EQ(map->cpoints[1].x, -1);
    EXPECT_EQ(map->cpoints[1].y, 5);
    EXPECT_EQ(map->cpoints[2].x, 7);
    EXPECT_EQ(map->cpoints[2].y, -1);
    EXPECT_EQ(row(map, 1), (std::vector<uint8_t>{3, 4}));

    // A 32-bit row cut short keeps the values read; the rest is 0.
    lib = load(qnl_graphic_header("f32") + record(2, "", 2, 2, {}, std::string(12, '\x22')), "d.fpg");
    map = bitmap_get(lib, 2);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(((uint32_t *)(map->data + map->pitch))[0], 0x22222222u);
    EXPECT_EQ(((uint32_t *)(map->data + map->pitch))[1], 0u);
}

// Every length of a two-graph file: a cut inside the palette or inside a
// record's body fails, a cut before or inside a record header keeps the
// graphs before it.
TEST_F(Fpg, EveryTruncation)
{
    std::string pal8 = qnl_graphic_header("fpg") + pal_block();
    std::string r1 = record(1, "one", 3, 2, {{1, 2}}, "abcdef");
    std::string r2 = record(2, "two", 2, 3, {}, "ghijkl");
    std::string file = pal8 + r1 + r2;
    size_t at1 = pal8.size(), at2 = at1 + r1.size();
    for (size_t len = 0; len <= file.size(); len++) {
        int expect;
        if (len < 8 + 768)
            expect = -1;
        else if (len < at1 + 64)
            expect = 0;
        else if (len < at2)
            expect = -1;
        else if (len < at2 + 64)
            expect = 1;
        else if (len < file.size())
            expect = -1;
        else
            expect = 2;
        int lib = load(file.substr(0, len));
        if (expect < 0) {
            ASSERT_EQ(lib, -1) << len;
        } else {
            ASSERT_GE(lib, 0) << len;
            ASSERT_EQ(count_graphs(lib), expect) << len;
            grlib_destroy(lib);
        }
    }
}

TEST_F(Fpg, CompressedFileLoads)
{
    std::string file =
        qnl_graphic_header("f16") + record(5, "gz", 2, 1, {}, std::string("\x01\x00\xFF\xFF", 4));
    int lib = load(qnl_gzip(file), "z.fpg");
    ASSERT_GE(lib, 0);
    BITMAP *map = bitmap_get(lib, 5);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(((uint16_t *)map->data)[0], 1);
    EXPECT_EQ(((uint16_t *)map->data)[1], 0xFFFF);
}

TEST_F(Fpg, SaveFailures)
{
    EXPECT_EQ(gr_save_fpg(77, "none.fpg"), 0) << "no such library";
    int lib = grlib_new();
    EXPECT_EQ(gr_save_fpg(lib, "empty.fpg"), 0);
    EXPECT_FALSE(dir.exists("empty.fpg"));

    grlib_add_map(lib, qnl_random_graph(1, 2, 2, 8, 1));
    grlib_add_map(lib, qnl_random_graph(2, 2, 2, 16, 2));
    EXPECT_EQ(gr_save_fpg(lib, "mixed.fpg"), 0);
    EXPECT_FALSE(dir.exists("mixed.fpg")) << "nothing written for mixed depths";
    grlib_unload_map(lib, 2);
    EXPECT_EQ(gr_save_fpg(lib, "nodir/x.fpg"), 0);
    EXPECT_EQ(gr_save_fpg(lib, nullptr), 0);

    // A disk that takes no data: the write error is reported.
    {
        qnl_full_disk full;
        FILE_HANDLE *fp = file_open("full.fpg", "wb");
        ASSERT_NE(fp, nullptr) << "the file opens; its writes fail";
        file_close(fp);
        grlib_add_map(lib, qnl_random_graph(3, 1024, 512, 8, 3));
        EXPECT_EQ(gr_save_fpg(lib, "full.fpg"), 0);
    }
}

} // namespace
