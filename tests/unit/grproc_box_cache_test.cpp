// Collision tests read boxes from a cache: after each kind of change made
// between two tests in the same frame, every kind of test gives what a
// fresh computation (the cache emptied) gives, and the change shows. Scans
// over many candidates count their work and stop when the game is closed.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/render/render.h"
#include "engine/render/render_internal.h"
#include "modules/grproc/grproc.h"
#include "runtime/alloc.h"
#include "runtime/fixed.h"
#include "tests/support/graphs.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/module_rows.h"
#include "tests/unit/grproc_fixture.h"

namespace
{

using namespace grproc_test;


struct BoxCache : grproc_test::Vm {
    int32_t square = 0, bar = 0, wide = 0, centred = 0;
    int32_t library = 0, numbered = 5; // a wide graph of code 5 in a library of its own
    int32_t empty_library = 0;
    void SetUp() override
    {
        grproc_test::Vm::SetUp();
        if (HasFatalFailure()) return;
        square = solid(8, 8);
        bar = solid(16, 2);
        wide = solid(40, 8);
        centred = solid(8, 8);
        empty_library = grlib_new();
        library = grlib_new();
        ASSERT_GE(empty_library, 0);
        ASSERT_GE(library, 0);
        BITMAP *m = bitmap_new(numbered, 40, 8, 8);
        ASSERT_NE(m, nullptr);
        memset(m->data, 1, (size_t)m->pitch * 8);
        ASSERT_EQ(grlib_add_map(library, m), numbered);
    }
    void TearDown() override
    {
        host_services.work_pause = nullptr;
        work_left = WORK_UNITS;
        instance_boxes_reset();
        vmt::Vm::TearDown();
    }

    static int32_t solid(int w, int h)
    {
        BITMAP *m = bitmap_new_syslib(w, h, 8);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                m->data[y * m->pitch + x] = 1;
        return m->code;
    }
    // Every hit of a type scan from its start.
    static std::vector<int32_t> scan(const char *kind, INSTANCE *my, int32_t type)
    {
        mod_grproc_module.process_exec_hook(my);
        std::vector<int32_t> hits;
        while (int32_t hit = call(kind, my, {type}))
            hits.push_back(hit);
        return hits;
    }
};

struct CHANGE_CASE {
    const char *what;
    int32_t BoxCache::*graph; // B's graph
    int bx, by;
    std::function<void(BoxCache &, INSTANCE *b)> before, change;
    int box_before, box_after; // COLLISION_BOX of A against B
};

TEST_F(BoxCache, EveryChangeBetweenTwoTestsIsSeen)
{
    // A: an 8 x 8 square at (10, 10), box (6, 6) to (13, 13).
    const CHANGE_CASE cases[] = {
        {"move along x", &BoxCache::square, 30, 10, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_X, 16); }, 0,
         1},
        {"move along y", &BoxCache::square, 10, 30, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_Y, 16); }, 0,
         1},
        {"move away", &BoxCache::square, 16, 10, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_X, 20); }, 1,
         0},
        {"turn", &BoxCache::bar, 10, 20, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_ANGLE, 90000); }, 0,
         1},
        {"size", &BoxCache::square, 28, 10, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_SIZE, 400); }, 0,
         1},
        {"size_x", &BoxCache::square, 28, 10, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_SIZE_X, 400); },
         0, 1},
        {"size_y", &BoxCache::square, 10, 28, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_SIZE_Y, 400); },
         0, 1},
        {"graph", &BoxCache::square, 30, 10, nullptr,
         [](BoxCache &t, INSTANCE *b) { set(b, RL_GRAPH, t.wide); }, 0, 1},
        {"graph gone", &BoxCache::square, 16, 10, nullptr,
         [](BoxCache &, INSTANCE *b) { set(b, RL_GRAPH, 999999); }, 1, 0},
        {"file", &BoxCache::numbered, 30, 10,
         [](BoxCache &t, INSTANCE *b) { set(b, RL_FILE, t.empty_library); },
         [](BoxCache &t, INSTANCE *b) { set(b, RL_FILE, t.library); }, 0, 1},
        {"centre point", &BoxCache::centred, 22, 10, nullptr,
         [](BoxCache &t, INSTANCE *) { bitmap_set_cpoint(bitmap_get(0, t.centred), 0, 15, 4); }, 0, 1},
        {"mirror flags about an off-centre point", &BoxCache::centred, 16, 16,
         [](BoxCache &t, INSTANCE *) { bitmap_set_cpoint(bitmap_get(0, t.centred), 0, 0, 0); },
         [](BoxCache &, INSTANCE *b) { set(b, RL_FLAGS, 3); }, 0, 1},
        {"graph unloaded and made again under its code, wider", &BoxCache::centred, 30, 10, nullptr,
         [](BoxCache &t, INSTANCE *) {
             int32_t code = t.centred;
             grlib_unload_map(0, code);
             BITMAP *m = bitmap_new(code, 40, 8, 8);
             ASSERT_NE(m, nullptr);
             memset(m->data, 1, (size_t)m->pitch * 8);
             ASSERT_EQ(grlib_add_map(0, m), code);
         },
         0, 1},
        {"resolution", &BoxCache::square, 300, 100, [](BoxCache &, INSTANCE *b) { set(b, RL_RESOLUTION, 10); },
         [](BoxCache &, INSTANCE *b) { set(b, RL_RESOLUTION, 20); }, 0, 1},
        {"angle table", &BoxCache::square, 30, 10, nullptr,
         [](BoxCache &t, INSTANCE *b) {
             int32_t *table = (int32_t *)qnl_malloc(2 * sizeof(int32_t));
             table[0] = 1;
             table[1] = t.wide;
             set(b, RL_XGRAPH, (int32_t)qnl_ptr_to_sp(table));
         },
         0, 1},
        {"ctype", &BoxCache::square, 16, 10, nullptr, [](BoxCache &, INSTANCE *b) { set(b, RL_CTYPE, 1); }, 1, 0},
    };
    for (const CHANGE_CASE &c : cases) {
        SCOPED_TRACE(c.what);
        instance_boxes_reset();
        INSTANCE *a = make(T_SHIP, square, 10, 10);
        INSTANCE *b = make(T_ROCK, this->*c.graph, c.bx, c.by);
        if (c.before) c.before(*this, b);
        ASSERT_EQ(call("COLLISION_BOX", a, {id(b)}), c.box_before);
        for (const char *k : kinds) {
            call(k, a, {id(b)}); // both boxes cached
            call(k, a, {T_ROCK});
        }
        c.change(*this, b);
        int32_t by_id[3];
        std::vector<int32_t> by_type[3];
        for (int k = 0; k < 3; k++) {
            by_id[k] = call(kinds[k], a, {id(b)});
            by_type[k] = scan(kinds[k], a, T_ROCK);
        }
        EXPECT_EQ(by_id[1], c.box_after);
        instance_boxes_reset();
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(kinds[k]);
            EXPECT_EQ(by_id[k], call(kinds[k], a, {id(b)}));
            EXPECT_EQ(by_type[k], scan(kinds[k], a, T_ROCK));
            // And the other way round, B testing A, cached and fresh.
            int32_t back = call(kinds[k], b, {id(a)});
            instance_boxes_reset();
            EXPECT_EQ(back, call(kinds[k], b, {id(a)}));
        }
        instance_destroy(a);
        instance_destroy(b);
    }
}

// The caller's own box changes between two steps of one type scan: the
// rest of the scan tests the new box, from the place the scan had reached.
TEST_F(BoxCache, CallerMovesInTheMiddleOfAScan)
{
    INSTANCE *me = make(T_SHIP, square, 10, 10);
    INSTANCE *far = make(T_ROCK, square, 100, 10);
    INSTANCE *near1 = make(T_ROCK, square, 12, 10);
    INSTANCE *near2 = make(T_ROCK, square, 14, 10);
    mod_grproc_module.process_exec_hook(me);
    EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), id(near2));
    set(me, RL_X, 98);
    EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), id(far));
    EXPECT_EQ(call("COLLISION_BOX", me, {T_ROCK}), 0);
    EXPECT_EQ(scan("COLLISION_BOX", me, T_ROCK), (std::vector<int32_t>{id(far)}));
    set(me, RL_X, 10);
    EXPECT_EQ(scan("COLLISION_BOX", me, T_ROCK), (std::vector<int32_t>{id(near2), id(near1)}));
}

bool close_game(void)
{
    return true;
}
int pauses = 0;
bool come_back(void)
{
    pauses++;
    return false;
}

// A scan over more candidates than one count of work: it stops with 0 when
// the game is being closed, and goes on after a pause that comes back.
TEST_F(BoxCache, LongScansCountTheirWork)
{
    INSTANCE *me = make(T_SHIP, square, 10, 10);
    INSTANCE *hit = make(T_ROCK, square, 12, 10); // the oldest: last in the scan
    for (int k = 0; k < 300; k++)
        make(T_ROCK, square, 100 + (k % 50) * 10, 100 + (k / 50) * 10);
    const struct {
        bool (*pause)(void);
        int32_t by_type, by_all;
    } rows[] = {{close_game, 0, 0}, {come_back, id(hit), id(hit)}};
    for (auto r : rows) {
        host_services.work_pause = r.pause;
        pauses = 0;
        for (const char *k : kinds) {
            SCOPED_TRACE(k);
            work_left = 1; // the next count looks at the clock
            EXPECT_EQ(scan(k, me, T_ROCK), r.by_type ? std::vector<int32_t>{r.by_type} : std::vector<int32_t>{});
            work_left = 1;
            mod_grproc_module.process_exec_hook(me);
            EXPECT_EQ(call(k, me, {0}), r.by_all);
        }
        if (r.pause == come_back) {
            EXPECT_GT(pauses, 0);
        }
    }
}


// Every rock of the chain, in its order (newest first).
std::vector<int32_t> chain_of(int32_t type)
{
    std::vector<int32_t> ids;
    INSTANCE *cursor = nullptr;
    while (INSTANCE *i = instance_get_by_type(type, &cursor))
        ids.push_back(instance_local(i, LOC_ID));
    return ids;
}

// Scans of a type read a copy of its members once the chain stayed the
// same between two scans; a rock made or ended between scans shows in the
// next one, in the chain's order.
TEST_F(BoxCache, TypeScansFollowTheChainAsMembersComeAndGo)
{
    const struct {
        const char *what;
        std::function<void(std::vector<INSTANCE *> &rocks)> change;
    } rows[] = {
        {"a rock made", [](std::vector<INSTANCE *> &r) { r.push_back(make(T_ROCK, 0, 12, 10)); }},
        {"the newest rock ended", [](std::vector<INSTANCE *> &r) { instance_destroy(r.back()); r.pop_back(); }},
        {"the oldest rock ended", [](std::vector<INSTANCE *> &r) { instance_destroy(r[0]); r.erase(r.begin()); }},
        {"a middle rock ended", [](std::vector<INSTANCE *> &r) { instance_destroy(r[2]); r.erase(r.begin() + 2); }},
        {"one ended and one made", [](std::vector<INSTANCE *> &r) {
             instance_destroy(r[1]);
             r.erase(r.begin() + 1);
             r.push_back(make(T_ROCK, 0, 11, 11));
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        INSTANCE *me = make(T_SHIP, square, 10, 10);
        std::vector<INSTANCE *> rocks;
        for (int k = 0; k < 6; k++)
            rocks.push_back(make(T_ROCK, square, 10 + k, 10));
        for (int round = 0; round < 3; round++) // the chain, then the copy
            for (const char *k : kinds)
                ASSERT_EQ(scan(k, me, T_ROCK), chain_of(T_ROCK)) << k << " round " << round;
        row.change(rocks);
        for (INSTANCE *r : rocks)
            set(r, RL_GRAPH, square);
        for (int round = 0; round < 3; round++)
            for (const char *k : kinds)
                EXPECT_EQ(scan(k, me, T_ROCK), chain_of(T_ROCK)) << k << " round " << round;
        instance_destroy(me);
        for (INSTANCE *r : rocks)
            instance_destroy(r);
    }
}

INSTANCE *victim = nullptr;
bool end_victim(void)
{
    if (victim) instance_destroy(victim);
    victim = nullptr;
    return false;
}

// A rock ends while a scan reading the copy has handed control away: the
// scan goes on along the chain and never reports it.
TEST_F(BoxCache, AMemberEndedDuringAPauseIsNotReported)
{
    INSTANCE *me = make(T_SHIP, square, 10, 10);
    INSTANCE *oldest = make(T_ROCK, square, 12, 10); // last in the scan
    INSTANCE *doomed = make(T_ROCK, square, 11, 10); // met after the first count of work
    for (int k = 0; k < 300; k++)
        make(T_ROCK, square, 100 + (k % 50) * 10, 100 + (k / 50) * 10);
    for (int round = 0; round < 2; round++) // the chain, then the copy is taken
        ASSERT_EQ(scan("COLLISION_BOX", me, T_ROCK), (std::vector<int32_t>{id(doomed), id(oldest)}));
    victim = doomed;
    host_services.work_pause = end_victim;
    work_left = 1; // the first count of work hands control away
    EXPECT_EQ(scan("COLLISION_BOX", me, T_ROCK), std::vector<int32_t>{id(oldest)});
    EXPECT_EQ(victim, nullptr);
}

// The pixel test keeps its scratch graphs between tests: a small overlap
// after a large one sees only its own pixels, and overlaps larger than the
// kept graphs still work.
TEST_F(BoxCache, PixelTestsSeeOnlyTheirOwnPixels)
{
    int32_t big = solid(300, 300), dot = solid(2, 2);
    // A frame of 8 x 8 with a hollow 6 x 6 inside.
    BITMAP *frame = bitmap_new_syslib(8, 8, 8);
    ASSERT_NE(frame, nullptr);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            frame->data[y * frame->pitch + x] = (x == 0 || y == 0 || x == 7 || y == 7) ? 1 : 0;
    const struct {
        const char *what;
        int32_t *graph_of_a, *graph_of_b;
        int ax, ay, bx, by, hit;
    } rows[] = {
        {"large overlap", &big, &big, 200, 200, 250, 250, 1},
        {"a dot inside the hollow frame", &frame->code, &dot, 10, 10, 10, 10, 0},
        {"small overlap of solid squares", &square, &square, 10, 10, 17, 17, 1},
        {"corner of a square on the hollow", &frame->code, &square, 10, 10, 12, 12, 1},
        {"larger overlap again", &big, &square, 200, 200, 200, 200, 1},
        {"hollow frame after it", &frame->code, &dot, 10, 10, 10, 10, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        INSTANCE *a = make(T_SHIP, *r.graph_of_a, r.ax, r.ay);
        INSTANCE *b = make(T_ROCK, *r.graph_of_b, r.bx, r.by);
        EXPECT_EQ(call("COLLISION", a, {id(b)}), r.hit);
        instance_destroy(a);
        instance_destroy(b);
    }
}

} // namespace
