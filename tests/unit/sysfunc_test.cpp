/*
 * Tests the layer that turns typed C++ functions into rows of an export table, callable with an
 * array of 32-bit words. Small sample functions are wrapped into rows, and the tests call them
 * through func with hand-made parameter words, checking the derived signature, the order of
 * arguments, the use counts of strings and the refusal of bad addresses. The last part does the
 * same for rows that start a background load, whose result goes from the decode step to the
 * install step and ends up in the caller's variable.
 */
#include "runtime/sysfunc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/bgload.h"
#include "runtime/string_table.h"
#include "tests/support/runtime_fixture.h"

namespace
{

// Registered during static initialisation, so the runtime is set up before the first test; gtest
// owns the object and deletes it.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// What the sample functions last received. The text is a copy, because the argument string may be
// freed as soon as the call ends.
INSTANCE *seen_instance;
std::string seen_text;

// Gives each argument its own decimal digit, so that swapped arguments change the result: 1, 2, 3
// makes 123.
int32_t add3(int32_t a, int32_t b, int32_t c)
{
    return a * 100 + b * 10 + c;
}
float half(float f)
{
    return f / 2;
}
// Takes one string by value and one by const reference, so that both forms of parameter are
// covered.
qnl::NewStr join(INSTANCE *my, qnl::Str a, const qnl::Str &b)
{
    seen_instance = my;
    return qnl::new_str((std::string(a.c_str()) + b.c_str()).c_str());
}
void remember(qnl::Str s)
{
    seen_text = s.c_str();
}
// Returns whether the write was accepted, so a refused address shows up as 0.
int32_t put(qnl::Ptr<int32_t> out, int32_t v)
{
    return out.store(v) ? 1 : 0;
}
// A Var takes three parameter words, so last is read correctly only if all three are skipped.
int32_t var_count(qnl::Var v, int32_t last)
{
    return v.count * 1000 + last;
}

} // namespace

// The tests pick rows by index, and the list of expected signatures follows the same order, so a
// new row must go just before the end mark with its signature added there. ADD3S wraps the same
// function as ADD3 but overrides the return type.
const FUNCTION_EXPORT rows[] = {
    qnl::fn<&add3>("ADD3"),
    qnl::fn<&half>("HALF"),
    qnl::fn<&join>("JOIN"),
    qnl::fn<&remember>("REM"),
    qnl::fn<&put>("PUT"),
    qnl::fn<&var_count>("VARC"),
    qnl::fn<&add3>("ADD3S", TYPE_STRING),
    qnl::end_of_exports(),
};

TEST(SysfuncTest, SignaturesAndReturnTypes)
{
    // Each letter stands for one parameter. V is followed by two + signs for the further words a
    // Var takes, and a function without a result has type TYPE_UNDEFINED.
    struct row {
        const char *sig;
        int32_t type;
    } want[] = {{"III", TYPE_INT}, {"F", TYPE_FLOAT},  {"SS", TYPE_STRING}, {"S", TYPE_UNDEFINED},
                {"PI", TYPE_INT},  {"V++I", TYPE_INT}, {"III", TYPE_STRING}};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; i++) {
        EXPECT_STREQ(rows[i].paramtypes, want[i].sig) << rows[i].name;
        EXPECT_EQ(rows[i].type, want[i].type) << rows[i].name;
    }
    EXPECT_EQ(rows[7].name, nullptr);
}

TEST(SysfuncTest, ArgumentsArriveInOrder)
{
    int32_t p[] = {1, 2, 3};
    EXPECT_EQ(rows[0].func(nullptr, p), 123);
    // The first three words are the Var's data, type and count, and the fourth is last: 7 * 1000 +
    // 9 = 7009.
    int32_t v[] = {0, 0, 7, 9};
    EXPECT_EQ(rows[5].func(nullptr, v), 7009);
    float f = 5.0f, r;
    int32_t fw;
    // Floats travel as their bit pattern in an integer word, so they are copied and not converted,
    // both going in and coming out.
    memcpy(&fw, &f, 4);
    int32_t out = rows[1].func(nullptr, &fw);
    memcpy(&r, &out, 4);
    EXPECT_FLOAT_EQ(r, 2.5f);
}

TEST(SysfuncTest, StringArgumentsReleasedAndResultHoldsOneUse)
{
    int32_t a = string_new("ab"), b = string_new("cd");
    string_use(a);
    string_use(b);
    string_use(b); // the caller keeps one use of b
    int32_t p[] = {a, b};
    // Not a real instance: the test only compares the address that arrives.
    INSTANCE *me = (INSTANCE *)&p;
    int32_t s = rows[2].func(me, p);
    EXPECT_EQ(seen_instance, me);
    EXPECT_STREQ(string_get(s), "abcd");
    // The result already carries the use that belongs to the caller, who has to discard it once.
    EXPECT_EQ(string_uct[s], 1u);
    EXPECT_FALSE(string_valid(a)); // its only use went with the call
    ASSERT_TRUE(string_valid(b));
    EXPECT_EQ(string_uct[b], 1u);
    string_discard(s);
    string_discard(b);

    int32_t t = string_new("kept");
    string_use(t);
    int32_t q[] = {t};
    rows[3].func(nullptr, q);
    EXPECT_EQ(seen_text, "kept");
    EXPECT_FALSE(string_valid(t));
}

TEST(SysfuncTest, PointerOutsideTheRangeIsNotWritten)
{
    int32_t *cell = (int32_t *)qnl_malloc(sizeof(int32_t));
    ASSERT_NE(cell, nullptr);
    *cell = 0;
    // After the valid cell come the null address and two at the very top of the 32-bit range,
    // where four bytes no longer fit.
    struct {
        uint32_t sp;
        int32_t want;
    } cases[] = {{qnl_ptr_to_sp(cell), 1}, {0, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFEu, 0}};
    for (auto &c : cases) {
        int32_t p[] = {(int32_t)c.sp, 42};
        EXPECT_EQ(rows[4].func(nullptr, p), c.want) << c.sp;
    }
    EXPECT_EQ(*cell, 42);
    qnl_free(cell);
}

TEST(SysfuncTest, InvokeCallsATypedFunctionAsItsRowDoes)
{
    int32_t p[] = {4, 5, 6};
    // invoke takes the function as an ordinary argument and needs no export row, but keeps the
    // same rules for arguments, string uses and the result.
    EXPECT_EQ(qnl::invoke(&add3, nullptr, p), 456);
    int32_t a = string_new("x"), b = string_new("y");
    string_use(a);
    string_use(b);
    int32_t q[] = {a, b};
    INSTANCE *me = (INSTANCE *)&q;
    int32_t s = qnl::invoke(&join, me, q);
    EXPECT_EQ(seen_instance, me);
    EXPECT_STREQ(string_get(s), "xy");
    EXPECT_EQ(string_uct[s], 1u);
    EXPECT_FALSE(string_valid(a));
    EXPECT_FALSE(string_valid(b));
    string_discard(s);
}

TEST(SysfuncTest, VariableDescriptorsAndDataAreChecked)
{
    DCB_TYPEDEF *type = (DCB_TYPEDEF *)qnl_calloc(2, sizeof(DCB_TYPEDEF));
    int32_t *data = (int32_t *)qnl_calloc(3, sizeof(int32_t));
    ASSERT_NE(type, nullptr);
    ASSERT_NE(data, nullptr);
    // The first descriptor is an array of three 32-bit ints, 12 bytes; the second is a short of 2
    // bytes. The calloc leaves their other fields zero.
    type[0].BaseType[0] = TYPE_ARRAY;
    type[0].BaseType[1] = TYPE_INT;
    type[0].Count[0] = 3;
    type[1].BaseType[0] = TYPE_SHORT;
    uint32_t tsp = qnl_ptr_to_sp(type), dsp = qnl_ptr_to_sp(data);
    // The descriptors are checked apart from the data: a bad type address or a count below 1 gives
    // no types, size 0 and no data, while a bad data address still leaves the size at 12. A count
    // of 2 does not change the size, which comes from the first descriptor. Data at 0xFFFFFFFC
    // fails because 12 bytes from there run past the range.
    struct {
        qnl::Var v;
        bool types;
        int32_t size;
        bool data;
    } cases[] = {
        {{dsp, tsp, 1}, true, 12, true},
        {{dsp, tsp, 2}, true, 12, true},
        {{dsp, tsp, 0}, false, 0, false},
        {{dsp, tsp, -1}, false, 0, false},
        {{dsp, 0, 1}, false, 0, false},
        {{dsp, 0xFFFFFFF0u, 1}, false, 0, false},
        {{0, tsp, 1}, true, 12, false},
        {{0xFFFFFFFCu, tsp, 1}, true, 12, false},
        {{dsp, qnl_ptr_to_sp(&type[1]), 1}, true, 2, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.data << " " << c.v.type << " " << c.v.count);
        EXPECT_EQ(c.v.types() != nullptr, c.types);
        EXPECT_EQ(c.v.size(), c.size);
        EXPECT_EQ(c.v.get() != nullptr, c.data);
    }
    EXPECT_EQ(qnl::Var({dsp, tsp, 1}).get(), (void *)data);
    qnl_free(data);
    qnl_free(type);
}

namespace
{

// Atomic because the decode step counts on the loader thread while the test reads it on its own.
std::atomic<int> loads{0};
int32_t name_length(const char *path)
{
    loads++;
    return (int32_t)strlen(path);
}
// The length travels from the loader thread to the install in a heap int.
void *decode_length(const char *path)
{
    return new int32_t(name_length(path));
}
// Takes over the heap int and frees it; the value returned is what ends up in the caller's
// variable.
int32_t install_length(void *object)
{
    int32_t v = *(int32_t *)object;
    delete (int32_t *)object;
    return v;
}
// Frees the heap int of a load that is given up without being installed, so each object goes to
// either this or install_length.
void drop_length(void *object)
{
    delete (int32_t *)object;
}
const BGLOAD_KIND length_kind = {decode_length, install_length, drop_length, -1};

// The answer that the LOAD_READY row gets when it asks whether it may load.
bool ready_answer = true;
bool ready()
{
    return ready_answer;
}

const FUNCTION_EXPORT bg_rows[] = {
    qnl::bgload_row<&length_kind>("LOAD"),
    qnl::bgload_row<&length_kind, &ready>("LOAD_READY"),
    qnl::end_of_exports(),
};

} // namespace

TEST(SysfuncTest, BackgroundLoadRows)
{
    for (int i = 0; i < 2; i++) {
        EXPECT_STREQ(bg_rows[i].paramtypes, "SP");
        EXPECT_EQ(bg_rows[i].type, TYPE_INT);
    }
    int32_t *target = (int32_t *)qnl_malloc(sizeof(int32_t));
    ASSERT_NE(target, nullptr);
    uint32_t tsp = qnl_ptr_to_sp(target);
    // want is the row's return value and stored is what the target holds afterwards. The target
    // starts at 77, which tells an untouched target from one set to 0. With no target the answer
    // is -1 even when not ready, so the address is judged first.
    struct {
        int row;
        bool ready;
        uint32_t target;
        int32_t want, stored;
        int loads;
    } cases[] = {
        {0, true, tsp, 0, 5, 1},           // loads on a thread: the name's length
        {1, true, tsp, 0, 5, 1},           // ready: the same
        {1, false, tsp, 0, 0, 0},          // not ready: 0 at once, nothing runs
        {1, false, 0, -1, 77, 0},          // no target: -1, nothing written
        {0, true, 0xFFFFFFFFu, -1, 77, 0}, // a target outside the range
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << bg_rows[c.row].name << " ready " << c.ready << " target " << c.target);
        *target = 77;
        loads = 0;
        ready_answer = c.ready;
        int32_t name = string_new("abcde");
        string_use(name);
        int32_t p[] = {name, (int32_t)c.target};
        EXPECT_EQ(bg_rows[c.row].func(nullptr, p), c.want);
        EXPECT_FALSE(string_valid(name)) << "the name's use is released";
        // Needed before the target is read: the load may still be running when the row returns 0.
        bgload_wait_all();
        EXPECT_EQ(*target, c.stored);
        EXPECT_EQ(loads, c.loads);
    }
    qnl_free(target);
}
