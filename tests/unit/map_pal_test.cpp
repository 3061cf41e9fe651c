// PAL files, palette blocks, and taking the palette of the other graphic
// files.
#include "modules/map/map.h"

#include "runtime/alloc.h"
#include "runtime/files.h"
#include "tests/support/content_dir.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

// Tests how palettes get from files into memory and back, with one known colour table: colors6
// gives the 6-bit bytes and has_colors6 checks them after loading, shifted to 8 bits. Most tests
// go through load(), which writes a file and calls gr_load_pal, while others use the block readers
// on an open handle. Loading also changes the global system palette, which depends on
// sys_pixel_format being set, so the tests check it along with the returned palette.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// 6-bit components: entry i is (i % 64, 63 - i % 64, 1).
std::string colors6()
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s += (char)(i % 64), s += (char)(63 - i % 64), s += (char)1;
    return s;
}

bool has_colors6(const PALETTE *pal)
{
    // Each component is the stored value times 4: entry 1 is stored as (1, 62, 1) and must read
    // (4, 248, 4).
    for (int i = 0; i < 256; i++)
        if (pal->rgb[i * 3] != (i % 64) << 2 || pal->rgb[i * 3 + 1] != (63 - i % 64) << 2 ||
            pal->rgb[i * 3 + 2] != 4)
            return false;
    return true;
}

class Pal : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        sys_pixel_format = bitmap_create_format(8);
    }

    PALETTE *load(const std::string &data, const char *name = "t.pal")
    {
        EXPECT_TRUE(dir.write(name, data));
        // A failed load gives 0, for which pal_find returns null, so tests need only look at the
        // pointer.
        return pal_find(gr_load_pal(name));
    }
};

TEST_F(Pal, SavedComponentsLoseTheirLowBits)
{
    uint8_t rgb[768] = {0, 1, 2, 3, 4, 255};
    ASSERT_EQ(gr_save_pal("p.pal", rgb), 1);
    std::string file = qnl_gunzip(dir.read("p.pal"));
    // 8 bytes of header, 768 of colours and 576 of gamma.
    ASSERT_EQ(file.size(), 1352u) << "written gzip-compressed, 1352 bytes inside";
    EXPECT_EQ(file.substr(0, 8), qnl_graphic_header("pal"));
    // Each byte is shifted right by 2: 0 to 3 become 0, 4 becomes 1 and 255 becomes 63, or 0x3F.
    EXPECT_EQ(file.substr(8, 6), std::string("\0\0\0\0\x01\x3F", 6));
    EXPECT_EQ(file.substr(776), std::string(576, '\0'));

    PALETTE *pal = pal_find(gr_load_pal("p.pal"));
    ASSERT_NE(pal, nullptr);
    const uint8_t expect[6] = {0, 0, 0, 0, 4, 252};
    EXPECT_EQ(memcmp(pal->rgb, expect, 6), 0);
    // The caller gets the palette with one use.
    EXPECT_EQ(pal->use, 1);

    EXPECT_EQ(gr_save_pal(nullptr, rgb), 0);
    EXPECT_EQ(gr_save_pal("q.pal", nullptr), 0);
    EXPECT_EQ(gr_save_pal("nodir/q.pal", rgb), 0);
}

TEST_F(Pal, SystemPaletteSaved)
{
    ASSERT_EQ(gr_save_system_pal("default.pal"), 1) << "default_palette without a system palette";
    std::string file = qnl_gunzip(dir.read("default.pal"));
    ASSERT_EQ(file.size(), 1352u);
    for (int i = 0; i < 768; i++)
        ASSERT_EQ((uint8_t)file[8 + i], default_palette[i] >> 2) << i;

    uint8_t rgb[768];
    memset(rgb, 0x80, sizeof rgb);
    pal_set_system(pal_new_rgb(rgb));
    ASSERT_EQ(gr_save_system_pal("sys.pal"), 1);
    // 0x80 >> 2 is 0x20.
    EXPECT_EQ(qnl_gunzip(dir.read("sys.pal")).substr(8, 768), std::string(768, 0x20));
}

TEST_F(Pal, PaletteOfEachKindOfFile)
{
    // The gamma bytes are not zero, so colours read from the wrong offset would not pass.
    std::string block = colors6() + std::string(576, '\x33');
    // The 8-byte header and 40 filler bytes put the palette at offset 48; in the other 8-bit files
    // it follows the header directly.
    std::string map8 = qnl_graphic_header("map") + std::string(40, '\x7F') + block + std::string(3, '\0');
    // The three letters decide whether there is a palette and where. The 16-bit files and the KQT
    // font must be refused although a valid block follows their header, and a PAL file needs its
    // 768 colour bytes but not its gamma.
    struct {
        const char *what;
        std::string data;
        bool found;
    } cases[] = {
        {"PAL file", qnl_graphic_header("pal") + block, true},
        {"PAL version ignored", qnl_graphic_header("pal", 9) + block, true},
        {"PAL without gamma", qnl_graphic_header("pal") + colors6(), true},
        {"PAL palette part short", qnl_graphic_header("pal") + colors6().substr(0, 767), false},
        {"8-bit FPG", qnl_graphic_header("fpg") + block + std::string(64, '\0'), true},
        {"FNT font", qnl_graphic_header("fnt") + block, true},
        {"MAP at offset 48", map8, true},
        {"compressed MAP", qnl_gzip(map8), true},
        {"MAP cut before its palette", map8.substr(0, 47), false},
        {"16-bit FPG", qnl_graphic_header("f16") + block, false},
        {"KQT font", qnl_graphic_header("kqt", 8) + block, false},
        {"16-bit MAP", qnl_graphic_header("m16") + std::string(40, '\0') + block, false},
        {"bad signature", std::string("pal\x1A\x0D\x0A\x0A\x00", 8) + block, false},
        {"shorter than a header", "pal\x1A", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        PALETTE *pal = load(c.data);
        if (!c.found) {
            EXPECT_EQ(pal, nullptr);
            continue;
        }
        ASSERT_NE(pal, nullptr);
        EXPECT_TRUE(has_colors6(pal));
        ASSERT_NE(pal_system(), nullptr);
        EXPECT_NE(pal_system(), pal) << "the system palette is a copy";
        EXPECT_TRUE(has_colors6(pal_system()));
        // The system palette is a separate copy, so this one can go between cases.
        pal_destroy(pal);
    }
    EXPECT_EQ(gr_load_pal("missing.pal"), 0);
    EXPECT_EQ(gr_load_pal(nullptr), 0);
}

TEST_F(Pal, LoadPalAlwaysReplacesTheSystemPalette)
{
    PALETTE *first = load(qnl_graphic_header("pal") + colors6());
    ASSERT_NE(first, nullptr);
    PALETTE *sys = pal_system();
    ASSERT_NE(sys, nullptr);
    // Cleared by hand, so the 1 found later must come from the second load.
    palette_changed = 0;
    PALETTE *second = load(qnl_graphic_header("pal") + std::string(768, '\x02'), "b.pal");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(pal_system(), second);
    // The second file stores 2 in each component, and 2 << 2 is 8.
    EXPECT_EQ(pal_system()->rgb[0], 8);
    EXPECT_EQ(palette_changed, 1);
    // A failed load leaves it.
    PALETTE *now = pal_system();
    EXPECT_EQ(load(qnl_graphic_header("pal") + "short", "c.pal"), nullptr);
    EXPECT_EQ(pal_system(), now);
}

TEST_F(Pal, BlockReadersOnAnOpenFile)
{
    ASSERT_TRUE(dir.write("b.bin", colors6() + std::string(576, '\x01') + "after"));
    FILE_HANDLE *fp = file_open("b.bin", "rb");
    ASSERT_NE(fp, nullptr);
    // Takes 768 + 576 = 1344 bytes, which leaves the handle at the text that follows.
    PALETTE *pal = gr_read_pal_with_gamma(fp);
    ASSERT_NE(pal, nullptr);
    EXPECT_TRUE(has_colors6(pal));
    // One byte more than is read and all zero, so the five characters end as a C string.
    char rest[6] = {};
    EXPECT_EQ(file_read(fp, rest, 5), 5) << "the gamma data is skipped";
    EXPECT_STREQ(rest, "after");
    file_close(fp);
    EXPECT_NE(pal_system(), nullptr) << "the first palette read becomes the system palette";

    // A stored 64 wraps to 0.
    ASSERT_TRUE(dir.write("c.bin", std::string(768, '\x40')));
    fp = file_open("c.bin", "rb");
    pal = gr_read_pal(fp);
    ASSERT_NE(pal, nullptr);
    // 64 << 2 is 256, which does not fit in a byte and leaves 0.
    EXPECT_EQ(pal->rgb[0], 0);
    file_close(fp);

    ASSERT_TRUE(dir.write("d.bin", std::string(767, '\x01')));
    fp = file_open("d.bin", "rb");
    // One byte short of 768 gives no palette at all, not a partly filled one.
    EXPECT_EQ(gr_read_pal(fp), nullptr);
    file_close(fp);
    EXPECT_EQ(gr_read_pal(nullptr), nullptr);
}

TEST_F(Pal, EveryTruncationOfAPalFile)
{
    std::string file = qnl_graphic_header("pal") + colors6() + std::string(576, '\0');
    for (size_t len = 0; len <= file.size(); len++) {
        PALETTE *pal = load(file.substr(0, len));
        // 775 bytes fail and 776 load: once the colours are complete, a gamma part cut at any
        // length does no harm, unlike in a MAP file.
        if (len < 8 + 768) {
            ASSERT_EQ(pal, nullptr) << len;
        } else {
            ASSERT_NE(pal, nullptr) << len;
            ASSERT_TRUE(has_colors6(pal)) << len;
            pal_destroy(pal);
        }
    }
}

TEST_F(Pal, NoScreenFormatNoSystemPalette)
{
    free(sys_pixel_format);
    // Cleared right after the free so that later code finds no format instead of a dangling
    // pointer.
    sys_pixel_format = nullptr;
    PALETTE *pal = load(qnl_graphic_header("pal") + colors6());
    ASSERT_NE(pal, nullptr);
    // The load itself still succeeds; only the step that sets the system palette is left out.
    EXPECT_EQ(pal_system(), nullptr);
}

} // namespace
