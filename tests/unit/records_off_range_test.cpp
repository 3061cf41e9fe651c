// The engine's records live on the host heap and only pixels in the script
// range: whatever a script writes inside the range, no graph, library,
// format, palette, blend table, font or render object changes.
#include <cstring>
#include <vector>

#include "modules/map/map.h"
#include "tests/support/content_dir.h"
#include "tests/support/text_fixture.h"

namespace
{

// Adds a mounted content directory to the text fixture, because the first test saves a map, a
// library, a font and a palette to files and loads them back before it looks at where the records
// lie.
struct Records : text_test {
    qnl_content_dir dir;

    void SetUp() override
    {
        text_test::SetUp();
        dir.mount();
    }

    // A filed 8-bit graph with a centre, two colours in it.
    static BITMAP *graph8(int w, int h)
    {
        BITMAP *m = bitmap_new_syslib(w, h, 8);
        // Steps by pitch, since a row may take more bytes than its w pixels. Even rows get index 1
        // and odd rows index 2.
        for (int y = 0; y < h; y++)
            memset(m->data + (size_t)y * m->pitch, 1 + y % 2, (size_t)w);
        bitmap_set_cpoint(m, 0, w / 2, h / 2);
        return m;
    }
};

// One record and the pixels that belong with it (none for a record without).
struct held {
    const char *what;
    const void *record;
    const void *pixels;
};

// Splits a graph into the separate blocks it owns or points to: the record with its pixels, the
// format, and the centre points if it has some. A null graph gives one entry with a null record,
// so expect_off_range fails under that name instead of crashing here.
std::vector<held> graph_parts(const char *what, const BITMAP *m)
{
    if (!m) return {{what, nullptr, nullptr}};
    std::vector<held> parts = {{what, m, m->data}, {what, m->format, nullptr}};
    if (m->ncpoints) parts.push_back({what, m->cpoints, nullptr});
    return parts;
}

void expect_off_range(const std::vector<held> &all)
{
    for (const held &h : all) {
        SCOPED_TRACE(h.what);
        // An ASSERT in a helper returns from the helper only, so a null record ends this loop and
        // the entries after it go unchecked.
        ASSERT_NE(h.record, nullptr);
        EXPECT_FALSE(qnl_ptr_in_range(h.record));
        if (h.pixels) {
            EXPECT_TRUE(qnl_ptr_in_range(h.pixels));
        }
    }
}

TEST_F(Records, LoadedAndMadeResourcesKeepTheirRecordsOutOfTheRange)
{
    BITMAP *made = graph8(16, 8);
    ASSERT_EQ(gr_save_map(made, "g.map"), 1);
    int lib = grlib_new();
    BITMAP *filed = bitmap_clone(made);
    // The code must be set before the graph is added: grlib_add_map returns it, and the lookup of
    // graph 7 in the loaded library depends on it surviving the save.
    filed->code = 7;
    ASSERT_EQ(grlib_add_map(lib, filed), 7);
    ASSERT_EQ(gr_save_fpg(lib, "l.fpg"), 1);
    int cut = gr_font_newfrombitmap(made, 1, 8, 8, 65, 66, 1);
    ASSERT_GT(cut, 0);
    ASSERT_EQ(gr_font_save(cut, "f.fnt"), 1);
    uint8_t rgb[768] = {};
    // Three bytes make a colour, so byte 3 is the red part of index 1.
    rgb[3] = 252;
    ASSERT_EQ(gr_save_pal("p.pal", rgb), 1);

    BITMAP *map = bitmap_get(0, gr_load_map("g.map"));
    int32_t fpg = gr_load_fpg("l.fpg");
    ASSERT_GE(fpg, 0);
    GRLIB *loaded = grlib_get(fpg);
    int fnt = gr_font_load("f.fnt");
    ASSERT_GT(fnt, 0);
    PALETTE *pal = pal_find(gr_load_pal("p.pal"));
    BLEND_TABLE *table = blend_create();
    blend_assign(made, table);
    int text = gr_text_new(0, 4, 4, 0, "AB");
    ASSERT_GT(text, 0);
    BITMAP *written = gr_text_bitmap(0, "AB", 0);
    ASSERT_NE(written, nullptr);
    frame();

    std::vector<held> all = {
        {"FPG library", loaded, nullptr},
        {"FPG slots", loaded->maps, nullptr},
        {"library table", libs, nullptr},
        {"system library", syslib, nullptr},
        {"system codes", map_code_bmp, nullptr},
        {"FNT font", gr_font_get(fnt), nullptr},
        {"system font", gr_font_get(0), nullptr},
        {"palette", pal, nullptr},
        {"system palette", pal_system(), nullptr},
        {"blend table", table, nullptr},
        {"standard format", std_pixel_format8, nullptr},
        {"screen format", sys_pixel_format, nullptr},
        {"text object", gr_object_get(texts[text].objectid), nullptr},
        {"render container", gr_object_get(texts[text].objectid)->container, nullptr},
    };
    // Glyph 65 is 'A', the first of the characters 65 to 66 cut from the made graph. A glyph
    // without a bitmap would show up as a null record and fail.
    for (auto parts : {graph_parts("MAP graph", map), graph_parts("FPG graph", bitmap_get(fpg, 7)),
                       graph_parts("FNT glyph", gr_font_get(fnt)->glyph[65].bitmap),
                       graph_parts("system font glyph", gr_font_get(0)->glyph['A'].bitmap),
                       graph_parts("made graph", made), graph_parts("text graph", written),
                       graph_parts("screen", scrbitmap), graph_parts("background", background)})
        all.insert(all.end(), parts.begin(), parts.end());
    expect_off_range(all);
}

// What a script may address (every graph's pixels and its own variables)
// filled with garbage: the next frames draw, the text and the objects stay
// whole, and freeing everything finds every record as it was.
TEST_F(Records, GarbageOverEveryPixelBufferSpoilsOnlyPixels)
{
    BITMAP *map = graph8(16, 8);
    BLEND_TABLE *table = blend_create();
    blend_assign(map, table);
    // The this-> is needed, because the new local already hides the member of the same name inside
    // its own initializer. The value is a script address, turned back into a pointer when the
    // garbage is written.
    uint32_t var = this->var<int32_t>(1234);
    int shown = gr_text_new_var(0, 0, 20, 0, var, TEXT_INT);
    int text = gr_text_new(0, 4, 4, 0, "AB");
    ASSERT_GT(shown, 0);
    ASSERT_GT(text, 0);
    frame();
    std::vector<BITMAP *> graphs = {map, scrbitmap, background, gr_font_get(0)->glyph['A'].bitmap};
    // Holds the fields that say how far the pixels reach and how they are read. They are copied
    // before the garbage is written and compared after the frames.
    struct shape {
        uint32_t width, height, pitch, ncpoints;
        PIXEL_FORMAT *format;
    };
    std::vector<shape> before;
    for (BITMAP *g : graphs)
        before.push_back({g->width, g->height, g->pitch, g->ncpoints, g->format});
    uint32_t seed = 12345;
    auto garbage = [&](uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same bytes in
            // every run, so a failure can be repeated.
            seed = seed * 1103515245u + 12345u;
            p[i] = (uint8_t)(seed >> 16);
        }
    };
    // Covers pitch times height, thus the padding at the end of each row too. Pixels outside the
    // range are skipped, as a script could not reach them.
    for (BITMAP *g : graphs)
        if (qnl_ptr_in_range(g->data)) garbage(g->data, (size_t)g->pitch * g->height);
    // The four bytes of the variable behind the shown text change as well, so the next frames have
    // to print an arbitrary number.
    garbage((uint8_t *)qnl_sp_to_ptr(var), 4);
    for (int i = 0; i < 3; i++) {
        background->modified = 1;
        frame();
    }
    for (size_t i = 0; i < graphs.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(graphs[i]->width, before[i].width);
        EXPECT_EQ(graphs[i]->height, before[i].height);
        EXPECT_EQ(graphs[i]->pitch, before[i].pitch);
        EXPECT_EQ(graphs[i]->ncpoints, before[i].ncpoints);
        EXPECT_EQ(graphs[i]->format, before[i].format);
    }
    EXPECT_EQ(map->blend_table, table);
    // Looking the table up by its handle must give the same record, which shows that the handle
    // and the lookup still agree.
    EXPECT_EQ(blend_table_find(table->handle), table);
    EXPECT_NE(gr_object_get(texts[text].objectid), nullptr);
    EXPECT_NE(gr_object_get(texts[shown].objectid), nullptr);
}

} // namespace
