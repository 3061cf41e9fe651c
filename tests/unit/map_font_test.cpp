// FNT, KQT and BDF font files: hand-made files, round trips at every depth,
// truncations and malformed fields, real BDF fonts.
#include "engine/font/font.h"
#include "modules/map/map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/bgload.h"
#include "runtime/instances.h"
#include "runtime/string_table.h"
#include "tests/support/content_dir.h"
#include "tests/support/graphs.h"
#include "tests/support/map_fixture.h"
#include "tests/support/runtime_fixture.h"

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

std::string pal_block()
{
    std::string s;
    for (int i = 0; i < 768; i++)
        s += (char)(i % 64);
    return s + std::string(576, '\0');
}

struct fnt_glyph {
    int code, width, height, yoffset;
    std::string pixels;
};

// An FNT file whose glyph pixels follow the table in the order given.
std::string fnt_file(const std::vector<fnt_glyph> &glyphs)
{
    std::string head = qnl_graphic_header("fnt") + pal_block();
    qnl_le32(head, 0);
    std::string table(256 * 16, '\0'), pixels;
    uint32_t offset = (uint32_t)(head.size() + table.size());
    for (const fnt_glyph &g : glyphs) {
        std::string rec;
        qnl_le32(rec, (uint32_t)g.width);
        qnl_le32(rec, (uint32_t)g.height);
        qnl_le32(rec, (uint32_t)g.yoffset);
        qnl_le32(rec, g.pixels.empty() ? 0 : offset + (uint32_t)pixels.size());
        table.replace((size_t)g.code * 16, 16, rec);
        pixels += g.pixels;
    }
    return head + table + pixels;
}

class FontFiles : public qnl_map_test
{
  protected:
    void SetUp() override
    {
        qnl_map_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
    }
    void TearDown() override
    {
        libfont_module_finalize();
        qnl_map_test::TearDown();
    }
    int load(const std::string &data, const char *name = "t.fnt")
    {
        EXPECT_TRUE(dir.write(name, data));
        return gr_font_load(name);
    }
    int bdf(const std::string &text)
    {
        EXPECT_TRUE(dir.write("t.bdf", text));
        return gr_load_bdf("t.bdf");
    }
};

TEST_F(FontFiles, FntGlyphsAndTheSpace)
{
    int id = load(fnt_file({{'j', 3, 2, 4, "abcdef"}, {'A', 2, 1, 1, "xy"}, {' ', 0, 0, 0, ""}}));
    ASSERT_GE(id, 0);
    FONT *f = gr_font_get(id);
    EXPECT_EQ(f->charset, 1);
    EXPECT_EQ(f->bpp, 8);
    const GLYPH &j = f->glyph['j'];
    ASSERT_NE(j.bitmap, nullptr);
    EXPECT_EQ(j.bitmap->width, 3u);
    EXPECT_EQ(j.bitmap->height, 2u);
    EXPECT_EQ(memcmp(j.bitmap->data, "abc", 3), 0);
    EXPECT_EQ(memcmp(j.bitmap->data + j.bitmap->pitch, "def", 3), 0);
    EXPECT_EQ(j.xadvance, 3) << "the width";
    EXPECT_EQ(j.yadvance, 6) << "height plus offset";
    EXPECT_EQ(j.yoffset, 4);
    EXPECT_EQ(j.xoffset, 0);
    EXPECT_NE(j.bitmap->format->palette, nullptr);
    EXPECT_EQ(f->glyph[' '].xadvance, 3) << "the space advances as far as j";
    EXPECT_EQ(f->glyph[' '].bitmap, nullptr);
}

TEST_F(FontFiles, FntVerticalAdvanceWraps)
{
    int id = load(fnt_file({{'A', 2, 2, 0x7FFFFFFF, "abcd"}}));
    ASSERT_GE(id, 0);
    EXPECT_EQ(gr_font_get(id)->glyph['A'].yadvance, (int32_t)0x80000001u);
}

TEST_F(FontFiles, KqtRoundTripsAtEveryDepth)
{
    for (int depth : {1, 8, 16, 32}) {
        int id = gr_font_new(0, depth);
        ASSERT_GE(id, 0);
        FONT *f = gr_font_get(id);
        for (int c : {(int)'a', (int)'b', 200}) {
            f->glyph[c].bitmap = qnl_random_graph(c, 9 + c % 5, 3 + c % 4, depth, (uint32_t)(c * depth));
            bitmap_add_cpoint(f->glyph[c].bitmap, 0, 0);
            f->glyph[c].xoffset = c % 3 - 1;
            f->glyph[c].yoffset = -(c % 7);
        }
        for (int c = 0; c < 256; c++)
            f->glyph[c].xadvance = c, f->glyph[c].yadvance = -c;
        ASSERT_EQ(gr_font_save(id, "round.kqt"), 1) << depth;
        std::string bytes = dir.read("round.kqt");
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(bytes.substr(0, 3), "kqt") << "never compressed";
        EXPECT_EQ((int)(uint8_t)bytes[7], depth);
        int back = gr_font_load("round.kqt");
        ASSERT_GE(back, 0) << depth;
        FONT *g = gr_font_get(back);
        EXPECT_EQ(g->bpp, depth);
        EXPECT_EQ(g->charset, 0);
        for (int c = 0; c < 256; c++) {
            EXPECT_EQ(g->glyph[c].xadvance, c) << depth << " " << c;
            EXPECT_EQ(g->glyph[c].yadvance, -c);
            ASSERT_EQ(g->glyph[c].bitmap != nullptr, f->glyph[c].bitmap != nullptr) << c;
            if (!f->glyph[c].bitmap) continue;
            EXPECT_TRUE(qnl_same_pixels(g->glyph[c].bitmap, f->glyph[c].bitmap)) << depth << " " << c;
            EXPECT_EQ(g->glyph[c].xoffset, f->glyph[c].xoffset);
            EXPECT_EQ(g->glyph[c].yoffset, f->glyph[c].yoffset);
        }
        gr_font_destroy(back);
        gr_font_destroy(id);
    }
}

TEST_F(FontFiles, EmptyEightBitKqtHasItsPaletteAndAdvancesOnly)
{
    int id = gr_font_new(1, 8);
    gr_font_get(id)->glyph['x'].xadvance = 9;
    ASSERT_EQ(gr_font_save(id, "empty.kqt"), 1);
    std::string bytes = dir.read("empty.kqt");
    ASSERT_EQ(bytes.size(), 8u + 1344 + 4 + 7168);
    size_t rec = 8 + 1344 + 4 + 'x' * 28;
    EXPECT_EQ(bytes.substr(rec, 28), std::string("\0\0\0\0\0\0\0\0\x09\0\0\0", 12) + std::string(16, '\0'));
}

TEST_F(FontFiles, SaveRefusals)
{
    int id = gr_font_new(1, 16);
    gr_font_get(id)->glyph['a'].bitmap = bitmap_new('a', 2, 2, 8);
    EXPECT_EQ(gr_font_save(id, "mixed.kqt"), 0);
    EXPECT_FALSE(dir.exists("mixed.kqt")) << "nothing written for a glyph of another depth";
    EXPECT_EQ(gr_font_save(77, "none.kqt"), 0);
    EXPECT_EQ(gr_font_save(-1, "none.kqt"), 0);
    EXPECT_EQ(gr_font_save(id, nullptr), 0);
    EXPECT_FALSE(dir.exists("none.kqt"));
}

TEST_F(FontFiles, CompressedFilesRead)
{
    std::string file = fnt_file({{'A', 2, 2, 0, "abcd"}});
    int id = load(qnl_gzip(file), "packed.fnt");
    ASSERT_GE(id, 0);
    EXPECT_EQ(memcmp(gr_font_get(id)->glyph['A'].bitmap->data, "ab", 2), 0);
}

TEST_F(FontFiles, BadHeadersAndFields)
{
    std::string good = fnt_file({{'A', 2, 2, 0, "abcd"}});
    auto with = [&](size_t at, const std::string &bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    size_t recA = 8 + 1344 + 4 + 'A' * 16;
    std::string huge, far, negative;
    qnl_le32(huge, 0x7FFFFFFF);
    qnl_le32(far, 0x7FFFFFF0);
    qnl_le32(negative, 0xFFFFFFFE);
    struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"magic", with(0, "fpg")},
        {"signature", with(3, "\x1A\x0D\x0A\x01")},
        {"depth byte", with(7, "\x07")},
        {"huge width", with(recA, huge)},
        {"huge height", with(recA + 4, huge)},
        {"negative width", with(recA, negative)},
        {"offset past the end", with(recA + 12, far)},
        {"short table", good.substr(0, 8 + 1344 + 4 + 100)},
        {"short palette", good.substr(0, 100)},
        {"short header", good.substr(0, 5)},
    };
    for (auto &c : cases)
        EXPECT_EQ(load(c.file), -1) << c.what;
    EXPECT_EQ(font_count, 0) << "no font left behind";
    std::string kqt = qnl_graphic_header("kqt", 3) + std::string(4 + 7168, '\0');
    EXPECT_EQ(load(kqt), -1) << "a KQT depth of 3";
    EXPECT_EQ(gr_font_load("missing.fnt"), -1);
    EXPECT_EQ(gr_font_load(nullptr), -1);
}

TEST_F(FontFiles, TruncatedGlyphsKeepWhatCame)
{
    std::string file = fnt_file({{'A', 2, 3, 0, "abcdef"}});
    for (size_t cut = 1; cut <= 6; cut++) {
        int id = load(file.substr(0, file.size() - cut));
        ASSERT_GE(id, 0) << cut;
        const BITMAP *g = gr_font_get(id)->glyph['A'].bitmap;
        ASSERT_NE(g, nullptr);
        int whole = (int)(6 - cut) / 2;
        for (int y = 0; y < 3; y++) {
            std::string row((const char *)g->data + y * g->pitch, 2);
            EXPECT_EQ(row, y < whole ? std::string("abcdef").substr(y * 2, 2) : std::string(2, '\0'))
                << "cut " << cut << " row " << y;
        }
        gr_font_destroy(id);
    }
}

const char *BDF_GLYPHS = "STARTFONT 2.1\n"
                         "FONT test\n"
                         "DWIDTH 6 0\n"
                         "CHARS 3\n"
                         "STARTCHAR A\n"
                         "ENCODING 65\n"
                         "BBX 5 7 0 -1\n"
                         "BITMAP\n"
                         "70\n88\n88\nf8\n88\n88\n00\n"
                         "ENDCHAR\n"
                         "STARTCHAR wide\r\n"
                         "ENCODING -1 200\r\n"
                         "DWIDTH 13 0\r\n"
                         "BBX 12 2 1 3\r\n"
                         "BITMAP\r\n"
                         "F0\r\n"
                         "ABCD\r\n"
                         "ENDCHAR\r\n"
                         "STARTCHAR big\n"
                         "ENCODING 300\n"
                         "BBX 8 1 0 0\n"
                         "BITMAP\n"
                         "FF\n"
                         "ENDCHAR\n"
                         "STARTCHAR none\n"
                         "ENCODING -1\n"
                         "BITMAP\n"
                         "FF\n"
                         "ENDCHAR\n"
                         "ENDFONT\n";

TEST_F(FontFiles, BdfGlyphs)
{
    int id = bdf(BDF_GLYPHS);
    ASSERT_GE(id, 0);
    FONT *f = gr_font_get(id);
    EXPECT_EQ(f->charset, 0);
    EXPECT_EQ(f->bpp, 1);
    const GLYPH &a = f->glyph['A'];
    ASSERT_NE(a.bitmap, nullptr);
    EXPECT_EQ(a.bitmap->width, 8u);
    EXPECT_EQ(a.bitmap->height, 7u);
    EXPECT_EQ(a.xadvance, 6) << "the font default";
    EXPECT_EQ(a.xoffset, 0);
    // Tops: A at -6, the wide glyph at -5; everything moves down by 6.
    EXPECT_EQ(a.yoffset, 0);
    EXPECT_EQ(a.bitmap->data[a.bitmap->pitch * 3], 0xF8);
    const GLYPH &w = f->glyph[200];
    ASSERT_NE(w.bitmap, nullptr);
    EXPECT_EQ(w.bitmap->width, 16u);
    EXPECT_EQ(w.xadvance, 13);
    EXPECT_EQ(w.xoffset, 1);
    EXPECT_EQ(w.yoffset, -5 + 6);
    EXPECT_EQ(w.bitmap->data[0], 0xF0);
    EXPECT_EQ(w.bitmap->data[1], 0x00) << "the row line ended";
    EXPECT_EQ(w.bitmap->data[w.bitmap->pitch], 0xAB);
    EXPECT_EQ(w.bitmap->data[w.bitmap->pitch + 1], 0xCD);
    EXPECT_EQ(f->glyph[' '].yoffset, 6) << "every glyph moves";
    EXPECT_EQ(f->maxwidth, 16);
    EXPECT_EQ(f->maxheight, 7);
    int glyphs = 0;
    for (const GLYPH &g : f->glyph)
        glyphs += g.bitmap != nullptr;
    EXPECT_EQ(glyphs, 2) << "code 300 and code -1 are passed over";
}

TEST_F(FontFiles, BdfRowsCaseAndLimits)
{
    std::string lower = "STARTCHAR x\nENCODING 120\nBBX 8 1 0 0\nBITMAP\nab\nENDCHAR\n";
    int id = bdf(lower);
    ASSERT_GE(id, 0);
    EXPECT_EQ(gr_font_get(id)->glyph['x'].bitmap->data[0], 0xAB);
    gr_font_destroy(id);

    // A repeated code replaces the glyph; a huge box is capped.
    std::string twice = lower + "STARTCHAR y\nENCODING 120\nBBX 99999999999 1 0 0\nBITMAP\ncd\nENDCHAR\n";
    id = bdf(twice);
    ASSERT_GE(id, 0);
    EXPECT_EQ(gr_font_get(id)->glyph['x'].bitmap->data[0], 0xCD);
    EXPECT_EQ(gr_font_get(id)->glyph['x'].bitmap->width, 4096u);
    gr_font_destroy(id);

    // A line too long for the buffer is dropped whole: its tail is no keyword.
    std::string longline = "COMMENT " + std::string(3000, 'x') + "STARTCHAR z\n" + lower;
    id = bdf(longline);
    ASSERT_GE(id, 0);
    EXPECT_NE(gr_font_get(id)->glyph['x'].bitmap, nullptr);
    gr_font_destroy(id);

    struct {
        const char *what;
        std::string text;
    } failing[] = {
        {"ends inside the rows", "STARTCHAR x\nENCODING 120\nBBX 8 3 0 0\nBITMAP\nff\nff\n"},
        {"width 0", "STARTCHAR x\nENCODING 120\nBBX 0 3 0 0\nBITMAP\nff\nff\nff\n"},
    };
    for (auto &c : failing)
        EXPECT_EQ(bdf(c.text), -1) << c.what;
    EXPECT_EQ(font_count, 0);
    EXPECT_EQ(gr_load_bdf("missing.bdf"), -1);
}

TEST_F(FontFiles, ScriptRowsAndBackgroundLoads)
{
    quenlo_internal_string_init();
    libfont_module_initialize();
    INSTANCE *fake = (INSTANCE *)qnl_calloc(1, sizeof(INSTANCE));
    auto call = [&](const char *name, const char *sig, std::vector<int32_t> args) {
        for (const FUNCTION_EXPORT *r = mod_map_module.functions_exports; r->name; r++)
            if (!strcmp(r->name, name) && !strcmp(r->paramtypes, sig)) return r->func(fake, args.data());
        ADD_FAILURE() << name << " " << sig;
        return -99;
    };
    auto str = [](const char *s) {
        int32_t id = string_new(s);
        string_use(id);
        return id;
    };
    ASSERT_TRUE(dir.write("a.fnt", fnt_file({{'A', 2, 2, 0, "abcd"}})));
    ASSERT_TRUE(dir.write("b.bdf", BDF_GLYPHS));
    int32_t *targets = (int32_t *)qnl_calloc(3, sizeof(int32_t));
    auto target = [&](int i) { return (int32_t)qnl_ptr_to_sp(&targets[i]); };
    EXPECT_EQ(call("FNT_LOAD", "SP", {str("a.fnt"), target(0)}), 0);
    EXPECT_EQ(call("LOAD_BDF", "SP", {str("b.bdf"), target(1)}), 0);
    EXPECT_EQ(call("LOAD_FNT", "SP", {str("missing.fnt"), target(2)}), 0);
    bgload_wait_all();
    EXPECT_GE(targets[0], 1);
    EXPECT_GE(targets[1], 1);
    EXPECT_NE(targets[0], targets[1]);
    EXPECT_EQ(targets[2], -1);
    ASSERT_NE(gr_font_get(targets[1]), nullptr);
    EXPECT_EQ(gr_font_get(targets[1])->bpp, 1);

    EXPECT_GE(call("LOAD_FNT", "S", {str("a.fnt")}), 1);
    EXPECT_EQ(call("SAVE_FNT", "IS", {targets[0], str("c.kqt")}), 1);
    EXPECT_EQ(call("FNT_NEW", "I", {7}), -1) << "no such depth";
    int32_t made = call("NEW_FNT", "II", {0, 16});
    ASSERT_GE(made, 1);
    EXPECT_EQ(gr_font_get(made)->charset, 0);
    EXPECT_EQ(call("FNT_UNLOAD", "I", {0}), 0);
    EXPECT_NE(gr_font_get(0), nullptr) << "the system font stays";
    EXPECT_EQ(call("UNLOAD_FNT", "I", {made}), 0);
    EXPECT_EQ(gr_font_get(made), nullptr);
    qnl_free(targets);
    qnl_free(fake);
}

TEST_F(FontFiles, RealBdfFont)
{
    const char *path = "/usr/share/emacs/fonts/bdf/lt1-16b-etl.bdf";
    std::string text;
    for (const char *p : {path}) {
        FILE *in = fopen(p, "rb");
        if (!in) continue;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            text.append(buf, n);
        fclose(in);
        path = p;
        break;
    }
    ASSERT_FALSE(text.empty()) << "emacs-intl-fonts is not installed (" << path << ")";
    int id = bdf(text);
    ASSERT_GE(id, 0);
    FONT *f = gr_font_get(id);
    int glyphs = 0;
    for (const GLYPH &g : f->glyph)
        glyphs += g.bitmap != nullptr;
    EXPECT_GT(glyphs, 150);
    ASSERT_NE(f->glyph[0xE9].bitmap, nullptr) << "Latin-1 e acute";
    EXPECT_GT(f->glyph['M'].xadvance, 0);
    EXPECT_EQ(f->maxheight, 16);
}

} // namespace
