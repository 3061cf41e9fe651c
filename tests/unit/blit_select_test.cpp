// The preparation: which drawer every flag set and depth pair selects, and
// the tables it prepares.
#include "engine/blit/blit_internal.h"

#include "tests/support/golden.h"

namespace
{

class BlitSelect : public graphics_test
{
};

// The mode the flags select, from the rows of the blitter's mode table.
std::string mode_suffix(int flags)
{
    // BLIT_ALPHA is not looked at here, so a caller has to add BLIT_TRANSLUCENT for it first, as
    // the test below does.
    bool t = flags & BLIT_TRANSLUCENT, a = flags & BLIT_ADDITIVE, s = flags & BLIT_SUBTRACTIVE,
         k = flags & BLIT_NOCOLORKEY;
    // The combined mode is tested before the single ones, or translucent plus additive would end
    // as "_translucent". The colour key flag counts last: BLIT_TRANSLUCENT | BLIT_NOCOLORKEY still
    // gives "_translucent".
    if (t && (a || s)) return "_tablend";
    if (t) return "_translucent";
    if (a || s) return "_ablend";
    return k ? "_nocolorkey" : "";
}

// An 8-bit destination takes 1 and 8-bit sources, a 16-bit one takes all the tested depths but 32,
// a 32-bit one takes them all. A 1-bit destination falls through to the last line and takes none.
bool pair_drawn(int sd, int dd)
{
    if (dd == 8) return sd == 1 || sd == 8;
    if (dd == 16) return sd != 32;
    return dd == 32;
}

TEST_F(BlitSelect, EveryFlagSetAndDepthPair)
{
    const int flag_bits[] = {BLIT_TRANSLUCENT, BLIT_ALPHA, BLIT_ADDITIVE, BLIT_SUBTRACTIVE, BLIT_NOCOLORKEY};
    for (int sd : {1, 8, 16, 32}) {
        for (int dd : {1, 8, 16, 32}) {
            for (int combo = 0; combo < 32; combo++) {
                // The mirror flag and the level 90, kept from bit 8 up, are present in each
                // combination. Neither shows in the expected names, so they must not change the
                // choice of drawer.
                int flags = BLIT_HMIRROR | 90 << 8;
                for (int i = 0; i < 5; i++)
                    if (combo & 1 << i) flags |= flag_bits[i];
                SCOPED_TRACE(testing::Message() << sd << "to" << dd << " flags " << flags);
                BITMAP *src = graph(2, 2, sd), *dst = graph(2, 2, dd);
                const SPAN_DRAWER *drawer = blit_prepare(dst, src, flags);
                if (!pair_drawn(sd, dd)) {
                    EXPECT_EQ(drawer, nullptr);
                    continue;
                }
                ASSERT_NE(drawer, nullptr);
                std::string pair = std::to_string(sd) + "to" + std::to_string(dd);
                // The alpha flag adds translucency.
                int effective = flags & BLIT_ALPHA ? flags | BLIT_TRANSLUCENT : flags;
                // Drawers for 1-bit sources have one name per pair, whatever the flags. For the
                // rest, 8 to 16 with BLIT_ALPHA | BLIT_ADDITIVE becomes translucent plus additive
                // and is expected as "8to16_tablend".
                EXPECT_EQ(drawer->name, sd == 1 ? pair : pair + mode_suffix(effective));
                BLEND_FUNC want = nullptr;
                // The function follows the destination depth, and additive wins when both flags
                // are set. The null expectation matters as well: combinations without a blend come
                // after ones with it, so a function left in the global blend_func would show here.
                if (sd != 1 && (flags & (BLIT_ADDITIVE | BLIT_SUBTRACTIVE))) {
                    bool add = flags & BLIT_ADDITIVE;
                    want = dd == 8    ? (add ? additive_blend8 : substractive_blend8)
                           : dd == 16 ? (add ? additive_blend16 : substractive_blend16)
                                      : (add ? additive_blend32 : substractive_blend32);
                }
                EXPECT_EQ(blend_func, want);
            }
        }
    }
}

TEST_F(BlitSelect, GraphWithoutTransparentPixelsIsDrawnWithoutColourKey)
{
    // The source holds 0x1234 in each pixel and so has no pixel of value 0, the transparent one.
    BITMAP *src = graph(2, 2, 16, 0x1234), *dst = graph(2, 2, 16);
    src->modified = 2; // analysed by the preparation
    EXPECT_STREQ(blit_prepare(dst, src, 0)->name, "16to16_nocolorkey");
    EXPECT_EQ(src->info_flags & BITMAP_NO_TRANSPARENT, BITMAP_NO_TRANSPARENT);
    test_put_pixel(src, 1, 1, 0);
    // The pixel just cleared makes the earlier analysis stale. Marking the graph as modified again
    // has the next preparation look at the pixels anew, and the name goes back to the keyed
    // drawer.
    src->modified = 2;
    EXPECT_STREQ(blit_prepare(dst, src, 0)->name, "16to16");
    EXPECT_STREQ(blit_prepare(dst, src, BLIT_TRANSLUCENT)->name, "16to16_translucent");
}

TEST_F(BlitSelect, AlphaLevelTables)
{
    // The level is the one expected after the preparation. Translucency halves it, 200 to 100, and
    // an alpha flag without level bits means level 0, not full strength.
    struct {
        int flags, level;
    } cases[] = {
        {BLIT_ALPHA | 200 << 8, 200}, {BLIT_ALPHA | BLIT_TRANSLUCENT | 200 << 8, 100}, {BLIT_ALPHA, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.flags);
        BITMAP *s8 = graph(1, 1, 8), *s16 = graph(1, 1, 16);
        ASSERT_NE(blit_prepare(graph(1, 1, 8), s8, c.flags), nullptr);
        EXPECT_EQ(ghost8, gr_alpha8(c.level));
        ASSERT_NE(blit_prepare(graph(1, 1, 16), s16, c.flags), nullptr);
        EXPECT_EQ(ghost1, gr_alpha16(c.level));
        // For a level from 0 to 255, level ^ 255 equals 255 - level: 200 goes with 55, 100 with
        // 155. The two weights add up to 255.
        EXPECT_EQ(ghost2, gr_alpha16(c.level ^ 255));
        ASSERT_NE(blit_prepare(graph(1, 1, 32), s16, c.flags), nullptr);
        EXPECT_EQ(_factor, c.level);
        EXPECT_EQ(_factor2, c.level ^ 255);
    }
    // Without the alpha flag both factors are 128, where the complement rule above would give 127
    // for the second. The 50 % table is expected to be set up too, even though this pair is 32 to
    // 32.
    ASSERT_NE(blit_prepare(graph(1, 1, 32), graph(1, 1, 32), BLIT_TRANSLUCENT), nullptr);
    EXPECT_EQ(_factor, 128);
    EXPECT_EQ(_factor2, 128);
    EXPECT_EQ(ghost8, &trans_table[0][0]);
    EXPECT_EQ(trans_table_updated, 1);
}

TEST_F(BlitSelect, OwnBlendTable)
{
    BLEND_TABLE *table = blend_create();
    ASSERT_NE(table, nullptr);
    // A pixel is the sum of its two entries: source 0x1234 gives 0x0100, destination 0x4321 gives
    // 0x0023, and the blit below must leave 0x0123.
    table->source[0x1234] = 0x0100;
    table->destination[0x4321] = 0x0023;
    BITMAP *src = graph(1, 1, 16, 0x1234);
    blend_assign(src, table);

    // 16-bit destination: the table, whatever alpha the caller asks for.
    BITMAP *d16 = graph(1, 1, 16, 0x4321);
    EXPECT_STREQ(blit_prepare(d16, src, BLIT_ALPHA | 7 << 8)->name, "16to16_translucent");
    EXPECT_EQ(ghost1, table->source);
    EXPECT_EQ(ghost2, table->destination);
    gr_blit(d16, nullptr, 0, 0, BLIT_ALPHA | 7 << 8, src);
    EXPECT_EQ(test_get_pixel(d16, 0, 0), 0x0123u);

    // 32-bit destination: nothing is drawn.
    BITMAP *d32 = graph(1, 1, 32, 0x11223344);
    EXPECT_EQ(blit_prepare(d32, src, 0), nullptr);
    gr_blit(d32, nullptr, 0, 0, 0, src);
    EXPECT_EQ(test_get_pixel(d32, 0, 0), 0x11223344u);

    // An 8-bit graph with a table into 8 bits: the 50 % table, never a
    // table left from an earlier blit.
    BITMAP *s8 = graph(1, 1, 8, 5);
    blend_assign(s8, table);
    // Cleared first, so that the check below can pass only if the preparation sets the pointer
    // itself.
    ghost8 = nullptr;
    BITMAP *d8 = graph(1, 1, 8, 9);
    EXPECT_STREQ(blit_prepare(d8, s8, 0)->name, "8to8_translucent");
    EXPECT_EQ(ghost8, &trans_table[0][0]);
    gr_blit(d8, nullptr, 0, 0, 0, s8);
    EXPECT_EQ(test_get_pixel(d8, 0, 0), (uint32_t)trans_table[5][9]);

    // 8-bit graph with a table into 16 bits: its colours converted first.
    table->source[0xFFFF] = 0x0042;
    BITMAP *s8w = graph(1, 1, 8, 15); // white in the default palette
    blend_assign(s8w, table);
    BITMAP *d16b = graph(1, 1, 16, 0);
    gr_blit(d16b, nullptr, 0, 0, 0, s8w);
    EXPECT_EQ(test_get_pixel(d16b, 0, 0), 0x0042u);

    // The table is taken off the three graphs before it is freed, so none of them is left with a
    // freed table.
    blend_assign(src, nullptr);
    blend_assign(s8, nullptr);
    blend_assign(s8w, nullptr);
    blend_free(table);
}

TEST_F(BlitSelect, ColourEquivalentsInTheDestinationFormat)
{
    // Palette colours are kept in the screen's terms; a destination of
    // another depth gets them packed for its own format.
    BITMAP *src = graph(1, 1, 8, 15);
    // One source graph goes through all the rows, so its colours have to be packed again for each
    // pair. White is (252, 252, 252): 0xFFFF in 5-6-5 and 0xFFFCFCFC in 32 bits. On a 15-bit
    // screen a 16-bit destination counts as 5-5-5 and gets 0x7FFF.
    struct {
        int screen, dd;
        uint32_t want;
    } cases[] = {{16, 16, 0xFFFF}, {16, 32, 0xFFFCFCFC}, {32, 16, 0xFFFF}, {32, 32, 0xFFFCFCFC},
                 {8, 16, 0xFFFF},  {8, 32, 0xFFFCFCFC},  {15, 16, 0x7FFF}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen << " " << c.dd);
        screen_depth(c.screen);
        ASSERT_NE(blit_prepare(graph(1, 1, c.dd), src, 0), nullptr);
        EXPECT_EQ(pcolorequiv[15], c.want);
    }
}

TEST_F(BlitSelect, MissingPixelsOrFormats)
{
    BITMAP *src = graph(1, 1, 8), *dst = graph(1, 1, 8);
    EXPECT_EQ(blit_prepare(nullptr, src, 0), nullptr);
    EXPECT_EQ(blit_prepare(dst, nullptr, 0), nullptr);
    // The pointer is kept and put back, so that the graph has its pixels again when the test ends.
    uint8_t *data = dst->data;
    dst->data = nullptr;
    EXPECT_EQ(blit_prepare(dst, src, 0), nullptr);
    dst->data = data;
}

} // namespace
