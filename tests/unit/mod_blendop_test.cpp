// mod_blendop: the rows over small 16-bit graphs against entries worked out
// by hand (5-6-5 screen), handles that name no live table, and freeing a
// table that graphs still carry.
#include "modules/blendop/blendop.h"

#include <gtest/gtest.h>

#include "engine/grbase/grbase.h"
#include "runtime/alloc.h"
#include "tests/support/grbase_fixture.h"
#include "tests/support/module_rows.h"

namespace
{

struct ModBlendop : qnl_grbase_test {
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        qnl_set_screen(16);
    }
    static int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
    {
        return call_row(mod_blendop_module, name, sig, std::move(words));
    }
    static int32_t make() { return call("BLENDOP_NEW", "", {}); }
    static BLEND_TABLE *table(int32_t h) { return blend_table_find(h); }
    // A filed 16-bit graph of the pixels; its code.
    static int32_t graph(std::vector<uint16_t> px)
    {
        BITMAP *m = bitmap_new_syslib((int32_t)px.size(), 1, 16);
        for (size_t i = 0; i < px.size(); i++)
            ((uint16_t *)m->data)[i] = px[i];
        return m->code;
    }
    static uint16_t pixel(int32_t code, int i) { return ((uint16_t *)bitmap_get(0, code)->data)[i]; }
};

TEST_F(ModBlendop, RowsAndTheirSignatures)
{
    const char *want[][2] = {{"BLENDOP_NEW", ""},          {"BLENDOP_IDENTITY", "I"},
                             {"BLENDOP_TINT", "IFIII"},    {"BLENDOP_TRANSLUCENCY", "IF"},
                             {"BLENDOP_INTENSITY", "IF"},  {"BLENDOP_SWAP", "I"},
                             {"BLENDOP_ASSIGN", "III"},    {"BLENDOP_APPLY", "III"},
                             {"BLENDOP_FREE", "I"},        {"BLENDOP_GRAYSCALE", "II"}};
    for (auto &w : want) {
        const FUNCTION_EXPORT *r = module_row(mod_blendop_module, w[0], w[1]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, TYPE_INT) << w[0];
    }
    EXPECT_STREQ(mod_blendop_module.modules_dependency[0], "libgrbase");
}

// Each case shapes a new table, burns it into a graph of the given pixels
// and compares with values worked out from the channel arithmetic.
TEST_F(ModBlendop, ShapedTablesAppliedToGraphs)
{
    const struct {
        const char *what;
        void (*shape)(int32_t h);
        std::vector<uint16_t> in, want;
    } cases[] = {
        {"identity", [](int32_t) {}, {0x1234, 0xFFFF, 0}, {0x1234, 0xFFFF, 0}},
        // red 248 -> 124 in both halves: 15 + 15 = 30 in the red field.
        {"translucency 0.5", [](int32_t h) { call("BLENDOP_TRANSLUCENCY", "IF", {h, float_word(0.5f)}); },
         {0xF800, 0x07E0},
         {0xF000, 0x07C0}},
        // r = 511 is red 255; amount 1 replaces every colour.
        {"tint red", [](int32_t h) { call("BLENDOP_TINT", "IFIII", {h, float_word(1.0f), 511, 0, 0}); },
         {0x001F, 0x1234, 0},
         {0xF800, 0xF800, 0}},
        // 64, 64, 64 doubled; 248 doubled saturates.
        {"intensity 2", [](int32_t h) { call("BLENDOP_INTENSITY", "IF", {h, float_word(2.0f)}); },
         {0x4208, 0xF800},
         {0x8410, 0xF800}},
        // Method 1: 0.3 x 248 = 74, 0 + 0: grey 74 is 9, 18, 9 in the fields.
        {"grayscale 1", [](int32_t h) { call("BLENDOP_GRAYSCALE", "II", {h, 1}); },
         {0xF800},
         {(uint16_t)(9 << 11 | 18 << 5 | 9)}},
        {"grayscale 0 and 4 change nothing",
         [](int32_t h) {
             call("BLENDOP_GRAYSCALE", "II", {h, 0});
             call("BLENDOP_GRAYSCALE", "II", {h, 4});
         },
         {0xF800, 0x07E0},
         {0xF800, 0x07E0}},
        // Swapped identity: source half 0, destination half the identity.
        {"swap", [](int32_t h) { call("BLENDOP_SWAP", "I", {h}); }, {0x1234, 0x8001}, {0x1234, 0x8001}},
        {"back to the identity",
         [](int32_t h) {
             call("BLENDOP_TINT", "IFIII", {h, float_word(0.5f), 0, 255, 0});
             call("BLENDOP_IDENTITY", "I", {h});
         },
         {0x1234},
         {0x1234}},
    };
    for (const auto &c : cases) {
        int32_t h = make();
        ASSERT_NE(h, 0);
        c.shape(h);
        int32_t code = graph(c.in);
        EXPECT_EQ(call("BLENDOP_APPLY", "III", {0, code, h}), 1) << c.what;
        for (size_t i = 0; i < c.in.size(); i++)
            EXPECT_EQ(pixel(code, (int)i), c.want[i]) << c.what << " pixel " << i;
        EXPECT_EQ(call("BLENDOP_FREE", "I", {h}), 1) << c.what;
    }
    int32_t h = make();
    call("BLENDOP_SWAP", "I", {h});
    EXPECT_EQ(table(h)->source[0x1234], 0);
    EXPECT_EQ(table(h)->destination[0x1234], 0x1234);
}

TEST_F(ModBlendop, AssignAndMissingGraphs)
{
    int32_t h = make(), code = graph({1, 2});
    EXPECT_EQ(call("BLENDOP_ASSIGN", "III", {0, code, h}), 1);
    EXPECT_EQ(bitmap_get(0, code)->blend_table, table(h));
    EXPECT_EQ(call("BLENDOP_ASSIGN", "III", {0, 4321, h}), 0);
    EXPECT_EQ(call("BLENDOP_APPLY", "III", {0, 4321, h}), 0);
    EXPECT_EQ(call("BLENDOP_ASSIGN", "III", {0, code, 0}), 1);
    EXPECT_EQ(bitmap_get(0, code)->blend_table, nullptr);
    EXPECT_EQ(table(h)->uses, 0);
    // A table on an 8-bit graph: left alone, still 1.
    BITMAP *g8 = bitmap_new_syslib(1, 1, 8);
    g8->data[0] = 5;
    call("BLENDOP_TINT", "IFIII", {h, float_word(1.0f), 255, 255, 255});
    EXPECT_EQ(call("BLENDOP_APPLY", "III", {0, g8->code, h}), 1);
    EXPECT_EQ(g8->data[0], 5);
}

// Values that name no live table are refused and nothing is written; 0
// names none and does nothing.
TEST_F(ModBlendop, HandlesAreLookedUpAmongLiveTables)
{
    int32_t live = make();
    uint16_t *block = (uint16_t *)qnl_calloc(65536 * 2 + 64, 2);
    int32_t made_up = (int32_t)qnl_ptr_to_sp(block);
    int32_t code = graph({0x1234});
    const int32_t bad[] = {made_up, live + 4, -1, 1};
    for (int32_t v : bad) {
        EXPECT_EQ(call("BLENDOP_IDENTITY", "I", {v}), 0) << v;
        EXPECT_EQ(call("BLENDOP_TINT", "IFIII", {v, float_word(1.0f), 255, 0, 0}), 0) << v;
        EXPECT_EQ(call("BLENDOP_SWAP", "I", {v}), 0) << v;
        EXPECT_EQ(call("BLENDOP_ASSIGN", "III", {0, code, v}), 0) << v;
        EXPECT_EQ(call("BLENDOP_FREE", "I", {v}), 0) << v;
    }
    for (int i = 0; i < 65536 * 2 + 64; i++)
        ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(bitmap_get(0, code)->blend_table, nullptr);
    EXPECT_EQ(call("BLENDOP_SWAP", "I", {0}), 1);
    EXPECT_EQ(call("BLENDOP_APPLY", "III", {0, code, 0}), 1);
    EXPECT_EQ(pixel(code, 0), 0x1234);
    qnl_free(block);
}

// Freeing a table that filed graphs carry takes it off them at once; the
// handle then names nothing.
TEST_F(ModBlendop, FreeDetachesTheTableFromGraphs)
{
    int32_t h = make(), a = graph({1}), b = graph({2});
    int lib = grlib_new();
    BITMAP *in_lib = bitmap_new(5, 1, 1, 16);
    grlib_add_map(lib, in_lib);
    call("BLENDOP_ASSIGN", "III", {0, a, h});
    call("BLENDOP_ASSIGN", "III", {0, b, h});
    call("BLENDOP_ASSIGN", "III", {lib, 5, h});
    EXPECT_EQ(table(h)->uses, 3);
    EXPECT_EQ(call("BLENDOP_FREE", "I", {h}), 1);
    EXPECT_EQ(bitmap_get(0, a)->blend_table, nullptr);
    EXPECT_EQ(bitmap_get(0, b)->blend_table, nullptr);
    EXPECT_EQ(in_lib->blend_table, nullptr);
    EXPECT_EQ(blend_table_find((uint32_t)h), nullptr);
    EXPECT_EQ(call("BLENDOP_FREE", "I", {h}), 0);
    EXPECT_EQ(call("BLENDOP_ASSIGN", "III", {0, a, h}), 0);
}

} // namespace
