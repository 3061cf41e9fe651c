// mod_grproc on processes made from a loaded program: collision by id, type
// and all over 8 x 8 graphs (a square, an L, a graph drawn from its corner),
// mirrored, rotated and scaled, against the mouse; GET_ANGLE, GET_DIST,
// GET_REAL_POINT, ADVANCE and the scan reset.
#include "modules/grproc/grproc.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/input/input.h"
#include "engine/render/render.h"
#include "engine/scroll/scroll.h"
#include "engine/video/video.h"
#include "runtime/fixed.h"
#include "tests/support/graphs.h"
#include "tests/support/module_rows.h"
#include "tests/unit/grproc_fixture.h"

namespace
{

using namespace grproc_test;

// Builds processes with small 8 x 8 graphs, calls the module's functions as a script would and
// compares the results with values worked out by hand. The fixture makes three graphs for each
// test: two full squares, one of them with control point 0 moved to its top left pixel, and an L
// whose empty pixels separate the pixel test from the box and circle tests. Tests place processes
// through their locals, and collision cases run the three kinds in the order of the expect arrays.
// Scans keep their place between calls, so the order of calls matters there. Tests that alter
// scroll state or variable bindings put them back, since those are globals.
struct GrProc : grproc_test::Vm {
    int32_t square = 0, ell = 0, corner = 0;
    void SetUp() override
    {
        grproc_test::Vm::SetUp();
        if (HasFatalFailure()) return;
        square = graph(
            {"########", "########", "########", "########", "########", "########", "########", "########"});
        ell = graph(
            {"#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "########"});
        corner = graph(
            {"########", "########", "########", "########", "########", "########", "########", "########"});
        bitmap_set_cpoint(bitmap_get(0, corner), 0, 0, 0);
    }
    void TearDown() override { vmt::Vm::TearDown(); }

    static int32_t graph(const std::vector<const char *> &rows)
    {
        // Drawn pixels get the values 1 to 15 and the others 0, so a drawn pixel is never the
        // transparent colour 0. Rows are stepped by pitch, which may be wider than the 8 pixels.
        BITMAP *m = bitmap_new_syslib(8, 8, 8);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                m->data[y * m->pitch + x] = rows[y][x] == '#' ? (uint8_t)(1 + x + y) : 0;
        return m->code;
    }
};


// One placement of b against a square or L that stays at (10, 10). With b_corner set, b_ell is
// ignored.
struct pair_case {
    const char *what;
    bool a_ell, b_ell, b_corner;
    int bx, by, bflags, bangle, bsize;
    int expect[3]; // pixel, box, circle
};

TEST_F(GrProc, CollisionOfTwoProcessesById)
{
    // A centred graph at 10 covers pixels 6 to 13 and its box reaches 14 inclusive. So b at 17
    // starts on the shared column 13, at 18 it touches the box alone, and at 19 it misses. The
    // circle results fit a radius of 4 around the middle of the drawn graph, not around the
    // position: the corner-drawn square at (13, 13) has its middle at (17, 17), about 9.9 away and
    // beyond 4 + 4.
    const pair_case cases[] = {
        {"squares overlapping", false, false, false, 14, 10, 0, 0, 100, {1, 1, 1}},
        {"squares sharing a column", false, false, false, 17, 10, 0, 0, 100, {1, 1, 1}},
        {"boxes touching at an edge", false, false, false, 18, 10, 0, 0, 100, {0, 1, 1}},
        {"boxes one pixel apart", false, false, false, 19, 10, 0, 0, 100, {0, 0, 0}},
        {"squares far apart", false, false, false, 30, 10, 0, 0, 100, {0, 0, 0}},
        {"squares sharing a corner pixel", false, false, false, 17, 17, 0, 0, 100, {1, 1, 0}},
        {"boxes touching at a corner", false, false, false, 18, 18, 0, 0, 100, {0, 1, 0}},
        {"corner-drawn square sharing a pixel", false, false, true, 13, 13, 0, 0, 100, {1, 1, 0}},
        {"corner-drawn square, boxes touching", false, false, true, 14, 14, 0, 0, 100, {0, 1, 0}},
        {"corner-drawn square inside", false, false, true, 8, 8, 0, 0, 100, {1, 1, 1}},
        {"L over L", true, true, false, 12, 12, 0, 0, 100, {1, 1, 1}},
        {"L under a mirrored L", true, true, false, 12, 12, 3, 0, 100, {0, 1, 1}},
        {"L under a horizontally mirrored L", true, true, false, 12, 12, 1, 0, 100, {0, 1, 1}},
        {"L under a vertically mirrored L", true, true, false, 12, 12, 2, 0, 100, {1, 1, 1}},
        {"L under a turned L", true, true, false, 12, 12, 0, 180000, 100, {0, 1, 1}},
        {"L under a doubled L", true, true, false, 16, 16, 0, 0, 200, {1, 1, 1}},
    };
    // The graphs stay 8 bits deep while the screen changes, so the same answers are expected at
    // each depth.
    for (int depth : {8, 15, 16, 32}) {
        qnl_set_screen(depth);
        for (const pair_case &c : cases) {
            INSTANCE *a = make(T_SHIP, c.a_ell ? ell : square, 10, 10);
            INSTANCE *b = make(T_ROCK, c.b_corner ? corner : c.b_ell ? ell : square, c.bx, c.by);
            set(b, RL_FLAGS, c.bflags);
            set(b, RL_ANGLE, c.bangle);
            set(b, RL_SIZE, c.bsize);
            for (int k = 0; k < 3; k++) {
                EXPECT_EQ(call(kinds[k], a, {id(b)}), c.expect[k])
                    << c.what << ", " << kinds[k] << ", depth " << depth;
                // Asking from the other side must give the same answer, which also runs the
                // mirrored, turned or scaled graph as the caller.
                EXPECT_EQ(call(kinds[k], b, {id(a)}), c.expect[k]) << c.what << ", " << kinds[k] << " back";
            }
            instance_destroy(a);
            instance_destroy(b);
        }
    }
}

TEST_F(GrProc, ProcessTargetsThatNeverCollide)
{
    INSTANCE *a = make(T_SHIP, square, 10, 10);
    INSTANCE *b = make(T_ROCK, square, 12, 10);
    // By id a process does collide with itself; the scan by type in the next test skips the
    // caller.
    EXPECT_EQ(call("COLLISION", a, {id(a)}), 1); // itself, by id
    EXPECT_EQ(call("COLLISION", a, {0x7FFFFFF}), 0);
    set(b, RL_CTYPE, 2);
    EXPECT_EQ(call("COLLISION", a, {id(b)}), 0);
    EXPECT_EQ(call("COLLISION_BOX", a, {T_ROCK}), 0);
    set(b, RL_CTYPE, 0);
    set(b, RL_GRAPH, 0);
    EXPECT_EQ(call("COLLISION_BOX", a, {id(b)}), 0);
    set(b, RL_GRAPH, square);
    set(a, RL_GRAPH, 0);
    EXPECT_EQ(call("COLLISION_BOX", a, {id(b)}), 0);
    set(a, RL_GRAPH, square);
    set(a, RL_RESOLUTION, 10); // (1, 1) on screen
    // At resolution 10 the caller's (10, 10) becomes (1, 1) on screen, so its box ends at 5 while
    // b starts at 8. Moving it to (100, 100) brings it back to (10, 10) and the hit returns.
    EXPECT_EQ(call("COLLISION_BOX", a, {id(b)}), 0);
    set(a, RL_X, 100);
    set(a, RL_Y, 100);
    EXPECT_EQ(call("COLLISION_BOX", a, {id(b)}), 1);
    // Overlaps of 20000 pixels a side.
    set(a, RL_RESOLUTION, 0);
    set(a, RL_SIZE, 250000);
    set(b, RL_SIZE, 250000);
    // 250000 percent makes 8 pixels into 20000, so the shared area is nearly 400 million pixels,
    // though the two positions are still only 2 apart.
    EXPECT_EQ(call("COLLISION", a, {id(b)}), 1);
}

TEST_F(GrProc, ScansOfATypeAndOfAll)
{
    INSTANCE *me = make(T_SHIP, square, 10, 10);
    INSTANCE *r1 = make(T_ROCK, square, 12, 10);
    INSTANCE *r2 = make(T_ROCK, square, 40, 10); // apart
    INSTANCE *r3 = make(T_ROCK, square, 10, 12);
    INSTANCE *asleep = make(T_ROCK, square, 10, 10);
    // This process and the next one lie right on the caller, so only the sleeping status and the
    // differing CTYPE can keep them out of the results.
    instance_local(asleep, LOC_STATUS) = STATUS_SLEEPING;
    INSTANCE *other = make(T_ROCK, square, 10, 10);
    set(other, RL_CTYPE, 1);
    INSTANCE *ship = make(T_SHIP, square, 11, 11);
    (void)r2;
    // Newest first, each once, then 0, then from the start again.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), id(r3)) << round;
        EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), id(r1)) << round;
        EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), 0) << round;
    }
    EXPECT_EQ(call("COLLISION", me, {T_SHIP}), id(ship)); // never the caller itself
    EXPECT_EQ(call("COLLISION", me, {T_SHIP}), 0);
    std::vector<int32_t> all;
    // Target 0 scans all types. The 0 returned at the end stops the loop, and unlike the scan by
    // type, a further call does not start over until the hook has run.
    while (int32_t hit = call("COLLISION", me, {0}))
        all.push_back(hit);
    EXPECT_EQ(all, (std::vector<int32_t>{id(ship), id(r3), id(r1)}));
    EXPECT_EQ(call("COLLISION", me, {0}), 0); // stays at its end
    mod_grproc_module.process_exec_hook(me);
    EXPECT_EQ(call("COLLISION", me, {0}), id(ship));
    // The frame hook starts every scan again.
    EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), id(r3));
    mod_grproc_module.process_exec_hook(me);
    // Without the hook this call would have gone on to r1; getting r3 again shows that the scan
    // really restarted.
    EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), id(r3));
    instance_destroy(r1);
    // After r3 the only hit left was r1, as r2 is too far away, so destroying r1 in the middle of
    // the scan must end it with 0.
    EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), 0); // the place is gone
}

// Writes the pointer position into the program's own mouse variables through the module's
// bindings, so those must be bound before this is called.
void set_mouse(int x, int y)
{
    *(int32_t *)fixup_global(libmouse_globals_fixup[MG_X]) = x;
    *(int32_t *)fixup_global(libmouse_globals_fixup[MG_Y]) = y;
}

TEST_F(GrProc, CollisionWithTheMouse)
{
    INSTANCE *me = make(
        T_SHIP, ell, 10,
        10); // drawn from (6, 6) to (13, 13), its box to (14, 14); the L's column at x 6, its row at y 13
    struct mouse_case {
        int mx, my;
        int expect[3];
    };
    // The circle results fit a radius of 4 around (10, 10): (6, 8) is about 4.5 away and misses
    // although it is on the column, while (9, 13) is about 3.2 away and hits.
    const mouse_case cases[] = {
        {6, 8, {1, 1, 0}},   // on the column
        {9, 13, {1, 1, 1}},  // on the row
        {10, 10, {0, 1, 1}}, // inside, not drawn
        {14, 6, {0, 1, 0}},  // the box's far corner
        {14, 13, {0, 1, 0}}, // beside the row, in the box
        {15, 13, {0, 0, 0}}, // outside
        {5, 8, {0, 0, 0}},   // beside the column
    };
    // Both CTYPE values must read the pointer as a plain screen position, so the table is shared
    // between them.
    for (int depth : {8, 15, 16, 32}) {
        qnl_set_screen(depth);
        for (int ctype : {0, 2})
            for (const mouse_case &c : cases) {
                set_mouse(c.mx, c.my);
                set(me, RL_CTYPE, ctype);
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(call(kinds[k], me, {-1}), c.expect[k])
                        << kinds[k] << " at " << c.mx << "," << c.my << " ctype " << ctype << " depth "
                        << depth;
            }
    }
}

TEST_F(GrProc, CollisionWithTheMouseInAScrollPlane)
{
    // Record 3 names plane 0, whose region starts at (100, 50) and which
    // shows the world from (30, 20): world (x, y) is on screen at
    // (x + 70, y + 30).
    region_define(1, 100, 50, 64, 48);
    scrolls[0].active = 1;
    scrolls[0].region = 1;
    scrolls[0].pos_x = 30;
    scrolls[0].pos_y = 20;
    int32_t *records = (int32_t *)fixup_global(libscroll_globals_fixup[SG_SCROLL]);
    ASSERT_NE(records, nullptr);
    // Only record 3 leads to a running plane, so any hit must have gone through it. Record and
    // plane numbers differ on purpose, to show which of the two CNUMBER selects.
    for (int i = 0; i < MAX_SCROLLS; i++)
        records[i * SCROLL_RECORD_BYTES / 4 + SR_PLANE] = i == 3 ? 0 : 5; // plane 5 is not running
    INSTANCE *me = make(T_SHIP, ell, 40, 30); // drawn from world (36, 26) to (43, 33), its box to (44, 34)
    set(me, RL_CTYPE, 1);
    struct plane_case {
        const char *what;
        int mx, my, cnumber;
        int expect[3];
    };
    // Pointer (110, 63) is world (40, 33), on the L's row, and (106, 58) is world (36, 28), on its
    // column. CNUMBER 0 admits every record, and bit 3, value 8, admits record 3. The mask 1 | 4 |
    // 16 has bit 0 set and still misses, so the bits count records and not plane 0.
    const plane_case cases[] = {
        {"on the row", 110, 63, 0, {1, 1, 1}},
        {"on the column", 106, 58, 0, {1, 1, 0}},
        {"inside, not drawn", 110, 60, 0, {0, 1, 1}},
        {"beside the column", 105, 58, 0, {0, 0, 0}},
        {"on the row, plane 3 chosen", 110, 63, 8, {1, 1, 1}},
        {"on the row, other planes chosen", 110, 63, 1 | 4 | 16, {0, 0, 0}},
    };
    for (int depth : {8, 16, 32}) {
        qnl_set_screen(depth);
        for (const plane_case &c : cases) {
            set_mouse(c.mx, c.my);
            set(me, RL_CNUMBER, c.cnumber);
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(call(kinds[k], me, {-1}), c.expect[k])
                    << c.what << ", " << kinds[k] << ", depth " << depth;
        }
    }
    set(me, RL_CNUMBER, 0);
    set_mouse(110, 63);
    // Only the pixel test needs the pointer inside the region.
    region_define(1, 100, 50, 5, 5);
    // The region now ends before x 105, leaving the pointer at 110 outside it, while the process
    // still lies under the pointer in world terms.
    EXPECT_EQ(call("COLLISION", me, {-1}), 0);
    EXPECT_EQ(call("COLLISION_BOX", me, {-1}), 1);
    region_define(1, 100, 50, 64, 48);
    // A plane number out of range, a plane that is not running.
    records[3 * SCROLL_RECORD_BYTES / 4 + SR_PLANE] = 123456;
    // The number comes from a variable the script can write, so a wild value has to give no hit
    // rather than be used as an index.
    EXPECT_EQ(call("COLLISION_BOX", me, {-1}), 0);
    records[3 * SCROLL_RECORD_BYTES / 4 + SR_PLANE] = 0;
    EXPECT_EQ(call("COLLISION_BOX", me, {-1}), 1);
    scrolls[0].active = 0;
    EXPECT_EQ(call("COLLISION_BOX", me, {-1}), 0);
    scrolls[0].active = 1;
    // Without a scroll array in the program.
    VAR_FIXUP bound = grproc_globals_fixup[GRG_SCROLL];
    // A null address stands for a variable the program does not declare. The real binding is saved
    // first and put back, because later calls share this table.
    grproc_globals_fixup[GRG_SCROLL] = VAR_FIXUP{"scroll", nullptr, -1, -1};
    EXPECT_EQ(call("COLLISION_BOX", me, {-1}), 0);
    grproc_globals_fixup[GRG_SCROLL] = bound;
    EXPECT_EQ(call("COLLISION_BOX", me, {-1}), 1);
    scrolls[0].active = 0;
}

TEST_F(GrProc, AnglesAndDistances)
{
    INSTANCE *me = make(T_SHIP, square, 100, 100);
    INSTANCE *b = make(T_ROCK, square, 0, 0);
    struct geo_case {
        int bx, by;
        int32_t angle, dist;
    };
    // Screen y grows downwards, so a target above is at 90000 and one below at 270000. Angles are
    // not folded into one turn: below left gives 225000, but below right gives -59970. Distances
    // drop their fraction, as with (200, 273), where the root of 100² + 173² is about 199.8 and
    // 199 is returned.
    const geo_case cases[] = {
        {100, 150, 270000, 50}, {100, 40, 90000, 60}, {130, 100, 0, 30},     {60, 100, 180000, 40},
        {100, 100, 90000, 0},   {130, 70, 45000, 42}, {70, 130, 225000, 42}, {200, 273, -59970, 199},
    };
    for (const geo_case &c : cases) {
        set(b, RL_X, c.bx);
        set(b, RL_Y, c.by);
        EXPECT_EQ(call("GET_ANGLE", me, {id(b)}), c.angle) << c.bx << "," << c.by;
        EXPECT_EQ(call("GET_DIST", me, {id(b)}), c.dist) << c.bx << "," << c.by;
    }
    EXPECT_EQ(call("GET_ANGLE", me, {0x7FFFFFF}), -1);
    EXPECT_EQ(call("GET_DIST", me, {0x7FFFFFF}), -1);
    // In units of ten: screen distance 13 (from (10, 10) to (23, 10)), times 10.
    set(me, RL_RESOLUTION, 10);
    set(b, RL_RESOLUTION, 10);
    set(b, RL_X, 239);
    set(b, RL_Y, 100);
    EXPECT_EQ(call("GET_DIST", me, {id(b)}), 130);
    set(me, RL_RESOLUTION, -2); // caller at (200, 200), b at (23, 10)
    // The result is in the caller's units. On screen the gap is 177 by 190, about 259.7, and
    // resolution -2 halves it to 129.
    EXPECT_EQ(call("GET_DIST", me, {id(b)}), 129);
    // Squares beyond 32 bits.
    set(me, RL_RESOLUTION, 0);
    set(b, RL_RESOLUTION, 0);
    set(me, RL_X, -1000000);
    set(b, RL_X, 1000000);
    set(b, RL_Y, 100);
    // The gap of 2000000 squares to 4 x 10^12, far more than a 32-bit integer can hold.
    EXPECT_EQ(call("GET_DIST", me, {id(b)}), 2000000);
}

TEST_F(GrProc, AdvanceMovesAlongTheAngle)
{
    INSTANCE *me = make(T_SHIP, square, 100, 100);
    set(me, RL_ANGLE, 90000);
    EXPECT_EQ(call("ADVANCE", me, {10}), 1);
    EXPECT_EQ(render_local(me, RL_X), 100);
    EXPECT_EQ(render_local(me, RL_Y), 90);
    // XADVANCE takes its own angle and must ignore the process's 90000: half a turn moves it 25 to
    // the left and leaves y alone.
    EXPECT_EQ(call("XADVANCE", me, {180000, 25}), 1);
    EXPECT_EQ(render_local(me, RL_X), 75);
    EXPECT_EQ(render_local(me, RL_Y), 90);
    set(me, RL_RESOLUTION, 10); // not applied
    EXPECT_EQ(call("XADVANCE", me, {0, 7}), 1);
    EXPECT_EQ(render_local(me, RL_X), 82);
}

TEST_F(GrProc, RealPoints)
{
    // The function writes through script addresses, so the two results live in a block from the
    // engine's allocator, with y four bytes after x.
    int32_t *xy = (int32_t *)qnl_calloc(2, sizeof(int32_t));
    uint32_t sp = qnl_ptr_to_sp(xy);
    BITMAP *g = bitmap_get(0, square);
    bitmap_set_cpoint(g, 1, 6, 4); // two right of the centre
    bitmap_set_cpoint(g, 0, CPOINT_UNDEFINED, CPOINT_UNDEFINED);
    INSTANCE *me = make(T_SHIP, square, 100, 100);
    auto point = [&](int n) {
        return call_row(mod_grproc_module, "GET_REAL_POINT", "IPP", {n, (int32_t)sp, (int32_t)sp + 4}, me);
    };
    struct point_case {
        int flags, angle, size;
        int32_t x, y;
    };
    // The point lies 2 right of the centre, so size 200 gives 104 and a quarter turn carries it up
    // to y 98. The mirror acts after the turn: at 45000 the offset is about (1.4, -1.4), and
    // flipping x gives (99, 99). At 90000 the x offset is already 0, so flag 1 changes nothing.
    const point_case cases[] = {
        {0, 0, 100, 102, 100},   {1, 0, 100, 98, 100},      {2, 0, 100, 102, 100},
        {0, 0, 200, 104, 100},   {0, 90000, 100, 100, 98},  {1, 90000, 100, 100, 98},
        {1, 45000, 100, 99, 99}, {0, 180000, 100, 98, 100},
    };
    for (const point_case &c : cases) {
        set(me, RL_FLAGS, c.flags);
        set(me, RL_ANGLE, c.angle);
        set(me, RL_SIZE, c.size);
        // The filler -7 is not an expected result, so a call that returned 1 without writing would
        // show up.
        xy[0] = xy[1] = -7;
        EXPECT_EQ(point(1), 1);
        EXPECT_EQ(xy[0], c.x) << c.flags << " " << c.angle << " " << c.size;
        EXPECT_EQ(xy[1], c.y) << c.flags << " " << c.angle << " " << c.size;
    }
    // Point 0 is defined on first use and lands on the position.
    EXPECT_EQ(point(0), 1);
    EXPECT_EQ(g->cpoints[0].x, 4);
    EXPECT_EQ(xy[0], 100);
    EXPECT_EQ(point(2), 0);
    EXPECT_EQ(point(-1), 0);
    // A graph without points gets its centre; a positive resolution rounds down.
    set(me, RL_GRAPH, corner);
    set(me, RL_RESOLUTION, 10);
    set(me, RL_X, -105);
    set(me, RL_Y, 37);
    BITMAP *c = bitmap_get(0, corner);
    c->ncpoints = 0; // as a graph with none
    EXPECT_EQ(point(0), 1);
    EXPECT_EQ(c->ncpoints, 1u);
    // -105 / 10 rounded down is -11, giving -110, where cutting off the fraction would give -100.
    // Likewise 37 becomes 3 and then 30.
    EXPECT_EQ(xy[0], -110);
    EXPECT_EQ(xy[1], 30);
    // Null pointers are not written.
    xy[0] = xy[1] = 5;
    // Each address is checked by itself: x has none and keeps its 5, while y is still written and
    // the call succeeds.
    EXPECT_EQ(call_row(mod_grproc_module, "GET_REAL_POINT", "IPP", {0, 0, (int32_t)sp + 4}, me), 1);
    EXPECT_EQ(xy[0], 5);
    EXPECT_EQ(xy[1], 30);
    set(me, RL_GRAPH, 0);
    EXPECT_EQ(point(0), 0);
    qnl_free(xy);
}

} // namespace
