/*
 * Creates, changes, measures and draws texts, and checks them through the global texts table, the
 * box that info_text reports and the pixels that reach a bitmap. The fixture's helpers put values
 * into script memory and hand back script addresses, which variable texts read again whenever they
 * are shown. Tests that need a picture call frame() or draw directly, then probe single pixels or
 * compare with a stored image. Colours, the font in slot 0 and the text counters are global, so
 * tests that alter them set a known state first or restore it afterwards.
 */
#include "engine/text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/draw/draw.h"
#include "runtime/instances.h"
#include "tests/support/text_fixture.h"

namespace
{

using Texts = text_test;

// A font whose every glyph is a solid 6 x 8 cell advancing 7.
int block_font(void)
{
    // The 18 pixel wide picture holds three cells of 6, one for each letter from a to c. It is
    // destroyed once the font has been made, so the font cannot rely on it afterwards.
    BITMAP *map = test_graph(18, 8, 8, 5);
    int id = gr_font_newfrombitmap(map, 1, 6, 8, 'a', 'c', 1);
    bitmap_destroy(map);
    return id;
}

// Gives a missing text a visible form, which keeps it apart from a text that is merely empty. The
// id is used as an index without a check, so it must be one of the table's.
std::string shown(int id)
{
    const char *s = get_text(&texts[id]);
    return s ? s : "(none)";
}

TEST_F(Texts, IdsFillUpAndComeBack)
{
    // Valid ids run from 1 to 511. 0 is never a text: gr_text_new returns it when no id is free,
    // and gr_text_destroy takes it to mean every text.
    for (int i = 1; i <= 511; i++)
        ASSERT_EQ(gr_text_new(0, 0, 0, 0, "x"), i);
    EXPECT_EQ(gr_text_new(0, 0, 0, 0, "x"), 0) << "all 511 alive";
    EXPECT_EQ(text_count, 511);
    gr_text_destroy(100);
    EXPECT_EQ(gr_text_new(0, 0, 0, 0, "x"), 100);
    gr_text_destroy(0);
    EXPECT_EQ(text_count, 0);
    EXPECT_EQ(gr_text_new(0, 0, 0, 0, "x"), 1);

    // With 1 and 2 alive and 3 and 4 gone, deleting 5 brings the next id to 3.
    for (int i = 2; i <= 5; i++)
        ASSERT_EQ(gr_text_new(0, 0, 0, 0, "x"), i);
    gr_text_destroy(3);
    gr_text_destroy(4);
    gr_text_destroy(5);
    EXPECT_EQ(text_nextid, 3);
    EXPECT_EQ(gr_text_new(0, 0, 0, 0, "x"), 3);
    // A negative id, a huge one and two that are no longer alive must be ignored by each call,
    // which leaves the count at the three texts 1, 2 and 3.
    for (int bad : {-1, 0x7FFFFFFF, 400, 4}) {
        gr_text_destroy(bad);
        gr_text_move(bad, 1, 1);
        EXPECT_EQ(gr_text_getcolor2(bad), 0);
    }
    EXPECT_EQ(text_count, 3);
}

TEST_F(Texts, EveryKindOfVariable)
{
    int32_t hello = string_new("Hello");
    string_use(hello);
    float quarter = 0.25f;
    // Each kind reads its own width and sign from the address: the byte 200 shows as "200" for
    // TEXT_BYTE but as 200 - 256 = -56 for TEXT_SBYTE. Floats keep at least one decimal, and
    // pointers are padded to eight hex digits.
    struct {
        int kind;
        uint32_t sp;
        std::string want;
    } cases[] = {
        {TEXT_STRINGVAR, var<int32_t>(hello), "Hello"},
        {TEXT_INT, var<int32_t>(-123456), "-123456"},
        {TEXT_FLOAT, var<float>(1.5f), "1.5"},
        {TEXT_FLOAT, var<float>(2.0f), "2.0"},
        {TEXT_FLOAT, var<float>(quarter), "0.25"},
        {TEXT_FLOAT, var<float>(-3.125f), "-3.125"},
        {TEXT_WORD, var<uint16_t>(65535), "65535"},
        {TEXT_BYTE, var<uint8_t>(200), "200"},
        {TEXT_SHORT, var<int16_t>(-300), "-300"},
        {TEXT_DWORD, var<uint32_t>(4000000000u), "4000000000"},
        {TEXT_SBYTE, var<uint8_t>(200), "-56"},
        {TEXT_CHAR, var<char>('Q'), "Q"},
        {TEXT_POINTER, var<uint32_t>(0xABC12), "000ABC12"},
    };
    for (auto &c : cases) {
        int id = gr_text_new_var(0, 0, 0, 0, c.sp, c.kind);
        ASSERT_GT(id, 0);
        EXPECT_EQ(shown(id), c.want) << "kind " << c.kind;
    }
    // A char array is read to its NUL, or to its end when it has none.
    uint32_t arr = bytes("ABCDEFGH", 8);
    // The length of 4 stops the reading although the bytes go on to H.
    int full = gr_text_new_var(0, 0, 0, 0, arr, TEXT_CHARARRAY, 4);
    EXPECT_EQ(shown(full), "ABCD");
    // Writing a NUL at the third character shortens the text that already exists, because its
    // contents are fetched anew and not kept from its making.
    set<char>(arr + 2, 0);
    EXPECT_EQ(shown(full), "AB");
    // No pointer, or one not whole inside the script range, shows nothing.
    EXPECT_EQ(shown(gr_text_new_var(0, 0, 0, 0, 0, TEXT_INT)), "(none)");
    EXPECT_EQ(shown(gr_text_new_var(0, 0, 0, 0, 0xFFFFFFFEu, TEXT_INT)), "(none)")
        << "crosses the end of the range";
}

TEST_F(Texts, AlignmentsPlaceTheBox)
{
    int font = block_font();
    ASSERT_GT(font, 0);
    // "abc" is 3 * 7 = 21 wide and 8 high. The remainder of alignment / 3 picks left, centre or
    // right, moving x = 30 back by 0, 21 / 2 = 10 or 21 - 1 = 20; the quotient picks top, middle
    // or bottom, moving y = 20 up by 0, 4 or 7. The values 9 and -1 give the same box as 0 here.
    struct {
        int alignment, x, y;
    } cases[] = {
        {0, 30, 20}, {1, 20, 20}, {2, 10, 20}, {3, 30, 16}, {4, 20, 16},  {5, 10, 16},
        {6, 30, 13}, {7, 20, 13}, {8, 10, 13}, {9, 30, 20}, {-1, 30, 20},
    };
    for (auto &c : cases) {
        int id = gr_text_new(font, 30, 20, c.alignment, "abc");
        REGION box = {-2, -2, -2, -2};
        // Starting values that differ from the expected ones show that info_text really fills both
        // in.
        int z = 99, ready = 0;
        EXPECT_EQ(info_text(&texts[id], &box, &z, &ready), 1);
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(z, 0);
        EXPECT_EQ(box.x, c.x) << "alignment " << c.alignment;
        EXPECT_EQ(box.y, c.y) << "alignment " << c.alignment;
        // The right and bottom edges belong to the box, hence the + 1.
        EXPECT_EQ(box.x2 - box.x + 1, 21);
        EXPECT_EQ(box.y2 - box.y + 1, 8);
        EXPECT_EQ(info_text(&texts[id], &box, &z, &ready), 0) << "unchanged the next frame";
        gr_text_destroy(id);
    }
}

TEST_F(Texts, ChangesAreSeen)
{
    uint32_t v = var<int32_t>(7);
    int id = gr_text_new_var(0, 5, 5, 0, v, TEXT_INT);
    REGION box = {-2, -2, -2, -2};
    int z, ready;
    // Asking also takes note of the current state, so a repeated call returns 0 until something
    // changes. Each 1 below therefore answers for the single change made just before it.
    EXPECT_EQ(info_text(&texts[id], &box, &z, &ready), 1);
    EXPECT_EQ(info_text(&texts[id], &box, &z, &ready), 0);
    set<int32_t>(v, 8); // same width
    EXPECT_EQ(info_text(&texts[id], &box, &z, &ready), 1);
    gr_text_setcolor2(id, 0x1234);
    EXPECT_EQ(info_text(&texts[id], &box, &z, &ready), 1);
    // The position stays at 5, 5 and only z differs, which must be enough to count as a change.
    gr_text_move2(id, 5, 5, 3);
    EXPECT_EQ(info_text(&texts[id], &box, &z, &ready), 1);
    EXPECT_EQ(z, 3);
    uint32_t empty = var<char>(0);
    // An empty value gives neither a change nor a drawable text, even on the first call.
    int none = gr_text_new_var(0, 0, 0, 0, empty, TEXT_CHARARRAY, 1);
    EXPECT_EQ(info_text(&texts[none], &box, &z, &ready), 0);
    EXPECT_EQ(ready, 0) << "nothing to show";
}

TEST_F(Texts, DeadProcessVariablesAreNotRead)
{
    // Sets up just enough of a process by hand: a slot, a local area and a private area.
    // local_size is global, so its value is saved here and put back at the end.
    INSTANCE fake = {};
    int32_t saved = local_size;
    local_size = 16;
    fake.slot = INSTANCE_SLOTS - 1;
    instance_hot[fake.slot].locals = (int32_t *)qnl_malloc(20);
    fake.private_size = 8;
    fake.pridata = (uint8_t *)qnl_malloc(12);
    memset(instance_locdata(&fake), 0, 20);
    memset(fake.pridata, 0, 12);
    uint32_t other = var<int32_t>(5);
    // One text points into the locals, one into the private data and one outside both, so the hook
    // has to tell them apart by address.
    int local = gr_text_new_var(0, 0, 0, 0, qnl_ptr_to_sp(instance_locdata(&fake) + 8), TEXT_INT);
    int priv = gr_text_new_var(0, 0, 0, 0, qnl_ptr_to_sp(fake.pridata + 4), TEXT_INT);
    int global = gr_text_new_var(0, 0, 0, 0, other, TEXT_INT);
    EXPECT_EQ(shown(local), "0");
    // After the hook, texts that pointed into the process show nothing, while the unrelated one
    // still reads its 5.
    libtext_instance_destroy_hook(&fake);
    EXPECT_EQ(shown(local), "(none)");
    EXPECT_EQ(shown(priv), "(none)");
    EXPECT_EQ(shown(global), "5");
    // Clears the borrowed slot so that no pointer to the test's locals stays in the global table.
    instance_hot[fake.slot] = {};
    local_size = saved;
}

TEST_F(Texts, TextOfAGoneFontIsRemovedAfterTheFrame)
{
    int font = block_font();
    int keep = gr_text_new(0, 0, 0, 0, "A");
    int id = gr_text_new(font, 20, 0, 0, "ab");
    frame();
    EXPECT_NE(test_get_pixel(scrbitmap, 1, 1), 0u);
    // Removal takes two steps: during the frame the text keeps its entry, because the list is
    // being walked, and text_sweep frees the entry afterwards. The text in font 0 is untouched by
    // both.
    gr_font_destroy(font);
    frame();
    EXPECT_EQ(texts[id].kind, TEXT_STRING) << "not removed during the walk";
    text_sweep();
    EXPECT_EQ(texts[id].kind, TEXT_FREE);
    EXPECT_EQ(texts[keep].kind, TEXT_STRING);
    EXPECT_EQ(text_count, 1);
    EXPECT_EQ(gr_text_new(0, 0, 0, 0, "x"), id) << "its id is free";
}

TEST_F(Texts, PutAndMeasure)
{
    const unsigned char *A = (const unsigned char *)"A", *empty = (const unsigned char *)"";
    // The result tells the cases apart: -1 when there is no text to write, 0 when the font does
    // not exist and 1 when the text was drawn.
    EXPECT_EQ(gr_text_put(nullptr, nullptr, 0, 0, 0, empty), -1);
    EXPECT_EQ(gr_text_put(nullptr, nullptr, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(gr_text_put(nullptr, nullptr, 7, 0, 0, A), 0);
    EXPECT_EQ(gr_text_put(nullptr, nullptr, 300, 0, 0, A), 0);
    EXPECT_EQ(gr_text_put(nullptr, nullptr, -1, 0, 0, A), 0);
    gr_setcolor(0x0123);
    EXPECT_EQ(gr_text_put(nullptr, nullptr, 0, 0, 0, A), 1);
    EXPECT_EQ(test_get_pixel(scrbitmap, 1, 1), 0xFFFFu) << "white at first";
    EXPECT_EQ(pixel_color16, 0x0123) << "the drawing colour comes back";
    gr_text_setcolor(0xF800);
    EXPECT_EQ(gr_text_getcolor(), 0xF800);
    gr_text_put(nullptr, nullptr, 0, 10, 0, A);
    EXPECT_EQ(test_get_pixel(scrbitmap, 11, 1), 0xF800u);

    // Widths add up the advances: A is 8 and i is 5, so "Ai" is 13, and three spaces of 5 make 15.
    // An empty text or a missing font measures 0 both ways.
    struct {
        const char *s;
        int font, width, height;
    } sizes[] = {
        {"Ai", 0, 13, 8}, {"", 0, 0, 0}, {"A", 9, 0, 0}, {"A", -3, 0, 0}, {"   ", 0, 15, 8},
    };
    for (auto &c : sizes) {
        EXPECT_EQ(gr_text_width(c.font, (const unsigned char *)c.s), c.width) << c.s;
        EXPECT_EQ(gr_text_height(c.font, (const unsigned char *)c.s), c.height) << c.s;
    }
    EXPECT_EQ(gr_text_widthn(0, (const unsigned char *)"AAAA", 2), 16);
    // Alters the shared system font, so the charset is set back before anything else is measured.
    // With no glyph to look at, the top margin stays at its largest value.
    gr_font_get(0)->charset = 7;
    EXPECT_EQ(gr_text_width(0, A), 0) << "other charsets count nothing";
    EXPECT_EQ(gr_text_margintop(0, A), 0x7FFFFFFF);
    gr_font_get(0)->charset = 1;

    // Widths past int's range stop at its ends; the pen's far glyphs are
    // not drawn.
    FONT *f = gr_font_get(0);
    int32_t advance = f->glyph['A'].xadvance;
    // Four advances of 0x40000000 add up to 2^32, which must stop at 0x7FFFFFFF and not wrap to 0.
    // The negative case stops at INT32_MIN in the same way.
    f->glyph['A'].xadvance = 0x40000000;
    EXPECT_EQ(gr_text_width(0, (const unsigned char *)"AAAA"), 0x7FFFFFFF);
    f->glyph['A'].xadvance = -0x40000000;
    EXPECT_EQ(gr_text_width(0, (const unsigned char *)"AAAAA"), INT32_MIN);
    // Wipes the pixels of the earlier puts, so the one tested below can only come from the new
    // call.
    memset(scrbitmap->data, 0, (size_t)scrbitmap->pitch * scrbitmap->height);
    f->glyph['A'].xadvance = 0x40000000;
    EXPECT_EQ(gr_text_put(nullptr, nullptr, 0, 0, 0, (const unsigned char *)"AAAAAA"), 1);
    EXPECT_EQ(test_get_pixel(scrbitmap, 1, 1), 0xF800u) << "the first glyph only";
    f->glyph['A'].xadvance = advance;
}

TEST_F(Texts, RenderedIntoAGraph)
{
    // The alignment decides control point 0 of the new graph: 4 puts it in the middle of the 8 x 8
    // picture at 4, 4, while 8 puts it on the last pixel of the 16 x 8 one at 15, 7. The graph is
    // entered in library 0 under its code.
    BITMAP *map = gr_text_bitmap(0, "A", 4);
    ASSERT_NE(map, nullptr);
    EXPECT_GE(map->code, 1000);
    EXPECT_EQ(bitmap_get(0, map->code), map);
    EXPECT_EQ(map->width, 8u);
    EXPECT_EQ(map->height, 8u);
    ASSERT_GE(map->ncpoints, 1u);
    EXPECT_EQ(map->cpoints[0].x, 4);
    EXPECT_EQ(map->cpoints[0].y, 4);
    EXPECT_EQ(map->format->depth, 16);
    EXPECT_EQ(gr_text_bitmap(0, "", 0), nullptr);
    EXPECT_EQ(gr_text_bitmap(12, "A", 0), nullptr);
    BITMAP *corner = gr_text_bitmap(0, "AA", 8);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->cpoints[0].x, 15);
    EXPECT_EQ(corner->cpoints[0].y, 7);
}

TEST_F(Texts, ColoursFollowTheScreenDepth)
{
    // In c8, -2 means that some palette entry is chosen and its exact number is not checked.
    // 0xFFFF in c16 and -1 in c32 are the values set before each case, so they mean that this
    // depth was left alone. Colour 0 is set for all three depths.
    struct {
        int depth;
        int32_t c, c8, c16, c32, got;
    } cases[] = {
        {8, 12, 12, 0xFFFF, -1, 12},
        {16, 0xF800, -2, 0xF800, -1, 0xF800},
        {32, (int32_t)0xFF00FF00, -2, 0xFFFF, (int32_t)0xFF00FF00, (int32_t)0xFF00FF00},
        {16, 0, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        screen(c.depth, 48, 48);
        // These globals carry over from one case to the next, so each case starts from the same
        // values.
        fntcolor8 = -1, fntcolor16 = 0xFFFF, fntcolor32 = -1;
        gr_text_setcolor(c.c);
        if (c.c8 != -2)
            EXPECT_EQ(fntcolor8, c.c8) << c.depth;
        else
            EXPECT_GE(fntcolor8, 0) << "the nearest palette entry";
        EXPECT_EQ(fntcolor16, c.c16) << c.depth;
        EXPECT_EQ(fntcolor32, c.c32) << c.depth;
        EXPECT_EQ(gr_text_getcolor(), c.got) << c.depth;
        int id = gr_text_new(0, 0, 0, 0, "x");
        EXPECT_EQ(gr_text_getcolor2(id), c.got) << "taken at its making";
        gr_text_destroy(id);
    }
}

TEST_F(Texts, AlignmentsOnScreen)
{
    // Each anchor is a grey pixel on the background.
    for (int a = 0; a < 10; a++) {
        // Alignments 0 to 8 form a grid with steps of 18 and 12 pixels; alignment 4, for example,
        // is anchored at 24, 18. Alignment 9 gets a place of its own below the grid.
        int x = 6 + (a % 3) * 18, y = 6 + (a / 3) * 12;
        if (a == 9) x = 30, y = 38;
        test_put_pixel(background, x, y, 0x8410);
        gr_text_setcolor(a % 2 ? 0xFFE0 : 0x07FF);
        gr_text_new(0, x, y, a, a == 9 ? "9" : "A");
    }
    background->modified = 1;
    frame();
    EXPECT_EQ(golden_compare("text_alignments", scrbitmap), "");
}

TEST_F(Texts, SystemFontOnScreen)
{
    screen(16, 112, 48);
    for (int row = 0; row < 6; row++) {
        // The 17th byte stays 0 and ends the string after 16 characters.
        unsigned char line[17] = {};
        // Six rows of 16 start at the space, code 32. Only the last cell, code 127, fails the
        // test, and there 0xE9 + 15 - 15 puts the accented letter 0xE9 in its place.
        for (int i = 0; i < 16; i++)
            line[i] = (unsigned char)(32 + row * 16 + i < 127 ? 32 + row * 16 + i : 0xE9 + i - 15);
        gr_text_put(scrbitmap, nullptr, 0, 0, row * 8, line);
    }
    EXPECT_EQ(golden_compare("text_system_font", scrbitmap), "");
}

TEST_F(Texts, VariablesOnScreen)
{
    screen(16, 96, 48);
    int32_t hi = string_new("Hi");
    string_use(hi);
    struct {
        int kind;
        uint32_t sp;
        int len;
    } vars[] = {
        {TEXT_STRINGVAR, var<int32_t>(hi), 0},      {TEXT_INT, var<int32_t>(-42), 0},
        {TEXT_FLOAT, var<float>(1.5f), 0},          {TEXT_WORD, var<uint16_t>(777), 0},
        {TEXT_BYTE, var<uint8_t>(200), 0},          {TEXT_CHARARRAY, bytes("abcd", 4), 3},
        {TEXT_SHORT, var<int16_t>(-9), 0},          {TEXT_DWORD, var<uint32_t>(99), 0},
        {TEXT_SBYTE, var<uint8_t>(200), 0},         {TEXT_CHAR, var<char>('#'), 0},
        {TEXT_POINTER, var<uint32_t>(0xC0FFEE), 0},
    };
    int i = 0;
    for (auto &v : vars) {
        // The first ten texts fill two columns 48 pixels apart, five lines each; the eleventh, the
        // eight-digit pointer, has the last line to itself.
        int x = i < 10 ? (i % 2) * 48 : 0, y = i < 10 ? (i / 2) * 8 : 40;
        gr_text_setcolor(i % 2 ? 0xFFE0 : 0xFFFF);
        ASSERT_GT(gr_text_new_var(0, x, y, 0, v.sp, v.kind, v.len), 0);
        i++;
    }
    frame();
    EXPECT_EQ(golden_compare("text_variables", scrbitmap), "");
}

} // namespace
