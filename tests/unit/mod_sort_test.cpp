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
#include "tests/support/work_fake.h"

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Both the name and the whole signature have to match, because SORT and KSORT each have two rows
// that differ only in a final I. The table ends at the row with a null name.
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
    // Zeroed on allocation and freed by the destructor, so a block must not be copied: both copies
    // would free it. Tests pass on sp() or as() instead, and neither may outlive the block.
    void *p;
    explicit script_block(size_t n) : p(qnl_calloc(n, 1)) {}
    ~script_block() { qnl_free(p); }
    uint32_t sp() const { return qnl_ptr_to_sp(p); }
    template <class T> T *as() const { return (T *)p; }
};

// A type descriptor in the script range, as a script would pass it.
struct typedef_block : script_block {
    // Level i of the type goes to BaseType[i] and its element count to Count[i], so a pointer
    // level before an array needs a placeholder count. What is not given stays 0 from the zeroed
    // block. The lists are not checked against the descriptor's arrays, so they have to fit.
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

// Gives the values as they lie in memory, so cases of different types can share one table and be
// compared bit for bit.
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
        // The element count follows from the byte length: the INT case has 20 bytes of 4-byte
        // elements, so n is 5.
        uint32_t n = (uint32_t)(c.in.size() / c.elem);
        script_block data(c.in.size());
        memcpy(data.p, c.in.data(), c.in.size());
        typedef_block array({TYPE_ARRAY, c.type}, {n});
        EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)array.sp(), 1}), 1) << c.what;
        // NaN never equals itself: compare the bit patterns.
        EXPECT_EQ(memcmp(data.p, c.want.data(), c.want.size()), 0) << c.what;

        // The first sort left the data in order, so the input is loaded again to give the counted
        // form real work.
        memcpy(data.p, c.in.data(), c.in.size());
        // A plain scalar descriptor holds no element count, so the fourth word is the only source
        // of n. The same descriptor without a count is refused in
        // VariablesThatAreNotSortedReturnZero.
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
        // Takes the one use that the block stands for. The sort may move ids about but must
        // neither add nor drop a use, which the check for exactly 1 below relies on.
        string_use(ids[i]);
    }
    typedef_block array({TYPE_ARRAY, TYPE_STRING}, {5});
    EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)array.sp(), 1}), 1);
    // ids[i] is now the id that was sorted into place i, not the one created for texts[i]. Each id
    // is still there once, so discarding by place releases the five strings.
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
    // 0x40000000 elements of 4 bytes are exactly 2 to the 32nd bytes. A 32-bit product would wrap
    // to 0 and pass a range check, so the size has to be worked out in a wider type.
    typedef_block huge({TYPE_ARRAY, TYPE_INT}, {0x40000000});
    // Arrays fill the eight levels, which leaves no level to name an element type. The reader of
    // the descriptor has to stop there.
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
    // A refused sort returns 0 and leaves the data as it was. The input is in descending order, so
    // even a partial sort would show in the comparison.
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
    // Counts run parallel to the levels: 0 belongs to the pointer and 2 to the array behind it.
    typedef_block to_array({TYPE_POINTER, TYPE_ARRAY, TYPE_INT}, {0, 2});
    typedef_block to_nothing({TYPE_POINTER});

    // Fewer than two elements are already in order, so these counts, negative ones included,
    // succeed without moving anything.
    for (int32_t n : {1, 0, -5})
        EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_int.sp(), 1, n}), 1) << n;
    EXPECT_EQ(memcmp(v, in, sizeof in), 0);
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_nothing.sp(), 1, 4}), 0);

    // The count given wins over the array's own.
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_array.sp(), 1, 3}), 1);
    // The first three values 3, INT_MIN, 1 become INT_MIN, 1, 3. Had the array's own count of 2
    // been used, the result would be INT_MIN, 3, 1, so v[1] tells the two apart.
    EXPECT_EQ(v[0], INT_MIN);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], INT_MAX);

    // A pointer into nowhere, and a count that runs out of the range.
    *ptr.as<uint32_t>() = 0xFFFFFFF0u;
    // Eight ints take 32 bytes, and 0xFFFFFFF0 + 32 passes the end of 32-bit addresses, so the
    // check has to hold without wrapping.
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_int.sp(), 1, 8}), 0);
    *ptr.as<uint32_t>() = data.sp();
    // The pointer is good again here, so only the count is at fault: INT_MAX times 4 bytes is
    // close to 8 GB.
    EXPECT_EQ(call("SORT", "V++I", {(int32_t)ptr.sp(), (int32_t)to_int.sp(), 1, INT_MAX}), 0);
}

// Structures come from a loaded program: their members are its varspaces.
struct ModSortStructs : qnl_program_test {
    // Filled by SetUp and passed as the Members of a structure descriptor, which is how the sort
    // finds the members' types and sizes.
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
        // The globals serve only to reach the structures: the type of each carries the index of
        // its members. The source writes the names in lower case, but they are looked up in upper
        // case.
        for (uint32_t i = 0; i < dcb.data.NGloVars; i++) {
            if ((int)dcb.glovar[i].ID == getid("ITEMS")) item = dcb.glovar[i].Type.Members;
            if ((int)dcb.glovar[i].ID == getid("OUTERS")) outer = dcb.glovar[i].Type.Members;
        }
    }
};

// Mirrors ITEM member by member in 12 bytes, so the order and widths have to change together with
// the assembled structure. The sorts here never use name as a key, so the tests can store a plain
// record number in it.
struct item_rec {
    float weight;
    int32_t id;
    int32_t name;
};

TEST_F(ModSortStructs, SortByFirstMemberAndKsortByAnyMember)
{
    script_block data(4 * sizeof(item_rec));
    item_rec *r = data.as<item_rec>();
    // The last field is the record's starting position, which lets the checks below follow whole
    // records through both sorts.
    const item_rec in[] = {{0.7f, 2, 0}, {0.5f, INT_MAX, 1}, {-3.0f, INT_MIN, 2}, {0.6f, 0, 3}};
    memcpy(r, in, sizeof in);
    typedef_block items({TYPE_ARRAY, TYPE_STRUCT}, {4}, item);
    // Four records of 12 bytes make 48. If the program's layout differed from item_rec, the later
    // checks would read the wrong fields, so the test ends here.
    ASSERT_EQ(tsize(items.as<DCB_TYPEDEF>()), (int32_t)sizeof in);

    EXPECT_EQ(call("SORT", "V++", {(int32_t)data.sp(), (int32_t)items.sp(), 1}), 1);
    // The weights 0.7, 0.5, -3.0, 0.6 in ascending order come from records 2, 1, 3, 0.
    const int32_t by_weight[] = {2, 1, 3, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r[i].name, by_weight[i]) << i; // whole records moved

    typedef_block int_key({TYPE_INT});
    // KSORT is told its key by the address of that member in the first element. The distance from
    // the start of the array, 4 bytes here, is then the key's offset in each element.
    uint32_t id_of_first = data.sp() + offsetof(item_rec, id);
    EXPECT_EQ(
        call("KSORT", "V++V++",
             {(int32_t)data.sp(), (int32_t)items.sp(), 1, (int32_t)id_of_first, (int32_t)int_key.sp(), 1}),
        1);
    // The ids in ascending order are INT_MIN, 0, 2, INT_MAX, from records 2, 3, 0, 1. A comparator
    // that subtracts would overflow on the two extremes.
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
    // The last case starts at offset 10 and needs 4 bytes, so it would end at 14 in a 12-byte
    // element.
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
    // Packed, the record takes 12 + 2 = 14 bytes. Natural alignment would pad it to 16, and the
    // records would no longer match the elements that the descriptor's layout gives.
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
    // The first member of OUTER is itself a structure, so the key is found by going down to
    // weight. The order -1.0, 0.5, 2.5 gives tags 11, 12, 10.
    EXPECT_EQ(r[0].tag, 11);
    EXPECT_EQ(r[1].tag, 12);
    EXPECT_EQ(r[2].tag, 10);

    typedef_block short_key({TYPE_SHORT});
    // The key sits after the nested structure, at offset 12. Sorting by it brings the tags from
    // 11, 12, 10 back to 10, 11, 12.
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
    // Copies the bits of the float rather than converting its value, so NaN can be stored and
    // compared as a plain word.
    auto f = [](float x) {
        uint32_t b;
        memcpy(&b, &x, 4);
        return b;
    };
    // In the byte case the low bytes are FF, 00, 80 and 01. A signed reading would put 0x180 and
    // 0x1FF first, so the wanted order shows that bytes are read unsigned; 0x8000 and 0xFFFF do
    // the same for words.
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
        // Each record is its own index followed by its key, so the key lies at offset 4 of 8
        // bytes.
        for (size_t i = 0; i < n; i++) {
            w[2 * i] = (uint32_t)i;
            w[2 * i + 1] = c.keys[i];
        }
        EXPECT_EQ(call("QUICKSORT", "PIIIBB", {(int32_t)data.sp(), 8, (int32_t)n, 4, c.key_size, c.key_type}),
                  1)
            << c.what;
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(w[2 * i + 1], c.want[i]) << c.what << " " << i;
            // The index in the first half still has to lead to the key in the second half. This
            // fails if a swap moved only part of a record, even when the keys alone look sorted.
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
    // Counts below 2 succeed with nothing to do, while bad sizes, offsets and ranges give 0. The
    // negative offset case starts 4 bytes into the block, so its keys would lie in valid memory
    // and it must be refused for the offset itself.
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
    // A fixed seed gives the same random array on each run.
    std::mt19937 rng(7);
    for (int pass = 0; pass < 4; pass++) {
        for (int32_t i = 0; i < n; i++)
            v[i] = pass == 0 ? (int32_t)rng() : pass == 1 ? i : pass == 2 ? n - i : 42;
        // The reference is taken before the sort under test changes the array.
        std::vector<int32_t> want(v, v + n);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(call("QUICKSORT", "PIIIBB", {(int32_t)data.sp(), 4, n, 0, 4, 0}), 1);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), v)) << "QUICKSORT pass " << pass;
        // QUICKSORT has just put the array in order, so reversing it gives SORT a descending input
        // instead of a finished one. In the last pass the values are equal and the reversal
        // changes nothing.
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
            // Random bytes fill the element first and the key then overwrites its first byte, so
            // equal keys still differ in the rest and a swap between them shows. At size 1 the key
            // is the whole element, and equal ones cannot be told apart.
            for (uint32_t i = 0; i < count; i++) {
                for (uint32_t b = 0; b < size; b++)
                    p[(size_t)i * size + b] = (uint8_t)rng();
                p[(size_t)i * size] = (uint8_t)(rng() % 5); // the key: few values
                want[i].assign(p + (size_t)i * size, p + (size_t)(i + 1) * size);
            }
            // The comparison looks at the key byte alone, so the standard stable sort keeps equal
            // keys in input order and gives the one permitted result.
            std::stable_sort(want.begin(), want.end(),
                             [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { return a[0] < b[0]; });
            // The last argument is the key's offset in the element and its type.
            ASSERT_EQ(sort_elements(data.sp(), count, size, {0, TYPE_BYTE}), 1);
            bool same = true;
            for (uint32_t i = 0; i < count && same; i++)
                same = !memcmp(p + (size_t)i * size, want[i].data(), size);
            EXPECT_TRUE(same);
        }
}

// The elements in byte order: the same for any permutation of them.
std::vector<std::string> sorted_elements(const uint8_t *p, uint32_t count, uint32_t size)
{
    // Each element becomes a string of explicit length, so zero bytes inside it are kept. Two
    // arrays give equal lists exactly when they hold the same elements the same number of times,
    // which is what a stopped sort has to preserve.
    std::vector<std::string> e;
    for (uint32_t i = 0; i < count; i++)
        e.emplace_back((const char *)p + (size_t)i * size, size);
    std::sort(e.begin(), e.end());
    return e;
}

// A sort stopped at any look at the clock, the last ones included (where
// large elements are put in their places), leaves every element in the
// array, in no particular order.
int looks = 0, stop_at = 0;
// Asks for a stop at exactly one look. Counting starts at 1 after a reset, so a stop_at of -1
// never matches and lets the sort finish while its looks are counted.
bool stop_at_look(void)
{
    return ++looks == stop_at;
}

TEST(ModSortLarge, AStoppedSortKeepsEveryElement)
{
    const uint32_t count = 20000, size = 40;
    script_block data((size_t)count * size);
    uint8_t *p = data.as<uint8_t>();
    // The generator starts from the same seed on each call, so each run begins with the same array
    // and can be held against the one list of records taken before the first sort.
    auto fill = [&] {
        std::mt19937 rng(5);
        for (uint32_t i = 0; i < count; i++)
            for (uint32_t b = 0; b < size; b++)
                p[(size_t)i * size + b] = (uint8_t)rng();
    };
    auto records = [&] { return sorted_elements(p, count, size); };
    fill();
    const std::vector<std::string> want = records();
    host_services.work_pause = stop_at_look;
    looks = 0, stop_at = -1;
    // The work budget is refilled before each run along with the look counter. Otherwise the looks
    // would fall at other places than in the counting run, and stop k might not be reached.
    work_left = WORK_UNITS;
    ASSERT_EQ(sort_elements(data.sp(), count, size, {0, TYPE_INT}), 1);
    const int all = looks;
    // With at least 4 looks the stops chosen below are four different ones: for 4 they are 4, 3, 2
    // and 1.
    ASSERT_GE(all, 4);
    for (int k : {all, all - 1, all / 2, 1}) {
        SCOPED_TRACE(k);
        fill();
        looks = 0, stop_at = k;
        work_left = WORK_UNITS;
        // A stopped sort reports 0, unlike the completed run above, and only then is the array
        // checked for lost elements.
        EXPECT_EQ(sort_elements(data.sp(), count, size, {0, TYPE_INT}), 0);
        EXPECT_TRUE(records() == want) << "an element was lost or doubled";
    }
    // The hook still points at stop_at_look, so the defaults go back before another test sorts.
    host_services = host_services_defaults();
}


// The orders the sorts keep: QUICKSORT's own partition order, equal keys
// included, and for SORT and KSORT a stable order by key. Each reference is
// a plain version of the algorithm, compared byte for byte on random arrays
// with few key values.
namespace reference
{

// A double holds each of these key types exactly, 32-bit integers included, so one comparison
// serves them all without rounding. The bytes are copied because a key may lie at an odd address.
// For sizes 1 and 2 key_type has no effect; a size or type without a reading gives the constant 1,
// which makes the records equal.
double key_of(const uint8_t *p, uint8_t key_size, uint8_t key_type)
{
    if (key_size == 1) return *p;
    if (key_size == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    if (key_size == 4 && key_type == 0) {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    if (key_size == 4 && key_type == 1) {
        float v;
        memcpy(&v, p, 4);
        return v;
    }
    return 1;
}

// Puts NaN after the numbers: a number is below NaN, NaN is below nothing, and two NaNs are equal.
// With a plain a < b a NaN would look equal to each number, and the order would not be consistent.
bool below(double a, double b)
{
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

// A view of records owned by the caller. Indexes are signed because the right index of the
// partition can end one below the first record.
struct records {
    uint8_t *base;
    size_t size, offset;
    uint8_t key_size, key_type;
    uint8_t *at(int64_t n) const { return base + (size_t)n * size; }
    double key(int64_t n) const { return key_of(at(n) + offset, key_size, key_type); }
};

// Sorts records lo to hi, both included. For keys 3, 1, 2 the pivot is 1: 3 and 1 change places, i
// becomes 1 and j becomes 0. The loop goes on with 3, 2, whose pivot is 3; one swap gives 1, 2, 3.
// The exact choice of pivot and swaps is what the tests compare, so changing either changes the
// expected order of equal keys.
void quicksort(const records &r, int64_t lo, int64_t hi)
{
    while (lo < hi) {
        // The key is kept by value, since a swap may move the pivot's record elsewhere.
        double pivot = r.key(lo + (hi - lo) / 2);
        int64_t i = lo, j = hi;
        do {
            // Both scans stop at keys equal to the pivot, so equal records are exchanged too. This
            // is why the result is not stable, and why the swaps have to be reproduced exactly.
            while (i < hi && below(r.key(i), pivot))
                i++;
            while (j > lo && below(pivot, r.key(j)))
                j--;
            if (i <= j) {
                // When the indexes meet there is nothing to swap, and swap_ranges does not permit
                // overlapping ranges. Both indexes still move on, or the loop would not end.
                if (i != j) std::swap_ranges(r.at(i), r.at(i) + r.size, r.at(j));
                i++;
                j--;
            }
        } while (i <= j);
        // Recurses into the shorter part and loops on the longer, so the depth grows only with the
        // logarithm of the count. The parts do not overlap, so the order in which they are sorted
        // does not affect the result.
        if (j - lo < hi - i) {
            if (lo < j) quicksort(r, lo, j);
            lo = i;
        } else {
            if (i < hi) quicksort(r, i, hi);
            hi = j;
        }
    }
}

// -1, 0 or 1 as key a orders before, with or after key b.
template <class T> int compare(const uint8_t *a, const uint8_t *b)
{
    T x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    if constexpr (std::is_floating_point_v<T>) {
        // One NaN gives 1 or -1 and places it last; two give 1 - 1 = 0, so they stay in input
        // order whatever their sign bits.
        if (std::isnan(x) || std::isnan(y)) return (int)std::isnan(x) - (int)std::isnan(y);
    }
    // Two comparisons instead of a subtraction, which could overflow: for 5 and INT_MIN this gives
    // 1 - 0 = 1.
    return (x > y) - (x < y);
}

int compare_text(const uint8_t *a, const uint8_t *b)
{
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    // The keys are string ids, but the order is that of their texts. Different ids with equal text
    // compare as 0, and strcmp reads bytes as unsigned, so \xE9 comes after the letters.
    return strcmp(string_get(x), string_get(y));
}

void stable(uint8_t *base, size_t count, size_t size, size_t offset,
            int (*compare)(const uint8_t *, const uint8_t *))
{
    // Elements are copied out because their size is known only at run time. The sorted copies are
    // then written back over the array.
    std::vector<std::vector<uint8_t>> e(count);
    for (size_t i = 0; i < count; i++)
        e[i].assign(base + i * size, base + (i + 1) * size);
    std::stable_sort(e.begin(), e.end(), [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        return compare(a.data() + offset, b.data() + offset) < 0;
    });
    for (size_t i = 0; i < count; i++)
        memcpy(base + i * size, e[i].data(), size);
}

} // namespace reference

// Few key values, the edges of each type among them; the other bytes random.
void fill_keys(uint8_t *p, size_t count, size_t size, size_t offset,
               const std::vector<std::vector<uint8_t>> &keys, uint32_t seed)
{
    std::mt19937 rng(seed);
    // The whole array is randomised before the keys go in; the other way round the keys would be
    // overwritten.
    for (size_t i = 0; i < count * size; i++)
        p[i] = (uint8_t)rng();
    for (size_t i = 0; i < count; i++) {
        // The list of keys must not be empty, or the remainder would divide by zero. A key of no
        // bytes is allowed: it copies nothing and leaves the element random.
        const std::vector<uint8_t> &k = keys[rng() % keys.size()];
        std::copy(k.begin(), k.end(), p + i * size + offset);
    }
}

// Keeps the exact bits of each value, so 0.0 and -0.0, or NaNs of either sign, remain different
// bytes even where they compare equal as keys.
template <class T> std::vector<std::vector<uint8_t>> key_values(std::vector<T> values)
{
    std::vector<std::vector<uint8_t>> v;
    for (T x : values) {
        std::vector<uint8_t> b(sizeof x);
        memcpy(b.data(), &x, sizeof x);
        v.push_back(b);
    }
    return v;
}

const std::vector<uint32_t> element_sizes = {1, 2, 3, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 300};
const std::vector<uint32_t> counts = {2, 3, 9, 17, 300, 3000};

// Arrays of every element size and count with the key at its start, middle
// and end: sort(data, want, count, size, offset) sorts the array at data and
// its copy want by the reference, and gives the sort's result.
template <class Sort>
void each_array(uint32_t key_bytes, const std::vector<std::vector<uint8_t>> &keys, Sort sort)
{
    for (uint32_t size : element_sizes) {
        // An element narrower than the key cannot hold it, and size - key_bytes would wrap below
        // zero.
        if (size < key_bytes) continue;
        // For a 4-byte key in 20 bytes the offsets are 0, 8 and 16. When key and element have the
        // same size the three are 0, and the runs repeat.
        for (uint32_t offset : {0u, (size - key_bytes) / 2, size - key_bytes})
            for (uint32_t count : counts) {
                SCOPED_TRACE(testing::Message()
                             << "key at " << offset << ", " << count << " elements of " << size << " bytes");
                script_block data((size_t)count * size);
                uint8_t *p = data.as<uint8_t>();
                fill_keys(p, count, size, offset, keys, count * 7 + size + offset);
                // The copy is made before sorting, because the callback has to apply the reference
                // to it and the tested sort to the original.
                std::vector<uint8_t> want(p, p + (size_t)count * size);
                // A failed assertion here leaves only this helper, so the test that called it goes
                // on with its next kind of key.
                ASSERT_EQ(sort(data.sp(), want.data(), count, size, offset), 1);
                ASSERT_EQ(memcmp(p, want.data(), want.size()), 0);
            }
    }
}

TEST(ModSortOrder, QuicksortKeepsItsPartitionOrder)
{
    const float nan = std::nanf("");
    // Short ranges of different keys, and a few equal among them.
    std::vector<int32_t> many(20000);
    std::mt19937 rng(3);
    for (int32_t &v : many)
        v = (int32_t)rng();
    // The word case passes key type 7 to show that the type does not matter at that size. The last
    // case has no key bytes, so its offsets run up to the record's full size.
    struct {
        const char *what;
        uint8_t key_size, key_type, key_bytes;
        std::vector<std::vector<uint8_t>> keys;
    } kinds[] = {
        {"byte", 1, 0, 1, key_values<uint8_t>({0, 1, 7, 128, 255})},
        {"word", 2, 7, 2, key_values<uint16_t>({0, 1, 0x7FFF, 0x8000, 0xFFFF})},
        {"int", 4, 0, 4, key_values<int32_t>({INT_MIN, -1, 0, 1, INT_MAX})},
        {"int of many values", 4, 0, 4, key_values<int32_t>(many)},
        {"float", 4, 1, 4, key_values<float>({-INFINITY, -1.5f, -0.0f, 0.0f, 0.5f, INFINITY, nan, -nan})},
        {"no reading", 3, 0, 0, {{}}},
    };
    for (auto &k : kinds) {
        SCOPED_TRACE(k.what);
        each_array(k.key_bytes, k.keys,
                   [&](uint32_t data, uint8_t *want, uint32_t count, uint32_t size, uint32_t offset) {
                       // The reference takes an inclusive upper index, hence count - 1. It works
                       // on the copy, so the two sorts do not disturb each other.
                       reference::quicksort({want, size, offset, k.key_size, k.key_type}, 0, count - 1);
                       return call("QUICKSORT", "PIIIBB",
                                   {(int32_t)data, (int32_t)size, (int32_t)count, (int32_t)offset, k.key_size,
                                    k.key_type});
                   });
    }
}

TEST(ModSortOrder, SortAndKsortKeepEqualKeysInTheirOrder)
{
    const float nan = std::nanf("");
    // Different strings of equal text: their ids tell them apart.
    std::vector<int32_t> ids;
    // Each string gets one use, held until the loop at the end, because the arrays of the STRING
    // kind contain only bare ids.
    for (const char *t : {"", "a", "a", "ab", "b", "b", "\xE9"}) {
        ids.push_back(string_new(t));
        string_use(ids.back());
    }
    struct {
        const char *what;
        uint8_t type;
        uint32_t key_bytes;
        std::vector<std::vector<uint8_t>> keys;
        int (*compare)(const uint8_t *, const uint8_t *);
    } kinds[] = {
        {"INT", TYPE_INT, 4, key_values<int32_t>({INT_MIN, -1, 0, 1, INT_MAX}), reference::compare<int32_t>},
        {"DWORD", TYPE_DWORD, 4, key_values<uint32_t>({0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}),
         reference::compare<uint32_t>},
        {"SHORT", TYPE_SHORT, 2, key_values<int16_t>({-32768, -1, 0, 1, 32767}), reference::compare<int16_t>},
        {"WORD", TYPE_WORD, 2, key_values<uint16_t>({0, 1, 0x7FFF, 0x8000, 0xFFFF}),
         reference::compare<uint16_t>},
        {"SIGNED BYTE", TYPE_SBYTE, 1, key_values<int8_t>({-128, -1, 0, 1, 127}), reference::compare<int8_t>},
        {"BYTE", TYPE_BYTE, 1, key_values<uint8_t>({0, 1, 127, 128, 255}), reference::compare<uint8_t>},
        {"CHAR", TYPE_CHAR, 1, key_values<uint8_t>({0, 'a', 'z', 200}), reference::compare<uint8_t>},
        {"FLOAT", TYPE_FLOAT, 4,
         key_values<float>({-INFINITY, -1.5f, -0.0f, 0.0f, 0.5f, INFINITY, nan, -nan}),
         reference::compare<float>},
        {"STRING", TYPE_STRING, 4, key_values<int32_t>(ids), reference::compare_text},
    };
    for (auto &k : kinds) {
        SCOPED_TRACE(k.what);
        each_array(k.key_bytes, k.keys,
                   [&](uint32_t data, uint8_t *want, uint32_t count, uint32_t size, uint32_t offset) {
                       reference::stable(want, count, size, offset, k.compare);
                       // The stable result is the only one accepted, so the bytes outside the key
                       // have to match too, not just the key order.
                       return sort_elements(data, count, size, {offset, k.type});
                   });
    }
    for (int32_t id : ids)
        string_discard(id);
}

// A sort stopped at any look at the clock leaves every element in the
// array, at every element size. Looks come every LOOK_UNITS units here,
// and the game closes at look closing_look.
constexpr int32_t LOOK_UNITS = 512;
int closing_look = 0;
// Refills the budget so that the next look comes after another LOOK_UNITS units. The count is read
// before pause() runs, so the 1 added stands for the look being made now. From closing_look on the
// game counts as closing, not just at that one look.
bool close_at_look(void)
{
    work_left = LOOK_UNITS;
    work_fake::closing = work_fake::looks + 1 >= closing_look;
    return work_fake::pause();
}

TEST(ModSortStops, EveryStopKeepsEveryElement)
{
    // A wide key is an int at the element's end (every byte of it varies),
    // else a byte at its start.
    struct {
        const char *what;
        bool quick, wide;
    } sorts[] = {{"QUICKSORT", true, true}, {"SORT", false, false}, {"KSORT", false, true}};
    const uint32_t count = 2000;
    host_services.work_pause = close_at_look;
    for (auto &s : sorts)
        for (uint32_t size : {1u, 2u, 4u, 8u, 32u, 40u, 300u}) {
            // Elements of 1 and 2 bytes have no room for an int, so there even QUICKSORT and KSORT
            // use the byte key at offset 0.
            const bool wide = s.wide && size >= 4;
            const uint32_t offset = wide ? size - 4 : 0;
            script_block data((size_t)count * size);
            uint8_t *p = data.as<uint8_t>();
            // Seeded with the element size, so each call rebuilds the same array and want stays
            // valid for each stop. The wide keys each set a different byte of the int, apart from
            // 0 and -1.
            auto fill = [&] {
                fill_keys(p, count, size, offset,
                          wide ? key_values<int32_t>({0, 0x100, 0x10000, 0x1000000, -1})
                               : key_values<uint8_t>({0, 1, 2, 3}),
                          size);
            };
            // Calls the sorts directly, not through their script rows. SORT and KSORT share
            // sort_elements here and differ in the key's place and type.
            auto sort = [&] {
                if (s.quick)
                    return sort_quicksort({data.sp()}, (int32_t)size, (int32_t)count, (int32_t)offset,
                                          wide ? 4 : 1, 0);
                return sort_elements(data.sp(), count, size,
                                     {offset, wide ? (uint8_t)TYPE_INT : (uint8_t)TYPE_BYTE});
            };
            auto elements = [&] { return sorted_elements(p, count, size); };
            fill();
            const std::vector<std::string> want = elements();
            // With the closing look out of reach the sort runs to its end, and the looks it makes
            // give the number of stops to try.
            work_fake::looks = 0, closing_look = INT_MAX;
            work_left = LOOK_UNITS;
            ASSERT_EQ(sort(), 1) << s.what;
            const int all = work_fake::looks;
            ASSERT_GE(all, 4) << s.what << " of " << size << "-byte elements";
            // Goes through each look up to the last, so stops while elements are being put in
            // their final places are tried as well.
            for (int k = 1; k <= all; k++) {
                SCOPED_TRACE(testing::Message() << s.what << " of " << size
                                                << "-byte elements stopped at look " << k << " of " << all);
                fill();
                work_fake::looks = 0, closing_look = k;
                work_left = LOOK_UNITS;
                EXPECT_EQ(sort(), 0);
                ASSERT_TRUE(elements() == want) << "an element was lost or doubled";
            }
        }
    // The final run left the game closing, so the flag is cleared along with the hook; a later
    // sort that looks at it would otherwise stop.
    work_fake::closing = false;
    host_services = host_services_defaults();
}

} // namespace
