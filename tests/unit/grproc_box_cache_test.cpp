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

} // namespace
