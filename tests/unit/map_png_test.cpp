// PNG images: every colour type and bit depth of real files checked pixel
// by pixel against netpbm's decoder, round trips through the writer,
// transparency rules, truncated and corrupt files.
#include "modules/map/map.h"

#include "runtime/alloc.h"
#include "tests/support/content_dir.h"
#include "tests/support/full_disk.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace
{

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// object.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// A PAM image as pngtopam -alphapam writes it: grey or RGB, then alpha.
struct pam {
    // Here depth counts the samples in a pixel, not bits: 2 for grey with alpha, 4 for RGB with
    // alpha.
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    std::vector<uint32_t> samples;
    uint32_t at(uint32_t x, uint32_t y, uint32_t c) const
    {
        // Samples are interleaved by pixel. With width 19 and depth 2, at(3, 1, 1) is sample (19 +
        // 3) * 2 + 1 = 45. There is no bounds check, so c must stay below depth.
        return samples[((size_t)y * width + x) * depth + c];
    }
};

bool parse_pam(const std::string &s, pam *out)
{
    size_t end = s.find("ENDHDR\n");
    if (s.compare(0, 3, "P7\n") || end == std::string::npos) return false;
    std::string head = s.substr(0, end);
    // Searches the header text only, so pixel bytes can't be mistaken for a field. A field that is
    // absent reads as 0.
    auto field = [&](const char *name) {
        size_t at = head.find(name);
        return at == std::string::npos ? 0u
                                       : (uint32_t)strtoul(head.c_str() + at + strlen(name), nullptr, 10);
    };
    out->width = field("WIDTH "), out->height = field("HEIGHT ");
    out->depth = field("DEPTH "), out->maxval = field("MAXVAL ");
    // PAM samples take two bytes once maxval passes 255, high byte first.
    size_t bytes = out->maxval > 255 ? 2 : 1, n = (size_t)out->width * out->height * out->depth;
    // The 7 skips "ENDHDR" and its newline; the samples start right after.
    const uint8_t *p = (const uint8_t *)s.data() + end + 7;
    // Checked before the samples are read, since the loop below trusts n.
    if (s.size() < end + 7 + n * bytes) return false;
    out->samples.resize(n);
    for (size_t i = 0; i < n; i++)
        out->samples[i] = bytes == 2 ? (uint32_t)(p[2 * i] << 8 | p[2 * i + 1]) : p[i];
    return true;
}

// Significant bits of a maxval of the form 2^k - 1.
int maxval_bits(uint32_t maxval)
{
    // Counts the shifts needed to clear the value: 1 gives 1, 15 gives 4, 255 gives 8 and 65535
    // gives 16.
    int k = 0;
    while (maxval >> k)
        k++;
    return k;
}

// True when an 8-bit sample of ours and a reference sample of maxval agree
// (the reference may hold fewer bits, as with an sBIT chunk, or 16).
bool same_sample(uint32_t ours, uint32_t ref, uint32_t maxval)
{
    // The wider value is cut down, not rounded. A reference of 0x1234 at maxval 65535 must match
    // 0x12, and our 0xAA matches 0xA at maxval 15. In the second case our low bits go unchecked.
    int k = maxval_bits(maxval);
    return k >= 8 ? ours == ref >> (k - 8) : ours >> (8 - k) == ref;
}

// Holds the raw header values, so they compare directly with libpng's PNG_COLOR_TYPE constants;
// interlace is 0 or 1.
struct png_kind {
    int color_type, bit_depth, interlace;
};

png_kind kind_of(const std::string &png)
{
    // The header chunk follows the 8-byte signature and 8 bytes of length and type, which puts the
    // width at 16, the height at 20, the bit depth at 24, the colour type at 25 and the interlace
    // method at 28. A shorter string gives -1, which equals no real value.
    if (png.size() < 29) return {-1, -1, -1};
    return {(uint8_t)png[25], (uint8_t)png[24], (uint8_t)png[28]};
}

class Png : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        // True-colour files load at the screen's depth, so tests begin at 32 bits, where no colour
        // bits are lost.
        qnl_set_screen(32);
    }

    // Returns null when the file is refused; otherwise the caller destroys the graph. The default
    // name is reused, so each call replaces the previous file.
    BITMAP *read(const std::string &data, const char *name = "t.png")
    {
        EXPECT_TRUE(dir.write(name, data));
        return gr_read_png(name);
    }

    // Checks every pixel of the file's graph against netpbm; true-colour
    // images also on a 16-bit screen against the 32-bit graph.
    void check_against_netpbm(const std::string &host_path, const char *name)
    {
        // Netpbm reads the file at host_path while our reader gets a copy stored under name,
        // because the file may lie outside the test folder. The name must stay readable until the
        // end, as the 16-bit pass loads it again.
        std::string out;
        ASSERT_TRUE(qnl_run_command("pngtopam -alphapam '" + host_path + "' 2>/dev/null", &out));
        pam ref;
        ASSERT_TRUE(parse_pam(out, &ref));
        std::string file;
        ASSERT_TRUE(qnl_run_command("cat '" + host_path + "'", &file));
        png_kind kind = kind_of(file);
        // Set before the read, because the depth in force at that moment decides the graph's
        // format.
        qnl_set_screen(32);
        BITMAP *map = read(file, name);
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->width, ref.width);
        ASSERT_EQ(map->height, ref.height);
        EXPECT_EQ(map->modified, 1);
        // An RGB file has no alpha channel of its own, so a zero alpha in its reference can only
        // come from a transparent colour.
        bool grey = ref.depth <= 2, keyed = kind.color_type == PNG_COLOR_TYPE_RGB && ref.depth == 4;
        int depth = map->format->depth;
        int want_depth = 32; // grey with alpha, RGB, RGBA
        // Palette images become 8-bit graphs whatever their bit depth. Grey stays at 1 bit only
        // for 1-bit files; 2, 4, 8 and 16 bits all end up at 8.
        if (kind.color_type == PNG_COLOR_TYPE_PALETTE) want_depth = 8;
        if (kind.color_type == PNG_COLOR_TYPE_GRAY) want_depth = kind.bit_depth == 1 ? 1 : 8;
        ASSERT_EQ(depth, want_depth);
        for (uint32_t y = 0; y < ref.height; y++) {
            const uint8_t *row = map->data + (size_t)y * map->pitch;
            for (uint32_t x = 0; x < ref.width; x++) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                uint32_t rgba[4];
                if (depth == 1) {
                    // The leftmost pixel is the highest bit of its byte: x = 9 is byte 1, shifted
                    // right by 6. The comparison is direct, so it relies on the reference having a
                    // maxval of 1.
                    uint32_t v = row[x / 8] >> (7 - x % 8) & 1;
                    ASSERT_EQ(v, ref.at(x, y, 0));
                    continue;
                }
                if (depth == 8 && grey && kind.color_type == PNG_COLOR_TYPE_GRAY) {
                    // In a grey file the stored byte is itself the grey level, so it is compared
                    // without going through the palette.
                    ASSERT_TRUE(same_sample(row[x], ref.at(x, y, 0), ref.maxval)) << (int)row[x];
                    continue;
                }
                if (depth == 8) {
                    // The reference holds colours, not indices, so the index is looked up first.
                    // Alpha isn't compared for 8-bit graphs.
                    const uint8_t *c = map->format->palette->rgb + row[x] * 3;
                    for (int i = 0; i < 3; i++)
                        ASSERT_TRUE(same_sample(c[i], ref.at(x, y, i), ref.maxval));
                    continue;
                }
                uint32_t p = ((const uint32_t *)row)[x];
                rgba[0] = p >> 16 & 255, rgba[1] = p >> 8 & 255, rgba[2] = p & 255, rgba[3] = p >> 24;
                // Alpha is the last sample of the pixel, at 1 after grey or at 3 after RGB.
                uint32_t alpha = ref.at(x, y, grey ? 1 : 3);
                // Must come before the colour comparison: our pixel is wholly 0 while the
                // reference may still hold the colour. RGBA pixels with alpha 0 are not included
                // and must keep their colour.
                if (keyed && alpha == 0) {
                    ASSERT_EQ(p, 0u) << "the transparent colour gives 0";
                    continue;
                }
                // A grey reference has one colour sample, which all three of our channels must
                // match.
                for (int i = 0; i < 3; i++)
                    ASSERT_TRUE(same_sample(rgba[i], ref.at(x, y, grey ? 0 : i), ref.maxval)) << i;
                ASSERT_TRUE(same_sample(rgba[3], alpha, ref.maxval));
            }
        }
        // The 32-bit graph has just been matched with netpbm, so it can serve as the reference for
        // the 16-bit one.
        if (depth == 32) {
            qnl_set_screen(16);
            BITMAP *map16 = gr_read_png(name);
            ASSERT_NE(map16, nullptr);
            ASSERT_EQ(map16->format->depth, 16);
            for (uint32_t y = 0; y < map->height; y++)
                for (uint32_t x = 0; x < map->width; x++) {
                    uint32_t p = ((const uint32_t *)(map->data + (size_t)y * map->pitch))[x];
                    uint32_t r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255, a = p >> 24;
                    uint16_t want = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
                    // The order of these two steps matters. Black first becomes 1 so that it stays
                    // visible, then an alpha below 128 forces 0, even for black. Opaque black
                    // gives 1, and black with alpha 100 gives 0.
                    if (!want) want = 1;
                    if (a < 128) want = 0;
                    ASSERT_EQ(((const uint16_t *)(map16->data + (size_t)y * map16->pitch))[x], want)
                        << x << "," << y;
                }
            bitmap_destroy(map16);
            qnl_set_screen(32);
        }
        bitmap_destroy(map);
    }
};

// Netpbm sources: many colours, 16 colours, a 256-colour ramp, greys of
// several depths and an alpha plane.
void write_sources(const qnl_content_dir &dir)
{
    // The sizes in these headers must match the loops below, and each alpha plane must match its
    // colour image, or the converter would get inconsistent input.
    std::string many = "P6 23 13 255\n", many16 = "P6 11 7 65535\n", sixteen = "P6 8 8 255\n";
    std::string full = "P6 16 16 255\n", alpha = "P5 23 13 255\n", alpha16 = "P5 11 7 65535\n";
    for (int y = 0; y < 13; y++)
        for (int x = 0; x < 23; x++) {
            many += (char)(x * 11), many += (char)(y * 19), many += (char)((x * y * 7) & 255);
            alpha += (char)((x * 12 + y * 5) & 255);
        }
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 11; x++) {
            for (int c = 0; c < 3; c++) {
                // Spreads the values over all 16 bits, so the low bytes vary too and cutting them
                // off is really exercised. The high byte is written first, as PNM requires.
                uint32_t v = (uint32_t)(x * 5953 + y * 7001 + c * 20011) & 0xFFFF;
                many16 += (char)(v >> 8), many16 += (char)v;
            }
            uint32_t a = (uint32_t)(x * 6007 + y * 101) & 0xFFFF;
            alpha16 += (char)(a >> 8), alpha16 += (char)a;
        }
    // Blue depends on i % 4, which i % 16 already fixes, so the 64 pixels hold exactly 16 colours
    // and fit a 4-bit palette.
    for (int i = 0; i < 64; i++)
        sixteen += (char)((i % 16) * 16), sixteen += (char)(255 - (i % 16) * 3),
            sixteen += (char)(i % 4 * 60);
    // Red runs through every value once, giving 256 different colours, the most a palette can
    // hold.
    for (int i = 0; i < 256; i++)
        full += (char)i, full += (char)(i * 3), full += (char)(255 - i);
    dir.write("many.ppm", many);
    dir.write("many16.ppm", many16);
    dir.write("sixteen.ppm", sixteen);
    dir.write("full.ppm", full);
    dir.write("alpha.pgm", alpha);
    dir.write("alpha16.pgm", alpha16);
    // The maxvals are 2^k - 1 for 1, 2, 4, 8 and 16 bits, the grey depths PNG knows and the form
    // maxval_bits expects.
    for (uint32_t maxval : {1u, 3u, 15u, 255u, 65535u}) {
        std::string g = "P5 19 9 " + std::to_string(maxval) + "\n";
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 19; x++) {
                uint32_t v = (uint32_t)(x * 3 + y * 7) * 2731 % (maxval + 1);
                // Samples above 255 need two bytes; the smaller ones take a single byte each, even
                // at maxval 1.
                if (maxval > 255) g += (char)(v >> 8);
                g += (char)v;
            }
        dir.write("grey" + std::to_string(maxval) + ".pgm", g);
    }
    // Greys with an alpha plane of their own size.
    std::string ga = "P5 19 9 255\n";
    // 37 is odd and there are 171 pixels, so no alpha value repeats. The size equals that of the
    // grey images it is paired with.
    for (int i = 0; i < 19 * 9; i++)
        ga += (char)(i * 37 & 255);
    dir.write("galpha.pgm", ga);
}

TEST_F(Png, NetpbmVariantsMatchNetpbm)
{
    if (!qnl_have_tool("pnmtopng") || !qnl_have_tool("pngtopam")) GTEST_SKIP() << "netpbm is not installed";
    write_sources(dir);
    // The kind is the format the command is expected to produce, not an input to it.
    struct {
        const char *cmd;
        png_kind kind;
    } cases[] = {
        {"pnmtopng sixteen.ppm", {PNG_COLOR_TYPE_PALETTE, 4, 0}},
        {"pnmtopng -interlace sixteen.ppm", {PNG_COLOR_TYPE_PALETTE, 4, 1}},
        {"pnmtopng full.ppm", {PNG_COLOR_TYPE_PALETTE, 8, 0}},
        {"pnmtopng -transparent =rgb:00/ff/3c sixteen.ppm", {PNG_COLOR_TYPE_PALETTE, 4, 0}},
        {"pnmtopng -force many.ppm", {PNG_COLOR_TYPE_RGB, 8, 0}},
        {"pnmtopng -force -interlace many.ppm", {PNG_COLOR_TYPE_RGB, 8, 1}},
        {"pnmtopng many16.ppm", {PNG_COLOR_TYPE_RGB, 16, 0}},
        {"pnmtopng -interlace many16.ppm", {PNG_COLOR_TYPE_RGB, 16, 1}},
        {"pnmtopng -force -transparent =rgb:00/ff/3c sixteen.ppm", {PNG_COLOR_TYPE_RGB, 8, 0}},
        {"pnmtopng -force -interlace -transparent =rgb:00/ff/3c sixteen.ppm", {PNG_COLOR_TYPE_RGB, 8, 1}},
        {"pnmtopng -force -alpha=alpha.pgm many.ppm", {PNG_COLOR_TYPE_RGB_ALPHA, 8, 0}},
        {"pnmtopng -force -interlace -alpha=alpha.pgm many.ppm", {PNG_COLOR_TYPE_RGB_ALPHA, 8, 1}},
        {"pnmtopng -alpha=alpha16.pgm many16.ppm", {PNG_COLOR_TYPE_RGB_ALPHA, 16, 0}},
        {"pnmtopng grey1.pgm", {PNG_COLOR_TYPE_GRAY, 1, 0}},
        {"pnmtopng -interlace grey1.pgm", {PNG_COLOR_TYPE_GRAY, 1, 1}},
        {"pnmtopng grey3.pgm", {PNG_COLOR_TYPE_GRAY, 2, 0}},
        {"pnmtopng grey15.pgm", {PNG_COLOR_TYPE_GRAY, 4, 0}},
        {"pnmtopng -force grey255.pgm", {PNG_COLOR_TYPE_GRAY, 8, 0}},
        {"pnmtopng -force -interlace grey255.pgm", {PNG_COLOR_TYPE_GRAY, 8, 1}},
        {"pnmtopng grey65535.pgm", {PNG_COLOR_TYPE_GRAY, 16, 0}},
        {"pnmtopng -force -alpha=galpha.pgm grey255.pgm", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0}},
        {"pnmtopng -force -interlace -alpha=galpha.pgm grey255.pgm", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1}},
    };
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        std::string png, name = "v" + std::to_string(n++) + ".png";
        ASSERT_TRUE(qnl_run_command("cd '" + dir.path + "' && " + c.cmd + " 2>/dev/null", &png));
        png_kind k = kind_of(png);
        // Without these three checks a converter that chose another format would still pass, and
        // the variant named in the table would go untested.
        ASSERT_EQ(k.color_type, c.kind.color_type);
        ASSERT_EQ(k.bit_depth, c.kind.bit_depth);
        ASSERT_EQ(k.interlace, c.kind.interlace);
        ASSERT_TRUE(dir.write(name, png));
        check_against_netpbm(dir.file(name), name.c_str());
    }
}

TEST_F(Png, LibpngTestImageMatchesNetpbm)
{
    std::string path;
    // The pipeline's exit status is that of head, so a missing package shows up as an empty path
    // and not as a failed command.
    if (!qnl_have_tool("pngtopam") ||
        !qnl_run_command("dpkg -L libpng-dev 2>/dev/null | grep '/pngtest.png$' | head -n 1", &path) ||
        path.empty())
        GTEST_SKIP() << "libpng's test image or netpbm is not installed";
    // Removes the newline that ends the command's output, which would otherwise become part of the
    // file name.
    path.erase(path.find_last_not_of("\n") + 1);
    check_against_netpbm(path, "pngtest.png");
}

TEST_F(Png, SixteenColourPaletteImage)
{
    if (!qnl_have_tool("pnmtopng")) GTEST_SKIP() << "netpbm is not installed";
    write_sources(dir);
    std::string png;
    ASSERT_TRUE(qnl_run_command("cd '" + dir.path + "' && pnmtopng sixteen.ppm 2>/dev/null", &png));
    ASSERT_EQ(kind_of(png).bit_depth, 4);
    // The check further down that this image sets the system palette only means something if none
    // is set yet.
    ASSERT_EQ(pal_system(), nullptr);
    BITMAP *map = read(png);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->format->depth, 8);
    for (uint32_t y = 0; y < map->height; y++)
        for (uint32_t x = 0; x < map->width; x++)
            ASSERT_LT(map->data[y * map->pitch + x], 16);
    // Entries the file doesn't define are black, not left over from other data.
    for (int i = 16 * 3; i < 768; i++)
        ASSERT_EQ(map->format->palette->rgb[i], 0) << i;
    ASSERT_NE(pal_system(), nullptr) << "the first palette read becomes the system palette";
    // Same contents but separate objects, so the graph's palette and the system palette don't
    // share storage.
    EXPECT_NE(pal_system(), map->format->palette);
    EXPECT_EQ(memcmp(pal_system()->rgb, map->format->palette->rgb, 768), 0);
    bitmap_destroy(map);
}

// A 16-bit RGB image written here: the transparent colour, a colour of the
// same top bytes, another colour.
bool write_rgb16_trns(const char *path)
{
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this branch does the cleanup for every call
    // below. The variables it uses are set before setjmp and not changed until they are destroyed,
    // which keeps their values defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 3, 1, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The members are index, red, green, blue and grey; only the three colours count for an RGB
    // image.
    png_color_16 key = {0, 0x1234, 0x5678, 0x9ABC, 0};
    png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    // Samples are big-endian pairs, six bytes a pixel: 1234 5678 9ABC, then 12FF 56FF 9AFF, then
    // black.
    static const uint8_t row[18] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0xFF, 0x56,
                                    0xFF, 0x9A, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only here, so the result of fclose decides success.
    return fclose(f) == 0;
}

TEST_F(Png, SixteenBitTransparentColourIsComparedAtSixteenBits)
{
    ASSERT_TRUE(write_rgb16_trns(dir.file("k.png").c_str()));
    BITMAP *map = gr_read_png("k.png");
    ASSERT_NE(map, nullptr);
    const uint32_t *px = (const uint32_t *)map->data;
    // If the colour were compared after the reduction to 8 bits, the first two pixels would both
    // be 12 56 9A and both vanish.
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[1], 0xFF12569Au) << "equal only in the top bytes: opaque";
    EXPECT_EQ(px[2], 0xFF000000u);
    bitmap_destroy(map);
    qnl_set_screen(16);
    map = gr_read_png("k.png");
    ASSERT_NE(map, nullptr);
    px = nullptr;
    const uint16_t *p16 = (const uint16_t *)map->data;
    EXPECT_EQ(p16[0], 0);
    // The packed value is 2 << 11 | 21 << 5 | 19 = 0x12B3.
    EXPECT_EQ(p16[1], (0x12 >> 3) << 11 | (0x56 >> 2) << 5 | 0x9A >> 3);
    EXPECT_EQ(p16[2], 1) << "opaque black";
    bitmap_destroy(map);
}

TEST_F(Png, SaveThenLoadKeepsPixelsAtEveryDepth)
{
    for (int depth : {1, 8, 16, 32}) {
        SCOPED_TRACE(depth);
        // A 16-bit graph comes back at 16 bits only on a 16-bit screen; at 32 the two graphs would
        // differ in depth.
        qnl_set_screen(depth == 16 ? 16 : 32);
        BITMAP *map = qnl_random_graph(0, depth == 1 ? 13 : 29, 7, depth, (uint32_t)depth);
        // Padding bits of a 1-bit row are not pixels.
        if (depth == 1)
            for (uint32_t y = 0; y < map->height; y++)
                map->data[y * map->pitch + 1] &= 0xF8;
        if (depth == 16)
            for (uint32_t y = 0; y < map->height; y++)
                ((uint16_t *)(map->data + y * map->pitch))[3] = 0;
        uint8_t rgb[768];
        for (int i = 0; i < 768; i++)
            rgb[i] = (uint8_t)(i * 7 + 1);
        // The contents are set by the test so that the palette read back can be compared byte by
        // byte.
        if (depth == 8) map->format->palette = pal_new_rgb(rgb);
        ASSERT_EQ(gr_save_png(map, "r.png"), 1);
        // Reads the stored bytes as they are, so a compressed file would show a different start.
        std::string bytes = dir.read("r.png");
        EXPECT_EQ(bytes.substr(0, 4), "\x89PNG") << "never compressed by the file layer";
        BITMAP *back = gr_read_png("r.png");
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(qnl_same_pixels(map, back));
        if (depth == 8) {
            ASSERT_NE(back->format->palette, nullptr);
            EXPECT_EQ(memcmp(back->format->palette->rgb, rgb, 768), 0);
        }
        bitmap_destroy(back);
        bitmap_destroy(map);
    }
}

TEST_F(Png, WriterTransparency)
{
    // 8-bit: a tRNS chunk unless the graph is known to have no transparent pixel.
    BITMAP *map = qnl_random_graph(0, 4, 4, 8, 5);
    ASSERT_EQ(gr_save_png(map, "a.png"), 1);
    // Chunk names are plain text in a PNG, so a search of the raw bytes finds out whether the
    // chunk was written.
    EXPECT_NE(dir.read("a.png").find("tRNS"), std::string::npos);
    map->info_flags |= BITMAP_NO_TRANSPARENT;
    ASSERT_EQ(gr_save_png(map, "b.png"), 1);
    EXPECT_EQ(dir.read("b.png").find("tRNS"), std::string::npos);
    bitmap_destroy(map);

    // 16-bit: pixel 0 becomes fully transparent.
    BITMAP *m16 = bitmap_new(0, 2, 1, 16);
    ((uint16_t *)m16->data)[0] = 0;
    ((uint16_t *)m16->data)[1] = 0xF81F;
    ASSERT_EQ(gr_save_png(m16, "c.png"), 1);
    BITMAP *back = gr_read_png("c.png");
    ASSERT_NE(back, nullptr);
    // The screen is still at 32 bits, so the file made from a 16-bit graph loads as a 32-bit one.
    ASSERT_EQ(back->format->depth, 32);
    EXPECT_EQ(((uint32_t *)back->data)[0], 0u);
    // F81F has red and blue at 31 and green at 0. Five bits are shifted up without filling the low
    // three, so 31 comes back as F8, not FF.
    EXPECT_EQ(((uint32_t *)back->data)[1], 0xFFF800F8u);
    bitmap_destroy(back);
    bitmap_destroy(m16);

    // 32-bit: opaque black loads into a 16-bit graph as 1, alpha 100 as 0.
    BITMAP *m32 = bitmap_new(0, 2, 1, 32);
    ((uint32_t *)m32->data)[0] = 0xFF000000;
    ((uint32_t *)m32->data)[1] = 0x64000000;
    ASSERT_EQ(gr_save_png(m32, "d.png"), 1);
    qnl_set_screen(16);
    back = gr_read_png("d.png");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->format->depth, 16);
    // Both pixels are black and only the alpha tells them apart: 0x64 is 100, below the limit of
    // 128.
    EXPECT_EQ(((uint16_t *)back->data)[0], 1);
    EXPECT_EQ(((uint16_t *)back->data)[1], 0);
    bitmap_destroy(back);
    bitmap_destroy(m32);
}

TEST_F(Png, SaveFailures)
{
    EXPECT_EQ(gr_save_png(nullptr, "x.png"), 0);
    BITMAP *map = qnl_random_graph(0, 3, 3, 8, 1);
    EXPECT_EQ(gr_save_png(map, nullptr), 0);
    EXPECT_EQ(gr_save_png(map, "nodir/x.png"), 0);
    bitmap_destroy(map);
    // A 24-bit graph can be created but has no PNG form here, so the writer must refuse it.
    BITMAP *odd = bitmap_new(0, 2, 2, 24);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(gr_save_png(odd, "odd.png"), 0);
    bitmap_destroy(odd);
    {
        // The block ends the full-disk state before the test finishes. The graph holds 512 x 256 x
        // 4 = 524288 bytes, so the failure has to be noticed while a large file is being written.
        qnl_full_disk full;
        BITMAP *big = qnl_random_graph(0, 512, 256, 32, 4);
        EXPECT_EQ(gr_save_png(big, "full.png"), 0);
        bitmap_destroy(big);
    }
}

// Sets a chunk's CRC after its data was changed.
void fix_crc(std::string &png, size_t chunk)
{
    // The argument is the offset of the chunk's length field, which is big-endian and counts the
    // data alone. The whole chunk must lie within the string, as nothing is checked here.
    uint32_t len = (uint32_t)(uint8_t)png[chunk] << 24 | (uint8_t)png[chunk + 1] << 16 |
                   (uint8_t)png[chunk + 2] << 8 | (uint8_t)png[chunk + 3];
    // The CRC covers the four type bytes and the data but not the length, hence the start at + 4
    // and the size len + 4.
    uLong crc = crc32(0, (const Bytef *)png.data() + chunk + 4, len + 4);
    for (int i = 0; i < 4; i++)
        png[chunk + 8 + len + i] = (char)(crc >> (24 - 8 * i));
}

TEST_F(Png, CorruptFiles)
{
    BITMAP *map = qnl_random_graph(0, 9, 5, 32, 2);
    ASSERT_EQ(gr_save_png(map, "good.png"), 1);
    bitmap_destroy(map);
    const std::string good = dir.read("good.png");
    // Works on a copy of the good file. With crc set it repairs the header chunk at offset 8, so
    // the file is refused for the patched value itself and not for a checksum mismatch.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes, bool crc) {
        std::string s = good;
        size_t i = at;
        for (uint8_t b : bytes)
            s[i++] = (char)b;
        if (crc) fix_crc(s, 8);
        return s;
    };
    // This is the offset of the type name; the data starts 4 bytes later, so + 6 is the third data
    // byte. Flipping a bit of it with XOR is sure to change it.
    size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The header offsets are those used in kind_of. The bytes 0, 1, 0x11, 0x70 are a width of
    // 70000, and 0x7FFF asks for 32767 rows where the data holds 5. Colour type 5 and bit depth 3
    // don't exist in PNG.
    struct {
        const char *what;
        std::string data;
    } cases[] = {
        {"bad signature", patched(1, {'Q'}, false)},
        {"header CRC", patched(16, {0, 0, 0, 10}, false)},
        {"width 0", patched(16, {0, 0, 0, 0}, true)},
        {"width past the limit", patched(16, {0, 1, 0x11, 0x70}, true)},
        {"colour type 5", patched(25, {5}, true)},
        {"bit depth 3", patched(24, {3}, true)},
        {"height past the data", patched(20, {0, 0, 0x7F, 0xFF}, true)},
        {"image data CRC", patched(idat + 6, {(uint8_t)(good[idat + 6] ^ 0x40)}, false)},
        {"empty", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.data), nullptr);
    }
    EXPECT_EQ(gr_read_png("missing.png"), nullptr);
    EXPECT_EQ(gr_read_png(nullptr), nullptr);
    // The loading call reports failure as 0, where the reading call returns null.
    EXPECT_EQ(gr_load_png("missing.png"), 0);
}

// Every length of a file: none until the image data is complete, then the
// whole image (damage after the data is ignored).
TEST_F(Png, EveryTruncation)
{
    BITMAP *map = qnl_random_graph(0, 6, 4, 8, 3);
    ASSERT_EQ(gr_save_png(map, "full.png"), 1);
    const std::string file = dir.read("full.png");
    size_t iend = file.find("IEND");
    ASSERT_NE(iend, std::string::npos);
    // Once a prefix has loaded, every longer one must load as well.
    bool loaded = false;
    for (size_t len = 0; len <= file.size(); len++) {
        BITMAP *back = read(file.substr(0, len));
        if (!back) {
            ASSERT_FALSE(loaded) << "a longer prefix failed after a shorter one loaded: " << len;
            continue;
        }
        // iend is the offset of the type name, so iend - 4 is where the last chunk starts. The 8
        // bytes before it are the image chunk's CRC and the zlib checksum, which hold no pixels,
        // so a file cut inside them may still load.
        ASSERT_GE(len, iend - 4 - 8) << "loaded before the image data ended";
        loaded = true;
        ASSERT_TRUE(qnl_same_pixels(map, back)) << len;
        bitmap_destroy(back);
    }
    // Guards against a loop in which every length, even the complete file, was refused.
    EXPECT_TRUE(loaded);
    bitmap_destroy(map);
}

TEST_F(Png, LoadsAndPalettes)
{
    BITMAP *map = qnl_random_graph(0, 3, 2, 8, 8);
    uint8_t rgb[768];
    // The palette has to differ from a grey ramp, since the checks at the end tell the two apart.
    for (int i = 0; i < 768; i++)
        rgb[i] = (uint8_t)(i ^ 0x5A);
    map->format->palette = pal_new_rgb(rgb);
    ASSERT_EQ(gr_save_png(map, "p.png"), 1);
    bitmap_destroy(map);

    int32_t a = gr_load_png("p.png"), b = gr_load_png("p.png");
    EXPECT_GE(a, 1000);
    EXPECT_NE(a, b);
    EXPECT_EQ(bitmap_get(0, a)->code, a);

    // The palette loader takes a PNG's palette...
    PALETTE *pal = pal_find(gr_load_pal("p.png"));
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(memcmp(pal->rgb, rgb, 768), 0);
    // p.png was the first palette read in this test, so it became the system palette; the copy
    // expected below depends on that order.
    EXPECT_EQ(memcmp(pal_system()->rgb, rgb, 768), 0);
    // ... and from a true-colour PNG a copy of the system palette.
    BITMAP *tc = qnl_random_graph(0, 2, 2, 32, 1);
    ASSERT_EQ(gr_save_png(tc, "tc.png"), 1);
    bitmap_destroy(tc);
    PALETTE *copy = pal_find(gr_load_pal("tc.png"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy->rgb, rgb, 768), 0);

    // A grey 8-bit image gets a grey ramp that is not the system palette.
    BITMAP *grey = nullptr;
    // Only this last part needs netpbm, so it is left out without skipping the test, whose other
    // checks have already run.
    if (qnl_have_tool("pnmtopng")) {
        write_sources(dir);
        std::string png;
        ASSERT_TRUE(
            qnl_run_command("cd '" + dir.path + "' && pnmtopng -force grey255.pgm 2>/dev/null", &png));
        grey = read(png, "g.png");
        ASSERT_NE(grey, nullptr);
        for (int i = 0; i < 768; i++)
            ASSERT_EQ(grey->format->palette->rgb[i], i / 3);
        // Byte 3 is 3 ^ 0x5A = 89 in the palette set above and would be 1 in a grey ramp.
        EXPECT_NE(pal_system()->rgb[3], 1);
        bitmap_destroy(grey);
    }
}

} // namespace
