// TrueType fonts through FreeType, on fonts from Debian packages.
#include "modules/ttf/ttf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/font/font.h"
#include "runtime/host_services.h"
#include "runtime/string_table.h"
#include "runtime/work.h"
#include "tests/support/golden.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/work_fake.h"

extern const DL_MODULE mod_ttf_module;

namespace
{

// Registered during static initialization, before the tests run; the framework owns the object and
// deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

const char *DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *PCF = "/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz";
const char *SYMBOL = "/usr/share/fonts/truetype/libreoffice/opens___.ttf";

// Reads the file in pieces of up to 64 KiB. A file that cannot be opened and an empty one both
// give an empty string, which SetUp reports as missing.
std::string host_file(const char *path)
{
    std::string data;
    FILE *in = fopen(path, "rb");
    if (!in) return data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        data.append(buf, n);
    fclose(in);
    return data;
}

class Ttf : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        sys_pixel_format = bitmap_create_format(32);
        libfont_module_initialize();
        // Copies the host's fonts into the test directory under the short names that the tests
        // load. A failed assertion here skips the test body, but TearDown still runs.
        for (auto [host, name] :
             {std::pair{DEJAVU, "sans.ttf"}, {PCF, "fixed.pcf.gz"}, {SYMBOL, "symbol.ttf"}}) {
            std::string data = host_file(host);
            ASSERT_FALSE(data.empty()) << host << " is missing: scripts/setup installs it";
            ASSERT_TRUE(dir.write(name, data));
        }
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, with the base fixture last.
        ttf_module_finalize();
        libfont_module_finalize();
        qnl_map_test::TearDown();
    }
    // Compares raw pixel values, not brightness; on a ramp from black to white the largest value
    // is also the brightest pixel.
    static uint32_t max_pixel(const BITMAP *g)
    {
        uint32_t m = 0;
        for (uint32_t y = 0; y < g->height; y++)
            for (uint32_t x = 0; x < g->width; x++)
                m = std::max(m, test_get_pixel(g, (int)x, (int)y));
        return m;
    }
    // Counts the pixels that are not 0, so it measures the drawn area only where the background is
    // 0.
    static int lit(const BITMAP *g)
    {
        int n = 0;
        for (uint32_t y = 0; y < g->height; y++)
            for (uint32_t x = 0; x < g->width; x++)
                n += test_get_pixel(g, (int)x, (int)y) != 0;
        return n;
    }
};

TEST_F(Ttf, MonoFont)
{
    // The arguments are the file, the pixel height, the depth, the foreground and background
    // colours, and the coverage threshold.
    int id = gr_load_ttf("sans.ttf", 16, 1, 0, 0, 31);
    ASSERT_GE(id, 0);
    FONT *f = gr_font_get(id);
    EXPECT_EQ(f->bpp, 1);
    EXPECT_EQ(f->charset, 0);
    const GLYPH &a = f->glyph['A'];
    ASSERT_NE(a.bitmap, nullptr);
    EXPECT_EQ(a.bitmap->format->depth, 1);
    EXPECT_GT(a.xadvance, 5);
    EXPECT_GT(lit(a.bitmap), 10);
    EXPECT_EQ(f->glyph[' '].bitmap, nullptr) << "the space has no graph";
    EXPECT_GT(f->glyph[' '].xadvance, 0) << "but an advance";
    // Glyph tops measured down from the highest one.
    int lowest_top = 1 << 30;
    // Characters without a bitmap are passed over. The starting value of 1 << 30 makes the check
    // below fail if no glyph has a bitmap at all.
    for (const GLYPH &g : f->glyph)
        if (g.bitmap) {
            EXPECT_GE(g.yoffset, 0);
            lowest_top = std::min(lowest_top, g.yoffset);
        }
    EXPECT_EQ(lowest_top, 0);
    EXPECT_GT(f->glyph['a'].yoffset, a.yoffset) << "x-height below the capitals";
    EXPECT_NE(f->glyph[0xE9].bitmap, nullptr) << "Latin-1 e acute";
}

TEST_F(Ttf, AntiAliasedRampAndThreshold)
{
    int white = (int)gr_rgb(255, 255, 255), black = (int)gr_rgb(0, 0, 0);
    int id = gr_load_ttf("sans.ttf", 24, 16, white, black, 31);
    ASSERT_GE(id, 0);
    FONT *f = gr_font_get(id);
    EXPECT_EQ(f->bpp, 16);
    const BITMAP *m = f->glyph['M'].bitmap;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(max_pixel(m), gr_rgb16(254, 254, 254)) << "full coverage stops short of the foreground";
    int at31 = lit(m);
    // The threshold is the only difference between these loads and the first. Coverage ends at
    // 255, so 256 lets no pixel through, while -5 lets in faint ones that 31 drops.
    int all = gr_load_ttf("sans.ttf", 24, 16, white, black, -5);
    int none = gr_load_ttf("sans.ttf", 24, 16, white, black, 256);
    EXPECT_GT(lit(gr_font_get(all)->glyph['M'].bitmap), at31) << "faint pixels come in";
    EXPECT_EQ(lit(gr_font_get(none)->glyph['M'].bitmap), 0);
    for (int depth : {8, 32}) {
        int other = gr_load_ttf("sans.ttf", 12, depth, white, black, 31);
        ASSERT_GE(other, 0);
        EXPECT_EQ(gr_font_get(other)->bpp, depth);
        EXPECT_EQ(gr_font_get(other)->glyph['M'].bitmap->format->depth, depth);
    }
}

TEST_F(Ttf, CachedFaceAtTwoHeights)
{
    // Both fonts come from one file, so a height left over from the first load would show up as
    // two capitals of equal height.
    int small = gr_load_ttf("sans.ttf", 10, 1, 0, 0, 31);
    int big = gr_load_ttf("sans.ttf", 30, 1, 0, 0, 31);
    ASSERT_GE(small, 0);
    ASSERT_GE(big, 0);
    EXPECT_GT(gr_font_get(big)->glyph['H'].bitmap->height, gr_font_get(small)->glyph['H'].bitmap->height);
    // The same file under another name of the same path reads from the cache too.
    EXPECT_GE(gr_load_ttf("./sans.ttf", 12, 1, 0, 0, 31), 0);
}

TEST_F(Ttf, FailuresLeaveNoFont)
{
    ASSERT_TRUE(dir.write("junk.ttf", std::string(5000, 'j')));
    // Failed loads must return -1 and also leave the count of fonts as it was.
    int before = font_count;
    EXPECT_EQ(gr_load_ttf("junk.ttf", 16, 1, 0, 0, 31), -1);
    EXPECT_EQ(gr_load_ttf("missing.ttf", 16, 1, 0, 0, 31), -1);
    EXPECT_EQ(gr_load_ttf("fixed.pcf.gz", 40, 1, 0, 0, 31), -1) << "a bitmap face at a size it lacks";
    EXPECT_EQ(gr_load_ttf("sans.ttf", 0, 1, 0, 0, 31), -1);
    EXPECT_EQ(font_count, before);
    EXPECT_GE(gr_load_ttf("fixed.pcf.gz", 13, 1, 0, 0, 31), 0) << "at its own size it loads";
    EXPECT_GE(gr_load_ttf("sans.ttf", 16, 1, 0, 0, 31), 0) << "a later load of another file works";
}

// A pixel height past what the host renders fails at once; a load at a big
// height gives the frontend its turn while it renders, gives the same
// glyphs as in one go, and leaves no font when the game is being closed.
TEST_F(Ttf, BigHeightsAreBoundedAndHandBack)
{
    int before = font_count;
    EXPECT_EQ(gr_load_ttf("sans.ttf", 1025, 8, 0xFFFFFF, 0, 31), -1);
    EXPECT_EQ(gr_load_ttf("sans.ttf", 0x7FFFFFFF, 8, 0xFFFFFF, 0, 31), -1);
    EXPECT_EQ(font_count, before);

    // Rendered before the pause hook is set, as the reference for the glyphs of the second load.
    int whole = gr_load_ttf("sans.ttf", 200, 8, 0xFFFFFF, 0, 31);
    ASSERT_GE(whole, 0);
    host_services.work_pause = work_fake::pause;
    // Starts the load with a full allowance of work; rendering at this height has to use it up
    // often enough for the hook to be reached three times or more.
    work_left = WORK_UNITS;
    int handed = gr_load_ttf("sans.ttf", 200, 8, 0xFFFFFF, 0, 31);
    EXPECT_GE(work_fake::looks, 3);
    ASSERT_GE(handed, 0);
    for (int c : {'A', 'g', 'W'}) {
        const BITMAP *a = gr_font_get(whole)->glyph[c].bitmap, *b = gr_font_get(handed)->glyph[c].bitmap;
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->width, b->width);
        ASSERT_EQ(a->height, b->height);
        // Compares the number of lit pixels and not each pixel, after the sizes are known to
        // agree.
        EXPECT_EQ(lit(a), lit(b)) << (char)c;
    }
    int count = font_count;
    // From here the hook reports that the game is closing, so the same load that worked above has
    // to stop midway and return -1.
    work_fake::closing = true;
    work_left = WORK_UNITS;
    EXPECT_EQ(gr_load_ttf("sans.ttf", 200, 8, 0xFFFFFF, 0, 31), -1);
    EXPECT_EQ(font_count, count) << "the font it was making is gone";
    // The services and the closing flag are global, so they are put back for the tests that
    // follow.
    host_services = host_services_defaults();
    work_fake::closing = false;
}

TEST_F(Ttf, SymbolOnlyFaceLoads)
{
    int id = gr_load_ttf("symbol.ttf", 16, 8, (int)gr_rgb(255, 255, 255), 0, 31);
    EXPECT_GE(id, 0);
}

TEST_F(Ttf, ScriptRows)
{
    // The rows take file names as string ids, so the string table has to be ready before the first
    // call.
    quenlo_internal_string_init();
    // Looks a row up by name in the module's export table, which ends at an entry with a null
    // name, and passes the arguments as an array of 32-bit words. A missing row gives -99, which
    // none of the checks below accept.
    auto call = [](const char *name, std::vector<int32_t> args) {
        for (const FUNCTION_EXPORT *f = mod_ttf_module.functions_exports; f->name; f++)
            if (!strcmp(f->name, name)) return f->func(nullptr, args.data());
        ADD_FAILURE() << name;
        return -99;
    };
    // Makes a string and takes one use of it, so that the id is alive when a row reads it.
    auto str = [](const char *s) {
        int32_t id = string_new(s);
        string_use(id);
        return id;
    };
    EXPECT_GE(call("TTF_LOAD", {str("sans.ttf"), 12}), 1);
    // Nothing is unloaded in this test, so the font just made is the last one counted.
    EXPECT_EQ(gr_font_get(font_count - 1)->bpp, 1);
    EXPECT_GE(call("LOAD_TTFAA", {str("sans.ttf"), 12, 32, -1, 0}), 1);
    EXPECT_EQ(gr_font_get(font_count - 1)->bpp, 32);
    EXPECT_GE(call("TTF_LOADX", {str("sans.ttf"), 12, 16, -1, 0, 100}), 1);
    // An id that names no string gives 0, unlike a file that cannot be loaded, which gives -1.
    EXPECT_EQ(call("TTF_LOAD", {987654, 12}), 0) << "no such string";
    EXPECT_EQ(call("TTF_LOAD", {str("missing.ttf"), 12}), -1);
}

} // namespace
