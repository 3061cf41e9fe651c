// Typed data: deep copies that keep string uses balanced, the save format,
// loads from whole, short and malformed files, and the built-in rows.
#include "runtime/typed_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "runtime/sysprocs.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Builds a descriptor with the outermost level first; the count at an index belongs to the level
// at that index. Levels ARRAY, ARRAY, SHORT with counts 3 and 5 mean 3 rows of 5 shorts, 30 bytes.
// For a structure, members is its index in the program's structure tables. Entries not given stay
// zero.
DCB_TYPEDEF type_of(std::initializer_list<uint8_t> levels, std::initializer_list<uint32_t> counts = {},
                    uint32_t members = 0)
{
    DCB_TYPEDEF t{};
    int i = 0;
    for (uint8_t l : levels)
        t.BaseType[i++] = l;
    i = 0;
    for (uint32_t c : counts)
        t.Count[i++] = c;
    t.Members = members;
    return t;
}

// Packed record of the structure under test: INT n; STRING s; SHORT v[3];
// then a nested array INT m[2][2].
#pragma pack(push, 1)
struct record {
    // Without padding the fields start at 0, 4, 8 and 14, and the record takes 30 bytes. The
    // member descriptors in SetUp must keep this order and these types.
    int32_t n;
    int32_t s;
    int16_t v[3];
    int32_t m[2][2];
};
#pragma pack(pop)

// Describes the record as structure 0 of a program, through the global header dcb, so that the
// typed functions can walk its members and find its strings.
struct TypedData : ::testing::Test {
    qnl_content_dir dir;
    DCB_HEADER saved{};
    DCB_VARSPACE spaces[1] = {{4, 0}};
    DCB_VAR members[4]{};
    DCB_VAR *member_rows[1] = {members};
    uint32_t sizes[1] = {sizeof(record)};
    DCB_TYPEDEF record_type = type_of({TYPE_STRUCT}, {}, 0);

    void SetUp() override
    {
        init_c_type();
        quenlo_internal_string_init();
        // Id 0 is the program's first static string, as in every program.
        const uint8_t offset[4] = {0, 0, 0, 0};
        string_load_static(offset, 1, "", 1);
        dir.mount();
        // Saved before the tables are swapped in. The header is global and would otherwise keep
        // pointers into this fixture after it is destroyed.
        saved = dcb;
        members[0].Type = type_of({TYPE_INT});
        members[1].Type = type_of({TYPE_STRING});
        members[2].Type = type_of({TYPE_ARRAY, TYPE_SHORT}, {3});
        members[3].Type = type_of({TYPE_ARRAY, TYPE_ARRAY, TYPE_INT}, {2, 2});
        dcb.data.NVarSpaces = 1;
        dcb.varspace = spaces;
        dcb.varspace_vars = member_rows;
        dcb.varspace_size = sizes;
    }
    void TearDown() override { dcb = saved; }

    static uint32_t uses(int id) { return string_uct[id]; }
    // Makes a string with exactly one use, as if one variable held it. The use counts expected
    // below build on this.
    int32_t new_string(const char *text)
    {
        int32_t id = string_new(text);
        string_use(id);
        return id;
    }
    // With a 0 in the mode the file holds the bytes as they are written; plain wb compresses them.
    FILE_HANDLE *open(const char *mode) { return file_open("t.sav", mode); }
};

TEST_F(TypedData, SizesOfTheDescriptorKinds)
{
    // The refused descriptors are a structure index past the one that exists, the unknown type 7,
    // an array of 0x40000000 ints, whose 2^32 bytes do not fit, and eight array levels that never
    // reach an element type.
    const struct {
        DCB_TYPEDEF t;
        int32_t size;
    } cases[] = {
        {type_of({TYPE_INT}), 4},
        {type_of({TYPE_WORD}), 2},
        {type_of({TYPE_CHAR}), 1},
        {type_of({TYPE_POINTER, TYPE_STRUCT}, {}, 99), 4}, // target not walked
        {type_of({TYPE_ARRAY, TYPE_ARRAY, TYPE_SHORT}, {3, 5}), 30},
        {type_of({TYPE_STRUCT}), (int32_t)sizeof(record)},
        {type_of({TYPE_STRUCT}, {}, 1), -1}, // no such structure
        {type_of({7}), -1},
        {type_of({TYPE_ARRAY, TYPE_INT}, {0x40000000}), -1},
        {type_of({TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY, TYPE_ARRAY},
                 {1, 1, 1, 1, 1, 1, 1, 1}),
         -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(typed_size(&c.t, 1), c.size) << c.size;
    DCB_TYPEDEF two[2] = {type_of({TYPE_INT}), type_of({TYPE_ARRAY, TYPE_BYTE}, {3})};
    // One element is an INT and 3 bytes, 7 in all, so three take 21. With 0x20000000 elements the
    // total is 0xE0000000, too large for a positive 32-bit result.
    EXPECT_EQ(typed_size(two, 2, 3), 21);
    EXPECT_EQ(typed_size(two, 2, 0x20000000), -1);
    EXPECT_EQ(typed_size(two, 0, 5), 0);
}

TEST_F(TypedData, CopyKeepsStringUsesBalanced)
{
    record a{1, new_string("alpha"), {1, 2, 3}, {{4, 5}, {6, 7}}};
    record b{9, new_string("beta"), {}, {}};
    // Kept aside because the copy overwrites b.s, and the id of the old string would be lost.
    int32_t sa = a.s, sb = b.s;
    EXPECT_EQ(copytype(&b, &a, &record_type), (int32_t)sizeof(record));
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    // One use for each of the two records.
    EXPECT_EQ(uses(sa), 2u);
    EXPECT_FALSE(string_valid(sb)); // its one use went with the copy

    // Onto itself: the string stays alive with its count.
    EXPECT_EQ(copytype(&a, &a, &record_type), (int32_t)sizeof(record));
    EXPECT_EQ(uses(sa), 2u);
    EXPECT_STREQ(string_get(a.s), "alpha");

    // Two elements of two descriptors.
    int32_t src[4] = {5, new_string("x"), 6, new_string("y")}, dst[4] = {0, 0, 0, 0};
    DCB_TYPEDEF pair[2] = {type_of({TYPE_INT}), type_of({TYPE_STRING})};
    // The two descriptors repeat as a pair: INT, STRING, INT, STRING. That makes 2 * (4 + 4) = 16
    // bytes.
    EXPECT_EQ(copytypes(dst, src, pair, 2, 2), 16);
    EXPECT_EQ(memcmp(src, dst, sizeof src), 0);
    EXPECT_EQ(uses(src[1]), 2u);
    EXPECT_EQ(uses(src[3]), 2u);
    EXPECT_EQ(copytypes(dst, src, pair, 2, 0), 0);
}

TEST_F(TypedData, SaveWritesThePackedFormatAndLoadRestoresIt)
{
    // INT; STRING; ARRAY of 3 SHORT.
    DCB_TYPEDEF types[3] = {type_of({TYPE_INT}), type_of({TYPE_STRING}), type_of({TYPE_ARRAY, TYPE_SHORT}, {3})};
#pragma pack(push, 1)
    struct {
        int32_t n, s;
        int16_t v[3];
    } data{7, new_string("hi"), {1, 2, 3}}, back{0, new_string("old"), {0, 0, 0}};
#pragma pack(pop)
    FILE_HANDLE *f = open("wb0");
    ASSERT_NE(f, nullptr);
    // The result counts bytes in memory, 4 + 4 + 6 = 14, and not bytes in the file.
    EXPECT_EQ(savetypes(f, &data, types, 3), 14);
    file_close(f);
    // The file has 16 bytes: 4 for the int, 4 for the text length, 2 for the text without a
    // terminator, and 6 for the shorts. The explicit length is needed because the expected bytes
    // contain zeros.
    EXPECT_EQ(dir.read("t.sav"), std::string("\x07\0\0\0\x02\0\0\0hi\x01\0\x02\0\x03\0", 16));

    int32_t old = back.s;
    // Mode rb also reads a file that was written uncompressed.
    f = open("rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(loadtypes(f, &back, types, 3), 14);
    file_close(f);
    // A packed field cannot be bound to the reference that the macro takes; adding 0 makes a
    // temporary copy of it.
    EXPECT_EQ(back.n + 0, 7);
    EXPECT_STREQ(string_get(back.s), "hi");
    // The id itself is not saved: loading makes a new string from the text and releases the one
    // the slot held.
    EXPECT_NE(back.s + 0, data.s + 0);
    EXPECT_EQ(uses(back.s), 1u);
    EXPECT_FALSE(string_valid(old));
    EXPECT_EQ(back.v[0] + 0, 1);
    EXPECT_EQ(back.v[2] + 0, 3);
}

TEST_F(TypedData, StructureRoundTripThroughACompressedFile)
{
    record a[2] = {{-1, new_string("one"), {10, -20, 30}, {{1, 2}, {3, 4}}},
                   {0x7FFFFFFF, new_string(""), {0, 0, -1}, {{5, 6}, {7, 8}}}};
    record b[2] = {{0, new_string("x"), {}, {}}, {0, new_string("y"), {}, {}}};
    // An array of two structures, so strings are found inside each element; the second one is
    // empty and has to survive the trip too.
    DCB_TYPEDEF arr = type_of({TYPE_ARRAY, TYPE_STRUCT}, {2}, 0);
    FILE_HANDLE *f = open("wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(savetype(f, a, &arr), (int32_t)sizeof a);
    file_close(f);
    f = open("rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(loadtype(f, b, &arr), (int32_t)sizeof b);
    file_close(f);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(b[i].n + 0, a[i].n + 0);
        EXPECT_STREQ(string_get(b[i].s), string_get(a[i].s));
        EXPECT_EQ(uses(b[i].s), 1u);
        EXPECT_EQ(memcmp(b[i].v, a[i].v, sizeof a[i].v), 0);
        EXPECT_EQ(memcmp(b[i].m, a[i].m, sizeof a[i].m), 0);
    }
}

// Files that end early or hold a length they cannot have: the slots that
// were not read keep their strings with their uses.
TEST_F(TypedData, ShortAndMalformedFilesAreRefused)
{
    DCB_TYPEDEF types[2] = {type_of({TYPE_STRING}), type_of({TYPE_INT})};
    // The result counts the memory of the slots that were filled. A whole file gives 4 + 4 = 8;
    // when only the int is cut short, the string has already been replaced and the result is 4.
    const struct {
        const char *what;
        std::string bytes;
        int32_t result;
        const char *text; // the string slot afterwards
        int32_t n;        // the int afterwards
    } cases[] = {
        {"whole", std::string("\x02\0\0\0ab\x05\0\0\0", 10), 8, "ab", 5},
        {"empty", "", 0, "keep", 77},
        {"half a length", std::string("\x02\0", 2), 0, "keep", 77},
        {"text cut short", std::string("\x05\0\0\0ab", 6), 0, "keep", 77},
        {"length 0xFFFFFFFF", std::string("\xFF\xFF\xFF\xFFzz\x05\0\0\0", 10), 0, "keep", 77},
        {"int cut short", std::string("\x01\0\0\0q\x05\0", 7), 4, "q", 77},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(dir.write("t.sav", c.bytes));
        // The layout matches the descriptors: a string id, then an int.
        int32_t slot[2] = {new_string("keep"), 77};
        int32_t before = slot[0];
        FILE_HANDLE *f = open("rb0");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(loadtypes(f, slot, types, 2), c.result) << c.what;
        file_close(f);
        EXPECT_STREQ(string_get(slot[0]), c.text) << c.what;
        EXPECT_EQ(uses(slot[0]), 1u) << c.what;
        // A replaced string has lost its only use and must be gone.
        if (slot[0] != before) {
            EXPECT_FALSE(string_valid(before)) << c.what;
        }
        // Only the low byte is compared; 5 and 77 differ in it.
        EXPECT_EQ(slot[1] & 0xFF, c.n & 0xFF) << c.what;
        // Releases the string left in the slot before the next case makes its own.
        string_discard(slot[0]);
    }
}

TEST_F(TypedData, TypesOutsideTheListGiveMinusOne)
{
    DCB_TYPEDEF types[2] = {type_of({TYPE_INT}), type_of({12})};
    int32_t data[2] = {1, 2};
    FILE_HANDLE *f = open("wb0");
    ASSERT_NE(f, nullptr);
    // The valid INT in front does not count: one unknown type makes the whole result -1.
    EXPECT_EQ(savetypes(f, data, types, 2), -1);
    EXPECT_EQ(savetype(f, data, &types[1]), -1);
    file_close(f);
    f = open("rb0");
    EXPECT_EQ(loadtype(f, data, &types[1]), -1);
    file_close(f);
}

TEST_F(TypedData, FailedWritesAreNotReportedAsSaved)
{
    DCB_TYPEDEF types[2] = {type_of({TYPE_STRING}), type_of({TYPE_ARRAY, TYPE_INT}, {2})};
    int32_t data[3] = {new_string("text"), 1, 2};
    ASSERT_TRUE(dir.write("t.sav", "x"));
    FILE_HANDLE *f = open("rb0"); // read-only: every write fails
    ASSERT_NE(f, nullptr);
    // The string comes first and already fails, so no bytes are reported as saved.
    EXPECT_EQ(savetypes(f, data, types, 2), 0);
    file_close(f);
}

// The built-in rows, through the table's own adapters.
struct BuiltinRows : TypedData {
    // Finds the first entry with this name, or null if there is none.
    static SYSPROC_ENTRY *row(const char *name)
    {
        for (int i = 0; i < sysprocs_count; i++)
            if (!strcmp(sysprocs[i].name, name)) return &sysprocs[i];
        return nullptr;
    }
    // Calls a row as a script would, with its parameters as an array of 32-bit words. A missing
    // row fails the test and gives -99, which is no result expected here.
    static int32_t call(const char *name, std::vector<int32_t> words)
    {
        SYSPROC_ENTRY *r = row(name);
        if (!r || !r->func) {
            ADD_FAILURE() << name << " has no function";
            return -99;
        }
        return r->func(nullptr, words.data());
    }
    // Turns a host pointer into the 32-bit address that the rows take. The buffers below come from
    // the runtime's own allocator so that they have such an address.
    template <class T> static int32_t sp(T *p) { return (int32_t)qnl_ptr_to_sp(p); }
};

TEST_F(BuiltinRows, RowsAreBuiltIn)
{
    const struct {
        const char *name, *sig;
        int32_t type, params;
    } want[] = {{"#COPY#", "PV++I", 19, 5}, {"#MEMCOPY#", "PPI", 1, 3}, {"#COPYSTRA#", "PPI", 1, 3}};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(sysprocs[i].name, want[i].name);
        EXPECT_STREQ(sysprocs[i].paramtypes, want[i].sig);
        EXPECT_EQ(sysprocs[i].type, want[i].type);
        EXPECT_EQ(sysprocs[i].params, want[i].params);
        EXPECT_NE(sysprocs[i].func, nullptr);
    }
}

TEST_F(BuiltinRows, CopyStructOverTheScriptRange)
{
    record *a = (record *)qnl_calloc(2, sizeof(record));
    // Zeroed memory makes the string slots hold id 0, the static string made in SetUp, so the copy
    // finds a valid old string to release.
    record *b = (record *)qnl_calloc(2, sizeof(record));
    DCB_TYPEDEF *t = (DCB_TYPEDEF *)qnl_calloc(1, sizeof(DCB_TYPEDEF));
    *t = record_type;
    a[0] = {3, new_string("s0"), {1, 2, 3}, {{1, 2}, {3, 4}}};
    a[1] = {4, new_string("s1"), {4, 5, 6}, {{5, 6}, {7, 8}}};
    // The parameters are destination, source, descriptors, number of descriptors and number of
    // elements. Two records of 30 bytes give 60.
    EXPECT_EQ(call("#COPY#", {sp(b), sp(a), sp(t), 1, 2}), (int32_t)(2 * sizeof(record)));
    EXPECT_EQ(memcmp(a, b, 2 * sizeof(record)), 0);
    EXPECT_EQ(uses(a[1].s), 2u);
    EXPECT_EQ(call("#COPY#", {sp(b), sp(a), sp(t), 1, 0}), 0);
    EXPECT_EQ(call("#COPY#", {sp(b), sp(a), sp(t), 0, 2}), 0);
    // Data that would run out of the range, descriptors that are not there.
    EXPECT_EQ(call("#COPY#", {-16, sp(a), sp(t), 1, 1}), 0);
    EXPECT_EQ(call("#COPY#", {sp(b), sp(a), -8, 1, 1}), 0);
    EXPECT_EQ(call("#COPY#", {sp(b), sp(a), sp(t), 1, 0x7FFFFFFF}), 0);
    // The refused calls must not have taken further uses.
    EXPECT_EQ(uses(a[1].s), 2u);
    qnl_free(a);
    qnl_free(b);
    qnl_free(t);
}

TEST_F(BuiltinRows, MemcopyMovesOverlappingBytes)
{
    uint8_t *p = (uint8_t *)qnl_malloc(8);
    memcpy(p, "abcdefgh", 8);
    // The source, bytes 0 to 4, overlaps the target, bytes 2 to 6. A plain forward copy would read
    // bytes it had already written and give abababah.
    EXPECT_EQ(call("#MEMCOPY#", {sp(p + 2), sp(p), 5}), 1);
    EXPECT_EQ(std::string((char *)p, 8), "ababcdeh");
    EXPECT_EQ(call("#MEMCOPY#", {sp(p), sp(p), 0}), 1);
    // Address -4 is 4 bytes short of the end of the 32-bit range, so 8 bytes do not fit.
    EXPECT_EQ(call("#MEMCOPY#", {-4, sp(p), 8}), 0);
    qnl_free(p);
}

TEST_F(BuiltinRows, CopyStringArrayUsesNewIdsAndReleasesOldOnes)
{
    int32_t *src = (int32_t *)qnl_malloc(12), *dst = (int32_t *)qnl_malloc(12);
    for (int i = 0; i < 3; i++) {
        src[i] = new_string(std::to_string(i).c_str());
        dst[i] = new_string("old");
    }
    int32_t old[3] = {dst[0], dst[1], dst[2]};
    // The ids are shared and no text is duplicated: each source string goes from one use to two,
    // and each old string in the target loses its only one.
    EXPECT_EQ(call("#COPYSTRA#", {sp(dst), sp(src), 3}), 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(dst[i], src[i]);
        EXPECT_EQ(uses(src[i]), 2u);
        EXPECT_FALSE(string_valid(old[i]));
    }
    EXPECT_EQ(call("#COPYSTRA#", {sp(dst), sp(src), 0}), 1);
    EXPECT_EQ(call("#COPYSTRA#", {sp(dst), sp(src), 0x7FFFFFFF}), 0);
    // The oversized count was refused before any id was touched.
    EXPECT_EQ(uses(src[0]), 2u);
    qnl_free(src);
    qnl_free(dst);
}

} // namespace
