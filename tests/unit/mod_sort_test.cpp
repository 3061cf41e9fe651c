// mod_sort: QUICKSORT over raw records, SORT and KSORT over typed data, the
// comparator traps of every key type and the checks on script input.
#include "modules/sort/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/sort/sort_internal.h"
#include "runtime/alloc.h"
#include "runtime/dcb.h"
#include "runtime/host_services.h"
#include "runtime/string_table.h"
#include "runtime/work.h"
#include "tests/support/runtime_fixture.h"

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

const FUNCTION_EXPORT *row(const char *name, const char *sig)
{
    for (const FUNCTION_EXPORT *r = mod_sort_module.functions_exports; r->name; r++)
        if (!strcmp(r->name, name) && !strcmp(r->paramtypes, sig)) return r;
    return nullptr;
}

int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
{
    const FUNCTION_EXPORT *r = row(name, sig);
    if (!r) {
        ADD_FAILURE() << "no row " << name << " " << sig;
        return -99;
    }
    return r->func(nullptr, words.data());
}

// A block in the script range, freed at the end of the test.
struct script_block {
    void *p;
    explicit script_block(size_t n) : p(qnl_calloc(n, 1)) {}
    ~script_block() { qnl_free(p); }
    uint32_t sp() const { return qnl_ptr_to_sp(p); }
    template <class T> T *as() const { return (T *)p; }
};

// A type descriptor in the script range, as a script would pass it.
struct typedef_block : script_block {
    explicit typedef_block(std::vector<uint8_t> levels, std::vector<uint32_t> counts = {},
                           uint32_t members = 0)
        : script_block(sizeof(DCB_TYPEDEF))
    {
        DCB_TYPEDEF *t = as<DCB_TYPEDEF>();
        for (size_t i = 0; i < levels.size(); i++)
            t->BaseType[i] = levels[i];
        for (size_t i = 0; i < counts.size(); i++)
            t->Count[i] = counts[i];
        t->Members = members;
    }
};

template <class T> std::vector<uint8_t> bytes_of(std::vector<T> values)
{
    std::vector<uint8_t> b(values.size() * sizeof(T));
    memcpy(b.data(), values.data(), b.size());
    return b;
}

struct scalar_case {
    const char *what;
    uint8_t type;
    uint32_t elem;
    std::vector<uint8_t> in, want;
};

TEST(ModSortRows, SignaturesAndReturnTypes)
{
    struct {
        const char *name, *sig;
    } want[] = {{"QUICKSORT", "PIIIBB"},
                {"SORT", "V++"},
                {"SORT", "V++I"},
                {"KSORT", "V++V++"},
                {"KSORT", "V++V++I"}};
    for (auto &w : want) {
        const FUNCTION_EXPORT *r = row(w.name, w.sig);
        ASSERT_NE(r, nullptr) << w.name << " " << w.sig;
        EXPECT_EQ(r->type, TYPE_INT) << w.name;
    }
    EXPECT_STREQ(mod_sort_module.name, "mod_sort");
}

// Every scalar key type, with the values that break a subtracting
// comparator or a signed reading of an unsigned type.
TEST(ModSort, EveryScalarTypeInValueOrder)
{
    const float nan = std::nanf("");
    const scalar_case cases[] = {
        {"INT", TYPE_INT, 4, bytes_of<int32_t>({INT_MAX, 5, INT_MIN, -1, 0}),
         bytes_of<int32_t>({INT_MIN, -1, 0, 5, INT_MAX})},
        {"DWORD", TYPE_DWORD, 4, bytes_of<uint32_t>({0x80000000u, 5, 0xFFFFFFFFu, 0}),
         bytes_of<uint32_t>({0, 5, 0x80000000u, 0xFFFFFFFFu})},
        {"SHORT", TYPE_SHORT, 2, bytes_of<int16_t>({32767, -32768, 1, -1}),
         bytes_of<int16_t>({-32768, -1, 1, 32767})},
        {"WORD", TYPE_WORD, 2, bytes_of<uint16_t>({65535, 0, 32768, 1}),
         bytes_of<uint16_t>({0, 1, 32768, 65535})},
        {"SIGNED BYTE", TYPE_SBYTE, 1, bytes_of<int8_t>({127, -128, 0, -1}),
         bytes_of<int8_t>({-128, -1, 0, 127})},
        {"BYTE", TYPE_BYTE, 1, bytes_of<uint8_t>({255, 0, 128, 1}), bytes_of<uint8_t>({0, 1, 128, 255})},
        {"CHAR", TYPE_CHAR, 1, bytes_of<uint8_t>({'z', 200, 'a', 'm'}),
         bytes_of<uint8_t>({'a', 'm', 'z', 200})},
        {"FLOAT", TYPE_FLOAT, 4, bytes_of<float>({0.7f, nan, 0.5f, -1.5f, 0.6f, nan, -INFINITY}),
         bytes_of<float>({-INFINITY, -1.5f, 0.5f, 0.6f, 0.7f, nan, nan})},
    };
    for (const scalar_case &c : cases) {
        uint32_t n = (uint32_t)(c.in.size() / c.elem);
        script_block data(c.in.size());
        memcpy(data.p, c.in.data(), c.in.size());
        typedef_block array({TYPE_ARRAY, c.type}, {n});
        EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)array.sp(), 1}), 1) << c.what;
        // NaN never equals itself: compare the bit patterns.
        EXPECT_EQ(memcmp(data.p, c.want.data(), c.want.size()), 0) << c.what;

        memcpy(data.p, c.in.data(), c.in.size());
        typedef_block scalar({c.type});
        EXPECT_EQ(call("SORT", "V++I", {(int32_t)data.sp(), (int32_t)scalar.sp(), 1, (int32_t)n}), 1)
            << c.what;
        EXPECT_EQ(memcmp(data.p, c.want.data(), c.want.size()), 0) << c.what << " with a count";
    }
}

TEST(ModSort, StringsByTextWithTheirUsesKept)
{
    const char *texts[] = {"pear", "apple", "", "fig", "apples"};
    const char *want[] = {"", "apple", "apples", "fig", "pear"};
    script_block data(sizeof texts / sizeof texts[0] * 4);
    int32_t *ids = data.as<int32_t>();
    for (int i = 0; i < 5; i++) {
        ids[i] = string_new(texts[i]);
        string_use(ids[i]);
    }
    typedef_block array({TYPE_ARRAY, TYPE_STRING}, {5});
    EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)array.sp(), 1}), 1);
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(string_get(ids[i]), want[i]) << i;
        EXPECT_EQ(string_uct[ids[i]], 1u) << i;
        string_discard(ids[i]);
    }
}

TEST(ModSort, VariablesThatAreNotSortedReturnZero)
{
    script_block data(16);
    int32_t *v = data.as<int32_t>();
    const int32_t in[] = {3, 2, 1, 0};
    memcpy(v, in, sizeof in);
    typedef_block one({TYPE_ARRAY, TYPE_INT}, {1});
    typedef_block four({TYPE_ARRAY, TYPE_INT}, {4});
    typedef_block scalar({TYPE_INT});
    typedef_block pointers({TYPE_ARRAY, TYPE_POINTER, TYPE_INT}, {4});
    typedef_block unknown({TYPE_ARRAY, 7}, {4});
    typedef_block huge({TYPE_ARRAY, TYPE_INT}, {0x40000000});
    typedef_block eight_levels(
        {TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY},
        {2, 1, 1, 1, 1, 1, 1, 1});
    typedef_block no_struct({TYPE_ARRAY, TYPE_STRUCT}, {4}, 12345);
    struct {
        const char *what;
        uint32_t data, type;
        int32_t count;
    } cases[] = {
        {"one element", data.sp(), one.sp(), 1},
        {"not an array", data.sp(), scalar.sp(), 1},
        {"two descriptors", data.sp(), four.sp(), 2},
        {"pointer elements", data.sp(), pointers.sp(), 1},
        {"unknown base type", data.sp(), unknown.sp(), 1},
        {"no base type", data.sp(), eight_levels.sp(), 1},
        {"structure that does not exist", data.sp(), no_struct.sp(), 1},
        {"data past the range", 0xFFFFFFF8u, four.sp(), 1},
        {"data 0", 0, four.sp(), 1},
        {"descriptor past the range", data.sp(), 0xFFFFFFF0u, 1},
        {"more elements than the range", data.sp(), huge.sp(), 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(call("SORT", "V++", {(int32_t)c.data, (int32_t)c.type, c.count}), 0) << c.what;
        EXPECT_EQ(memcmp(v, in, sizeof in), 0) << c.what;
    }
}

TEST(ModSort, CountedSortThroughAPointerAndShortCounts)
{
    script_block data(16), ptr(4);
    int32_t *v = data.as<int32_t>();
    const int32_t in[] = {3, INT_MIN, 1, INT_MAX};
    memcpy(v, in, sizeof in);
    *ptr.as<uint32_t>() = data.sp();
    typedef_block to_int({TYPE_POINTER, TYPE_INT});
    typedef_block to_array({TYPE_POINTER, TYPE_ARRAY, TYPE_INT}, {0, 2});
    typedef_block to_nothing({TYPE_POINTER});

    for (int32_t n : {1, 0, -5})
        EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_int.sp(), 1, n}), 1) << n;
    EXPECT_EQ(memcmp(v, in, sizeof in), 0);
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_nothing.sp(), 1, 4}), 0);

    // The count given wins over the array's own.
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_array.sp(), 1, 3}), 1);
    EXPECT_EQ(v[0], INT_MIN);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], INT_MAX);

    // A pointer into nowhere, and a count that runs out of the range.
    *ptr.as<uint32_t>() = 0xFFFFFFF0u;
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_int.sp(), 1, 8}), 0);
    *ptr.as<uint32_t>() = data.sp();
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_int.sp(), 1, INT_MAX}), 0);
}

// Structures come from a loaded program: their members are its varspaces.
struct ModSortStructs : qnl_program_test {
    uint32_t item = 0, outer = 0; // varspace indexes

    void SetUp() override
    {
        qnl_program_test::SetUp();
        dcbb_program p;
        std::string err;
        ASSERT_TRUE(dcbb_assemble(p, R"(
.include "prelude.qasm"
.struct ITEM
    FLOAT weight
    INT id
    STRING name
.end
.struct OUTER
    ITEM inner
    SHORT tag
.end
.global ITEM items[4]
.global OUTER outers[3]
.proc MAIN
    END
.end
)",
                                  "sort.qasm", &err))
            << err;
        ASSERT_EQ(load(qnl_build_ok(p)), 1);
        for (uint32_t i = 0; i < dcb.data.NGloVars; i++) {
            if ((int)dcb.glovar[i].ID == getid("ITEMS")) item = dcb.glovar[i].Type.Members;
            if ((int)dcb.glovar[i].ID == getid("OUTERS")) outer = dcb.glovar[i].Type.Members;
        }
    }
};

struct item_rec {
    float weight;
    int32_t id;
    int32_t name;
};

TEST_F(ModSortStructs, SortByFirstMemberAndKsortByAnyMember)
{
    script_block data(4 * sizeof(item_rec));
    item_rec *r = data.as<item_rec>();
    const item_rec in[] = {{0.7f, 2, 0}, {0.5f, INT_MAX, 1}, {-3.0f, INT_MIN, 2}, {0.6f, 0, 3}};
    memcpy(r, in, sizeof in);
    typedef_block items({TYPE_ARRAY, TYPE_STRUCT}, {4}, item);
    ASSERT_EQ(tsize(items.as<DCB_TYPEDEF>()), (int32_t)sizeof in);

    EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)items.sp(), 1}), 1);
    const int32_t by_weight[] = {2, 1, 3, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r[i].name, by_weight[i]) << i; // whole records moved

    typedef_block int_key({TYPE_INT});
    uint32_t id_of_first = data.sp() + offsetof(item_rec, id);
    EXPECT_EQ(
        call("KSORT", "V++V++",
             {(int32_t)data.sp(), (int32_t)items.sp(), 1, (int32_t)id_of_first, (int32_t)int_key.sp(), 1}),
        1);
    const int32_t by_id[] = {2, 3, 0, 1};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r[i].name, by_id[i]) << i;

    // A key in the second element, before the array, or reaching past the
    // element's end.
    typedef_block wide_key({TYPE_ARRAY, TYPE_INT}, {2});
    struct {
        const char *what;
        uint32_t key, type;
    } bad[] = {{"second element", data.sp() + (uint32_t)sizeof(item_rec) + 4, int_key.sp()},
               {"before the array", data.sp() - 4, int_key.sp()},
               {"key past the element", data.sp() + (uint32_t)offsetof(item_rec, name) + 2, int_key.sp()}};
    for (auto &b : bad)
        EXPECT_EQ(call("KSORT", "V++V++",
                       {(int32_t)data.sp(), (int32_t)items.sp(), 1, (int32_t)b.key, (int32_t)b.type, 1}),
                  0)
            << b.what;
    // An array key reads its first element, which fits.
    EXPECT_EQ(call("KSORT", "V++V++I",
                   {(int32_t)data.sp(), (int32_t)items.sp(), 1, (int32_t)id_of_first, (int32_t)wide_key.sp(),
                    1, 4}),
              1);
}

TEST_F(ModSortStructs, NestedStructuresSortByTheirInnermostFirstMember)
{
    struct outer_rec {
        item_rec inner;
        int16_t tag;
    } __attribute__((packed));
    script_block data(3 * sizeof(outer_rec));
    outer_rec *r = data.as<outer_rec>();
    r[0] = {{2.5f, 0, 0}, 10};
    r[1] = {{-1.0f, 0, 0}, 11};
    r[2] = {{0.5f, 0, 0}, 12};
    typedef_block outers({TYPE_ARRAY, TYPE_STRUCT}, {3}, outer);
    EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)outers.sp(), 1}), 1);
    EXPECT_EQ(r[0].tag, 11);
    EXPECT_EQ(r[1].tag, 12);
    EXPECT_EQ(r[2].tag, 10);

    typedef_block short_key({TYPE_SHORT});
    uint32_t tag = data.sp() + offsetof(outer_rec, tag);
    EXPECT_EQ(
        call("KSORT", "V++V++I",
             {(int32_t)data.sp(), (int32_t)outers.sp(), 1, (int32_t)tag, (int32_t)short_key.sp(), 1, 3}),
        1);
    EXPECT_EQ(r[0].tag, 10);
    EXPECT_EQ(r[2].tag, 12);
}

// QUICKSORT: 8-byte records, the key in the second half.
struct qs_case {
    const char *what;
    uint8_t key_size, key_type;
    std::vector<uint32_t> keys, want; // key bits, in record order
};

TEST(ModQuicksort, KeyReadingsInValueOrder)
{
    auto f = [](float x) {
        uint32_t b;
        memcpy(&b, &x, 4);
        return b;
    };
    const qs_case cases[] = {
        {"byte", 1, 0, {0x1FF, 0x100, 0x180, 0x101}, {0x100, 0x101, 0x180, 0x1FF}},
        {"word", 2, 0, {0xFFFF, 0x8000, 0, 1}, {0, 1, 0x8000, 0xFFFF}},
        {"int",
         4,
         0,
         {(uint32_t)INT_MAX, (uint32_t)INT_MIN, 5, (uint32_t)-1},
         {(uint32_t)INT_MIN, (uint32_t)-1, 5, (uint32_t)INT_MAX}},
        {"float", 4, 1, {f(0.7f), f(NAN), f(0.5f), f(-2.0f)}, {f(-2.0f), f(0.5f), f(0.7f), f(NAN)}},
    };
    for (const qs_case &c : cases) {
        size_t n = c.keys.size();
        script_block data(n * 8);
        uint32_t *w = data.as<uint32_t>();
        for (size_t i = 0; i < n; i++) {
            w[2 * i] = (uint32_t)i;
            w[2 * i + 1] = c.keys[i];
        }
        EXPECT_EQ(call("QUICKSORT", "PIIIBB", {(int32_t)data.sp(), 8, (int32_t)n, 4, c.key_size, c.key_type}),
                  1)
            << c.what;
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(w[2 * i + 1], c.want[i]) << c.what << " " << i;
            EXPECT_EQ(c.keys[w[2 * i]], w[2 * i + 1]) << c.what << ": record " << i << " split";
        }
    }
}

TEST(ModQuicksort, ShortCountsAndRefusedArguments)
{
    script_block data(32);
    int32_t *v = data.as<int32_t>();
    const int32_t in[] = {8, 7, 6, 5, 4, 3, 2, 1};
    memcpy(v, in, sizeof in);
    struct {
        const char *what;
        uint32_t data;
        int32_t size, count, offset, key_size, key_type, want;
    } cases[] = {
        {"count 0", data.sp(), 4, 0, 0, 4, 0, 1},
        {"count 1", data.sp(), 4, 1, 0, 4, 0, 1},
        {"negative count", data.sp(), 4, -3, 0, 4, 0, 1},
        {"size 0", data.sp(), 0, 8, 0, 4, 0, 0},
        {"negative size", data.sp(), -4, 8, 0, 4, 0, 0},
        {"key past the record", data.sp(), 4, 8, 2, 4, 0, 0},
        {"negative key offset", data.sp() + 4, 4, 7, -4, 4, 0, 0},
        {"records past the range", 0xFFFFFFF0u, 4, 8, 0, 4, 0, 0},
        {"more records than the range", data.sp(), 4, INT_MAX, 0, 4, 0, 0},
        {"record larger than the range", data.sp(), INT_MAX, 3, 0, 4, 0, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(
            call("QUICKSORT", "PIIIBB", {(int32_t)c.data, c.size, c.count, c.offset, c.key_size, c.key_type}),
            c.want)
            << c.what;
        EXPECT_EQ(memcmp(v, in, sizeof in), 0) << c.what;
    }
    // A key reading outside the list compares every record equal: the
    // records are only permuted.
    EXPECT_EQ(call("QUICKSORT", "PIIIBB", {(int32_t)data.sp(), 4, 8, 100, 3, 0}), 1);
    std::vector<int32_t> after(v, v + 8);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A million elements of each ordering that troubles a quicksort: random,
// sorted, reversed and all equal.
TEST(ModSortLarge, MillionElements)
{
    const int32_t n = 1000000;
    script_block data((size_t)n * 4);
    int32_t *v = data.as<int32_t>();
    typedef_block array({TYPE_ARRAY, TYPE_INT}, {(uint32_t)n});
    std::mt19937 rng(7);
    for (int pass = 0; pass < 4; pass++) {
        for (int32_t i = 0; i < n; i++)
            v[i] = pass == 0 ? (int32_t)rng() : pass == 1 ? i : pass == 2 ? n - i : 42;
        std::vector<int32_t> want(v, v + n);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(call("QUICKSORT", "PIIIBB", {(int32_t)data.sp(), 4, n, 0, 4, 0}), 1);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), v)) << "QUICKSORT pass " << pass;
        std::reverse(v, v + n);
        EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)array.sp(), 1}), 1);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), v)) << "SORT pass " << pass;
    }
}

// Equal keys keep their order, for elements merged themselves and for
// large ones merged through their indices, at counts around the first runs.
TEST(ModSortLarge, EqualKeysKeepTheirOrder)
{
    for (uint32_t size : {1u, 2u, 4u, 8u, 12u, 32u, 33u, 100u})
        for (uint32_t count : {2u, 7u, 8u, 9u, 17u, 1000u, 40000u}) {
            SCOPED_TRACE(testing::Message() << count << " elements of " << size << " bytes");
            script_block data((size_t)count * size);
            uint8_t *p = data.as<uint8_t>();
            std::mt19937 rng(count * 31 + size);
            std::vector<std::vector<uint8_t>> want(count);
            for (uint32_t i = 0; i < count; i++) {
                for (uint32_t b = 0; b < size; b++)
                    p[(size_t)i * size + b] = (uint8_t)rng();
                p[(size_t)i * size] = (uint8_t)(rng() % 5); // the key: few values
                want[i].assign(p + (size_t)i * size, p + (size_t)(i + 1) * size);
            }
            std::stable_sort(want.begin(), want.end(),
                             [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { return a[0] < b[0]; });
            ASSERT_EQ(sort_elements(data.sp(), count, size, {0, TYPE_BYTE}), 1);
            bool same = true;
            for (uint32_t i = 0; i < count && same; i++)
                same = !memcmp(p + (size_t)i * size, want[i].data(), size);
            EXPECT_TRUE(same);
        }
}

// A sort stopped at any look at the clock, the last ones included (where
// large elements are put in their places), leaves every element in the
// array, in no particular order.
int looks = 0, stop_at = 0;
bool stop_at_look(void)
{
    return ++looks == stop_at;
}

TEST(ModSortLarge, AStoppedSortKeepsEveryElement)
{
    const uint32_t count = 20000, size = 40;
    script_block data((size_t)count * size);
    uint8_t *p = data.as<uint8_t>();
    auto fill = [&] {
        std::mt19937 rng(5);
        for (uint32_t i = 0; i < count; i++)
            for (uint32_t b = 0; b < size; b++)
                p[(size_t)i * size + b] = (uint8_t)rng();
    };
    auto records = [&] {
        std::vector<std::string> r;
        for (uint32_t i = 0; i < count; i++)
            r.emplace_back((const char *)p + (size_t)i * size, size);
        std::sort(r.begin(), r.end());
        return r;
    };
    fill();
    const std::vector<std::string> want = records();
    host_services.work_pause = stop_at_look;
    looks = 0, stop_at = -1;
    work_left = WORK_UNITS;
    ASSERT_EQ(sort_elements(data.sp(), count, size, {0, TYPE_INT}), 1);
    const int all = looks;
    ASSERT_GE(all, 4);
    for (int k : {all, all - 1, all / 2, 1}) {
        SCOPED_TRACE(k);
        fill();
        looks = 0, stop_at = k;
        work_left = WORK_UNITS;
        EXPECT_EQ(sort_elements(data.sp(), count, size, {0, TYPE_INT}), 0);
        EXPECT_TRUE(records() == want) << "an element was lost or doubled";
    }
    host_services = host_services_defaults();
}

} // namespace
