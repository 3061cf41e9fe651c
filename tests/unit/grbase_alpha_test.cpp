#include "engine/grbase/grbase.h"

#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/work.h"
#include "tests/support/grbase_fixture.h"
#include "tests/support/work_fake.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

// The distinct 8-bit tables, in level order.
static std::vector<uint8_t> alpha8_bytes(void)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 256; i++)
        if (alpha8[i] && (i == 0 || alpha8[i] != alpha8[i - 1])) out.insert(out.end(), alpha8[i], alpha8[i] + 65536);
    return out;
}

// The host closes the game at its second look at the clock; the first
// table filed by then is kept in first_table.
static uint8_t *first_table = nullptr;
static bool close_at_second_look(void)
{
    if (work_fake::looks == 0) first_table = alpha8[0];
    if (work_fake::looks == 1) work_fake::closing = true;
    return work_fake::pause();
}

namespace
{

class Alpha : public qnl_grbase_test
{
  protected:
    void SetUp() override
    {
        qnl_grbase_test::SetUp();
        sys_pixel_format = bitmap_create_format(16);
    }
    void TearDown() override
    {
        libgrbase_globals_fixup[0] = {"alpha_steps", nullptr, -1, -1};
        host_services = host_services_defaults();
        work_left = WORK_UNITS;
        qnl_grbase_test::TearDown();
    }
    // Binds the script global as the registry would.
    void set_steps(int32_t steps)
    {
        alpha_steps = steps;
        libgrbase_globals_fixup[0] = {"alpha_steps", &alpha_steps, 4, 1};
    }
    // True when the table scales every channel of every 5-6-5 value by w / 256.
    static bool has_weight(const uint16_t *table, int w)
    {
        for (uint32_t p = 0; p < 65536; p++) {
            uint32_t r = ((((p >> 11) << 3) * w) >> 8) >> 3, g = (((((p >> 5) & 63) << 2) * w) >> 8) >> 2,
                     b = ((((p & 31) << 3) * w) >> 8) >> 3;
            if (table[p] != ((r << 11) | (g << 5) | b)) return false;
        }
        return true;
    }
    int32_t alpha_steps = 0;
};

TEST_F(Alpha, WeightsForSeveralSteps)
{
    struct Level {
        int level, weight;
    };
    struct {
        int32_t steps;
        int tables;
        std::vector<Level> levels;
    } cases[] = {
        {16, 16, {{0, 8}, {15, 8}, {16, 24}, {127, 120}, {128, 136}, {240, 248}, {255, 248}}},
        {128, 128, {{0, 1}, {1, 1}, {2, 3}, {253, 253}, {254, 255}, {255, 255}}},
        {1, 1, {{0, 128}, {127, 128}, {255, 128}}},
        {0, 1, {{0, 128}, {200, 128}}},
        {-7, 1, {{0, 128}, {255, 128}}},
        {500, 128, {{0, 1}, {255, 255}}},
        // Steps that do not divide 256: the upper levels mirror the lower ones.
        {3, 4, {{0, 42}, {84, 42}, {85, 127}, {127, 127}, {128, 129}, {170, 129}, {171, 214}, {255, 214}}},
    };
    for (auto &c : cases) {
        libgrbase_reset();
        libgrbase_module_initialize();
        sys_pixel_format = bitmap_create_format(16);
        set_steps(c.steps);
        ASSERT_NE(gr_alpha16(0), nullptr);
        EXPECT_EQ(alpha16_tables_ok, c.steps < 1 ? 1 : (c.steps > 128 ? 128 : c.steps));
        std::set<const uint16_t *> distinct(alpha16, alpha16 + 256);
        EXPECT_EQ((int)distinct.size(), c.tables) << c.steps;
        for (auto &l : c.levels)
            EXPECT_TRUE(has_weight(gr_alpha16(l.level), l.weight))
                << "steps " << c.steps << " level " << l.level << " weight " << l.weight;
    }
}

TEST_F(Alpha, PairsNeverCarryIntoTheNextChannel)
{
    for (int32_t steps : {1, 2, 3, 5, 7, 16, 33, 100, 127, 128}) {
        libgrbase_reset();
        libgrbase_module_initialize();
        sys_pixel_format = bitmap_create_format(16);
        set_steps(steps);
        for (int a = 0; a < 256; a++) {
            uint32_t s = gr_alpha16(a)[0xFFFF], d = gr_alpha16(a ^ 255)[0xFFFF];
            ASSERT_LE((s & 0xF800) + (d & 0xF800), 0xF800u) << steps << " " << a;
            ASSERT_LE((s & 0x07E0) + (d & 0x07E0), 0x07E0u) << steps << " " << a;
            ASSERT_LE((s & 0x001F) + (d & 0x001F), 0x001Fu) << steps << " " << a;
        }
    }
}

TEST_F(Alpha, TablesAreBuiltOnce)
{
    set_steps(16);
    uint16_t *t = gr_alpha16(300); // the low 8 bits: level 44
    EXPECT_EQ(t, gr_alpha16(44));
    alpha_steps = 1;
    EXPECT_EQ(gr_alpha16(44), t);
    EXPECT_EQ(alpha16_tables_ok, 16);
    // Without the script global the default of 16 levels holds.
    libgrbase_globals_fixup[0] = {"alpha_steps", nullptr, -1, -1};
    EXPECT_EQ(gr_alpha_steps(), 16);
}

TEST_F(Alpha, EightBitTables)
{
    set_steps(2);
    ASSERT_NE(gr_alpha16(0), nullptr); // the 16-bit tables do not stop the 8-bit ones
    uint8_t *low = gr_alpha8(0);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(alpha8_tables_ok, 2);
    EXPECT_EQ(gr_alpha8(127), low);
    uint8_t *high = gr_alpha8(128);
    EXPECT_NE(high, low);
    EXPECT_EQ(gr_alpha8(255), high);
    for (uint8_t *t : {low, high})
        for (int m = 0; m < 256; m++)
            ASSERT_EQ(t[m], m); // a transparent source leaves the destination
    // Weights 64 and 192 of grey 15 (252) over black.
    EXPECT_EQ(low[15 * 256 + 0], gr_find_nearest_color(63, 63, 63));
    EXPECT_EQ(high[15 * 256 + 0], gr_find_nearest_color(189, 189, 189));
    EXPECT_EQ(high[0 * 256 + 15], 15);
}

TEST_F(Alpha, EightBitBuildStoppedLeavesNoTablesAndIsMadeAgainWhole)
{
    set_steps(16);
    ASSERT_NE(gr_alpha8(128), nullptr);
    std::vector<uint8_t> whole = alpha8_bytes();
    ASSERT_EQ(whole.size(), size_t(16) * 65536);
    // The tables of the default palette as they have always been made.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : whole)
        h = (h ^ b) * 1099511628211ull;
    EXPECT_EQ(h, 0x8e4eaf0d082f2350ull) << std::hex << h;

    libgrbase_reset();
    libgrbase_module_initialize();
    sys_pixel_format = bitmap_create_format(16);
    set_steps(16);
    work_fake::looks = 0;
    work_fake::closing = false;
    first_table = nullptr;
    host_services.work_pause = close_at_second_look;
    work_left = WORK_UNITS;
    EXPECT_EQ(gr_alpha8(128), nullptr);
    EXPECT_EQ(work_fake::looks, 2);
    EXPECT_EQ(alpha8_tables_ok, 0);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(alpha8[i], nullptr) << i;
    ASSERT_NE(first_table, nullptr);
    EXPECT_EQ(qnl_realloc(first_table, 16), nullptr) << "the stopped build kept its first table";

    // The next use, with the frontend taking its turns, builds them all.
    work_fake::closing = false;
    host_services.work_pause = [] { return work_fake::pause(); };
    work_fake::looks = 0;
    ASSERT_NE(gr_alpha8(128), nullptr);
    EXPECT_GE(work_fake::looks, 3);
    EXPECT_EQ(alpha8_tables_ok, 16);
    EXPECT_TRUE(alpha8_bytes() == whole);
}

} // namespace
