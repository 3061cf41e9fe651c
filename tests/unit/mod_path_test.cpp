// mod_path: PATH_FIND over small maps (corridors, diagonals, walls, the
// distance limit, points off the map), PATH_GETXY through script pointers,
// PATH_WALL, and the search order against the plain sorted-list search.
#include "modules/path/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/grbase/grbase.h"
#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"
#include "tests/support/module_rows.h"

namespace
{

using points = std::vector<PATH_POINT>;

// Paths are compared as text so that a failure prints the points themselves; an empty path gives
// an empty string.
std::string text(const points &p)
{
    std::string s;
    for (const PATH_POINT &q : p)
        s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
    return s;
}

class ModPath : public qnl_grbase_test
{
  protected:
    // PATH_GETXY writes through script pointers, so the target must come from the runtime's
    // allocator and not from the stack.
    int32_t *xy = nullptr; // two ints in the script range
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        xy = (int32_t *)qnl_calloc(2, sizeof(int32_t));
    }
    void TearDown() override
    {
        // Teardown mirrors set-up in reverse: the module lets go first, then the buffer, and the
        // base fixture last.
        mod_path_module.module_finalize();
        qnl_free(xy);
        qnl_grbase_test::TearDown();
    }
    // An 8-bit graph of rows: '#' is 1, a digit its value, anything else 0.
    int32_t graph(const std::vector<std::string> &rows, int depth = 8)
    {
        BITMAP *m = bitmap_new_syslib((int32_t)rows[0].size(), (int32_t)rows.size(), depth);
        // The ASSERT macros return without a value, so a helper that returns a result has to use
        // EXPECT.
        EXPECT_NE(m, nullptr);
        for (size_t y = 0; y < rows.size(); y++)
            for (size_t x = 0; x < rows[y].size() && depth == 8; x++) {
                char c = rows[y][x];
                // Rows are stepped by pitch, not width, since a bitmap row may be padded.
                m->data[y * m->pitch + x] = c == '#' ? 1 : (c >= '0' && c <= '9') ? c - '0' : 0;
            }
        // The module finds a graph by its code, so tests pass this number around and not the
        // BITMAP pointer.
        return m->code;
    }
    int32_t empty_graph(int w, int h)
    {
        BITMAP *m = bitmap_new_syslib(w, h, 8);
        memset(m->data, 0, (size_t)m->pitch * h);
        return m->code;
    }
    int32_t find(int32_t code, int sx, int sy, int dx, int dy, int flags)
    {
        return call_row(mod_path_module, "PATH_FIND", "IIIIIII", {0, code, sx, sy, dx, dy, flags});
    }
    int32_t getxy(uint32_t px, uint32_t py)
    {
        return call_row(mod_path_module, "PATH_GETXY", "PP", {(int32_t)px, (int32_t)py});
    }
    // Every point left, through PATH_GETXY.
    points drain()
    {
        points p;
        uint32_t sp = qnl_ptr_to_sp(xy);
        // A successful call consumes one point, so after the loop the result is used up and a
        // second drain gives nothing. The y value goes to the second int, four bytes on.
        while (getxy(sp, sp + 4))
            p.push_back({xy[0], xy[1]});
        return p;
    }
};

// Includes both ends, so (10,10) to (20,10) gives 11 points. The line must be horizontal, vertical
// or exactly diagonal: the loop ends only on hitting the end point, which other slopes step past.
points line(int x0, int y0, int x1, int y1)
{
    points p;
    int sx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0, sy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
    for (int x = x0, y = y0;; x += sx, y += sy) {
        p.push_back({x, y});
        if (x == x1 && y == y1) break;
    }
    return p;
}

struct find_case {
    const char *what;
    // Bit 1 of flags limits the search to the four straight moves; bit 2 returns the path from
    // destination to start.
    int sx, sy, dx, dy, flags;
    int32_t result;
    points path;
};

TEST_F(ModPath, FindsThePathsOfAnOpenMap)
{
    int32_t code = empty_graph(40, 30);
    // Either end may lie just off the map, because the destination is accepted wherever it is and
    // the start is never tested. A destination 5000 rows away fails on distance.
    const find_case cases[] = {
        {"start is the destination", 7, 7, 7, 7, 0, 1, {{7, 7}}},
        {"corridor, straight moves", 10, 10, 20, 10, 1, 1, line(10, 10, 20, 10)},
        {"corridor, reversed", 10, 10, 20, 10, 3, 1, line(20, 10, 10, 10)},
        {"corridor leftwards", 20, 10, 10, 10, 1, 1, line(20, 10, 10, 10)},
        {"diagonal", 0, 0, 5, 5, 0, 1, line(0, 0, 5, 5)},
        {"diagonal up-left", 5, 5, 0, 0, 0, 1, line(5, 5, 0, 0)},
        {"destination left of the map", 0, 3, -1, 3, 1, 1, {{0, 3}, {-1, 3}}},
        {"start left of the map", -1, 3, 2, 3, 1, 1, {{-1, 3}, {0, 3}, {1, 3}, {2, 3}}},
        {"destination far beyond the map", 0, 0, 39, 5000, 0, 0, {}},
    };
    for (const find_case &c : cases) {
        EXPECT_EQ(find(code, c.sx, c.sy, c.dx, c.dy, c.flags), c.result) << c.what;
        EXPECT_EQ(text(drain()), text(c.path)) << c.what;
    }
}

TEST_F(ModPath, TooFarFromTheDestinationFindsNothing)
{
    // A step is dropped when its squared distance to the destination exceeds 131072, a radius of
    // about 362. From x = 10 the nearest step is still 400 - 1 = 399 away, so nothing opens. From
    // x = 50 the distance of 360 squares to 129600 and passes, giving 360 steps plus the start.
    int32_t code = empty_graph(420, 3);
    EXPECT_EQ(find(code, 10, 1, 410, 1, 0), 0);
    EXPECT_EQ(getxy(qnl_ptr_to_sp(xy), qnl_ptr_to_sp(xy) + 4), 0);
    // 360 pixels away is within reach.
    EXPECT_EQ(find(code, 50, 1, 410, 1, 1), 1);
    EXPECT_EQ(drain().size(), 361u);
}

TEST_F(ModPath, WallsAreWalkedAroundAndAWallDestinationReached)
{
    int32_t code = graph({
        "..........",
        "#########.",
        "..........",
        ".#########",
        "....#.....",
    });
    ASSERT_EQ(find(code, 0, 0, 4, 4, 1), 1);
    points want = line(0, 0, 9, 0);
    // Legs begin one step after the previous one ends, so no corner is listed twice. The last
    // point, (4, 4), is itself a wall cell.
    for (const points &leg : {line(9, 1, 9, 2), line(8, 2, 0, 2), line(0, 3, 0, 4), line(1, 4, 4, 4)})
        want.insert(want.end(), leg.begin(), leg.end());
    EXPECT_EQ(text(drain()), text(want));
    // Closed all round: nothing.
    int32_t closed = graph({"...#.", "...#.", "####."});
    EXPECT_EQ(find(closed, 0, 0, 4, 0, 0), 0);
}

TEST_F(ModPath, WallThreshold)
{
    EXPECT_EQ(call_row(mod_path_module, "PATH_WALL", "I", {0}), 1);
    // Zero and negative values set no wall of their own: both calls answer 1, and the 9s still
    // block in the search below.
    EXPECT_EQ(call_row(mod_path_module, "PATH_WALL", "I", {-5}), 1);
    int32_t code = graph({"0000", "9999", "0000"});
    EXPECT_EQ(find(code, 0, 0, 0, 2, 1), 0);
    EXPECT_EQ(call_row(mod_path_module, "PATH_WALL", "I", {10}), 10);
    // A cell blocks when its value is at or above the threshold, so 9 is open at 10 and a wall
    // again at 9.
    EXPECT_EQ(find(code, 0, 0, 0, 2, 1), 1);
    EXPECT_EQ(text(drain()), text(line(0, 0, 0, 2)));
    EXPECT_EQ(call_row(mod_path_module, "PATH_WALL", "I", {9}), 9);
    EXPECT_EQ(find(code, 0, 0, 0, 2, 1), 0);
}

TEST_F(ModPath, DeeperGraphsAreRefusedAndKeepTheLastResult)
{
    int32_t code = empty_graph(8, 8);
    ASSERT_EQ(find(code, 0, 0, 3, 0, 1), 1);
    uint32_t sp = qnl_ptr_to_sp(xy);
    // Takes the first point before the refused searches, so the drain at the end shows that both
    // the old path and the reading position survive: it goes on from (1, 0).
    ASSERT_EQ(getxy(sp, sp + 4), 1);
    EXPECT_EQ(xy[0], 0);
    for (int depth : {16, 32}) {
        BITMAP *deep = bitmap_new_syslib(8, 8, depth);
        memset(deep->data, 0, (size_t)deep->pitch * 8);
        EXPECT_EQ(find(deep->code, 0, 0, 1, 0, 0), 0) << depth;
    }
    EXPECT_EQ(find(999, 0, 0, 1, 0, 0), 0); // no such graph
    EXPECT_EQ(text(drain()), text(line(1, 0, 3, 0)));
}

TEST_F(ModPath, NullPointersAreNotWritten)
{
    int32_t code = empty_graph(8, 8);
    ASSERT_EQ(find(code, 0, 0, 2, 0, 1), 1);
    uint32_t sp = qnl_ptr_to_sp(xy);
    xy[0] = xy[1] = 77;
    // The path is (0,0), (1,0), (2,0). A null pointer skips only its own value: y is written as 0
    // while x keeps 77. The call still moves on, as the next one yields x = 1.
    EXPECT_EQ(getxy(0, sp + 4), 1);
    EXPECT_EQ(xy[0], 77);
    EXPECT_EQ(xy[1], 0);
    EXPECT_EQ(getxy(sp, 0), 1);
    EXPECT_EQ(xy[0], 1);
    EXPECT_EQ(getxy(0, 0), 1);
    // The path is used up, so the call returns 0 and leaves the 1 from the earlier read in place.
    EXPECT_EQ(getxy(sp, sp + 4), 0);
    EXPECT_EQ(xy[0], 1);
}

// The search as lists sorted by f (a node goes after those of equal f) and
// a closed list searched from its start.
struct ref_node {
    int x, y;
    // g is the cost so far, h the estimate of what remains, and f their sum, by which the lists
    // are sorted.
    double f, g, h;
    // An index into the vector of nodes, which stays good when the vector grows and moves; -1
    // marks the start.
    int parent;
};

// A best-first search kept deliberately simple, as the yardstick for the module. Its estimate is a
// squared distance, which can exceed the real cost, so the path found depends on the order of
// expansion and need not be the cheapest. Tie-breaking, move order and list handling are therefore
// part of the expected result.
points reference_search(const BITMAP *m, int block_if, int sx, int sy, int dx, int dy, int flags)
{
    auto est = [&](int x, int y) -> double {
        // Tested before the bounds and the wall value, so a destination off the map or inside a
        // wall can still be reached.
        if (x == dx && y == dy) return 0;
        if (x < 0 || y < 0 || x >= (int)m->width || y >= (int)m->height) return 1073741824.0;
        int v = m->data[y * m->pitch + x];
        if (v >= block_if) return 1073741824.0;
        // The cell value adds to the estimate, so low values are preferred: a cell 3 by 4 away
        // with value 2 scores 27.
        return double(dy - y) * (dy - y) + double(dx - x) * (dx - x) + v;
    };
    // The start gets fixed figures and skips the estimate, so it may be a wall or lie off the map.
    std::vector<ref_node> all{{sx, sy, 1, 0, 1, -1}};
    std::vector<int> open{0}, closed;
    auto insert = [&](std::vector<int> &list, int n) {
        size_t i = 0;
        while (i < list.size() && !(all[list[i]].f > all[n].f))
            i++;
        list.insert(list.begin() + (long)i, n);
    };
    // The straight moves must come first, since flag 1 simply stops after four. The order also
    // settles ties.
    static const int mv[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, -1}, {-1, 1}, {1, -1}};
    while (!open.empty()) {
        int n = open.front();
        open.erase(open.begin());
        if (all[n].x == dx && all[n].y == dy) {
            points p;
            // Following the parents gives the path backwards, which is what flag 2 asks for;
            // otherwise it is turned round.
            for (int k = n; k >= 0; k = all[k].parent)
                p.push_back({all[k].x, all[k].y});
            if (!(flags & 2)) std::reverse(p.begin(), p.end());
            return p;
        }
        int lx = 0, ly = 0;
        if (all[n].parent >= 0) lx = all[n].x - all[all[n].parent].x, ly = all[n].y - all[all[n].parent].y;
        for (int k = 0; k < ((flags & 1) ? 4 : 8); k++) {
            int x = all[n].x + mv[k][0], y = all[n].y + mv[k][1];
            // Going straight on costs 9, a turn 10 and a diagonal 12. The start has no last move,
            // so its first straight step costs 10: two steps right cost 19, right then down 20.
            double cost = k >= 4 ? 12 : (mv[k][0] == lx && mv[k][1] == ly ? 9 : 10);
            ref_node c{x, y, 0, all[n].g + cost, est(x, y), n};
            c.f = c.g + c.h;
            // One test rejects walls, cells off the map and cells too far away, because the first
            // two were given an estimate of 2^30.
            if (c.h > 131072) continue;
            bool drop = false;
            // A closed cell is never opened again, even if the new way to it is cheaper.
            for (int q : closed)
                if (all[q].x == x && all[q].y == y) drop = true;
            for (size_t i = 0; i < open.size() && !drop; i++)
                if (all[open[i]].x == x && all[open[i]].y == y) {
                    // Only a strictly smaller f replaces the open node; on a tie the older one
                    // keeps its place. This keeps at most one open node per cell, so the scan can
                    // stop at the first match.
                    if (!(c.f < all[open[i]].f))
                        drop = true;
                    else
                        open.erase(open.begin() + (long)i);
                    break;
                }
            if (drop) continue;
            all.push_back(c);
            insert(open, (int)all.size() - 1);
        }
        insert(closed, n);
    }
    // A found path holds at least the start, so an empty result can only mean that there is none.
    return {};
}

TEST_F(ModPath, TakesTheSameStepsAsTheSortedListSearch)
{
    // The fixed seed gives the same maps on each run, so a reported round number can be
    // reproduced.
    std::mt19937 rng(26);
    for (int round = 0; round < 40; round++) {
        int w = 6 + (int)(rng() % 20), h = 6 + (int)(rng() % 20);
        BITMAP *m = bitmap_new_syslib(w, h, 8);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                m->data[y * m->pitch + x] = (uint8_t)(rng() % 4 == 0 ? 5 : rng() % 3);
        // Cells hold 0, 1, 2 or 5. With threshold 1 only the zeros are open; with 3 the ones and
        // twos become open cells that raise the estimate, and only the fives block.
        int block_if = round % 2 ? 3 : 1;
        // The module keeps its own threshold, so it must be set to the value given to the
        // reference before searching.
        call_row(mod_path_module, "PATH_WALL", "I", {block_if});
        int sx = (int)(rng() % w), sy = (int)(rng() % h), dx = (int)(rng() % w), dy = (int)(rng() % h);
        int flags = (int)(rng() % 4);
        points want = reference_search(m, block_if, sx, sy, dx, dy, flags);
        EXPECT_EQ(find(m->code, sx, sy, dx, dy, flags), want.empty() ? 0 : 1) << round;
        // Compares the steps themselves, as two paths of equal length could hide a different
        // search order.
        EXPECT_EQ(text(drain()), text(want)) << round;
    }
}

} // namespace
