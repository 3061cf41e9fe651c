// mod_math and mod_mathi: angles between points, turning toward an angle,
// distances, the float class tests and the trigonometric rows of both.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include "tests/support/module_rows.h"

// Checks the geometry and maths rows of two script modules by calling them by name and signature,
// as a script would. Arguments and results travel as raw 32-bit words, so the two small helpers
// wrap call_row and convert floats to and from their bit patterns. The integer geometry and float
// class tests loop over both modules and expect identical answers. Trigonometry is tested apart,
// because one module takes floats and the other integers scaled by 1000. Angles are in thousandths
// of a degree throughout.
extern const DL_MODULE mod_math_module;
extern const DL_MODULE mod_mathi_module;

namespace
{

const DL_MODULE *const both[] = {&mod_math_module, &mod_mathi_module};

// Words pass through unconverted: a float argument must already have gone through float_word, and
// a float result comes back as a bit pattern for word_float.
int32_t ints(const DL_MODULE &m, const char *name, const char *sig, std::vector<int32_t> args)
{
    return call_row(m, name, sig, std::move(args));
}
// Builds the signature from the argument count, one F per value, so {2, 10} looks up the row with
// "FF". It suits only rows that take nothing but floats and return one.
float floats(const DL_MODULE &m, const char *name, std::vector<float> args)
{
    std::string sig(args.size(), 'F');
    std::vector<int32_t> words;
    for (float f : args)
        words.push_back(float_word(f));
    return word_float(call_row(m, name, sig.c_str(), words));
}

// The number of args must match the letters of the signature used with the table: four for "IIII",
// three for "III".
struct int_case {
    std::vector<int32_t> args;
    int32_t want;
};

TEST(ModMath, FgetAngle)
{
    // The y axis points down, so a target below at (0, 10) gives 270000 and one above gives 90000.
    // Results are not normalised to 0..360000: (10, 10) gives -45000. Two equal points give 90000.
    // Fractions are cut: atan(1/1000) is 57.3 thousandths, hence -57. In the last row the y
    // difference wraps to 1, which counts as straight down.
    const int_case cases[] = {
        {{0, 0, 10, 0}, 0},
        {{0, 0, 0, 10}, 270000},
        {{0, 0, 0, -10}, 90000},
        {{0, 0, 0, 0}, 90000},
        {{0, 0, -10, 0}, 180000},
        {{0, 0, 10, 10}, -45000},
        {{0, 0, 10, -10}, 45000},
        {{0, 0, -10, 10}, 225000},
        {{0, 0, -10, -10}, 135000},
        {{5, 5, 15, 5}, 0},
        {{0, 0, 1000, 1}, -57},
        {{INT32_MAX, 0, INT32_MIN, 0}, 0}, // the difference wraps to 1
        {{0, INT32_MAX, 0, INT32_MIN}, 270000},
    };
    for (const DL_MODULE *m : both)
        for (const int_case &c : cases)
            EXPECT_EQ(ints(*m, "FGET_ANGLE", "IIII", c.args), c.want)
                << m->name << " " << c.args[0] << "," << c.args[1] << " -> " << c.args[2] << "," << c.args[3];
}

TEST(ModMath, FgetDist)
{
    // The root is truncated, so (1, 1) gives 1 from 1.41. The differences wrap before squaring:
    // INT32_MAX + 2 becomes -2147483647, whose square has the root 2147483647.
    const int_case cases[] = {
        {{0, 0, 3, 4}, 5},
        {{0, 0, -3, -4}, 5},
        {{7, 7, 7, 7}, 0},
        {{0, 0, 1, 1}, 1},
        {{0, 0, INT32_MAX, INT32_MAX}, INT32_MAX}, // saturates
        {{-2, 0, INT32_MAX, 0}, 2147483647},       // wraps to -2147483647
    };
    for (const DL_MODULE *m : both)
        for (const int_case &c : cases)
            EXPECT_EQ(ints(*m, "FGET_DIST", "IIII", c.args), c.want) << m->name << " " << c.args[2];
}

TEST(ModMath, NearAngle)
{
    // Arguments are current angle, target and largest step. The turn takes the shorter way round,
    // through 0 if need be: 350000 to 10000 is 20000 apart, so a step of 5000 gives 355000 and one
    // of 30000 stops at the target. An exact half turn goes upwards.
    const int_case cases[] = {
        {{350000, 10000, 5000}, 355000},
        {{350000, 10000, 30000}, 10000},
        {{10000, 350000, 5000}, 5000},
        {{0, 90000, 10000}, 10000},
        {{90000, 0, 10000}, 80000},
        {{90000, 90000, 10000}, 90000},
        {{359000, 1000, 500}, 359500},
        {{1000, 359000, 5000}, 359000},
        {{0, 180000, 1000}, 1000},
        {{INT32_MIN, INT32_MAX, INT32_MAX}, 359999}, // wrapping sums, no overflow
    };
    for (const DL_MODULE *m : both)
        for (const int_case &c : cases)
            EXPECT_EQ(ints(*m, "NEAR_ANGLE", "III", c.args), c.want)
                << m->name << " " << c.args[0] << " to " << c.args[1] << " by " << c.args[2];
}

TEST(ModMath, GetDistXAndY)
{
    // X is the cosine times the distance, and Y the negated sine because y grows downwards. At
    // 180000 the distance INT32_MIN becomes +2147483648, one more than an int32_t holds, so the
    // result sticks at INT32_MAX.
    const struct {
        const char *name;
        int32_t angle, distance, want;
    } cases[] = {
        {"GET_DISTX", 0, 100, 100},
        {"GET_DISTX", 180000, 100, -100},
        {"GET_DISTX", 60000, 100, 50},
        {"GET_DISTX", 0, INT32_MIN, INT32_MIN},
        {"GET_DISTX", 180000, INT32_MIN, INT32_MAX}, // saturates
        {"GET_DISTY", 90000, 100, -100},
        {"GET_DISTY", -90000, 100, 100},
        {"GET_DISTY", 0, 100, 0},
        {"GET_DISTY", INT32_MIN, 0, 0},
    };
    for (const DL_MODULE *m : both)
        for (const auto &c : cases)
            EXPECT_EQ(ints(*m, c.name, "II", {c.angle, c.distance}), c.want)
                << m->name << " " << c.name << " " << c.angle << " " << c.distance;
}

TEST(ModMath, AbsAndTheFloatClasses)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const DL_MODULE *m : both) {
        SCOPED_TRACE(m->name);
        float z = floats(*m, "ABS", {-0.0f});
        EXPECT_EQ(z, 0.0f);
        // EXPECT_EQ takes -0 and 0 as equal, so the sign bit needs its own check.
        EXPECT_TRUE(std::signbit(z)) << "-0 stays -0";
        EXPECT_EQ(floats(*m, "ABS", {-2.5f}), 2.5f);
        EXPECT_EQ(floats(*m, "ABS", {-inf}), inf);
        // NaN compares unequal even to itself, so isnan stands in for EXPECT_EQ.
        EXPECT_TRUE(std::isnan(floats(*m, "ABS", {nan})));

        // A value belongs to exactly one of the three classes. NaN counts with either sign, and
        // the smallest denormal is still finite.
        const struct {
            float x;
            int32_t isnan, isinf, finite;
        } classes[] = {
            {nan, 1, 0, 0},  {-nan, 1, 0, 0},  {inf, 0, 1, 0},     {-inf, 0, 1, 0},
            {0.0f, 0, 0, 1}, {-0.0f, 0, 0, 1}, {FLT_MAX, 0, 0, 1}, {FLT_TRUE_MIN, 0, 0, 1},
        };
        for (const auto &c : classes) {
            EXPECT_EQ(ints(*m, "ISNAN", "F", {float_word(c.x)}), c.isnan) << c.x;
            EXPECT_EQ(ints(*m, "ISINF", "F", {float_word(c.x)}), c.isinf) << c.x;
            EXPECT_EQ(ints(*m, "FINITE", "F", {float_word(c.x)}), c.finite) << c.x;
        }
        EXPECT_EQ(floats(*m, "POW", {2.0f, 10.0f}), 1024.0f);
        // 10^39 lies beyond FLT_MAX, about 3.4 * 10^38, so the result overflows to infinity.
        EXPECT_EQ(floats(*m, "POW", {10.0f, 39.0f}), inf);
        EXPECT_EQ(floats(*m, "SQRT", {2.0f}), sqrtf(2.0f));
        EXPECT_TRUE(std::isnan(floats(*m, "SQRT", {-1.0f})));
    }
}

TEST(ModMath, FloatTrigonometry)
{
    // Inputs and angle results are in thousandths of a degree, so 60000 has the cosine 0.5.
    // EXPECT_FLOAT_EQ leaves a few units in the last place for the rounding of the conversion to
    // radians.
    const DL_MODULE &m = mod_math_module;
    EXPECT_FLOAT_EQ(floats(m, "COS", {60000.0f}), 0.5f);
    EXPECT_FLOAT_EQ(floats(m, "SIN", {90000.0f}), 1.0f);
    EXPECT_FLOAT_EQ(floats(m, "TAN", {45000.0f}), 1.0f);
    EXPECT_FLOAT_EQ(floats(m, "ACOS", {0.5f}), 60000.0f);
    EXPECT_FLOAT_EQ(floats(m, "ASIN", {-1.0f}), -90000.0f);
    EXPECT_FLOAT_EQ(floats(m, "ATAN", {1.0f}), 45000.0f);
    EXPECT_FLOAT_EQ(floats(m, "ATAN2", {1.0f, -1.0f}), 135000.0f);
    EXPECT_TRUE(std::isnan(floats(m, "ACOS", {2.0f})));
}

TEST(ModMathi, IntegerTrigonometryGivesWholeFloats)
{
    const DL_MODULE &m = mod_mathi_module;
    // Sines, cosines and tangents come back times 1000, cut to a whole number but typed as float.
    // The cut shows in SIN of 30000: it gives 499, not 500, since the computed product falls just
    // short. ATAN2 depends only on the ratio and signs of its arguments, so they need no scale.
    const struct {
        const char *name, *sig;
        std::vector<int32_t> args;
        float want;
    } cases[] = {
        {"COS", "I", {60000}, 500.0f},       {"COS", "I", {0}, 1000.0f},
        {"SIN", "I", {-90000}, -1000.0f},    {"SIN", "I", {30000}, 499.0f},
        {"TAN", "I", {45000}, 1000.0f},      {"TAN", "I", {-45000}, -1000.0f},
        {"ACOS", "I", {500}, 60000.0f},      {"ACOS", "I", {1000}, 0.0f},
        {"ASIN", "I", {1000}, 90000.0f},     {"ASIN", "I", {-500}, -30000.0f},
        {"ATAN", "I", {1000}, 45000.0f},     {"ATAN", "I", {-1000}, -45000.0f},
        {"ATAN2", "II", {-1, 0}, -90000.0f}, {"ATAN2", "II", {1000, -1000}, 135000.0f},
    };
    for (const auto &c : cases) {
        const FUNCTION_EXPORT *r = module_row(m, c.name, c.sig);
        ASSERT_NE(r, nullptr);
        // call_row hands back a bare word, so only the row's type tells a caller to read it as a
        // float.
        EXPECT_EQ(r->type, TYPE_FLOAT) << c.name;
        EXPECT_EQ(word_float(ints(m, c.name, c.sig, c.args)), c.want) << c.name << " " << c.args[0];
    }
    // 2000 stands for 2.0, outside the domain of the arc cosine; the NaN survives because the
    // result is a float.
    EXPECT_TRUE(std::isnan(word_float(ints(m, "ACOS", "I", {2000}))));
}

} // namespace
