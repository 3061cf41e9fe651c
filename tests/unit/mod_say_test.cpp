// mod_rand, mod_say and mod_sys.
#include "tests/unit/vm_fixture.h"

#include <climits>
#include <set>

namespace
{

using vmt::Vm;

// Puts the bounds in a two-word parameter array, a first, and gives back the function's raw
// result, so each test chooses whether the lower bound comes first.
int32_t rand2(int32_t a, int32_t b)
{
    int32_t p[2] = {a, b};
    return qnl::invoke(&rand_std, nullptr, p);
}
void seed(int32_t s)
{
    int32_t p[1] = {s};
    EXPECT_EQ(qnl::invoke(&rand_seed, nullptr, p), 1);
}

TEST(ModRand, BoundsAreIncludedInEitherOrder)
{
    seed(1);
    std::set<int32_t> seen;
    // With ten possible values, 2000 draws miss a given one with a chance of about 0.9 to the
    // 2000th, so a set of ten shows that 1 and 10 are both drawn although the bounds come
    // reversed.
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(rand2(5, 5), 5);
        int32_t v = rand2(10, 1);
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 10);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 10u);
}

TEST(ModRand, WholeIntRangeAndWideRanges)
{
    seed(3);
    for (int i = 0; i < 100; i++) {
        (void)rand2(INT32_MIN, INT32_MAX); // no division by zero
        int32_t v = rand2(-2000000000, 2000000000);
        EXPECT_GE(v, -2000000000);
        EXPECT_LE(v, 2000000000);
        // This range holds two values, so the upper check is enough: no int32_t lies below
        // INT32_MIN.
        EXPECT_LE(rand2(INT32_MIN, INT32_MIN + 1), INT32_MIN + 1);
    }
}

TEST(ModRand, SameSeedSameSequence)
{
    std::vector<int32_t> a, b;
    seed(42);
    for (int i = 0; i < 20; i++)
        a.push_back(rand2(0, 1000000));
    // Seeding again has to restart the sequence; without it b would go on from the 21st draw.
    seed(42);
    for (int i = 0; i < 20; i++)
        b.push_back(rand2(0, 1000000));
    EXPECT_EQ(a, b);
}

TEST_F(Vm, SayWritesLinesAndReleasesItsArgument)
{
    std::string out = run_asm(R"(
.import "mod_sys"
.sysfunc SAY_FAST 0 "S"
.sysfunc GETENV 16 "S"
.sysfunc EXEC 1 "ISIP"
.global STRING env
.global INT exec
.proc MAIN
    PUSH ""
    SYSPROC SAY
    PUSH 3
    INT2STR 0
    SYSPROC SAY_FAST
    GLOBAL env
    PUSH "HOME"
    SYSCALL GETENV
    STRING LETNP
    GLOBAL exec
    PUSH 0
    PUSH "prog"
    PUSH 0
    PUSH 0
    SYSCALL EXEC
    LETNP
    END
.end
)");
    EXPECT_EQ(out, "\n3\n");
    EXPECT_EQ(global_string("ENV"), "");
    EXPECT_EQ(global("EXEC"), -1);
    // Only the new empty string is left, held by the variable.
    int alive = 0;
    for (int i = string_reserved; i < string_allocated; i++)
        alive += string_valid(i);
    EXPECT_EQ(alive, 1 + 2); // and the two argument strings
    // A count above 0 would mean that one of the calls took a use of a reserved string and kept
    // it.
    for (int i = 0; i < string_reserved; i++)
        EXPECT_EQ(string_uct[i], 0u) << string_get(i);
}

} // namespace
