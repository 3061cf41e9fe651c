// Listing and reading program files, well-formed and damaged.
#include "tools/qasm/dcb_builder.h"

#include <gtest/gtest.h>

#include "tests/support/runtime_fixture.h"

namespace
{

// Checks the text listing and the reader on one assembled program, first intact and then damaged.
// sample() assembles a text that touches many kinds of section and returns the built bytes; the
// tests search the listing for expected fragments, or change a copy of the bytes and list and read
// it again. The offsets and indexes in the expected fragments follow from the order of statements
// in sample().
std::vector<uint8_t> sample()
{
    dcbb_program p;
    std::string err;
    EXPECT_TRUE(dcbb_assemble(p, R"(
.include "prelude.qasm"
.import "mod_say"
.sysfunc SAY 0 "S"
.struct POINT
    INT x
    INT y
.end
.global POINT where
.local STRING tag = "t"
.file "f.txt" "data"
.source "game.prg"
.proc MAIN
    .public INT score
    .private STRING msg = "hi"
    .exit out
    .line 0 3
    GET_LOCAL father
    GET_GLOBAL where.y
    GET_PRIVATE msg
    PUBLIC score
    STRING PUSH "hi"
    SYSPROC SAY
    PROCESS MAIN
    JUMP out
out:
    END
    .word 0x326, 0x77, 0x84
.end
)",
                              "sample.qasm", &err))
        << err;
    return qnl_build_ok(p);
}

TEST(QasmDump, ListsSectionsVariablesAndCode)
{
    std::string d = dcbb_dump(sample());
    // The prelude's globals take 140 bytes, so WHERE.Y is at 140 + 4 = 144. The label out is word
    // 18, behind nine two-word instructions. The last three words are raw: 0x326 is a known but
    // refused combination, 0x77 no known opcode, and 0x84 a PUSH at the end of the code with no
    // operand left.
    const char *want[] = {
        "NProcs         1",
        "  0     \"mod_say\"",
        "@4      RESERVED     STRUCT #0",
        "@136    OS_ID        INT",
        "@4      Y            INT",
        "#0 MAIN  id ",
        "0000  000000FF 00000003  .line 3  ; file 0 line 3",
        "GET_LOCAL 24  ; FATHER",
        "GET_GLOBAL 144  ; WHERE.Y",
        "GET_PRIVATE 0  ; MSG",
        "PUBLIC 0  ; SCORE",
        "SYSPROC 0  ; SAY \"S\"",
        "PROCESS 0  ; MAIN",
        "JUMP 18",
        "STRING SUB   !! not executed",
        ".word 0x77",
        "PUSH   !! operand missing",
        "\"f.txt\"  size 4",
        "\"game.prg\"",
        "code 0     SAY",
    };
    for (const char *w : want)
        EXPECT_NE(d.find(w), std::string::npos) << w << "\n" << d;
    EXPECT_EQ(d.find("does not fit"), std::string::npos) << d;
}

// Every prefix of a valid file and every header or procedure word set to
// hostile values: the lister and the reader stay inside the buffer (the
// sanitizer build checks that) and report the damage.
TEST(QasmDump, DamagedFilesAreListedSafely)
{
    const std::vector<uint8_t> good = sample();
    dcbb_program r;
    std::string err;
    ASSERT_TRUE(dcbb_read(good.data(), good.size(), r, &err)) << err;

    // The loop stops one short of the full size, as the whole file is valid and would show no
    // damage mark.
    for (size_t n = 0; n < good.size(); n++) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n); // exact size, so overreads are caught
        std::string d = dcbb_dump(cut.data(), cut.size());
        EXPECT_NE(d.find("!!"), std::string::npos) << "prefix " << n;
        EXPECT_FALSE(dcbb_read(cut.data(), cut.size(), r, &err)) << "prefix " << n;
    }

    uint32_t procs = dcbb_get32(good, DCBB_H_OPROCSTAB);
    std::vector<size_t> words;
    // Starts at 8 to leave out the magic, which has its own check at the end.
    for (uint32_t o = 8; o < DCBB_HEADER_SIZE; o += 4)
        words.push_back(o);
    for (uint32_t o = 0; o < DCBB_PROC_SIZE; o += 4)
        words.push_back(procs + o);
    words.push_back(dcbb_get32(good, DCBB_H_OVARSPACES));         // member count
    words.push_back(dcbb_get32(good, DCBB_H_OFILESTAB));          // name length
    words.push_back(dcbb_get32(good, DCBB_H_OFILESTAB) + 5);      // size
    words.push_back(dcbb_get32(good, DCBB_H_OSYSPROCSCODES) + 8); // parameter count
    // The values sit at the edges of signed and unsigned range and of the file itself. 0x40000000
    // entries of 4 bytes come to 2 to the power 32, which wraps to 0 in 32-bit arithmetic.
    const uint32_t values[] = {
        0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, uint32_t(good.size()), uint32_t(good.size() - 1), 0x40000000};
    for (size_t at : words)
        for (uint32_t v : values) {
            std::vector<uint8_t> bad = good;
            dcbb_put32(bad, at, v);
            std::string d = dcbb_dump(bad);
            EXPECT_FALSE(d.empty());
            // The result is ignored because a changed word need not make the file unreadable; the
            // call is made for its memory accesses.
            dcbb_read(bad.data(), bad.size(), r, &err);
        }

    std::vector<uint8_t> magic = good;
    magic[2] = 'x';
    EXPECT_NE(dcbb_dump(magic).find("!! not the program magic"), std::string::npos);
}

} // namespace
