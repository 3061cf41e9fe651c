// mod_map's graph, control-point, library, palette and colour rows, called
// through the module's table: exact results and pixels, block copies with
// any offsets, and outputs that are not there.
#include "modules/map/map.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/blit/blit.h"
#include "runtime/alloc.h"
#include "runtime/string_table.h"
#include "tests/support/golden.h"
#include "tests/support/module_rows.h"

namespace
{

// Graphs made by the base fixture are filed in the system library so that rows can reach them by
// code. The fixture remembers what it filed and allocated, so the tests do no cleaning up of their
// own.
class MapRows : public graphics_test
{
  protected:
    // Codes whose library slots TearDown empties.
    std::vector<int32_t> filed;
    // Allocations that block() handed out and TearDown frees.
    std::vector<void *> blocks;
    void SetUp() override
    {
        graphics_test::SetUp();
        quenlo_internal_string_init();
    }
    void TearDown() override
    {
        for (int32_t c : filed)
            syslib->maps[c] = nullptr; // the fixture destroys its own graphs
        // Freed before the base fixture is torn down.
        for (void *p : blocks)
            qnl_free(p);
        graphics_test::TearDown();
    }
    // A fixture graph (exact pixel rows) filed in the system library.
    int32_t file(BITMAP *map)
    {
        // The code has to be set before the graph is added, as it is the number the graph is found
        // under afterwards. Library 0 is the system library.
        map->code = bitmap_next_code();
        grlib_add_map(0, map);
        filed.push_back(map->code);
        return map->code;
    }
    // An 8-bit graph whose pixel (x, y) is first + y * w + x.
    int32_t counting(int w, int h, uint8_t first = 1)
    {
        BITMAP *m = graph(w, h, 8);
        // With first 1 and a width of 4, pixel (2, 1) is 1 + 1 * 4 + 2 = 7. Every pixel of a small
        // graph is different, so a wrong offset or mirror cannot go unnoticed.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                test_put_pixel(m, x, y, (uint32_t)(first + y * w + x));
        return file(m);
    }
    // Zeroed bytes in the script range.
    template <class T = uint8_t> T *block(size_t n)
    {
        // qnl_calloc is used rather than a plain array because only memory in the allocator's
        // range can be turned into a script pointer by sp().
        void *p = qnl_calloc(n, sizeof(T));
        blocks.push_back(p);
        return (T *)p;
    }
    template <class T> static int32_t sp(T *p) { return (int32_t)qnl_ptr_to_sp(p); }
    static int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
    {
        return call_row(mod_map_module, name, sig, std::move(words));
    }
};

TEST_F(MapRows, AliasesShareTheirFunction)
{
    // Each group is one signature under all its names, and the first name is the reference for the
    // others. Names with several signatures, such as RGB, have a group for each.
    const struct {
        std::vector<const char *> names;
        const char *sig;
        int32_t type;
    } groups[] = {
        {{"MAP_CLONE"}, "II", TYPE_INT},
        {{"MAP_EXISTS"}, "II", TYPE_INT},
        {{"MAP_NAME"}, "II", TYPE_STRING},
        {{"MAP_SET_NAME"}, "IIS", TYPE_INT},
        {{"MAP_BUFFER"}, "II", TYPE_POINTER},
        {{"MAP_PUT"}, "IIIII", TYPE_INT},
        {{"MAP_XPUT"}, "IIIIIIII", TYPE_INT},
        {{"MAP_XPUTNP"}, "IIIIIIIIII", TYPE_INT},
        {{"MAP_BLOCK_COPY"}, "IIIIIIIIII", TYPE_INT},
        {{"MAP_INFO_GET", "MAP_INFO", "GRAPHIC_INFO"}, "III", TYPE_INT},
        {{"MAP_INFO_SET", "GRAPHIC_SET"}, "IIII", TYPE_INT},
        {{"POINT_GET", "GET_POINT"}, "IIIPP", TYPE_INT},
        {{"POINT_SET", "SET_POINT"}, "IIIII", TYPE_INT},
        {{"CENTER_SET", "SET_CENTER"}, "IIII", TYPE_INT},
        {{"FPG_NEW", "NEW_FPG"}, "", TYPE_INT},
        {{"FPG_EXISTS"}, "I", TYPE_INT},
        {{"FPG_ADD"}, "IIII", TYPE_INT},
        {{"FPG_DEL", "FPG_UNLOAD", "UNLOAD_FPG"}, "I", TYPE_INT},
        {{"PAL_NEW", "NEW_PAL"}, "", TYPE_INT},
        {{"PAL_CLONE"}, "I", TYPE_INT},
        {{"PAL_DEL", "PAL_UNLOAD", "UNLOAD_PAL"}, "I", TYPE_INT},
        {{"PAL_REFRESH"}, "", TYPE_INT},
        {{"PAL_REFRESH"}, "I", TYPE_INT},
        {{"PAL_MAP_GETID"}, "II", TYPE_INT},
        {{"PAL_MAP_ASSIGN"}, "III", TYPE_INT},
        {{"PAL_MAP_REMOVE"}, "II", TYPE_INT},
        {{"PAL_GET", "COLORS_GET", "GET_COLORS"}, "IIP", TYPE_INT},
        {{"PAL_GET", "COLORS_GET", "GET_COLORS"}, "IIIP", TYPE_INT},
        {{"PAL_SET", "COLORS_SET", "SET_COLORS"}, "IIP", TYPE_INT},
        {{"PAL_SET", "COLORS_SET", "SET_COLORS"}, "IIIP", TYPE_INT},
        {{"PAL_SYS_SET"}, "I", TYPE_INT},
        {{"PAL_SYS_SET"}, "P", TYPE_INT},
        {{"PALETTE_ROLL", "ROLL_PALETTE"}, "III", TYPE_INT},
        {{"PALETTE_CONVERT", "CONVERT_PALETTE"}, "IIP", TYPE_INT},
        {{"COLOR_FIND", "FIND_COLOR"}, "BBB", TYPE_INT},
        {{"COLOR_FIND", "FIND_COLOR"}, "IBBB", TYPE_INT},
        {{"COLOR_FIND", "FIND_COLOR"}, "IIBBB", TYPE_INT},
        {{"RGB"}, "BBB", TYPE_INT},
        {{"RGB"}, "BBBI", TYPE_INT},
        {{"RGB"}, "IIBBB", TYPE_INT},
        {{"RGBA"}, "BBBB", TYPE_INT},
        {{"RGBA"}, "BBBBI", TYPE_INT},
        {{"RGBA"}, "IIBBBB", TYPE_INT},
        {{"RGB_GET", "GET_RGB"}, "IPPP", TYPE_INT},
        {{"RGB_GET", "GET_RGB"}, "IPPPI", TYPE_INT},
        {{"RGB_GET", "GET_RGB"}, "IIIPPP", TYPE_INT},
        {{"RGBA_GET", "GET_RGBA"}, "IPPPP", TYPE_INT},
        {{"RGBA_GET", "GET_RGBA"}, "IPPPPI", TYPE_INT},
        {{"RGBA_GET", "GET_RGBA"}, "IIIPPPP", TYPE_INT},
        {{"FADE"}, "IIII", TYPE_INT},
        {{"FADE_ON"}, "", TYPE_INT},
        {{"FADE_OFF"}, "", TYPE_INT},
    };
    for (const auto &g : groups) {
        const FUNCTION_EXPORT *first = module_row(mod_map_module, g.names[0], g.sig);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->type, g.type) << g.names[0] << " " << g.sig;
        for (const char *n : g.names) {
            const FUNCTION_EXPORT *r = module_row(mod_map_module, n, g.sig);
            ASSERT_NE(r, nullptr);
            // Comparing function pointers is stricter than comparing results: an alias with its
            // own copy of the code would fail.
            EXPECT_EQ(r->func, first->func) << n << " " << g.sig;
        }
    }
}

TEST_F(MapRows, NewGraphsOfTheDrawnDepthsOnly)
{
    // Depths 1, 8, 16 and 32 are made; 24, 7, 15 and 0 are not. An empty or negative side is
    // refused, and so is INT_MAX by INT_MAX, whose size in bytes does not fit 32 bits.
    const struct {
        int32_t w, h, depth;
        bool made;
    } cases[] = {{3, 2, 1, true},   {3, 2, 8, true},     {3, 2, 16, true}, {3, 2, 32, true},
                 {3, 2, 24, false}, {3, 2, 7, false},    {3, 2, 15, false}, {3, 2, 0, false},
                 {0, 2, 8, false},  {-3, 2, 8, false},   {3, -1, 8, false}, {INT_MAX, INT_MAX, 32, false}};
    for (const auto &c : cases) {
        int32_t code = call("MAP_NEW", "III", {c.w, c.h, c.depth});
        EXPECT_EQ(code != 0, c.made) << c.w << "x" << c.h << "x" << c.depth;
        // The form with a fourth argument has to accept and refuse the same sizes and depths.
        EXPECT_EQ(call("MAP_NEW", "IIII", {c.w, c.h, c.depth, 1}) != 0, c.made) << c.depth;
    }
}

TEST_F(MapRows, InformationAndControlPoints)
{
    BITMAP *m = graph(7, 5, 16);
    int32_t code = file(m);
    // For 7 x 5 pixels at 16 bits the centre is (7 / 2, 5 / 2) = (3, 2) and a row takes 7 * 2 = 14
    // bytes. The selectors 6 and -1 give 1 for a graph that exists.
    const struct {
        int32_t what, want;
    } info[] = {{0, 7}, {1, 5}, {2, 3}, {3, 2}, {4, 14}, {5, 16}, {6, 1}, {-1, 1}};
    for (const auto &c : info) {
        EXPECT_EQ(call("MAP_INFO", "III", {0, code, c.what}), c.want) << c.what;
        EXPECT_EQ(call("GRAPHIC_INFO", "III", {0, 4999, c.what}), 0) << c.what;
    }

    int32_t *xy = block<int32_t>(2);
    xy[0] = xy[1] = -7;
    // No control point has been set yet, and point 0 still answers, with the graph's centre.
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, 0, sp(xy), sp(xy + 1)}), 1);
    EXPECT_EQ(xy[0], 3);
    EXPECT_EQ(xy[1], 2);
    // Other points have no such default: point 1 is undefined and gives 0.
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, 1, sp(xy), sp(xy + 1)}), 0);

    // Setting one coordinate of the centre must keep the other: x becomes 6 while y stays 2,
    // although neither had been set before.
    EXPECT_EQ(call("MAP_INFO_SET", "IIII", {0, code, 2, 6}), 1);
    EXPECT_EQ(call("MAP_INFO", "III", {0, code, 2}), 6);
    EXPECT_EQ(call("MAP_INFO", "III", {0, code, 3}), 2);
    // A centre may lie outside its graph, so a negative value is stored as it is.
    EXPECT_EQ(call("GRAPHIC_SET", "IIII", {0, code, 3, -4}), 1);
    EXPECT_EQ(call("MAP_INFO", "III", {0, code, 3}), -4);
    EXPECT_EQ(call("MAP_INFO_SET", "IIII", {0, code, 5, 99}), 1);
    EXPECT_EQ(call("MAP_INFO_SET", "IIII", {0, 4999, 2, 1}), 0);

    EXPECT_EQ(call("CENTER_SET", "IIII", {0, code, 1, 1}), 1);
    // A missing graph gives -1 here but 0 from MAP_INFO_SET, so callers cannot use one failure
    // test for both.
    EXPECT_EQ(call("SET_CENTER", "IIII", {0, 4999, 1, 1}), -1);
    // Control points run from 0 to 999, and the numbers on either side are refused.
    EXPECT_EQ(call("POINT_SET", "IIIII", {0, code, 1000, 1, 1}), -1);
    EXPECT_EQ(call("POINT_SET", "IIIII", {0, code, -1, 1, 1}), -1);
    EXPECT_EQ(call("POINT_SET", "IIIII", {0, 4999, 1, 1, 1}), -1);
    EXPECT_EQ(call("POINT_SET", "IIIII", {0, code, 999, -5, 9}), 1);
    // Setting the last point grows the list to 1000 entries. Those skipped on the way count as
    // undefined, which is why point 500 gives 0 below.
    EXPECT_EQ(m->ncpoints, 1000u);
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, 999, sp(xy), sp(xy + 1)}), 1);
    EXPECT_EQ(xy[0], -5);
    EXPECT_EQ(xy[1], 9);
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, 500, sp(xy), sp(xy + 1)}), 0) << "undefined";
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, 1000, sp(xy), sp(xy + 1)}), 0);
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, -1, sp(xy), sp(xy + 1)}), 0);
    // Outputs that are not there are not written.
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, 999, 0, -2}), 1);
    // Each output stands alone: x is left out and y is still written. The centre was moved to (1,
    // 1) by CENTER_SET, so xy[1] goes from 9 to 1.
    EXPECT_EQ(call("POINT_GET", "IIIPP", {0, code, 0, 0, sp(xy + 1)}), 1);
    EXPECT_EQ(xy[1], 1);
}

TEST_F(MapRows, CloneNameExistsAndBuffer)
{
    BITMAP *m = graph(2, 2, 8, 9);
    int32_t code = file(m);
    int32_t copy = call("MAP_CLONE", "II", {0, code});
    // Graphs created in the system library get codes from 1000 up.
    ASSERT_GE(copy, 1000);
    EXPECT_NE(copy, code);
    BITMAP *c = bitmap_get(0, copy);
    // Index pitch + 1 is pixel (1, 1), the last of the 2 x 2 graph, so the copy has to reach the
    // second row.
    EXPECT_EQ(c->data[c->pitch + 1], 9);
    EXPECT_EQ(call("MAP_CLONE", "II", {0, 4999}), 0);
    EXPECT_EQ(call("MAP_EXISTS", "II", {0, copy}), 1);
    EXPECT_EQ(call("MAP_EXISTS", "II", {0, 4999}), 0);

    std::string long_name(80, 'n');
    int32_t id = string_new(long_name.c_str());
    // The test takes one use, and the call gives it up as it does for any string argument, so the
    // string is gone afterwards.
    string_use(id);
    EXPECT_EQ(call("MAP_SET_NAME", "IIS", {0, code, id}), 0);
    EXPECT_FALSE(string_valid(id)) << "the argument's use is released";
    int32_t name = call("MAP_NAME", "II", {0, code});
    // Of the 80 characters 63 are kept.
    EXPECT_EQ(std::string(string_get(name)), std::string(63, 'n'));
    // The returned string carries exactly one use, which belongs to the caller.
    EXPECT_EQ(string_uct[name], 1u);
    EXPECT_EQ(call("MAP_NAME", "II", {0, 4999}), 0);

    // The result is a script pointer to the pixels themselves, not to a copy of them.
    EXPECT_EQ(qnl_sp_to_ptr((uint32_t)call("MAP_BUFFER", "II", {0, copy})), bitmap_get(0, copy)->data);
    EXPECT_EQ(call("MAP_BUFFER", "II", {0, 4999}), 0);
}

// The copied rectangle is what lies inside both graphs; nothing else of
// the destination changes, whatever the offsets. Mirrors flip the whole
// source first; its centre and control points change nothing.
TEST_F(MapRows, BlockCopyClipsToBothGraphs)
{
    const int SW = 4, SH = 3, DW = 6, DH = 5;
    // In "left of the destination" the copy starts at column -2, so source columns 2 and 3 land in
    // columns 0 and 1. The huge values are there because offset plus size, or offset plus loop
    // index, does not fit 32 bits.
    const struct {
        const char *what;
        int32_t dx, dy, sx, sy, w, h;
    } cases[] = {
        {"inside", 1, 1, 1, 0, 2, 2},
        {"wider than the source", 0, 0, 2, 1, 50, 50},
        {"left of the destination", -2, 0, 0, 0, 4, 3},
        {"above the destination", 1, -2, 0, 0, 4, 3},
        {"left of the source", 2, 2, -1, -1, 3, 3},
        {"past the destination", 5, 4, 0, 0, 4, 3},
        {"outside the destination", 6, 0, 0, 0, 4, 3},
        {"huge offsets", INT_MAX, INT_MAX, 0, 0, 4, 3},
        {"huge negative offsets", INT_MIN, INT_MIN, 0, 0, INT_MAX, INT_MAX},
        {"huge source offsets", 0, 0, INT_MAX - 1, 0, 4, 3},
        {"negative source offsets", 0, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {"huge sizes", 1, 1, 0, 0, INT_MAX, INT_MAX},
        {"empty", 1, 1, 0, 0, 0, 3},
        {"negative size", 1, 1, 0, 0, -1, 3},
    };
    // The same rectangles are copied under each placing. A control point 0 that moved the result
    // would make some rows differ from the reference, which takes no notice of it.
    const struct {
        int flags, cpx, cpy; // control point 0, none when cpx is -1
    } placings[] = {{0, -1, 0},
                    {BLIT_HMIRROR, -1, 0},
                    {BLIT_VMIRROR, 3, 2},
                    {BLIT_HMIRROR | BLIT_VMIRROR, 0, 1},
                    {0, 3, 0},
                    {BLIT_HMIRROR, CPOINT_UNDEFINED, 1}};
    // 6 placings by 14 rectangles make 84 copies, each into a new zeroed graph, so no case sees
    // what another one left.
    for (const auto &p : placings)
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "flags " << p.flags << ", control point " << p.cpx << "," << p.cpy);
            int32_t src = counting(SW, SH, 1);
            // A cpx of -1 leaves the source without a control point; CPOINT_UNDEFINED has to be a
            // non-negative number to pass this test and be set.
            if (p.cpx >= 0) bitmap_set_cpoint(bitmap_get(0, src), 0, p.cpx, p.cpy);
            BITMAP *d = graph(DW, DH, 8, 0);
            int32_t dst = file(d);
            // The reference: pixel by pixel over the rectangle, in 64 bits.
            std::vector<uint8_t> want(DW * DH, 0);
            bool any = false;
            // 64 steps are more than either graph is wide or high, and they keep sizes of INT_MAX
            // from running for ever.
            for (int64_t j = 0; j < std::min<int64_t>(c.h, 64); j++)
                for (int64_t i = 0; i < std::min<int64_t>(c.w, 64); i++) {
                    // The sums are made in 64 bits: INT_MAX + 1 is then simply outside the graph
                    // instead of wrapping round to a negative number.
                    int64_t sx = (int64_t)c.sx + i, sy = (int64_t)c.sy + j;
                    int64_t dx = (int64_t)c.dx + i, dy = (int64_t)c.dy + j;
                    if (sx < 0 || sy < 0 || sx >= SW || sy >= SH || dx < 0 || dy < 0 || dx >= DW || dy >= DH)
                        continue;
                    // The mirror is applied after the bounds check, so the rectangle picks its
                    // pixels from the flipped picture: column 0 of a source 4 wide reads column 3.
                    if (p.flags & BLIT_HMIRROR) sx = SW - 1 - sx;
                    if (p.flags & BLIT_VMIRROR) sy = SH - 1 - sy;
                    // The formula is the one counting() fills the source with. Its values start at
                    // 1, so 0 in the reference means untouched.
                    want[dy * DW + dx] = (uint8_t)(1 + sy * SW + sx);
                    any = true;
                }
            // Rectangles that start far outside: the pixels that matter start
            // at the graphs' edges, so the reference walks from there.
            if (c.dx < -64 || c.sx < -64) {
                // Both kinds of rectangle that start at INT_MIN are at most INT_MAX wide, so their
                // last column is INT_MIN + INT_MAX - 1 = -2. They never reach a graph, and the
                // right answer is no pixels and a result of 0.
                any = false;
                std::fill(want.begin(), want.end(), 0);
            }
            // The result says whether anything was copied: a rectangle clipped to nothing gives 0,
            // like a missing graph.
            EXPECT_EQ(call("MAP_BLOCK_COPY", "IIIIIIIIII",
                           {0, dst, c.dx, c.dy, src, c.sx, c.sy, c.w, c.h, p.flags}),
                      any ? 1 : 0)
                << c.what;
            // All of the destination is compared, so a write outside the clipped rectangle fails
            // as well.
            for (int y = 0; y < DH; y++)
                for (int x = 0; x < DW; x++)
                    EXPECT_EQ(test_get_pixel(d, x, y), want[y * DW + x]) << c.what << " at " << x << "," << y;
        }
    int32_t src = counting(SW, SH);
    EXPECT_EQ(call("MAP_BLOCK_COPY", "IIIIIIIIII", {0, 4999, 0, 0, src, 0, 0, 1, 1, 0}), 0);
    EXPECT_EQ(call("MAP_BLOCK_COPY", "IIIIIIIIII", {0, src, 0, 0, 4999, 0, 0, 1, 1, 0}), 0);
}

TEST_F(MapRows, PutDrawsWithTheCentreOnThePoint)
{
    // The pixels are 1, 2 over 3, 4, and the centre of a 2 x 2 graph is (1, 1), the pixel with 4.
    int32_t src = counting(2, 2, 1);
    BITMAP *d = graph(4, 4, 8, 0);
    int32_t dst = file(d);
    // The centre goes to (2, 2), so 4 lands there and 1 one step up and left, at (1, 1).
    EXPECT_EQ(call("MAP_PUT", "IIIII", {0, dst, src, 2, 2}), 1);
    EXPECT_EQ(test_get_pixel(d, 1, 1), 1u);
    EXPECT_EQ(test_get_pixel(d, 2, 2), 4u);
    EXPECT_EQ(test_get_pixel(d, 0, 0), 0u);
    // Drawn at (1, 1), source column 1 stays in column 1 and column 0, one left of the centre,
    // moves to column 2.
    EXPECT_EQ(call("MAP_XPUT", "IIIIIIII", {0, dst, src, 1, 1, 0, 100, BLIT_HMIRROR}), 1);
    // Mirrored about the centre: the row reads 2, 1.
    EXPECT_EQ(test_get_pixel(d, 1, 0), 2u);
    EXPECT_EQ(test_get_pixel(d, 2, 0), 1u);
    EXPECT_EQ(call("MAP_PUT", "IIIII", {0, 4999, src, 2, 2}), 0);
    EXPECT_EQ(call("MAP_XPUT", "IIIIIIII", {0, dst, 4999, 1, 1, 0, 100, 0}), 0);
    // Unlike MAP_XPUT, this row answers 1 even when the graph to draw is missing.
    EXPECT_EQ(call("MAP_XPUTNP", "IIIIIIIIII", {0, dst, 0, 4999, 1, 1, 0, 100, 100, 0}), 1);
    EXPECT_EQ(call("MAP_XPUTNP", "IIIIIIIIII", {0, dst, 0, src, 3, 3, 0, 100, 100, 0}), 1);
    EXPECT_EQ(test_get_pixel(d, 3, 3), 4u);
}

TEST_F(MapRows, Libraries)
{
    int32_t lib = call("FPG_NEW", "", {});
    // 0 would be a valid library number, so only a negative result is a failure.
    ASSERT_GE(lib, 0);
    EXPECT_EQ(call("FPG_EXISTS", "I", {lib}), 1);
    int32_t src = counting(2, 1);
    // The result is the code the graph was filed under. The first two numbers are the target
    // library and code, the last two the source.
    EXPECT_EQ(call("FPG_ADD", "IIII", {lib, 7, 0, src}), 7);
    EXPECT_EQ(bitmap_get(lib, 7)->data[1], 2);
    EXPECT_EQ(call("FPG_ADD", "IIII", {lib, 8, 0, 4999}), 0);
    // The two failures differ: a missing source gives 0, a negative target code -1.
    EXPECT_EQ(call("FPG_ADD", "IIII", {lib, -3, 0, src}), -1);
    EXPECT_EQ(call("FPG_DEL", "I", {lib}), 1);
    EXPECT_EQ(call("FPG_EXISTS", "I", {lib}), 0);
    // Unloading a library that is already gone still answers 1, so the result does not show
    // whether it existed.
    EXPECT_EQ(call("UNLOAD_FPG", "I", {lib}), 1);
    EXPECT_EQ(call("FPG_EXISTS", "I", {-1}), 0);
}

// Colour ranges are cut to 256 entries and read or write only the script
// bytes of the entries that exist; a sentinel behind them stays.
TEST_F(MapRows, PaletteRanges)
{
    int32_t pal = call("PAL_NEW", "", {});
    ASSERT_NE(pal, 0);
    // 256 entries of three bytes, and eight more behind them. Only the first six bytes get known
    // values.
    uint8_t *rgb = block(256 * 3 + 8);
    memset(rgb, 0xEE, 256 * 3 + 8);
    for (int i = 0; i < 6; i++)
        rgb[i] = (uint8_t)(10 + i);
    // From entry 254 only two entries are left, so 1000 is cut to 2 and six bytes are read, 10 to
    // 15.
    EXPECT_EQ(call("PAL_SET", "IIIP", {pal, 254, 1000, sp(rgb)}), 1);
    uint8_t *out = block(16);
    memset(out, 0x55, 16);
    // 254 + INT_MAX does not fit 32 bits, so the cut must not depend on that sum. Six bytes are
    // written and the next two keep 0x55.
    EXPECT_EQ(call("PAL_GET", "IIIP", {pal, 254, INT_MAX, sp(out)}), 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 0x55, 0x55}));
    // The script range ends before the entries do: refused, nothing read.
    uint8_t *edge = (uint8_t *)qnl_sp_to_ptr(0xFFFFFFFFu) - 2;
    // Two entries need six bytes, but edge lies only two bytes below the highest script address.
    EXPECT_EQ(call("PAL_GET", "IIIP", {pal, 0, 2, sp(edge)}), 0);
    EXPECT_EQ(call("PAL_SET", "IIIP", {pal, 0, 2, sp(edge)}), 0);
    EXPECT_EQ(call("PAL_GET", "IIIP", {pal, 0, 2, 0}), 0);
    EXPECT_EQ(call("PAL_GET", "IIIP", {pal + 4, 0, 2, sp(out)}), 0) << "not a palette";
    EXPECT_EQ(call("PAL_GET", "IIP", {0, 2, 0}), 0);
    // A start past entry 255 leaves nothing to copy, which counts as success and not as an error.
    EXPECT_EQ(call("PAL_GET", "IIP", {300, 2, sp(out)}), 1) << "an empty range";

    // The system palette through the short forms.
    uint8_t *sys = block(768);
    for (int i = 0; i < 768; i++)
        sys[i] = (uint8_t)(i * 7);
    EXPECT_EQ(call("PAL_SYS_SET", "P", {sp(sys)}), 1);
    // The row declared with "I" takes its number as a pointer too, and refuses a range that is too
    // short.
    EXPECT_EQ(call("PAL_SYS_SET", "I", {sp(edge)}), 0);
    // Entry 2 is bytes 6, 7 and 8 of the block: 42, 49 and 56.
    EXPECT_EQ(call("PAL_GET", "IIP", {2, 1, sp(out)}), 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{42, 49, 56}));
    EXPECT_EQ(call("COLOR_FIND", "BBB", {42, 49, 56}), 2);
    // With a palette given, that one is searched: entry 255 received bytes 13, 14 and 15 above.
    EXPECT_EQ(call("COLOR_FIND", "IBBB", {pal, 13, 14, 15}), 255);

    int32_t copy = call("PAL_CLONE", "I", {pal});
    ASSERT_NE(copy, 0);
    // The clone is read through its own number and holds the colours set in the original.
    EXPECT_EQ(call("PAL_GET", "IIIP", {copy, 255, 1, sp(out)}), 1);
    EXPECT_EQ(out[0], 13);
    EXPECT_EQ(call("PAL_CLONE", "I", {pal + 4}), 0);
    EXPECT_EQ(call("PAL_DEL", "I", {copy}), 1);
    EXPECT_EQ(call("PAL_DEL", "I", {pal}), 1);
}

TEST_F(MapRows, GraphPalettesAndConversion)
{
    int32_t g8 = counting(3, 1, 0);
    BITMAP *g16 = graph(1, 1, 16, 5);
    int32_t c16 = file(g16);
    int32_t pal = call("PAL_NEW", "", {});
    // 0 means that the graph has no palette of its own, both before the assignment and after the
    // removal.
    EXPECT_EQ(call("PAL_MAP_GETID", "II", {0, g8}), 0);
    EXPECT_EQ(call("PAL_MAP_ASSIGN", "III", {0, g8, pal}), 1);
    EXPECT_EQ(call("PAL_MAP_GETID", "II", {0, g8}), pal);
    // Only the 8-bit graph accepts a palette here; the 16-bit one is refused, and so is a number
    // that is no palette.
    EXPECT_EQ(call("PAL_MAP_ASSIGN", "III", {0, c16, pal}), 0);
    EXPECT_EQ(call("PAL_MAP_ASSIGN", "III", {0, g8, pal + 4}), 0);
    EXPECT_EQ(call("PAL_MAP_REMOVE", "II", {0, g8}), 1);
    EXPECT_EQ(call("PAL_MAP_GETID", "II", {0, g8}), 0);

    uint32_t *table = block<uint32_t>(256);
    // Each entry maps index i to 255 - i. The upper half is filled with other bits to show that
    // only the low byte reaches the pixel, so 0, 1, 2 become 255, 254, 253.
    for (int i = 0; i < 256; i++)
        table[i] = 0xABCD0000u | (uint32_t)(255 - i);
    BITMAP *m = bitmap_get(0, g8);
    EXPECT_EQ(call("PALETTE_CONVERT", "IIP", {0, g8, sp(table)}), 1);
    EXPECT_EQ(std::vector<uint8_t>(m->data, m->data + 3), (std::vector<uint8_t>{255, 254, 253}));
    // A missing graph gives -1, while a graph of the wrong depth or a table that cannot be read
    // gives 0.
    EXPECT_EQ(call("CONVERT_PALETTE", "IIP", {0, 4999, sp(table)}), -1);
    EXPECT_EQ(call("PALETTE_CONVERT", "IIP", {0, c16, sp(table)}), 0);
    EXPECT_EQ(call("PALETTE_CONVERT", "IIP", {0, g8, 0}), 0);
    // The table needs 256 * 4 = 1024 bytes, and only about 100 remain before the end of the script
    // range.
    uint32_t *edge = (uint32_t *)((uint8_t *)qnl_sp_to_ptr(0xFFFFFFFFu) - 100);
    EXPECT_EQ(call("PALETTE_CONVERT", "IIP", {0, g8, sp(edge)}), 0);
    // The refused conversion must have left the 16-bit graph's pixel as it was.
    EXPECT_EQ(test_get_pixel(g16, 0, 0), 5u);
}

TEST_F(MapRows, ColoursInTheScreenAndGraphFormats)
{
    // A 16-bit 5-6-5 screen.
    EXPECT_EQ(call("RGB", "BBB", {255, 0, 0}), 0xF800);
    // 0 is the transparent value at 16 bits, so black is returned as 1, the darkest blue.
    EXPECT_EQ(call("RGB", "BBB", {0, 0, 0}), 1) << "black stays visible";
    // A 5-6-5 colour has no room for alpha, so the 9 is dropped.
    EXPECT_EQ(call("RGBA", "BBBB", {0, 255, 0, 9}), 0x07E0);
    // Without an alpha argument a 32-bit colour comes out opaque, with 0xFF in the top byte.
    EXPECT_EQ(call("RGB", "BBBI", {0, 0, 255, 32}), (int32_t)0xFF0000FFu);
    EXPECT_EQ(call("RGBA", "BBBBI", {0, 0, 255, 0x80, 32}), (int32_t)0x800000FFu);
    BITMAP *g32 = graph(1, 1, 32);
    int32_t c32 = file(g32);
    // The graph's depth decides the format, not the screen's: alpha 4 goes on top, then red, green
    // and blue.
    EXPECT_EQ(call("RGBA", "IIBBBB", {0, c32, 1, 2, 3, 4}), 0x04010203);
    EXPECT_EQ(call("RGB", "IIBBB", {0, 4999, 1, 2, 3}), 0);

    int32_t *v = block<int32_t>(4);
    // -1 is no channel value, so an output that was not written can be told from one that was set
    // to 0.
    for (int i = 0; i < 4; i++)
        v[i] = -1;
    EXPECT_EQ(call("RGB_GET", "IPPP", {0xF800, sp(v), sp(v + 1), sp(v + 2)}), 1);
    // Five bits are widened by a plain shift, 31 * 8 = 248, so full red does not come back as 255.
    EXPECT_EQ(std::vector<int32_t>(v, v + 3), (std::vector<int32_t>{248, 0, 0}));
    EXPECT_EQ(call("RGBA_GET", "IPPPP", {0x07E0, sp(v), sp(v + 1), sp(v + 2), sp(v + 3)}), 1);
    // Green has six bits and gives 63 * 4 = 252. The fourth output keeps its -1, although the call
    // succeeds.
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{0, 252, 0, -1})) << "no alpha at 16 bits";
    EXPECT_EQ(call("GET_RGBA", "IPPPPI", {(int32_t)0x80102030u, sp(v), sp(v + 1), sp(v + 2), sp(v + 3), 32}), 1);
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{0x10, 0x20, 0x30, 0x80}));
    // Missing outputs are skipped; the others are written.
    EXPECT_EQ(call("RGB_GET", "IPPP", {0xFFFF, 0, -2, sp(v + 2)}), 1);
    EXPECT_EQ(v[2], 248);
    // Read in the format of the 32-bit graph, 0x00112233 has 0x11 as its red byte.
    EXPECT_EQ(call("GET_RGB", "IIIPPP", {0, c32, 0x00112233, sp(v), 0, 0}), 1);
    EXPECT_EQ(v[0], 0x11);
    EXPECT_EQ(call("GET_RGB", "IIIPPP", {0, 4999, 0, sp(v), 0, 0}), 0);
    EXPECT_EQ(call("COLOR_FIND", "IIBBB", {0, 4999, 1, 2, 3}), 0);
    // A 32-bit graph has no palette to search, so the answer is 0, the same as for a missing
    // graph.
    EXPECT_EQ(call("COLOR_FIND", "IIBBB", {0, c32, 1, 2, 3}), 0);
}

} // namespace
