// mod_mem: blocks from the allocator, fills, compares, copies and moves;
// areas that leave the script range, pointers the module did not hand out,
// and the older names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "tests/support/module_rows.h"
#include "tests/support/runtime_fixture.h"

// Drives the script memory functions through their module rows and inspects the affected bytes
// directly from the host side. Blocks are named by 32-bit script pointers, which the fixture turns
// into host pointers for reading and writing. A global environment brings up the runtime once, and
// the fixture initialises and finalises the module around each test, so no block carries over from
// one test to the next. The tests cover ownership of blocks, fills, overlapping copies, refused
// areas and the alias names.
extern const DL_MODULE mod_mem_module;

namespace
{

// Registration has to happen before the tests start, which the initialiser of this constant
// ensures. googletest takes ownership of the environment and deletes it, so nothing here may.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

struct ModMem : ::testing::Test {
    void SetUp() override { mod_mem_module.module_initialize(); }
    // Runs after FinaliserForgetsEveryBlock has already finalised by hand, so the finaliser must
    // bear a second call.
    void TearDown() override { mod_mem_module.module_finalize(); }

    int32_t call(const char *name, const char *sig, std::vector<int32_t> words)
    {
        return call_row(mod_mem_module, name, sig, std::move(words));
    }
    // Script pointers travel as signed words; the cast to unsigned keeps an address with its top
    // bit set from being taken as negative.
    static uint8_t *at(int32_t sp) { return (uint8_t *)qnl_sp_to_ptr((uint32_t)sp); }
    // Returns a copy, so a snapshot taken before a call can be compared with the memory after it.
    static std::vector<uint8_t> bytes(int32_t sp, size_t n) { return {at(sp), at(sp) + n}; }
};

TEST_F(ModMem, BlocksComeAndGo)
{
    int32_t a = call("MEM_ALLOC", "I", {16});
    ASSERT_NE(a, 0);
    memset(at(a), 0x55, 16);
    // MEM_FREE returns 1 whether or not it released anything, so its result alone cannot show that
    // a block was freed.
    EXPECT_EQ(call("MEM_FREE", "P", {a}), 1);
    EXPECT_EQ(call("MEM_FREE", "P", {a}), 1); // a second free is ignored
    EXPECT_EQ(call("MEM_FREE", "P", {0}), 1);

    int32_t c = call("MEM_CALLOC", "II", {4, 4});
    ASSERT_NE(c, 0);
    EXPECT_EQ(bytes(c, 16), std::vector<uint8_t>(16, 0));

    // 0x10000 x 0x10000 is 2^32, which is 0 in 32 bits, so a check made after a 32-bit
    // multiplication would miss it. The first element spells out its type because the list's type
    // cannot be deduced from bare braces.
    for (std::vector<int32_t> args : {std::vector<int32_t>{-1, 4}, {4, -1}, {INT32_MAX, INT32_MAX}, {0x10000, 0x10000}})
        EXPECT_EQ(call("MEM_CALLOC", "II", args), 0) << args[0] << " x " << args[1];
    EXPECT_EQ(call("MEM_ALLOC", "I", {-1}), 0);
    EXPECT_EQ(call("MEM_ALLOC", "I", {INT32_MIN}), 0);
}

TEST_F(ModMem, ReallocKeepsTheBytes)
{
    int32_t a = call("MEM_ALLOC", "I", {4});
    ASSERT_NE(a, 0);
    memcpy(at(a), "abcd", 4);
    // Growing from 4 to 4096 bytes may or may not move the block, so the old pointer is tried only
    // if it changed.
    int32_t b = call("MEM_REALLOC", "PI", {a, 4096});
    ASSERT_NE(b, 0);
    EXPECT_EQ(memcmp(at(b), "abcd", 4), 0);
    if (b != a) {
        EXPECT_EQ(call("MEM_FREE", "P", {a}), 1); // the old block is no longer the script's
    }

    // A negative size: 0, and the block stays as it was.
    EXPECT_EQ(call("MEM_REALLOC", "PI", {b, -8}), 0);
    EXPECT_EQ(memcmp(at(b), "abcd", 4), 0);

    // Reallocating the null pointer acts as a plain allocation.
    int32_t fresh = call("MEM_REALLOC", "PI", {0, 8});
    EXPECT_NE(fresh, 0);
    EXPECT_EQ(call("MEM_FREE", "P", {fresh}), 1);
    EXPECT_EQ(call("MEM_FREE", "P", {b}), 1);
}

TEST_F(ModMem, ForeignPointersAreLeftAlone)
{
    // A block of the runtime's own and addresses inside a block: neither
    // freed nor reallocated.
    uint8_t *own = (uint8_t *)qnl_malloc(32);
    ASSERT_NE(own, nullptr);
    int32_t sp = (int32_t)qnl_ptr_to_sp(own);
    int32_t block = call("MEM_ALLOC", "I", {32});
    ASSERT_NE(block, 0);
    // The candidates are a live runtime block, two addresses inside a script block and three
    // arbitrary words. Only the exact start of a block that the module handed out counts as its
    // own.
    for (int32_t p : {sp, block + 1, block + 16, 1, -1, 0x7FFFFFFF}) {
        EXPECT_EQ(call("MEM_FREE", "P", {p}), 1);
        EXPECT_EQ(call("MEM_REALLOC", "PI", {p, 64}), 0);
    }
    // Filling both blocks in full uses the memory after the refused calls, which must have left
    // them allocated.
    memset(own, 1, 32); // still ours
    memset(at(block), 2, 32);
    // This block came from qnl_malloc, so it goes back through qnl_free; MEM_FREE would ignore it.
    qnl_free(own);
    EXPECT_EQ(call("MEM_FREE", "P", {block}), 1);
}

TEST_F(ModMem, FillsInHostOrder)
{
    int32_t b = call("MEM_CALLOC", "II", {1, 16});
    ASSERT_NE(b, 0);
    // The count is in words, not bytes: three words fill six bytes, low byte first, and the next
    // two stay 0.
    EXPECT_EQ(call("MEM_SETW", "PWI", {b, 0x1234, 3}), 1);
    EXPECT_EQ(bytes(b, 8), (std::vector<uint8_t>{0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0, 0}));

    // Two ints from offset 1 cover bytes 1 to 8, so byte 0 keeps its 0x34 and byte 9 its 0.
    EXPECT_EQ(call("MEM_SETI", "PII", {b + 1, 0x01020304, 2}), 1); // unaligned
    EXPECT_EQ(bytes(b, 10), (std::vector<uint8_t>{0x34, 4, 3, 2, 1, 4, 3, 2, 1, 0}));

    EXPECT_EQ(call("MEM_SET", "PBI", {b + 12, 0x1AB, 4}), 1); // the byte only
    EXPECT_EQ(bytes(b + 10, 6), (std::vector<uint8_t>{0, 0, 0xAB, 0xAB, 0xAB, 0xAB}));

    std::vector<uint8_t> before = bytes(b, 16);
    for (const char *name : {"MEM_SET", "MEM_SETW", "MEM_SETI"}) {
        // Index 7 is the letter after "MEM_SET"; for the plain name it is the terminating null,
        // which selects B.
        std::string sig = std::string("P") + (name[7] == 'W' ? "W" : name[7] == 'I' ? "I" : "B") + "I";
        EXPECT_EQ(call(name, sig.c_str(), {b, 0x7F, 0}), 1) << name;  // count 0: nothing
        EXPECT_EQ(call(name, sig.c_str(), {b, 0x7F, -5}), 1) << name; // negative: nothing
    }
    EXPECT_EQ(bytes(b, 16), before);
}

TEST_F(ModMem, CopiesMovesCompares)
{
    int32_t b = call("MEM_ALLOC", "I", {16});
    ASSERT_NE(b, 0);
    memcpy(at(b), "01234567........", 16);
    // Source and target overlap by seven bytes. A simple forward copy would read bytes it had just
    // overwritten and smear the first '0' along the block.
    EXPECT_EQ(call("MEM_MOVE", "PPI", {b + 1, b, 8}), 1);
    EXPECT_EQ(memcmp(at(b), "001234567.......", 16), 0);
    EXPECT_EQ(call("MEM_MOVE", "PPI", {b, b + 1, 8}), 1);
    EXPECT_EQ(memcmp(at(b), "012345677.......", 16), 0);
    EXPECT_EQ(call("MEM_COPY", "PPI", {b + 8, b, 4}), 1);
    EXPECT_EQ(memcmp(at(b), "012345670123....", 16), 0);
    EXPECT_EQ(call("MEM_COPY", "PPI", {b + 2, b, 6}), 1); // overlapping copies move
    EXPECT_EQ(memcmp(at(b), "010123450123....", 16), 0);

    EXPECT_EQ(call("MEM_CMP", "PPI", {b + 2, b + 8, 4}), 0);
    // Compares "0101" with "0123", which differ at the third byte. Only the sign is checked, as
    // the size of the result is not fixed.
    EXPECT_LT(call("MEM_CMP", "PPI", {b, b + 2, 4}), 0);
    EXPECT_GT(call("MEM_CMP", "PPI", {b + 2, b, 4}), 0);
    EXPECT_EQ(call("MEM_CMP", "PPI", {b, b + 2, 0}), 0);
    EXPECT_EQ(call("MEM_CMP", "PPI", {b, b + 2, -4}), 0);
}

// Areas that do not lie whole inside the script range touch nothing.
TEST_F(ModMem, AreasOutsideTheRangeAreRefused)
{
    int32_t b = call("MEM_ALLOC", "I", {16});
    ASSERT_NE(b, 0);
    memcpy(at(b), "keep these bytes", 16);
    struct edge {
        int32_t p;
        int32_t count;
    };
    const int32_t top = (int32_t)0xFFFFFFFFu;
    // The areas start at null, run past the top of the 32-bit range, or have an end that wraps:
    // 0x80000003 + 0x7FFFFFFF is 2 in 32 bits, which a naive end check would accept.
    for (edge e : {edge{0, 4}, edge{top, 3}, edge{top - 15, 32}, edge{(int32_t)0x80000003u, INT32_MAX},
                   edge{top - 1, INT32_MAX}}) {
        SCOPED_TRACE(testing::Message() << std::hex << e.p << " " << e.count);
        EXPECT_EQ(call("MEM_SET", "PBI", {e.p, 0, e.count}), 0);
        EXPECT_EQ(call("MEM_SETW", "PWI", {e.p, 0, e.count}), 0);
        EXPECT_EQ(call("MEM_SETI", "PII", {e.p, 0, e.count}), 0);
        EXPECT_EQ(call("MEM_COPY", "PPI", {e.p, b, e.count}), 0);
        EXPECT_EQ(call("MEM_COPY", "PPI", {b, e.p, e.count}), 0);
        EXPECT_EQ(call("MEM_MOVE", "PPI", {e.p, b, e.count}), 0);
        EXPECT_EQ(call("MEM_MOVE", "PPI", {b, e.p, e.count}), 0);
        // For MEM_CMP the refusal value 0 is the same as "equal", so a caller cannot tell them
        // apart.
        EXPECT_EQ(call("MEM_CMP", "PPI", {b, e.p, e.count}), 0);
    }
    // Word and int counts that only overflow once multiplied.
    EXPECT_EQ(call("MEM_SETW", "PWI", {b, 0, (int32_t)0x7FFFFFFF}), 0);
    // 0x40000001 ints are 0x100000004 bytes, which wraps to 4 and would seem to fit the block.
    EXPECT_EQ(call("MEM_SETI", "PII", {b, 0, (int32_t)0x40000001}), 0);
    EXPECT_EQ(memcmp(at(b), "keep these bytes", 16), 0);
}

TEST_F(ModMem, OlderNamesAndSizes)
{
    struct pair {
        const char *name, *older, *sig;
    };
    for (pair p : {pair{"MEM_CALLOC", "CALLOC", "II"}, {"MEM_ALLOC", "ALLOC", "I"}, {"MEM_FREE", "FREE", "P"},
                   {"MEM_REALLOC", "REALLOC", "PI"}, {"MEM_CMP", "MEMCMP", "PPI"}, {"MEM_SET", "MEMSET", "PBI"},
                   {"MEM_SETW", "MEMSETW", "PWI"}, {"MEM_SETI", "MEMSETI", "PII"}, {"MEM_COPY", "MEMCOPY", "PPI"},
                   {"MEM_MOVE", "MEMMOVE", "PPI"}, {"MEM_AVAILABLE", "MEMORY_FREE", ""},
                   {"MEM_TOTAL", "MEMORY_TOTAL", ""}}) {
        const FUNCTION_EXPORT *a = module_row(mod_mem_module, p.name, p.sig);
        const FUNCTION_EXPORT *b = module_row(mod_mem_module, p.older, p.sig);
        ASSERT_TRUE(a && b) << p.name;
        // Equal function pointers show that the older name is a true alias, so its behaviour needs
        // no tests of its own.
        EXPECT_EQ(a->func, b->func) << p.name;
        EXPECT_EQ(a->type, b->type) << p.name;
    }
    // The loop above has already asserted that both rows exist, so the results can be dereferenced
    // directly.
    EXPECT_EQ(module_row(mod_mem_module, "MEM_ALLOC", "I")->type, TYPE_POINTER);
    EXPECT_EQ(module_row(mod_mem_module, "MEM_FREE", "P")->type, TYPE_INT);
    EXPECT_EQ(call("MEM_AVAILABLE", "", {}), 0);
    EXPECT_EQ(call("MEM_TOTAL", "", {}), 0);
}

TEST_F(ModMem, FinaliserForgetsEveryBlock)
{
    int32_t a = call("MEM_ALLOC", "I", {64});
    ASSERT_NE(a, 0);
    mod_mem_module.module_finalize();
    // The block went back with the game; its pointer is foreign now.
    EXPECT_EQ(call("MEM_REALLOC", "PI", {a, 128}), 0);
    EXPECT_EQ(call("MEM_FREE", "P", {a}), 1);
}

} // namespace
