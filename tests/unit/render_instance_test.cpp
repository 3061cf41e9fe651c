// Drawing of processes: the render object of a process, its graph at its
// position, angle, size and flags, angle tables, palettes and blend tables.
#include "engine/render/render.h"

#include "engine/blit/blit.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/fixed.h"
#include "runtime/instances.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{

// Red takes the top five bits, green the middle six and blue the low five. No two share a bit, and
// none equals 0, which stands for background in the probes.
constexpr uint16_t RED = 0xF800, GREEN = 0x07E0, BLUE = 0x001F;
constexpr int W = 100, H = 80;

// Byte offset of each render local in the fake local area.
int local_offset(int index)
{
    // The status has its own fixed place. The other locals follow each other in steps of four
    // bytes from 44, so index 3 lies at 44 + 12 = 56.
    return index == RL_STATUS ? LOC_STATUS : 44 + 4 * index;
}

// Sets up a small 16-bit screen and one process without running the interpreter. The tests write
// the locals as a script would, then call frame() or a single render function and look at pixels,
// at the saved locals or at the render object.
class Instances : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Comes first because the bitmaps, the instance and its locals made below are allocated
        // from this heap.
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        libgrbase_module_initialize();
        init_cos_tables();
        sys_pixel_format = bitmap_create_format(16);
        librender_reset();
        // Stands in for the loader: data carries the byte offset of a local and not an address,
        // and must agree with local_offset, through which the tests reach the same local.
        for (int i = 0; i <= RL_STATUS; i++) {
            VAR_FIXUP &f = librender_locals_fixup[i];
            f.data = (void *)(uintptr_t)local_offset(i);
            f.size = 4;
            f.elements = 1;
        }
        scr_width = W, scr_height = H;
        // Region corners are inclusive, hence W - 1 and H - 1.
        regions[0] = {0, 0, W - 1, H - 1};
        scrbitmap = bitmap_new(0, W, H, 16);
        background = bitmap_new(0, W, H, 16);
        gr_clear(background);
        bitmap_set_cpoint(background, 0, 0, 0);
        // A 10 x 6 graph: red left half, green right half.
        graph = bitmap_new_syslib(10, 6, 16);
        // With its centre at 50,40 the graph covers columns 45 to 54 and rows 37 to 42, red up to
        // column 49. The probes at 46,38 and 53,41 lie one pixel inside two opposite corners.
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 10; x++)
                put(graph, x, y, x < 5 ? RED : GREEN);
        graph->modified = 2;
        proc = make_instance();
    }
    void TearDown() override
    {
        // The order matters: the hook still needs the locals, the locals are found through the
        // instance, and the heap goes last, after everything that frees into it.
        librender_instance_destroy_hook(proc);
        qnl_free(instance_locdata(proc));
        qnl_free(proc);
        librender_reset();
        for (int i = 0; i <= RL_STATUS; i++)
            librender_locals_fixup[i] = VAR_FIXUP{librender_locals_fixup[i].var, nullptr, -1, -1};
        libgrbase_reset();
        scr_width = scr_height = 0;
        for (REGION &r : regions)
            r = {0, 0, 0, 0};
        qnl_malloc_cleanup();
    }

    INSTANCE *make_instance()
    {
        INSTANCE *i = (INSTANCE *)qnl_calloc(1, sizeof(INSTANCE));
        // Counts up before use, so the first process gets slot 1. Each process needs a slot of its
        // own, since its locals are reached through instance_hot.
        i->slot = ++slots;
        // The block is zeroed, so locals not set below, such as the angle, flags and region, start
        // at 0.
        instance_hot[i->slot].locals = (int32_t *)qnl_calloc(1, 44 + 4 * (RL_STATUS + 1) + 4);
        L(i, RL_STATUS) = STATUS_RUNNING;
        L(i, RL_SIZE) = L(i, RL_SIZE_X) = L(i, RL_SIZE_Y) = 100;
        L(i, RL_ALPHA) = 255;
        L(i, RL_GRAPH) = graph->code;
        L(i, RL_X) = 50, L(i, RL_Y) = 40;
        // Called once the locals hold usable values. From then on object() finds the render object
        // through the RL_OBJECT_ID local, and the destroy hook has to run before the locals are
        // freed.
        librender_instance_create_hook(i);
        return i;
    }
    // Returns a reference into the local area, so a test can both read and write a local through
    // it.
    static int32_t &L(INSTANCE *i, int index)
    {
        return *(int32_t *)(instance_locdata(i) + local_offset(index));
    }
    // The row offset is in bytes, so it is added before the cast to 16-bit pixels.
    static void put(BITMAP *m, int x, int y, uint16_t v) { ((uint16_t *)(m->data + y * m->pitch))[x] = v; }
    static uint16_t px(const BITMAP *m, int x, int y)
    {
        return ((const uint16_t *)(m->data + y * m->pitch))[x];
    }
    void frame() { gr_draw_screen(scrbitmap, 0, 0); }
    RENDER_OBJECT *object(INSTANCE *i) { return gr_object_get((uint32_t)L(i, RL_OBJECT_ID)); }

    BITMAP *graph = nullptr;
    INSTANCE *proc = nullptr;
    uint32_t slots = 0; // given to the records made
};

TEST_F(Instances, GraphAtPositionAngleSizeAndFlags)
{
    // Each case places the centre at 50,40. Size 200 doubles both axes, giving columns 40 to 59
    // and rows 34 to 45, while size_x 200 doubles the columns alone. Angles count thousandths of a
    // degree: 90000 turns the green right half to the top, leaving about 6 columns by 10 rows.
    struct {
        const char *what;
        int x, y, resolution, angle, size, size_x, size_y, flags, alpha;
        struct {
            int x, y;
            uint16_t color; // 0 background; 1 neither background nor red or green
        } probes[4];
    } cases[] = {
        {"plain",
         50,
         40,
         0,
         0,
         100,
         100,
         100,
         0,
         255,
         {{46, 38, RED}, {53, 41, GREEN}, {44, 38, 0}, {55, 40, 0}}},
        {"mirrored",
         50,
         40,
         0,
         0,
         100,
         100,
         100,
         1,
         255,
         {{46, 38, GREEN}, {53, 41, RED}, {50, 36, 0}, {50, 43, 0}}},
        {"size 200",
         50,
         40,
         0,
         0,
         200,
         100,
         100,
         0,
         255,
         {{42, 35, RED}, {58, 45, GREEN}, {38, 40, 0}, {62, 40, 0}}},
        {"size_x 200",
         50,
         40,
         0,
         0,
         100,
         200,
         100,
         0,
         255,
         {{42, 40, RED}, {58, 40, GREEN}, {50, 35, 0}, {50, 44, 0}}},
        {"quarter turn",
         50,
         40,
         0,
         90000,
         100,
         100,
         100,
         0,
         255,
         {{50, 37, GREEN}, {50, 43, RED}, {45, 40, 0}, {55, 40, 0}}},
        {"resolution 10",
         505,
         405,
         10,
         0,
         100,
         100,
         100,
         0,
         255,
         {{46, 38, RED}, {53, 41, GREEN}, {44, 38, 0}, {55, 40, 0}}},
        {"resolution -2",
         25,
         20,
         -2,
         0,
         100,
         100,
         100,
         0,
         255,
         {{46, 38, RED}, {53, 41, GREEN}, {44, 38, 0}, {55, 40, 0}}},
        {"translucent",
         50,
         40,
         0,
         0,
         100,
         100,
         100,
         0,
         128,
         {{46, 38, 1}, {53, 41, 1}, {44, 38, 0}, {55, 40, 0}}},
        {"invisible",
         50,
         40,
         0,
         0,
         100,
         100,
         100,
         0,
         0,
         {{46, 38, 0}, {53, 41, 0}, {44, 38, 0}, {55, 40, 0}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        L(proc, RL_X) = c.x, L(proc, RL_Y) = c.y, L(proc, RL_RESOLUTION) = c.resolution;
        L(proc, RL_ANGLE) = c.angle, L(proc, RL_SIZE) = c.size;
        L(proc, RL_SIZE_X) = c.size_x, L(proc, RL_SIZE_Y) = c.size_y;
        L(proc, RL_FLAGS) = c.flags, L(proc, RL_ALPHA) = c.alpha;
        background->modified = 1; // a clean picture for each case
        frame();
        for (auto &p : c.probes) {
            uint16_t got = px(scrbitmap, p.x, p.y);
            // Blending with alpha 128 gives a colour that depends on rounding, so the probe only
            // asks that something was drawn and that it is neither pure colour.
            if (p.color == 1)
                EXPECT_TRUE(got != 0 && got != RED && got != GREEN) << p.x << "," << p.y << " " << got;
            else
                EXPECT_EQ(got, p.color) << p.x << "," << p.y;
        }
        EXPECT_EQ(object(proc)->ready, 1) << "alpha 0 still reports ready";
        // Holds in all the cases because the saved position is the one after resolution: 505 / 10
        // and 25 * 2 are both 50.
        EXPECT_EQ(L(proc, RL_SAVED_X), 50);
        EXPECT_EQ(L(proc, RL_SAVED_Z), 0);
    }
}

TEST_F(Instances, ResolutionRoundsDown)
{
    // A positive resolution divides and rounds towards minus infinity, where plain integer
    // division would turn -1 / 10 into 0. A negative one multiplies, 7 * 3 = 21, and 0 leaves the
    // coordinate as it is.
    struct {
        int x, resolution, expect;
    } cases[] = {{-1, 10, -1}, {15, 10, 1}, {-10, 10, -1}, {-11, 10, -2}, {7, -3, 21}, {7, 0, 7}};
    for (auto &c : cases) {
        L(proc, RL_X) = c.x, L(proc, RL_RESOLUTION) = c.resolution;
        frame();
        EXPECT_EQ(L(proc, RL_SAVED_X), c.expect) << c.x << " / " << c.resolution;
    }
}

TEST_F(Instances, AngleTables)
{
    int32_t codes[4];
    uint16_t colors[4] = {RED, GREEN, BLUE, RED | BLUE};
    BITMAP *maps[4];
    for (int k = 0; k < 4; k++) {
        maps[k] = bitmap_new_syslib(4, 4, 16);
        gr_clear_as(maps[k], colors[k]);
        codes[k] = maps[k]->code;
    }
    int32_t *table = (int32_t *)qnl_calloc(5, sizeof(int32_t));
    // The first word is the number of entries and the graph codes follow. The entry is angle *
    // count / 360000 after the angle is brought into one turn: 89999 gives 0, 90000 gives 1, and
    // -1 becomes 359999 and gives 3. A negative code asks for the mirrored graph.
    table[0] = 4;
    for (int k = 0; k < 4; k++)
        table[1 + k] = k == 3 ? -codes[k] : codes[k];
    // A table too long for the range's end, and one with a count of 0.
    int32_t *empty = (int32_t *)qnl_calloc(1, sizeof(int32_t));
    const int32_t big_count = 1000000;
    int32_t *big = (int32_t *)qnl_calloc(1 + big_count, sizeof(int32_t));
    big[0] = big_count;
    // 359999 * 1000000 / 360000 is 999997, and one more skips the count. The product is far above
    // 32 bits, so a narrow multiplication would pick some other entry, and those are all 0.
    big[1 + 999997] = codes[2]; // 359999 * count / 360000

    // The last two rows are refused tables, one with no entries and one at the very end of the
    // range. For both the process falls back to its graph local.
    struct {
        uint32_t table;
        int angle;
        BITMAP *expect;
        int mirrored;
    } cases[] = {
        {qnl_ptr_to_sp(table), 0, maps[0], 0},     {qnl_ptr_to_sp(table), 89999, maps[0], 0},
        {qnl_ptr_to_sp(table), 90000, maps[1], 0}, {qnl_ptr_to_sp(table), 359999, maps[3], 1},
        {qnl_ptr_to_sp(table), -1, maps[3], 1},    {qnl_ptr_to_sp(table), 720000 + 180000, maps[2], 0},
        {qnl_ptr_to_sp(big), 359999, maps[2], 0},                              // no 32-bit overflow
        {qnl_ptr_to_sp(empty), 0, graph, 0},       {0xFFFFFFFFu, 0, graph, 0}, // runs past the range's end
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.angle);
        // Cleared for each case, so a mirror flag seen afterwards was set by this call and not
        // left by the one before.
        L(proc, RL_XGRAPH_FLAGS) = 0;
        L(proc, RL_XGRAPH) = (int32_t)c.table, L(proc, RL_ANGLE) = c.angle;
        EXPECT_EQ(instance_graph(proc), c.expect);
        EXPECT_EQ(L(proc, RL_XGRAPH_FLAGS), c.mirrored);
    }
    // A negative count refuses the table as well.
    table[0] = -4;
    L(proc, RL_XGRAPH) = (int32_t)qnl_ptr_to_sp(table);
    EXPECT_EQ(instance_graph(proc), graph);

    // The chosen graph is drawn unrotated, mirrored for a negative code.
    table[0] = 4;
    table[1] = -graph->code;
    // One degree picks entry 0 of 4, which is the negative code just stored. If the angle also
    // turned the graph, its edges would leave rows 37 to 42.
    L(proc, RL_ANGLE) = 1000;
    frame();
    // The local holds the serial number of the graph and not an address, so a script can read or
    // overwrite it without handing the engine a pointer.
    EXPECT_EQ(L(proc, RL_GRAPH_PTR), (int32_t)graph->serial);
    EXPECT_EQ(px(scrbitmap, 46, 38), GREEN);
    EXPECT_EQ(px(scrbitmap, 53, 41), RED);
    EXPECT_EQ(px(scrbitmap, 50, 36), 0) << "not rotated";
}

// A process that shows nothing for some frames is passed over by the walks;
// it shows again from the frame its graph or angle table local is set, in
// its place in the order, and a graph_ptr the script wrote is cleared as
// before.
TEST_F(Instances, AProcessThatShowedNothingShowsAgainInItsPlace)
{
    BITMAP *blue = bitmap_new_syslib(10, 6, 16);
    gr_clear_as(blue, BLUE);
    INSTANCE *other = make_instance();
    L(other, RL_GRAPH) = blue->code;
    // Two pixels to the right of the first process, so it covers columns 47 to 56. Column 46
    // belongs to the first process alone and column 48 to both.
    L(other, RL_X) = 52;
    frame();
    // Both showing: the pixels where they overlap, and where only proc shows.
    const uint16_t both = px(scrbitmap, 48, 38), alone = px(scrbitmap, 46, 38);
    ASSERT_EQ(alone, RED);
    int32_t *table = (int32_t *)qnl_calloc(2, sizeof(int32_t));
    table[0] = 1;
    // With a count of 1 every angle leads to entry 0, so the table always yields the same graph.
    table[1] = graph->code;
    struct {
        int local;
        int32_t value;
    } cases[] = {{RL_GRAPH, graph->code}, {RL_XGRAPH, (int32_t)qnl_ptr_to_sp(table)}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.local);
        L(proc, RL_GRAPH) = 0;
        // Several frames in a row let the process settle as one that shows nothing, and the later
        // frames must still notice the change.
        for (int k = 0; k < 3; k++)
            frame();
        EXPECT_EQ(object(proc)->ready, 0);
        EXPECT_EQ(px(scrbitmap, 46, 38), 0);
        EXPECT_EQ(px(scrbitmap, 48, 38), BLUE);
        L(proc, RL_GRAPH_PTR) = 12345;
        frame();
        EXPECT_EQ(L(proc, RL_GRAPH_PTR), 0) << "a written graph_ptr is cleared";
        // In the second case the graph local stays 0, so the angle table alone must bring the
        // process back.
        L(proc, c.local) = c.value;
        frame();
        EXPECT_EQ(object(proc)->ready, 1);
        EXPECT_EQ(px(scrbitmap, 46, 38), alone);
        EXPECT_EQ(px(scrbitmap, 48, 38), both);
        // Drops the address of the table before the table is freed below.
        L(proc, RL_XGRAPH) = 0;
    }
    librender_instance_destroy_hook(other);
    qnl_free(instance_locdata(other));
    qnl_free(other);
    qnl_free(table);
}

TEST_F(Instances, StatusAndCoordinateTypeDecideWhetherItIsDrawn)
{
    frame();
    EXPECT_EQ(px(scrbitmap, 46, 38), RED);
    // The waiting bit makes no difference: running and frozen processes are drawn with or without
    // it. Sleeping, killed and dead ones are not, nor is a running one with a ctype other than 0.
    struct {
        int32_t status, ctype;
        int ready;
    } cases[] = {
        {STATUS_SLEEPING, 0, 0},
        {STATUS_RUNNING, 1, 0},
        {STATUS_FROZEN, 0, 1},
        {STATUS_KILLED, 0, 0},
        {STATUS_WAITING_MASK | STATUS_RUNNING, 0, 1},
        {STATUS_DEAD, 0, 0},
        {STATUS_WAITING_MASK | STATUS_FROZEN, 0, 1},
    };
    for (auto &c : cases) {
        L(proc, RL_STATUS) = c.status, L(proc, RL_CTYPE) = c.ctype;
        frame();
        EXPECT_EQ(object(proc)->ready, c.ready) << c.status << " " << c.ctype;
        // The area is restored when it disappears.
        EXPECT_EQ(px(scrbitmap, 46, 38), c.ready ? RED : 0) << c.status << " " << c.ctype;
    }
}

TEST_F(Instances, OnlyComparedLocalsRedraw)
{
    int n = 0, ready = 0;
    REGION box;
    // A modified graph counts as a change by itself, so the mark is cleared to leave the locals as
    // the only cause.
    graph->modified = 0;
    EXPECT_EQ(draw_instance_info(proc, &box, &n, &ready), 1);
    EXPECT_EQ(box.x, 45);
    EXPECT_EQ(box.y2, 43);
    // The call before stored the compared values in the saved locals, so a second call with
    // nothing altered reports 0.
    EXPECT_EQ(draw_instance_info(proc, &box, &n, &ready), 0);
    region_define(1, 0, 0, 10, 10);
    L(proc, RL_REGION) = 1;
    L(proc, RL_CNUMBER) = 5;
    EXPECT_EQ(draw_instance_info(proc, &box, &n, &ready), 0) << "region and cnumber are not compared";

    PALETTE *pal = pal_new(nullptr);
    BLEND_TABLE *table = blend_create();
    // A zeroed word is a table with no entries. The xgraph local changes its value, yet the graph
    // found stays the same, so the comparison of the local itself is what gets tested.
    int32_t *angles = (int32_t *)qnl_calloc(1, sizeof(int32_t));
    const int compared[] = {RL_Z,       RL_FILE,   RL_GRAPH,  RL_SIZE,    RL_ANGLE,  RL_FLAGS, RL_ALPHA,
                            RL_PALETTE, RL_SIZE_X, RL_SIZE_Y, RL_BLENDOP, RL_XGRAPH, RL_X,     RL_Y};
    for (int local : compared) {
        int32_t old = L(proc, local);
        L(proc, local) = local == RL_PALETTE   ? pal->handle
                         : local == RL_BLENDOP ? table->handle
                         : local == RL_XGRAPH  ? (int32_t)qnl_ptr_to_sp(angles)
                                               : old + 1;
        if (local == RL_FILE || local == RL_GRAPH) L(proc, local) = old; // keep the graph found
        if (local == RL_FILE || local == RL_GRAPH) continue;
        EXPECT_EQ(draw_instance_info(proc, &box, &n, &ready), 1) << local;
        L(proc, local) = old;
        // Saves the restored value again. Without this call the next local would be reported as
        // changed because of this one.
        draw_instance_info(proc, &box, &n, &ready);
    }
    graph->modified = 1;
    EXPECT_EQ(draw_instance_info(proc, &box, &n, &ready), 1) << "a changed graph";
    bitmap_set_cpoint(graph, 0, 2, 2);
    // Cleared after the centre is moved, so the difference from the saved centre must be what
    // reports the change.
    graph->modified = 0;
    EXPECT_EQ(draw_instance_info(proc, &box, &n, &ready), 1) << "a moved centre";
    EXPECT_EQ(L(proc, RL_SAVED_CENTERX), 2);
    EXPECT_EQ(draw_instance_info(proc, &box, &n, &ready), 0);
}

TEST_F(Instances, PaletteAndBlendTableHandles)
{
    // An 8-bit graph of index 1, shown through a palette of its own.
    BITMAP *map8 = bitmap_new_syslib(4, 4, 8);
    memset(map8->data, 1, (size_t)map8->pitch * 4);
    map8->modified = 2;
    uint8_t rgb[768] = {};
    rgb[3] = 0, rgb[4] = 0, rgb[5] = 255; // index 1 blue
    PALETTE *blue = pal_new_rgb(rgb);
    L(proc, RL_GRAPH) = map8->code;

    BLEND_TABLE *table = blend_create();
    // Fills the entry for every 16-bit pixel value, so the result is green whatever colour the
    // graph would have had.
    for (int i = 0; i < 65536; i++)
        table->source[i] = GREEN;
    BLEND_TABLE *gone = blend_create();
    // The freed table is filled with green too, so that using it after all would show in the
    // picture.
    for (int i = 0; i < 65536; i++)
        gone->source[i] = GREEN;
    // Read before the table is freed, as the record may not be touched afterwards.
    uint32_t gone_sp = (uint32_t)gone->handle;
    blend_free(gone);

    struct {
        const char *what;
        uint32_t palette, blendop;
        bool any; // true: just drawn, whatever the colour
        uint16_t color;
    } cases[] = {
        {"own palette", (uint32_t)blue->handle, 0, false, BLUE},
        {"no palette", 0, 0, true, 0},
        {"not a palette", (uint32_t)blue->handle + 4, 0, true, 0},
        {"blend table", 0, (uint32_t)table->handle, false, GREEN},
        {"not a blend table", 0, 0xFFFFFFF0u, true, 0},
        {"misaligned blend table", 0, (uint32_t)table->handle + 1, true, 0},
        {"freed blend table", 0, gone_sp, true, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        L(proc, RL_PALETTE) = (int32_t)c.palette, L(proc, RL_BLENDOP) = (int32_t)c.blendop;
        background->modified = 1;
        frame();
        uint16_t got = px(scrbitmap, 50, 40);
        // For refused handles only the wrong outcome is excluded: not blue when a palette value
        // was given, not green otherwise.
        if (c.any)
            EXPECT_NE(got, c.palette ? BLUE : GREEN);
        else
            EXPECT_EQ(got, c.color);
        // The palette and blend table of the process apply only while it is drawn. The graph may
        // be shared with other processes, so its own fields must be empty again after the frame.
        EXPECT_EQ(map8->blend_table, nullptr) << "put back";
        EXPECT_EQ(map8->format->palette, nullptr) << "put back";
        EXPECT_EQ(map8->modified, 0);
    }
}

TEST_F(Instances, DrawAtAnotherPlaceAndGraph)
{
    BITMAP *dest = bitmap_new(0, 40, 40, 16);
    gr_clear(dest);
    // The right edge 19 is inclusive. Drawn at 20,20 the graph covers columns 15 to 24, so column
    // 19 is the last one drawn and the green half from column 20 is cut off.
    REGION clip = {0, 0, 19, 39};
    graph->modified = 1;
    draw_instance_at(proc, &clip, 20, 20, dest);
    EXPECT_EQ(px(dest, 16, 18), RED);
    EXPECT_EQ(px(dest, 19, 18), RED);
    EXPECT_EQ(px(dest, 20, 18), 0) << "clipped";
    EXPECT_EQ(graph->modified, 1) << "left alone";
    EXPECT_EQ(px(scrbitmap, 46, 38), 0) << "not on the screen";
    // Made with code 0 and never filed in a library, so the test frees it itself.
    bitmap_destroy(dest);
}

TEST_F(Instances, DestroyHookRemovesTheObjectAndItsPicture)
{
    frame();
    EXPECT_EQ(px(scrbitmap, 46, 38), RED);
    INSTANCE *other = make_instance();
    L(other, RL_X) = 20;
    frame();
    // Kept aside before the local is overwritten, since it is the only way left to ask whether the
    // object is gone.
    uint32_t handle = (uint32_t)L(other, RL_OBJECT_ID);
    // The script overwrote the handle: the object is found all the same.
    L(other, RL_OBJECT_ID) = 12345;
    librender_instance_destroy_hook(other);
    EXPECT_EQ(gr_object_get(handle), nullptr);
    // The hook removes the object, and the background returns to its area when the next frame is
    // composed.
    frame();
    EXPECT_EQ(px(scrbitmap, 16, 38), 0) << "its area is restored";
    EXPECT_EQ(px(scrbitmap, 46, 38), RED);
    qnl_free(instance_locdata(other));
    qnl_free(other);
}

} // namespace

namespace
{

TEST_F(Instances, AForgedGraphPointerLocalIsNeverFollowed)
{
    int box_n = 0, ready = 0;
    REGION box;
    ASSERT_EQ(draw_instance_info(proc, &box, &box_n, &ready), 1);
    ASSERT_EQ(L(proc, RL_GRAPH_PTR), (int32_t)graph->serial);
    // A forged record: script memory made to look like a graph over the
    // whole range.
    BITMAP *fake = (BITMAP *)qnl_calloc(1, sizeof(BITMAP));
    *fake = *graph;
    // Sizes far beyond the real pixels would make a drawing that trusted this record run well past
    // them.
    fake->width = fake->height = 60000;
    for (uint32_t forged : {0xF0000001u, qnl_ptr_to_sp(fake)}) {
        SCOPED_TRACE(forged);
        L(proc, RL_GRAPH_PTR) = (int32_t)forged;
        REGION all = {0, 0, (int32_t)scrbitmap->width - 1, (int32_t)scrbitmap->height - 1};
        // Called directly, because a whole frame works out the graph_ptr local anew and would
        // replace the forged value before drawing.
        draw_instance(proc, &all);
        EXPECT_EQ(px(scrbitmap, 46, 38), 0) << "nothing drawn";
    }
    qnl_free(fake);
}

TEST_F(Instances, PointerLocalsFarFromAnyAllocationAreHarmless)
{
    // Inside the range, where nothing was ever allocated: it reads as zeros,
    // so the angle table is refused and the blend table maps every pixel to 0.
    L(proc, RL_XGRAPH) = (int32_t)0xF0000001u;
    L(proc, RL_BLENDOP) = (int32_t)0xF0000001u;
    EXPECT_EQ(instance_graph(proc), graph);
    // No pixel is checked here, as it is enough that the frame completes. The frame after the
    // locals are cleared shows that nothing lasting was harmed.
    frame();
    L(proc, RL_XGRAPH) = 0;
    L(proc, RL_BLENDOP) = 0;
    frame();
    EXPECT_EQ(px(scrbitmap, 46, 38), RED);
}

} // namespace
