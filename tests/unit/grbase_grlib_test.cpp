/*
 * Checks how graph libraries are numbered, grown, filled, searched and destroyed, and how the
 * separate system library takes some codes whatever library number is given. Graphs are filed with
 * grlib_add_map and found with bitmap_get. Where a test must know that a graph was really
 * destroyed, the graph holds a use of a shared palette, whose count falls when the graph goes.
 */
#include "engine/grbase/grbase.h"

#include "tests/support/grbase_fixture.h"

#include <gtest/gtest.h>

namespace
{

class Libraries : public qnl_grbase_test
{
  protected:
    // A graph that marks its own destruction through its palette's use count.
    static BITMAP *graph(int32_t code, PALETTE *witness)
    {
        BITMAP *map = bitmap_new(code, 2, 2, 8);
        map->format->palette = witness;
        pal_use(witness);
        return map;
    }
};

TEST_F(Libraries, NumbersStartAtZeroAndWrapBeforeReuse)
{
    EXPECT_EQ(grlib_new(), 0);
    EXPECT_EQ(grlib_new(), 1);
    grlib_destroy(0);
    EXPECT_EQ(grlib_get(0), nullptr);
    // The search goes on from the last number given, so the freed 0 is passed over until the
    // numbers up to 255 have been used. With 0 taken again no number is free, and the room grows
    // from 256 to 512.
    EXPECT_EQ(grlib_new(), 2);
    for (int n = 3; n < 256; n++)
        ASSERT_EQ(grlib_new(), n);
    EXPECT_EQ(grlib_new(), 0); // the search wrapped
    EXPECT_EQ(grlib_new(), 256);
    EXPECT_EQ(libs_allocated, 512);
    EXPECT_NE(grlib_get(256), nullptr);
    EXPECT_EQ(grlib_get(-1), nullptr);
    EXPECT_EQ(grlib_get(512), nullptr);
    // Number 300 lies inside the allocated room but has no library, unlike 512, which lies outside
    // it.
    EXPECT_EQ(grlib_get(300), nullptr);
}

TEST_F(Libraries, SlotsGrowToTheNextMultipleOf32AboveTheCode)
{
    int lib = grlib_new();
    GRLIB *l = grlib_get(lib);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->map_reserved, 32);
    struct {
        int32_t code;
        int32_t reserved;
    } cases[] = {{31, 32}, {40, 64}, {64, 96}, {999, 1024}};
    for (auto &c : cases) {
        BITMAP *map = bitmap_new(c.code, 1, 1, 8);
        EXPECT_EQ(grlib_add_map(lib, map), c.code);
        EXPECT_EQ(l->map_reserved, c.reserved) << c.code;
        EXPECT_EQ(bitmap_get(lib, c.code), map);
    }
}

TEST_F(Libraries, FilingReplacesTheSlotsGraph)
{
    PALETTE *witness = pal_new(nullptr);
    int lib = grlib_new();
    BITMAP *first = graph(5, witness);
    ASSERT_EQ(grlib_add_map(lib, first), 5);
    EXPECT_EQ(witness->use, 2);

    // Filing the same graph again keeps it.
    EXPECT_EQ(grlib_add_map(lib, first), 5);
    EXPECT_EQ(witness->use, 2);
    EXPECT_EQ(bitmap_get(lib, 5), first);

    // Another graph with that code destroys the first.
    BITMAP *second = bitmap_new(5, 2, 2, 8);
    EXPECT_EQ(grlib_add_map(lib, second), 5);
    EXPECT_EQ(witness->use, 1);
    EXPECT_EQ(bitmap_get(lib, 5), second);
}

TEST_F(Libraries, SlotZeroOfTheSystemLibraryFreesTheGraphItReplaces)
{
    PALETTE *witness = pal_new(nullptr);
    BITMAP *first = graph(0, witness);
    // Code 0 goes to the system library although library 3 does not exist.
    EXPECT_EQ(grlib_add_map(3, first), 0);
    EXPECT_EQ(syslib->maps[0], first);
    EXPECT_EQ(bitmap_get(3, 0), nullptr); // never returned by the lookup
    EXPECT_EQ(grlib_add_map(0, first), 0);
    EXPECT_EQ(witness->use, 2);
    EXPECT_EQ(grlib_add_map(0, bitmap_new(0, 1, 1, 8)), 0);
    EXPECT_EQ(witness->use, 1);
}

TEST_F(Libraries, SystemCodesGoToTheSystemLibraryWhateverTheNumber)
{
    BITMAP *sys = bitmap_new(1234, 1, 1, 16);
    EXPECT_EQ(grlib_add_map(7, sys), 1234); // library 7 does not exist
    EXPECT_EQ(bitmap_get(9, 1234), sys);
    EXPECT_EQ(bitmap_get(0, 1234), sys);
    BITMAP *lost = bitmap_new(5, 1, 1, 16);
    // A refused graph still belongs to the caller, who has to destroy it; a filed one belongs to
    // the library.
    EXPECT_EQ(grlib_add_map(7, lost), -1);
    bitmap_destroy(lost);
    BITMAP *negative = bitmap_new(-3, 1, 1, 16);
    EXPECT_EQ(grlib_add_map(0, negative), -1);
    bitmap_destroy(negative);
    EXPECT_EQ(grlib_add_map(0, nullptr), -1);
}

TEST_F(Libraries, ReplacingASystemGraphKeepsItsCodeTaken)
{
    int32_t code = bitmap_next_code();
    ASSERT_EQ(grlib_add_map(0, bitmap_new(code, 1, 1, 8)), code);
    BITMAP *again = bitmap_new(code, 1, 1, 8);
    // Filing destroys the graph that held this code, and that must not release the code while its
    // successor uses it.
    ASSERT_EQ(grlib_add_map(0, again), code);
    // The next code is a new one, not the code the replaced graph held.
    int32_t next = bitmap_next_code();
    EXPECT_NE(next, code);
    EXPECT_EQ(bitmap_get(0, code), again);
}

TEST_F(Libraries, SpecialGraphsAndLookups)
{
    background = bitmap_new(0, 8, 8, 16);
    scrbitmap = bitmap_new(0, 8, 8, 16);
    // With library 0, codes 0 and -1 stand for the background and the screen, even before any
    // library exists; other library numbers give no such meaning to -1.
    EXPECT_EQ(bitmap_get(0, 0), background);
    EXPECT_EQ(bitmap_get(0, -1), scrbitmap);
    EXPECT_EQ(bitmap_get(3, -1), nullptr);
    EXPECT_EQ(bitmap_get(0, 5), nullptr); // no library 0 yet
    int lib = grlib_new();
    ASSERT_EQ(lib, 0);
    BITMAP *map = bitmap_new(5, 1, 1, 8);
    grlib_add_map(lib, map);
    EXPECT_EQ(bitmap_get(0, 5), map);
    // Code 32 is the first past the library's 32 slots.
    EXPECT_EQ(bitmap_get(0, 32), nullptr);
    EXPECT_EQ(bitmap_get(0, 5000), nullptr);
    EXPECT_EQ(bitmap_get(-1, 5), nullptr);
    EXPECT_EQ(bitmap_get(1 << 30, 5), nullptr);
}

TEST_F(Libraries, UnloadingAndDestroying)
{
    PALETTE *witness = pal_new(nullptr);
    int lib = grlib_new();
    grlib_add_map(lib, graph(3, witness));
    grlib_add_map(lib, graph(4, witness));
    BITMAP *sys = graph(1500, witness);
    grlib_add_map(2, sys);
    // The palette's own use and three living graphs.
    EXPECT_EQ(witness->use, 4);

    EXPECT_EQ(grlib_unload_map(2, 1500), 1); // a system graph, whatever the number
    EXPECT_EQ(bitmap_get(0, 1500), nullptr);
    // The result is 1 only when a graph was there to destroy. The calls that give 0 cover a graph
    // already gone, a negative code, a code past the slots and a library that does not exist.
    EXPECT_EQ(grlib_unload_map(lib, 1500), 0);
    EXPECT_EQ(grlib_unload_map(lib, 3), 1);
    EXPECT_EQ(grlib_unload_map(lib, 3), 0);
    EXPECT_EQ(grlib_unload_map(lib, -2), 0);
    EXPECT_EQ(grlib_unload_map(lib, 900), 0);
    EXPECT_EQ(grlib_unload_map(99, 3), 0);
    EXPECT_EQ(witness->use, 2);

    grlib_destroy(lib); // destroys graph 4
    EXPECT_EQ(witness->use, 1);
    EXPECT_EQ(grlib_get(lib), nullptr);
    // Destroying a library twice, or a number out of range, does nothing.
    grlib_destroy(lib);
    grlib_destroy(-1);
    grlib_destroy(100000);
}

} // namespace
