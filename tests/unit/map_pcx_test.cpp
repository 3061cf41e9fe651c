// PCX images: hand-made files for the decoder's rules, truncated files, and
// real files checked pixel by pixel against netpbm's decoder.
#include "modules/map/map.h"

#include "tests/support/content_dir.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The initializer runs before main, which registers the environment in time for the test run;
// GoogleTest owns the object afterwards, so nothing here deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Builds the 128-byte PCX header. The picture's corner sits at (10, 20) rather than the origin, so
// a decoder must take the size from the difference of the corners.
std::string pcx_header(int w, int h, int bpl, int planes = 1, int bpp = 8)
{
    std::string s(128, '\0');
    // Bytes 0 to 3 are the PCX mark, the version, the run-length encoding flag and the bits per
    // pixel.
    s[0] = 10, s[1] = 5, s[2] = 1, s[3] = (char)bpp;
    std::string xy;
    // The corners are inclusive, hence the - 1: w = 4 gives 10 and 13. A width of 0 gives 10 and
    // 9, and a height of -3 gives 20 and 16, so bad sizes can be expressed too.
    for (int v : {10, 20, 10 + w - 1, 20 + h - 1})
        qnl_le16(xy, (uint32_t)v);
    s.replace(4, 8, xy);
    // Byte 65 holds the plane count, and bytes 66 and 67 the length of a decoded line of one
    // plane, which may exceed the width.
    s[65] = (char)planes;
    std::string b;
    qnl_le16(b, (uint32_t)bpl);
    s.replace(66, 2, b);
    return s;
}

// Entry i is (i, 255 - i, i / 2).
std::string trailer()
{
    // The marker byte and 768 palette bytes make 769 bytes, the length the truncation tests rely
    // on.
    std::string s = "\x0C";
    for (int i = 0; i < 256; i++)
        s += (char)i, s += (char)(255 - i), s += (char)(i / 2);
    return s;
}

// A binary PPM (P6, maxval 255): width, height, and RGB bytes.
struct ppm {
    uint32_t width = 0, height = 0;
    std::string rgb;
};

// Writes to out only after all checks have passed; bytes after the last pixel are ignored.
bool parse_ppm(const std::string &s, ppm *out)
{
    unsigned w, h, maxval;
    int n = 0;
    // %n stores the characters consumed so far and doesn't count towards sscanf's result, so
    // success is 3, not 4.
    if (sscanf(s.c_str(), "P6 %u %u %u%n", &w, &h, &maxval, &n) != 3 || maxval != 255) return false;
    // One whitespace byte separates maxval from the pixels. For "P6 9 4 255" n is 10 and the
    // pixels start at 11. Skipping more would eat pixels whose value happens to be a whitespace
    // character.
    size_t at = (size_t)n + 1;
    if (s.size() < at + (size_t)w * h * 3) return false;
    out->width = w, out->height = h;
    out->rgb = s.substr(at, (size_t)w * h * 3);
    return true;
}

// The graph's colour at (x, y): its palette's entry for 8-bit graphs, the
// channels for 32-bit graphs.
void color_at(const BITMAP *map, uint32_t x, uint32_t y, uint8_t *rgb)
{
    // The pitch is in bytes and may exceed the row's pixels, so rows are stepped before any cast
    // to a wider type.
    const uint8_t *row = map->data + (size_t)y * map->pitch;
    if (map->format->depth == 8) {
        memcpy(rgb, map->format->palette->rgb + row[x] * 3, 3);
        return;
    }
    // Pixels are 0xAARRGGBB and the alpha is dropped. Any depth other than 8 lands here, so a
    // 16-bit graph must not be passed in.
    uint32_t p = ((const uint32_t *)row)[x];
    rgb[0] = (uint8_t)(p >> 16), rgb[1] = (uint8_t)(p >> 8), rgb[2] = (uint8_t)p;
}

class Pcx : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        // The screen depth decides the depth of graphs made from three-plane files, so each test
        // starts from 32 bits and changes it only where 16-bit output is wanted.
        qnl_set_screen(32);
    }

    // Returns null when the decoder refuses the data; otherwise the caller must destroy the graph.
    // Calls with the same name overwrite the earlier file.
    BITMAP *read(const std::string &data, const char *name = "t.pcx")
    {
        EXPECT_TRUE(dir.write(name, data));
        return gr_read_pcx(name);
    }
    static std::string row(const BITMAP *map, uint32_t y)
    {
        // Takes widthb bytes, not pitch, so padding at the end of a row never enters a comparison.
        return std::string((const char *)map->data + (size_t)y * map->pitch, map->widthb);
    }
    // Compares every pixel of the graph with netpbm's reading of the file.
    void check_against_netpbm(const std::string &host_path, const BITMAP *map)
    {
        // A failed ASSERT leaves only this helper, so the calling test still goes on to destroy
        // its graph.
        std::string out;
        ASSERT_TRUE(qnl_run_command("pcxtoppm '" + host_path + "' 2>/dev/null", &out)) << host_path;
        ppm ref;
        ASSERT_TRUE(parse_ppm(out, &ref)) << host_path;
        // The sizes must agree before the loop, which walks the graph by the reference's
        // dimensions.
        ASSERT_EQ(map->width, ref.width);
        ASSERT_EQ(map->height, ref.height);
        for (uint32_t y = 0; y < ref.height; y++)
            for (uint32_t x = 0; x < ref.width; x++) {
                uint8_t rgb[3];
                color_at(map, x, y, rgb);
                ASSERT_EQ(memcmp(rgb, ref.rgb.data() + ((size_t)y * ref.width + x) * 3, 3), 0)
                    << host_path << " at " << x << "," << y;
            }
    }
};

TEST_F(Pcx, RunsLiteralsAndTrailer)
{
    // Line 0: a run of 3 x 7 and a literal 5; line 1: a run of 0 (nothing),
    // literal 1, a run of 63 cut at the line's end.
    std::string data = pcx_header(4, 2, 4) + "\xC3\x07\x05" + "\xC0\x09\x01\xFF\x02" + trailer();
    BITMAP *map = read(data);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width, 4u);
    EXPECT_EQ(map->height, 2u);
    EXPECT_EQ(map->format->depth, 8);
    EXPECT_EQ(row(map, 0), "\x07\x07\x07\x05");
    EXPECT_EQ(row(map, 1), "\x01\x02\x02\x02");
    ASSERT_NE(map->format->palette, nullptr);
    // Entry 200 is (200, 55, 100) and offset + 1 is its green byte.
    EXPECT_EQ(map->format->palette->rgb[3 * 200 + 1], 55);
    EXPECT_EQ(map->modified, 0);
    EXPECT_TRUE(map->info_flags & BITMAP_NO_TRANSPARENT);
    ASSERT_NE(pal_system(), nullptr) << "the first palette read becomes the system palette";
    EXPECT_NE(pal_system(), map->format->palette);
    bitmap_destroy(map);
}

TEST_F(Pcx, HeaderRules)
{
    // None of the readable cases carries a complete trailer, so the loop can expect a null palette
    // for each of them. The 30000 x 30000 case claims 900 million pixels backed by two bytes.
    struct {
        const char *what;
        std::string data;
        bool reads;
    } cases[] = {
        {"lines 2 bytes wider", pcx_header(2, 1, 4) + "\x01\x02\x03\x04", true},
        {"4 bits a pixel", pcx_header(2, 1, 2, 1, 4) + "\x01\x02", false},
        {"lines narrower than the picture", pcx_header(4, 1, 3) + "\x01\x02\x03\x04", false},
        {"two planes", pcx_header(2, 1, 2, 2) + "\x01\x02\x01\x02", false},
        {"four planes", pcx_header(1, 1, 1, 4) + "\x01\x02\x03\x04", false},
        {"width 0", pcx_header(0, 1, 2) + "\x01\x02", false},
        {"negative height", pcx_header(2, -3, 2) + "\x01\x02", false},
        {"shorter than the header", pcx_header(1, 1, 1).substr(0, 127), false},
        {"empty file", "", false},
        {"rows far beyond the file", pcx_header(30000, 30000, 30000) + "\xFF\x01", false},
        {"no trailer", pcx_header(1, 1, 1) + "\x01", true},
        {"short trailer", pcx_header(1, 1, 1) + "\x01" + trailer().substr(0, 700), true},
        {"other byte before the palette", pcx_header(1, 1, 1) + "\x01\x0B" + trailer().substr(1), true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        BITMAP *map = read(c.data);
        EXPECT_EQ(map != nullptr, c.reads);
        if (map) {
            EXPECT_EQ(map->format->palette, nullptr);
        }
        // Refused files reach this call too, with a null pointer.
        bitmap_destroy(map);
    }
    BITMAP *map = read(pcx_header(2, 1, 4) + "\x01\x02\x03\x04");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(row(map, 0), "\x01\x02") << "bytes past the width are dropped";
    bitmap_destroy(map);
    EXPECT_EQ(gr_read_pcx("missing.pcx"), nullptr);
    EXPECT_EQ(gr_read_pcx(nullptr), nullptr);
}

TEST_F(Pcx, ThreePlanesGiveATrueColourGraph)
{
    // Two lines of 2 pixels, lines 3 bytes a plane: red, green, blue lines
    // (a byte of C0 up is written as a run).
    std::string data = pcx_header(2, 2, 3, 3) + std::string("\x10\x20\x00\x30\x40\x00\x50\x60\x00", 9) +
                       std::string("\x00\xC1\xFF\x00", 4) + std::string("\x00\xC1\xFF\x00", 4) +
                       std::string("\x00\xC1\xFF\x00", 4);
    BITMAP *map = read(data);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->format->depth, 32);
    const uint32_t *r0 = (const uint32_t *)map->data, *r1 = (const uint32_t *)(map->data + map->pitch);
    EXPECT_EQ(r0[0], 0xFF103050u);
    EXPECT_EQ(r0[1], 0xFF204060u);
    EXPECT_EQ(r1[0], 0xFF000000u);
    EXPECT_EQ(r1[1], 0xFFFFFFFFu);
    EXPECT_EQ(map->format->palette, nullptr);
    bitmap_destroy(map);

    qnl_set_screen(16);
    map = read(data, "u.pcx");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->format->depth, 16);
    const uint16_t *s0 = (const uint16_t *)map->data, *s1 = (const uint16_t *)(map->data + map->pitch);
    // Packed as 5-6-5 bits: 2 << 11, 12 << 5 and 10 give 0x118A.
    EXPECT_EQ(s0[0], (0x10 >> 3) << 11 | (0x30 >> 2) << 5 | 0x50 >> 3);
    // Black would pack to 0, the value of a transparent pixel, so it is moved to 1, the darkest
    // blue.
    EXPECT_EQ(s1[0], 1) << "black stays visible";
    EXPECT_EQ(s1[1], 0xFFFF);
    bitmap_destroy(map);
}

TEST_F(Pcx, EveryTruncation)
{
    // Decodes to 1 1 2 3, then four 9s, then 4 5 6 6. The last line ends in a run, so a cut
    // between its count and its value is among the lengths tried.
    std::string pixels = std::string("\xC2\x01\x02\x03", 4) + "\xC4\x09" + "\x04\x05\xC2\x06";
    std::string file = pcx_header(4, 3, 4) + pixels + trailer();
    // The pixels take 10 bytes, so data_end is 138 and the whole file is 907 bytes. Prefixes from
    // 138 to 906 give the picture without a palette.
    size_t data_end = 128 + pixels.size();
    for (size_t len = 0; len <= file.size(); len++) {
        BITMAP *map = read(file.substr(0, len));
        if (len < data_end) {
            ASSERT_EQ(map, nullptr) << len;
            continue;
        }
        ASSERT_NE(map, nullptr) << len;
        ASSERT_EQ(row(map, 2), "\x04\x05\x06\x06") << len;
        ASSERT_EQ(map->format->palette != nullptr, len == file.size()) << len;
        bitmap_destroy(map);
    }
}

TEST_F(Pcx, LoadFilesTheGraphUnderASystemCode)
{
    ASSERT_TRUE(dir.write("a.pcx", pcx_header(1, 1, 1) + "\x05"));
    // Loading the same file twice must give two graphs with codes of their own; a failed load
    // returns 0.
    int32_t a = gr_load_pcx("a.pcx"), b = gr_load_pcx("a.pcx");
    EXPECT_GE(a, 1000);
    EXPECT_GE(b, 1000);
    EXPECT_NE(a, b);
    ASSERT_NE(bitmap_get(0, a), nullptr);
    EXPECT_EQ(bitmap_get(0, a)->code, a);
    EXPECT_EQ(gr_load_pcx("missing.pcx"), 0);
}

TEST_F(Pcx, NetpbmConvertedImagesMatchNetpbm)
{
    if (!qnl_have_tool("ppmtopcx") || !qnl_have_tool("pcxtoppm")) GTEST_SKIP() << "netpbm is not installed";
    // 37 x 11 pixels of many colours, 256 colours, and a few.
    std::string many = "P6 37 11 255\n", few = "P6 9 4 255\n", full = "P6 16 16 255\n";
    for (int y = 0; y < 11; y++)
        for (int x = 0; x < 37; x++)
            many += (char)(x * 7), many += (char)(y * 23), many += (char)((x * y) & 255);
    // Red is i itself, so all 256 colours differ and the picture needs a full palette.
    for (int i = 0; i < 256; i++)
        full += (char)i, full += (char)(255 - i), full += (char)(i * 5);
    // Only two colours: every third pixel is red. The length 3 keeps the zero bytes of the red
    // literal.
    for (int i = 0; i < 36; i++)
        few += std::string(i % 3 ? "\x10\x80\xF0" : "\xFF\x00\x00", 3);
    ASSERT_TRUE(dir.write("many.ppm", many));
    ASSERT_TRUE(dir.write("few.ppm", few));
    ASSERT_TRUE(dir.write("full.ppm", full));
    struct {
        const char *cmd, *out;
        int depth;
    } cases[] = {
        {"ppmtopcx -24bit many.ppm", "many24.pcx", 32},
        {"ppmtopcx -8bit full.ppm", "full8.pcx", 8},
        {"ppmtopcx -8bit few.ppm", "few8.pcx", 8},
        {"ppmtopcx -24bit few.ppm", "few24.pcx", 32},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        std::string out;
        // The converter runs inside the test folder, so the table can use bare file names, and its
        // standard output becomes the PCX file.
        ASSERT_TRUE(qnl_run_command("cd '" + dir.path + "' && " + c.cmd + " 2>/dev/null", &out));
        ASSERT_TRUE(dir.write(c.out, out));
        BITMAP *map = gr_read_pcx(c.out);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->format->depth, c.depth);
        check_against_netpbm(dir.file(c.out), map);
        bitmap_destroy(map);
    }
}

TEST_F(Pcx, GameImagesMatchNetpbm)
{
    const std::string folder = "/usr/share/open-invaders";
    DIR *d = opendir(folder.c_str());
    if (!d || !qnl_have_tool("pcxtoppm")) {
        // The folder may be open when only the tool is missing, and the skip below returns at
        // once.
        if (d) closedir(d);
        GTEST_SKIP() << "open-invaders-data or netpbm is not installed";
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".pcx") names.push_back(n);
    }
    closedir(d);
    // A folder without PCX files fails here instead of passing with nothing compared.
    ASSERT_FALSE(names.empty());
    int paletted = 0;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        std::string data;
        // The images lie outside the test folder, so their bytes are copied into it for our
        // decoder while netpbm reads the file in place.
        ASSERT_TRUE(qnl_run_command("cat '" + folder + "/" + n + "'", &data));
        BITMAP *map = read(data, "game.pcx");
        ASSERT_NE(map, nullptr);
        paletted += map->format->depth == 8;
        check_against_netpbm(folder + "/" + n, map);
        bitmap_destroy(map);
    }
    EXPECT_GT(paletted, 0) << "one-plane images among them";
}

} // namespace
