// The order of the render object list under many z values: after every
// frame the containers and the objects in them are compared with a plain
// model of the drawing order (z descending; among equal z the object that
// got its z last comes first, and objects that move in one update get their
// new z in the order the update walks them). The drawing walks follow it.
#include "engine/render/render.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "engine/video/video.h"
#include "tests/support/grbase_fixture.h"

namespace
{

struct ITEM {
    int z = 0;        // the z its info callback reports
    int listed_z = 0; // the z the model has it at
    int64_t stamp = 0;
    uint32_t handle = 0;
};

int item_info(void *what, REGION *bbox, int *z, int *ready)
{
    ITEM *it = (ITEM *)what;
    *ready = 1;
    *z = it->z;
    *bbox = REGION{0, 0, 0, 0};
    return 0;
}

std::vector<ITEM *> drawn;

void item_draw(void *what, REGION *)
{
    drawn.push_back((ITEM *)what);
}

// One step of a scenario: its changes, then a frame.
enum OP_KIND { ADD, SET_Z, REMOVE, RESET };
struct OP {
    OP_KIND kind;
    int item; // index into the scenario's items (ADD makes it)
    int z;
};

struct SCENARIO {
    const char *name;
    std::vector<std::vector<OP>> frames;
};

class RenderOrder : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
        scr_width = 64, scr_height = 48;
        scrbitmap = bitmap_new(0, 64, 48, 16);
        background = bitmap_new(0, 64, 48, 16);
        background->modified = 0;
    }
    void TearDown() override
    {
        librender_reset();
        scr_width = scr_height = 0;
        qnl_grbase_test::TearDown();
    }

    std::vector<ITEM> items = std::vector<ITEM>(4096);
    int64_t clock = 0;

    void apply(const OP &op)
    {
        ITEM &it = items[op.item];
        switch (op.kind) {
        case ADD:
            it.z = it.listed_z = op.z;
            it.stamp = ++clock;
            it.handle = gr_new_object(op.z, item_info, item_draw, &it);
            ASSERT_NE(it.handle, 0u);
            break;
        case SET_Z:
            it.z = op.z;
            break;
        case REMOVE:
            gr_destroy_object(it.handle);
            it.handle = 0;
            break;
        case RESET:
            gr_destroy_all_objects();
            for (ITEM &i : items)
                i.handle = 0;
            break;
        }
    }

    // The model's order of the live items.
    std::vector<ITEM *> model_order()
    {
        std::vector<ITEM *> order;
        for (ITEM &i : items)
            if (i.handle) order.push_back(&i);
        std::sort(order.begin(), order.end(), [](ITEM *a, ITEM *b) {
            return a->listed_z != b->listed_z ? a->listed_z > b->listed_z : a->stamp > b->stamp;
        });
        return order;
    }

    // The update step in the model: in the list's order, each item whose z
    // changed moves and gets a new stamp.
    void model_frame()
    {
        for (ITEM *i : model_order())
            if (i->z != i->listed_z) {
                i->listed_z = i->z;
                i->stamp = ++clock;
            }
    }

    // The list as it is, checked against the model.
    void expect_list_is_model()
    {
        std::vector<ITEM *> want = model_order(), got;
        int64_t last_z = INT64_MAX;
        for (OBJECT_CONTAINER *c = sorted_object_list; c; c = c->next) {
            ASSERT_LT(c->z, last_z) << "containers strictly descending";
            ASSERT_NE(c->first, nullptr) << "no empty container, z " << c->z;
            ASSERT_EQ(c->prev ? c->prev->next : sorted_object_list, c);
            last_z = c->z;
            for (RENDER_OBJECT *o = c->first; o; o = o->next) {
                ASSERT_EQ(o->container, c);
                ASSERT_EQ(o->z, c->z);
                got.push_back((ITEM *)o->what);
            }
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); k++)
            ASSERT_EQ(got[k], want[k]) << "position " << k << ": z " << got[k]->listed_z << " not "
                                       << want[k]->listed_z;
    }

    void run(const SCENARIO &s)
    {
        for (size_t f = 0; f < s.frames.size(); f++) {
            SCOPED_TRACE(testing::Message() << s.name << ", frame " << f);
            for (const OP &op : s.frames[f])
                ASSERT_NO_FATAL_FAILURE(apply(op));
            gr_draw_screen(scrbitmap, 0, 0);
            model_frame();
            ASSERT_NO_FATAL_FAILURE(expect_list_is_model());
            // Twice: a walk after the update's, then one over an unchanged list.
            for (int pass = 0; pass < 2; pass++) {
                drawn.clear();
                ASSERT_TRUE(gr_draw_objects_complete());
                ASSERT_EQ(drawn, model_order()) << "drawing pass " << pass;
            }
        }
    }
};

// Many objects with mostly distinct z, changing up and down every frame,
// some removed and new ones added in between.
// ONLY_Z: no object is added or removed after the first frame, and a frame
// without changes comes between two with, so that the update walks over a
// list unchanged since the last walk.
SCENARIO churn(unsigned seed, int count, int z_range, int frames, bool only_z = false)
{
    SCENARIO s{"churn", {}};
    std::mt19937 rng(seed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<bool> live(count * 2, false);
    std::vector<OP> first;
    for (int i = 0; i < count; i++) {
        first.push_back({ADD, i, rnd(-z_range, z_range)});
        live[i] = true;
    }
    s.frames.push_back(first);
    int next = count;
    for (int f = 0; f < frames; f++) {
        std::vector<OP> ops;
        for (int i = 0; i < next; i++) {
            if (!live[i]) continue;
            int r = rnd(0, 99);
            if (r < 40)
                ops.push_back({SET_Z, i, rnd(-z_range, z_range)});
            else if (r < 50)
                ops.push_back({SET_Z, i, rnd(-3, 3)}); // crowds a few shared z
            else if (r < 53 && !only_z) {
                ops.push_back({REMOVE, i, 0});
                live[i] = false;
            }
        }
        for (int k = 0; k < 3 && next < (int)live.size() && !only_z; k++, next++) {
            ops.push_back({ADD, next, rnd(-z_range, z_range)});
            live[next] = true;
        }
        s.frames.push_back(ops);
        if (only_z) s.frames.push_back({});
    }
    return s;
}

TEST_F(RenderOrder, ListFollowsTheModel)
{
    const SCENARIO fixed[] = {
        {"distinct z in every order",
         {{{ADD, 0, 5}, {ADD, 1, -5}, {ADD, 2, 100}, {ADD, 3, 0}, {ADD, 4, -100}, {ADD, 5, 7}}}},
        {"equal z newest first", {{{ADD, 0, 3}, {ADD, 1, 3}, {ADD, 2, 3}, {ADD, 3, 2}, {ADD, 4, 3}}}},
        {"extreme z",
         {{{ADD, 0, INT32_MIN}, {ADD, 1, INT32_MAX}, {ADD, 2, 0}, {ADD, 3, INT32_MAX}},
          {{SET_Z, 0, INT32_MAX}, {SET_Z, 1, INT32_MIN}}}},
        {"up and down into shared containers",
         {{{ADD, 0, 1}, {ADD, 1, 2}, {ADD, 2, 3}, {ADD, 3, 4}},
          {{SET_Z, 0, 4}, {SET_Z, 3, 1}},     // both ways past each other
          {{SET_Z, 1, 4}, {SET_Z, 2, 4}},     // into one container, in walk order
          {{SET_Z, 0, 10}, {SET_Z, 1, -10}},  // new containers at both ends
          {{SET_Z, 2, 1}, {SET_Z, 3, 4}}}},   // the container of 4 empties and is made again
        {"removed and made again",
         {{{ADD, 0, 1}, {ADD, 1, 2}, {ADD, 2, 2}},
          {{REMOVE, 0, 0}, {REMOVE, 1, 0}},
          {{ADD, 3, 1}, {ADD, 4, 2}, {REMOVE, 2, 0}},
          {{REMOVE, 3, 0}, {REMOVE, 4, 0}},
          {{ADD, 5, 2}, {ADD, 6, 1}, {ADD, 7, 3}}}},
        {"moves after a quiet frame",
         {{{ADD, 0, 1}, {ADD, 1, 2}, {ADD, 2, 3}, {ADD, 3, 2}},
          {},
          {{SET_Z, 0, 2}, {SET_Z, 2, 2}, {SET_Z, 3, 5}},
          {},
          {{SET_Z, 1, 9}, {SET_Z, 3, 9}},
          {{REMOVE, 1, 0}},
          {{SET_Z, 0, -1}}}},
        {"a reset between games",
         {{{ADD, 0, 1}, {ADD, 1, 2}, {ADD, 2, 3}},
          {{RESET, 0, 0}, {ADD, 3, 2}, {ADD, 4, 1}, {ADD, 5, 2}},
          {{SET_Z, 3, 1}, {SET_Z, 5, 3}}}},
    };
    for (const SCENARIO &s : fixed) {
        ASSERT_NO_FATAL_FAILURE(run(s));
        apply({RESET, 0, 0});
    }
    const struct {
        int count, z_range;
        bool only_z;
    } sizes[] = {{50, 10, false}, {400, 100000, false}, {1500, 600, false}, {50, 10, true}, {1500, 600, true}};
    for (auto sz : sizes) {
        SCOPED_TRACE(testing::Message() << sz.count << " objects, z within " << sz.z_range
                                        << (sz.only_z ? ", only z" : ""));
        ASSERT_NO_FATAL_FAILURE(run(churn(sz.count, sz.count, sz.z_range, 12, sz.only_z)));
        apply({RESET, 0, 0});
    }
}

} // namespace
