/*
 * Checks the 16-bit blend tables, which hold a source and a destination entry for each of the
 * 65536 pixel values. The fixture sets a 5-6-5 screen format and makes a fresh table for each
 * test; operations rewrite that table in place and the tests read chosen entries back. Later tests
 * switch to 5-5-5, run a table over a graph's pixels, and follow the use count that keeps a table
 * alive while graphs carry it.
 */
#include "engine/grbase/grbase.h"

#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"

#include <gtest/gtest.h>

namespace
{

class Blend : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the table lives wholly inside it. A
        // failed ASSERT in SetUp keeps the test body from running, so tests use table unchecked.
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
        table = blend_create();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        blend_free(table);
        qnl_grbase_test::TearDown();
    }
    bool is_identity() const
    {
        for (int i = 0; i < 65536; i++)
            if (table->source[i] != i || table->destination[i] != 0) return false;
        return true;
    }
    BLEND_TABLE *table = nullptr;
};

TEST_F(Blend, NewAndResetTablesAreTheIdentity)
{
    EXPECT_TRUE(is_identity());
    // Without a change in between, the last check would pass even if blend_init did nothing.
    blend_translucency(table, 0.5f);
    EXPECT_FALSE(is_identity());
    blend_init(table);
    EXPECT_TRUE(is_identity());
}

TEST_F(Blend, OperationsOnKnownEntries)
{
    struct Entry {
        int index;
        uint16_t source, destination;
    };
    struct {
        const char *what;
        // A lambda without captures converts to this plain pointer, so each row fixes its own
        // extra arguments behind one signature.
        void (*op)(BLEND_TABLE *);
        // Halving 0xFFFF cuts 31, 63, 31 to 15, 31, 15, which is 0x7BEF. Doubling 0x8000 takes red
        // from 16 to 32, held at 31, so 0xF800. Tint levels count by their low eight bits: 511
        // acts as 255 and 256 as 0. For 0xF81F, grey 2 gives the middle of the largest and
        // smallest channel, grey 3 the largest, and grey 4 changes nothing.
        Entry entries[3];
    } cases[] = {
        {"translucency 0.5",
         [](BLEND_TABLE *t) { blend_translucency(t, 0.5f); },
         {{0xFFFF, 0x7BEF, 0x7BEF}, {0x0000, 0, 0}, {0xF800, 0x7800, 0x7800}}},
        {"translucency below 0",
         [](BLEND_TABLE *t) { blend_translucency(t, -3.0f); },
         {{0xFFFF, 0xFFFF, 0}, {0x1234, 0x1234, 0}, {0x0001, 0x0001, 0}}},
        {"translucency above 1",
         [](BLEND_TABLE *t) { blend_translucency(t, 7.0f); },
         {{0xFFFF, 0, 0xFFFF}, {0x1234, 0, 0x1234}, {0x0001, 0, 0x0001}}},
        {"intensity 2",
         [](BLEND_TABLE *t) { blend_intensity(t, 2.0f); },
         {{0xFFFF, 0xFFFF, 0}, {0x0841, 0x1082, 0}, {0x8000, 0xF800, 0}}},
        {"intensity below 0",
         [](BLEND_TABLE *t) { blend_intensity(t, -1.0f); },
         {{0xFFFF, 0, 0}, {0x0841, 0, 0}, {0x1234, 0, 0}}},
        {"tint red",
         [](BLEND_TABLE *t) { blend_tint(t, 255, 0, 0, 1.0f); },
         {{0xFFFF, 0xF800, 0}, {0x0000, 0xF800, 0}, {0x1234, 0xF800, 0}}},
        {"tint low bits",
         [](BLEND_TABLE *t) { blend_tint(t, 511, 256, 0, 1.0f); },
         {{0x0000, 0xF800, 0}, {0x07E0, 0xF800, 0}, {0xFFFF, 0xF800, 0}}},
        {"tint 0",
         [](BLEND_TABLE *t) { blend_tint(t, 255, 255, 255, 0.0f); },
         {{0xFFFF, 0xFFFF, 0}, {0x0841, 0x0841, 0}, {0x1234, 0x1234, 0}}},
        {"grey 1",
         [](BLEND_TABLE *t) { blend_grayscale(t, 1); },
         {{0x0841, 0x0020, 0}, {0xF800, 0x4A49, 0}, {0, 0, 0}}},
        {"grey 2",
         [](BLEND_TABLE *t) { blend_grayscale(t, 2); },
         {{0xF81F, 0x7BEF, 0}, {0x0000, 0, 0}, {0xFFFF, 0xFFDF, 0}}},
        {"grey 3",
         [](BLEND_TABLE *t) { blend_grayscale(t, 3); },
         {{0xF81F, 0xFFDF, 0}, {0x001F, 0xFFDF, 0}, {0x0841, 0x0841, 0}}},
        {"grey 4",
         [](BLEND_TABLE *t) { blend_grayscale(t, 4); },
         {{0xF81F, 0xF81F, 0}, {0x1234, 0x1234, 0}, {0, 0, 0}}},
        {"swap",
         [](BLEND_TABLE *t) { blend_swap(t); },
         {{0xFFFF, 0, 0xFFFF}, {0x1234, 0, 0x1234}, {0, 0, 0}}},
    };
    for (auto &c : cases) {
        // Operations build on what the table already holds, so each case must start again from the
        // identity.
        blend_init(table);
        c.op(table);
        for (auto &e : c.entries) {
            EXPECT_EQ(table->source[e.index], e.source) << c.what << " at " << std::hex << e.index;
            EXPECT_EQ(table->destination[e.index], e.destination) << c.what << " at " << std::hex << e.index;
        }
    }
}

TEST_F(Blend, OperationsComposeOnTheSourceHalf)
{
    blend_tint(table, 255, 0, 0, 1.0f);
    blend_translucency(table, 0.5f);
    EXPECT_EQ(table->source[0x1234], 0x7800); // the tint, darkened
    EXPECT_EQ(table->destination[0xFFFF], 0x7BEF);
    blend_swap(table);
    blend_swap(table);
    EXPECT_EQ(table->source[0x1234], 0x7800);
    EXPECT_EQ(table->destination[0xFFFF], 0x7BEF);
}

TEST_F(Blend, FifteenBitScreensMixFiveBitFields)
{
    // The table was made under the 16-bit format, but the fields follow the format in force when
    // the operation runs: 31, 31, 31 halves to 15, 15, 15, or 0x3DEF.
    free(sys_pixel_format);
    sys_pixel_format = bitmap_create_format(15);
    blend_translucency(table, 0.5f);
    EXPECT_EQ(table->source[0x7FFF], 0x3DEF);
    EXPECT_EQ(table->destination[0x7FFF], 0x3DEF);
}

TEST_F(Blend, ApplyingRewritesOnlyVisiblePixelsOf16BitGraphs)
{
    blend_intensity(table, 2.0f);
    BITMAP *map = bitmap_new(0, 3, 2, 16);
    // The second row starts pitch bytes on, not three pixels on, since rows may be padded.
    uint16_t *row0 = (uint16_t *)map->data, *row1 = (uint16_t *)(map->data + map->pitch);
    row0[0] = 0, row0[1] = 0x0841, row0[2] = 0xFFFF;
    row1[0] = 0x0841, row1[1] = 0, row1[2] = 0;
    blend_apply(map, table);
    EXPECT_EQ(row0[0], 0);
    EXPECT_EQ(row0[1], 0x1082);
    EXPECT_EQ(row0[2], 0xFFFF);
    EXPECT_EQ(row1[0], 0x1082);
    EXPECT_EQ(map->modified, 2);
    bitmap_destroy(map);

    BITMAP *map8 = bitmap_new(0, 2, 1, 8);
    map8->data[0] = 0x41, map8->data[1] = 0;
    blend_apply(map8, table);
    EXPECT_EQ(map8->data[0], 0x41);
    EXPECT_EQ(map8->modified, 0);
    bitmap_destroy(map8);
    blend_apply(nullptr, table);
}

TEST_F(Blend, AFreedTableLivesWhileGraphsCarryIt)
{
    BLEND_TABLE *carried = blend_create();
    blend_tint(carried, 0, 255, 0, 1.0f);
    BITMAP *map = bitmap_new(0, 1, 1, 16);
    blend_assign(map, carried);
    EXPECT_EQ(map->blend_table, carried);
    EXPECT_EQ(map->modified, 1);
    BITMAP *copy = bitmap_clone(map);
    EXPECT_EQ(copy->blend_table, carried);
    // One use for each graph: the clone shares the table and counts as a second carrier.
    EXPECT_EQ(carried->uses, 2);

    blend_free(carried);
    blend_free(carried); // a second free changes nothing
    EXPECT_EQ(map->blend_table->source[0x1234], 0x07E0);
    bitmap_destroy(map);
    EXPECT_EQ(copy->blend_table->source[0x1234], 0x07E0);
    bitmap_destroy(copy); // the last carrier frees it

    // Assigning another table or none lets the old one go.
    BLEND_TABLE *other = blend_create();
    BITMAP *g = bitmap_new(0, 1, 1, 16);
    blend_assign(g, other);
    blend_assign(g, table);
    // The count can still be read at 0 because blend_free was not yet called on this table; losing
    // its last carrier alone does not free it, hence the explicit free below.
    EXPECT_EQ(other->uses, 0);
    EXPECT_EQ(table->uses, 1);
    blend_assign(g, nullptr);
    EXPECT_EQ(table->uses, 0);
    EXPECT_EQ(g->blend_table, nullptr);
    blend_free(other);
    bitmap_destroy(g);
}

} // namespace
