/*
 * Builds program files in memory, loads them and compares the global tables that the loader fills
 * with what went into the builder. Most tests extend base_program() and pass the built bytes to
 * the fixture's load(). Source files that a program only names are read during the load, so a test
 * writes them to the fixture's folder beforehand. Warnings and their absence are checked by
 * capturing the output around the load.
 */
#include "runtime/dcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/dcb_program.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

std::string text_of(const std::vector<uint8_t> &b)
{
    return std::string(b.begin(), b.end());
}

// A program with the prelude and a MAIN that ends.
dcbb_program base_program()
{
    dcbb_program p;
    std::string err;
    EXPECT_TRUE(dcbb_prelude(p, &err)) << err;
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_op(m, QNL_OP_END);
    return p;
}

struct DcbLoad : qnl_program_test {
    std::string packed_text(const char *name)
    {
        FILE_HANDLE *f = file_open(name, "rb");
        if (!f) return "<none>";
        std::string out(4096, '\0');
        out.resize((size_t)file_read(f, out.data(), (int)out.size()));
        file_close(f);
        return out;
    }
};

TEST_F(DcbLoad, AcceptsMagicAndVersions)
{
    // The lowest version accepted is 0x0700, with 0x06FF just below it refused, and there is no
    // upper limit.
    struct {
        const char *what;
        uint32_t version;
        bool bad_magic;
        int result;
    } cases[] = {
        {"0x0700, the older line markers", 0x0700, false, 1},
        {"0x0710", 0x0710, false, 1},
        {"any later version", 0xFFFFFFFF, false, 1},
        {"0x06FF", 0x06FF, false, 0},
        {"version 0", 0, false, 0},
        {"wrong magic", 0x0710, true, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        dcbb_program p = base_program();
        p.version = c.version;
        // The version in this row is a good one, so the one changed byte of the magic must be the
        // cause of the refusal.
        if (c.bad_magic) p.magic[5] = 0x1E;
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(qnl_build_ok(p)), c.result);
        // Refusals of the magic and version are silent: start-up tries other names.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // A refused load leaves an earlier program in place, so the header says something about
        // this file only after a success.
        if (c.result) {
            EXPECT_EQ(dcb.data.Version, c.version);
        }
    }
}

TEST_F(DcbLoad, MissingFileIsNotAnError)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(dcb_load("nothing.dcb"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DcbLoad, BuildsTablesFromTheFile)
{
    dcbb_program p = base_program();
    // The builder gives the string's index, and the loaded string table must answer to the same
    // one.
    uint32_t hello = dcbb_string(p, "hello");
    dcbb_global_int(p, "SCORE", 1234);
    dcbb_local(p, "NAME", dcbb_t(DCBB_T_STRING));
    dcbb_proc &q = dcbb_proc_add(p, "SHOOT", 0x4);
    dcbb_param(p, q, "SPEED", dcbb_t(DCBB_T_INT));
    dcbb_private(p, q, "LABEL", dcbb_t(DCBB_T_STRING));
    dcbb_public(p, q, "POWER", dcbb_t(DCBB_T_INT), dcbb_i32(77));
    dcbb_label(q, "top");
    dcbb_op(q, QNL_OP_PUSH, 1);
    dcbb_op(q, QNL_OP_FRAME);
    dcbb_jump(q, QNL_OP_JUMP, "top");
    // The label is at the first word of the code, so the exit position checked below is 0. The
    // error position is given directly as a word index: 2 is the FRAME.
    q.exit_label = "top";
    q.error_code = 2;
    ASSERT_EQ(load(qnl_build_ok(p)), 1);

    ASSERT_EQ(procdef_count, 2);
    ASSERT_NE(mainproc, nullptr);
    EXPECT_STREQ(mainproc->name, "MAIN");
    PROCDEF *s = procdef_get_by_name("SHOOT");
    ASSERT_EQ(s, procdef_get(1));
    EXPECT_EQ(s->type, 1);
    EXPECT_EQ(s->flags, 0x4);
    EXPECT_EQ(s->params, 1);
    // The parameter SPEED counts as a private variable. With LABEL that makes two of 4 bytes each,
    // so 8 in all, and the string LABEL lies at offset 4.
    EXPECT_EQ(s->private_size, 8);
    EXPECT_EQ(s->public_size, 4);
    EXPECT_EQ(s->string_count, 1);
    EXPECT_EQ(s->strings[0], 4);
    // PUSH with its operand takes two words, FRAME one and JUMP with its target two: five words of
    // 4 bytes are 20. The END at index 5 lies beyond this size.
    EXPECT_EQ(s->code_size, 20);
    EXPECT_EQ(s->exitcode, 0);
    EXPECT_EQ(s->errorcode, 2);
    EXPECT_EQ(s->breakpoint, 0);
    int32_t power;
    memcpy(&power, s->pubdata, 4);
    EXPECT_EQ(power, 77);
    EXPECT_EQ(s->code[0], (uint32_t)QNL_OP_PUSH);
    EXPECT_EQ(s->code[3], (uint32_t)QNL_OP_JUMP);
    EXPECT_EQ(s->code[5], (uint32_t)QNL_OP_END) << "an END word closes the code";
    EXPECT_EQ(procdef_get(2), nullptr);
    EXPECT_EQ(procdef_get(-1), nullptr);
    // Names are compared with their case, here and in getid() below.
    EXPECT_EQ(procdef_get_by_name("shoot"), nullptr);

    EXPECT_STREQ(string_get((int)hello), "hello");
    int32_t score;
    // SCORE was the last global added, so the builder's last record holds its offset. Copying the
    // bytes works whatever the alignment of the data.
    memcpy(&score, globaldata + p.glovars.back().offset, 4);
    EXPECT_EQ(score, 1234);
    EXPECT_EQ(local_size, (int32_t)p.local_data.size());
    // NAME is the one local string; localstr holds the offsets of the strings within the local
    // data, not the strings themselves.
    ASSERT_EQ(local_strings, 1);
    EXPECT_EQ(localstr[0], (int32_t)p.locvars.back().offset);
    EXPECT_EQ(getid("SCORE"), (int)dcbb_id(p, "SCORE"));
    EXPECT_EQ(getid("score"), -1);
    EXPECT_STREQ(getid_name(dcbb_id(p, "SPEED")), "SPEED");
    EXPECT_STREQ(getid_name(0xDEAD), "(?)");
    ASSERT_EQ(dcb.data.NProcs, 2u);
    EXPECT_EQ(dcb.proc[1].data.NPriVars, 2u);
    ASSERT_NE(dcb.proc[1].privar, nullptr);
    EXPECT_EQ(dcb.proc[1].privar[1].Offset, 4u);
}

TEST_F(DcbLoad, ProgramWithoutIdentifiersOrMain)
{
    dcbb_program p = base_program();
    p.procs[0].name = "START";
    // Without identifiers the procedures have codes but no names, so the name reads "(?)" and no
    // lookup by name succeeds.
    p.omit_idents = true;
    dcbb_proc &e = dcbb_proc_add(p, "EMPTY");
    // The override is keyed by 32-bit word, hence the byte offset of the field divided by 4.
    e.override[DCBB_P_OEXITCODE / 4] = 7; // no code: the handler positions stay 0
    e.override[DCBB_P_OERRORCODE / 4] = 9;
    ASSERT_EQ(load(qnl_build_ok(p)), 1);
    EXPECT_EQ(mainproc, nullptr);
    EXPECT_STREQ(procs[0].name, "(?)");
    EXPECT_EQ(getid("START"), -1);
    EXPECT_EQ(procs[1].code, nullptr);
    EXPECT_EQ(procs[1].exitcode, 0);
    EXPECT_EQ(procs[1].errorcode, 0);
}

TEST_F(DcbLoad, FirstIdentifierOfACodeNamesIt)
{
    dcbb_program p = base_program();
    uint32_t code = dcbb_id(p, "FIRST");
    // Two names now share one code. Either name leads to the code, but the code leads back only to
    // the name that came first.
    p.idents.push_back({"SECOND", code});
    ASSERT_EQ(load(qnl_build_ok(p)), 1);
    EXPECT_STREQ(getid_name(code), "FIRST");
    EXPECT_EQ(getid("SECOND"), (int)code);
}

TEST_F(DcbLoad, PackedFilesAreRegisteredByExactName)
{
    dcbb_program p = base_program();
    dcbb_packed_file(p, "a.fpg", {'A', 'A', 'A'});
    dcbb_file &b = dcbb_packed_file(p, "dir\\b.map", {'B', 'B'});
    b.name_nul = false; // the name fills its bytes; the next entry follows at once
    dcbb_packed_file(p, "c.pal", {'C'});
    ASSERT_EQ(load(qnl_build_ok(p)), 1);
    ASSERT_EQ(x_files_count, 3);
    // The backslash of the stored name has become a slash, and the file is opened by that form.
    EXPECT_STREQ(x_file[1].name, "dir/b.map");
    EXPECT_EQ(packed_text("a.fpg"), "AAA");
    EXPECT_EQ(packed_text("dir/b.map"), "BB");
    EXPECT_EQ(packed_text("c.pal"), "C");
}

TEST_F(DcbLoad, AppendedProgramAtABaseOffset)
{
    dcbb_program p = base_program();
    dcbb_packed_file(p, "inside.txt", {'o', 'k'});
    uint32_t s = dcbb_string(p, "appended");
    // The program starts at 1001, which is not a multiple of 4, behind bytes that do not look like
    // a program.
    std::string bytes = std::string(1001, 'x') + text_of(qnl_build_ok(p));
    ASSERT_TRUE(dir.write("game.exe", bytes));
    // This test calls dcb_load_from() itself in place of the fixture's load(), so it has to set up
    // the string table before each load.
    quenlo_internal_string_init();
    FILE_HANDLE *f = file_open("game.exe", "rb0");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dcb_load_from(f, "game.exe", 1001), 1);
    EXPECT_STREQ(string_get((int)s), "appended");
    // The file's offsets count from the start of the program, those in the loaded header from the
    // start of the whole file: 500 would become 1501.
    EXPECT_EQ(dcb.data.OText, dcbb_get32(qnl_build_ok(p), DCBB_H_OTEXT) + 1001) << "text offset rebased";
    EXPECT_EQ(packed_text("inside.txt"), "ok");
    EXPECT_NE(mainproc, nullptr);
    // The same file read from 0 is not a program.
    quenlo_internal_string_init();
    EXPECT_EQ(dcb_load_from(f, "game.exe", 0), 0);
    EXPECT_NE(mainproc, nullptr) << "a refused load keeps the loaded program";
    file_close(f);
}

TEST_F(DcbLoad, SourceFilesAreReadInsideTheGameDirectory)
{
    dcbb_program p = base_program();
    // A name keeps its index whether or not its file is read. Of these, 0, 4 and 6 are read; 1
    // does not exist, and 2, 3 and 5 point outside the game directory.
    for (const char *name : {"main.prg", "gone.prg", "/etc/passwd", "../outside.prg", "src/../main.prg",
                             "C:\\x.prg", "sub/util.prg"})
        dcbb_source_file(p, name);
    // Four lines: the text, one empty, one of blanks only, and a last one that counts without a
    // line feed.
    ASSERT_TRUE(dir.write("main.prg", "  first line \t\r\n\n \t \nlast"));
    ASSERT_TRUE(dir.write("sub/util.prg", ""));
    testing::internal::CaptureStdout();
    ASSERT_EQ(load(qnl_build_ok(p)), 1);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char *gone : {"gone.prg", "/etc/passwd", "../outside.prg", "C:\\x.prg"})
        EXPECT_NE(out.find(std::string("WARNING: Runtime warning - file not found (") + gone + ")\n"),
                  std::string::npos)
            << gone;
    // This covers "src/../main.prg" too, as that name contains the text searched for.
    EXPECT_EQ(out.find("main.prg"), std::string::npos);

    ASSERT_EQ(dcb.data.NSourceFiles, 7u);
    ASSERT_STREQ(dcb.sourcefiles[0], "main.prg");
    ASSERT_EQ(dcb.sourcecount[0], 4);
    EXPECT_STREQ(dcb.sourcelines[0][0], "first line");
    EXPECT_STREQ(dcb.sourcelines[0][1], "");
    EXPECT_STREQ(dcb.sourcelines[0][2], "");
    EXPECT_STREQ(dcb.sourcelines[0][3], "last");
    for (int i : {1, 2, 3, 5}) {
        EXPECT_EQ(dcb.sourcefiles[i], nullptr) << i;
        EXPECT_EQ(dcb.sourcecount[i], 0) << i;
    }
    EXPECT_EQ(dcb.sourcecount[4], 4) << "a path that climbs back stays inside";
    // An empty file was still read, so it has its name and no lines; a file that was not read has
    // a null name.
    ASSERT_STREQ(dcb.sourcefiles[6], "sub/util.prg");
    EXPECT_EQ(dcb.sourcecount[6], 0);
}

TEST_F(DcbLoad, SourceLinesGrowPastSixteen)
{
    dcbb_program p = base_program();
    dcbb_source_file(p, "long.prg");
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(dir.write("long.prg", text));
    ASSERT_EQ(load(qnl_build_ok(p)), 1);
    ASSERT_EQ(dcb.sourcecount[0], 40);
    EXPECT_STREQ(dcb.sourcelines[0][39], "line 39");
}

// The lines of a source file as the quoted-line reader gives them, one call
// into a 2048-byte buffer a line (to its first NUL), stripped of blanks.
std::vector<std::string> quoted_lines(const std::string &name)
{
    std::vector<std::string> lines;
    FILE_HANDLE *f = file_open(name.c_str(), "rb0");
    if (!f) return lines;
    char buffer[2048];
    for (;;) {
        int64_t before = file_pos(f);
        int n = file_qgets(f, buffer, sizeof buffer);
        // A count of 0 is the end only if the position stayed where it was. A read that gave
        // nothing but moved on still makes a line.
        if (n == 0 && file_pos(f) == before) break;
        std::string l = buffer;
        size_t b = l.find_first_not_of(" \t\r\n"), e = l.find_last_not_of(" \t\r\n");
        // In a line of blanks only, both searches find nothing, and substr() would throw on such a
        // start; the line becomes empty instead.
        lines.push_back(b == std::string::npos ? "" : l.substr(b, e - b + 1));
    }
    file_close(f);
    return lines;
}

std::vector<std::string> loaded_lines(uint32_t file)
{
    std::vector<std::string> lines;
    // A file that was not read has a count of 0, so its entry in sourcelines is not touched.
    for (int32_t k = 0; k < dcb.sourcecount[file]; k++)
        lines.push_back(dcb.sourcelines[file][k]);
    return lines;
}

// Lines are cut as the quoted-line reader cuts them: CR LF and LF ends, a
// last line without one, empty and blank lines, blanks stripped at both
// ends, escapes decoded (a backslash before the line feed continues the
// line), the rest of a line after a NUL left out, a line past 2047 bytes
// going on in the next one. Plain and packed files alike, and random texts
// give the reader's lines too.
TEST_F(DcbLoad, SourceLinesAreTheQuotedLinesStripped)
{
    using lines_t = std::vector<std::string>;
    // A buffer of 2048 bytes holds 2047 and a NUL, so 5000 bytes come as 2047, 2047 and 906. In
    // the last row below, the second piece starts with the NUL and reads as empty although it
    // takes 2047 bytes; 2 of the 4096 are left for "aa".
    const std::string a2047(2047, 'a'), b5000(5000, 'b');
    // Texts with a NUL in them are given with their length, as a plain literal would end at the
    // NUL. A decoded line feed does not end a line, but at either end of one it is stripped like a
    // blank. A backslash before a letter with no meaning of its own just vanishes: "\e" gives "e".
    const struct {
        const char *what;
        std::string text;
        lines_t lines;
    } cases[] = {
        {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
        {"no line end at the end", "one\ntwo", {"one", "two"}},
        {"empty lines", "\n\nx\n\n", {"", "", "x", ""}},
        {"empty file", "", {}},
        {"blanks at both ends", " \t x y \t\r\n \t\r\n", {"x y", ""}},
        {"a lone carriage return", "p\rq\r", {"p\rq"}},
        {"a NUL inside a line", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
        {"a NUL first", std::string("\0x\n\0", 4), {"", ""}},
        {"escapes", "a\\nb\nc\\\\d\\e\n", {"a\nb", "c\\de"}},
        {"an escaped line feed", "x \\\ny\n", {"x", "y"}},
        {"an escape before blanks", "\\n  x\\n\n", {"x"}},
        {"a backslash last", "end\\", {"end\\"}},
        {"a line of 2047 bytes", a2047 + "\n", {a2047, ""}},
        {"a line end past the buffer", a2047.substr(1) + "\r\nz", {a2047.substr(1), "", "z"}},
        {"a long line", b5000 + "\n", {b5000.substr(0, 2047), b5000.substr(0, 2047), b5000.substr(0, 906)}},
        {"no line feed at all", b5000, {b5000.substr(0, 2047), b5000.substr(0, 2047), b5000.substr(0, 906)}},
        {"an escape cut by the buffer", a2047.substr(1) + "\\n", {a2047.substr(1) + "\\", "n"}},
        {"a NUL in a long line", a2047 + std::string("\0q", 2) + a2047, {a2047, "", "aa"}},
    };
    dcbb_program p = base_program();
    std::vector<std::string> names;
    for (const auto &c : cases) {
        names.push_back("case" + std::to_string(names.size()) + ".prg");
        ASSERT_TRUE(dir.write(names.back(), c.text));
    }
    // The packed copies are added in the order of the cases, right after the plain files; the
    // check at the end relies on that to find the case of a name.
    for (const auto &c : cases) {
        names.push_back("packed" + std::to_string(names.size()) + ".prg");
        dcbb_packed_file(p, names.back(), std::vector<uint8_t>(c.text.begin(), c.text.end()));
    }
    // A fixed seed gives the same texts in every run, so a failure can be repeated from its name.
    uint32_t seed = 12345;
    // The low bits of a generator of this kind repeat after few steps, so the lowest eight are
    // dropped. The unsigned product is meant to wrap.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const char alphabet[] = {'a', 'b', ' ', '\t', '\r', '\n', '\\', 'n', '\0'};
    for (int i = 0; i < 200; i++) {
        std::string text;
        for (uint32_t n = next() % 2000; n; n--) {
            // Now and then a long run without line ends.
            if (next() % 128 == 0) {
                // Such a run can be up to 2999 bytes long and so can pass the end of the reader's
                // buffer.
                text.append((size_t)(next() % 3000), 'z');
            } else {
                text += alphabet[next() % sizeof alphabet];
            }
        }
        names.push_back("random" + std::to_string(i) + ".prg");
        ASSERT_TRUE(dir.write(names.back(), text));
    }
    for (const std::string &n : names)
        dcbb_source_file(p, n);
    ASSERT_EQ(load(qnl_build_ok(p)), 1);
    const size_t ncases = sizeof cases / sizeof cases[0];
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        ASSERT_STREQ(dcb.sourcefiles[i], names[i].c_str());
        const lines_t got = loaded_lines((uint32_t)i);
        EXPECT_EQ(got, quoted_lines(names[i])) << "the reader's lines";
        // With 18 cases, names 0 to 17 are the plain files and 18 to 35 the packed ones: name 20
        // belongs to case 2. The random files after them have no written-out lines and are held
        // against the reader alone.
        if (i < 2 * ncases) {
            EXPECT_EQ(got, cases[i % ncases].lines) << cases[i % ncases].what;
        }
    }
}

// One big file named many times is read until the bytes of all the files
// read would pass the bound; the names after it are left unread, warned of.
TEST_F(DcbLoad, SourceFilesAreReadUpToABoundTogether)
{
    // A quarter of the bound, rounded down, plus one byte: three such files fit, while a fourth
    // would take the sum past the bound by 1 to 4 bytes.
    const int64_t size = DCB_SOURCE_BYTES_MAX / 4 + 1;
    std::string line(1999, 'x'), text;
    line += "\n";
    while ((int64_t)text.size() + 2000 <= size)
        text += line;
    // The tail brings the file to exactly the size wanted and has no line feed.
    text.append((size_t)(size - (int64_t)text.size()), 'y');
    ASSERT_TRUE(dir.write("big.prg", text));
    ASSERT_TRUE(dir.write("small.prg", "one\ntwo\n"));
    dcbb_program p = base_program();
    for (const char *name : {"big.prg", "big.prg", "big.prg", "big.prg", "small.prg", "big.prg"})
        dcbb_source_file(p, name);
    testing::internal::CaptureStdout();
    ASSERT_EQ(load(qnl_build_ok(p)), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Each full line is 2000 bytes with its line feed, short enough for one read. The one added is
    // the tail, which is there as long as the size is not a multiple of 2000.
    const int32_t lines = (int32_t)(size / 2000) + 1;
    // The fourth big file is left out and takes nothing from the bound, so the small one after it
    // is still read. The last big file is refused again.
    const int32_t counts[] = {lines, lines, lines, 0, 2, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(dcb.sourcecount[i], counts[i]) << i;
        EXPECT_EQ(dcb.sourcefiles[i] != nullptr, counts[i] > 0) << i;
    }
    size_t first = out.find("WARNING: Runtime warning - source files too large (big.prg)\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(out.find("too large", first + 1), std::string::npos) << "each name left unread is warned of";
}

} // namespace
