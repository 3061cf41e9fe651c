/*
 * Checks the fixed-point arithmetic, in which 10000 stands for 1.0, and its table-driven sine and
 * cosine, whose angles are in thousandths of a degree. The Fixed tests depend on init_cos_tables
 * having filled cos_table, which they check from 0 to 90 degrees; other angles are held against
 * that quarter by symmetry and by whole turns. The conversion table needs no such preparation and
 * pins down truncation, wrapping and saturation row by row.
 */
#include "runtime/fixed.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

class Fixed : public ::testing::Test
{
  protected:
    // Runs once before the first Fixed test, not before each one, so the tests must leave the
    // table as it is.
    static void SetUpTestSuite() { init_cos_tables(); }
};

TEST_F(Fixed, CosTableEntries)
{
    // Entries are rounded, not cut: the cosine of 0.001 degrees times 10000 is just under 10000,
    // yet entry 1 is 10000.
    struct {
        int i;
        fixed v;
    } cases[] = {{0, 10000}, {1, 10000}, {30000, 8660}, {45000, 7071}, {60000, 5000}, {89999, 0}, {90000, 0}};
    for (auto &c : cases)
        EXPECT_EQ(cos_table[c.i], c.v) << c.i;
    for (int i = 0; i <= 90000; i++) {
        ASSERT_NEAR((double)cos_table[i], cos(i * M_PI / 180000.0) * 10000.0, 1.0) << i;
        if (i) {
            ASSERT_LE(cos_table[i], cos_table[i - 1]) << i;
        }
    }
}

TEST_F(Fixed, SineAndCosineOfEdgeAngles)
{
    // Must stay inside the test body, since some rows read cos_table and so need the suite's
    // set-up to have run. INT32_MIN has its own row because its magnitude does not fit in an
    // int32_t.
    struct {
        int32_t angle;
        fixed cos, sin;
    } cases[] = {
        {0, 10000, 0},
        {90000, 0, 10000},
        {180000, -10000, 0},
        {270000, 0, -10000},
        {360000, 10000, 0},
        {-360000, 10000, 0},
        {-90000, 0, -10000},
        {450000, 0, 10000},
        {30000, 8660, 5000},
        {-30000, 8660, -5000},
        {360001, cos_table[1], cos_table[89999]},
        // INT32_MAX mod 360000 is 83647, |INT32_MIN| mod 360000 is 83648.
        {INT32_MAX, cos_table[83647], cos_table[90000 - 83647]},
        {INT32_MIN, cos_table[83648], -cos_table[90000 - 83648]},
    };
    for (auto &c : cases) {
        EXPECT_EQ(fixcos(c.angle), c.cos) << c.angle;
        EXPECT_EQ(fixsin(c.angle), c.sin) << c.angle;
    }
}

TEST_F(Fixed, QuadrantsAgreeOverAFullTurn)
{
    // 7 has no factor in common with 360000, so the 205715 samples all fall on different angles
    // within the turn instead of retracing a few.
    for (int32_t a = -720000; a <= 720000; a += 7) {
        ASSERT_EQ(fixcos(a), fixcos(-a)) << a;
        ASSERT_EQ(fixsin(-a), -fixsin(a)) << a;
        if (a >= 0 && a <= 360000) {
            ASSERT_EQ(fixsin(a), fixcos(a - 90000)) << a;
        }
        if (a > 360000) {
            ASSERT_EQ(fixcos(a), fixcos(a - 360000)) << a;
            ASSERT_EQ(fixsin(a), fixsin(a - 360000)) << a;
        }
    }
}

TEST(FixedConversions, Table)
{
    const fixed max = std::numeric_limits<fixed>::max(), min = std::numeric_limits<fixed>::min();
    // fixceil steps away from zero and moves an exact multiple on as well: 20000 gives 30000 and
    // -15000 gives -20000, while 0 stays. itofix(INT32_MIN) is 0 because 2^31 times 10000 is a
    // multiple of 2^32.
    struct {
        const char *what;
        fixed got, want;
    } cases[] = {
        {"itofix(3)", itofix(3), 30000},
        {"itofix(-3)", itofix(-3), -30000},
        {"itofix wraps in 32 bits", itofix(214749), (fixed)(2147490000ll - 4294967296ll)},
        {"itofix(INT32_MIN)", itofix(INT32_MIN), 0},
        {"fixtoi(-15000)", fixtoi(-15000), -1},
        {"fixtoi(15000)", fixtoi(15000), 1},
        {"fixtoi(-9999)", fixtoi(-9999), 0},
        {"fixceil(0)", fixceil(0), 0},
        {"fixceil(15000)", fixceil(15000), 20000},
        {"fixceil(20000)", fixceil(20000), 30000},
        {"fixceil(-15000)", fixceil(-15000), -20000},
        {"fixceil(1)", fixceil(1), 10000},
        {"fixceil(-1)", fixceil(-1), -10000},
        {"fixceil(max) wraps", fixceil(max), (fixed)((uint64_t)(max / 10000 * 10000) + 10000)},
        {"fixceil(min) wraps", fixceil(min), (fixed)((uint64_t)(min / 10000 * 10000) - 10000)},
        {"ftofix(1.5)", ftofix(1.5f), 15000},
        {"ftofix(-1.25)", ftofix(-1.25f), -12500},
        {"ftofix truncates", ftofix(0.00005f), 0},
        {"ftofix(-0.00019)", ftofix(-0.00019f), -1},
        {"ftofix(1e30)", ftofix(1e30f), max},
        {"ftofix(-1e30)", ftofix(-1e30f), min},
        {"ftofix(inf)", ftofix(INFINITY), max},
        {"ftofix(nan)", ftofix(NAN), 0},
        {"fixmul(15000, 20000)", fixmul(15000, 20000), 30000},
        {"fixmul(-15000, 20000)", fixmul(-15000, 20000), -30000},
        {"fixmul uses the low 32 bits", fixmul(0x100000000ll + 15000, 20000), 30000},
        {"fixdiv(30000, 20000)", fixdiv(30000, 20000), 15000},
        {"fixdiv(10000, 30000)", fixdiv(10000, 30000), 3333},
        {"fixdiv(-30000, 20000)", fixdiv(-30000, 20000), -15000},
        {"fixdiv(x, 0)", fixdiv(30000, 0), max},
        {"fixdiv(-x, 0)", fixdiv(-30000, 0), min},
        {"fixdiv(0, 0)", fixdiv(0, 0x100000000ll), 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // Both results are exact in binary, so plain equality is enough.
    EXPECT_EQ(fixtof(15000), 1.5f);
    EXPECT_EQ(fixtof(-2500), -0.25f);
}

} // namespace
