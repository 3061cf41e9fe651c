// Malformed program files fail the load cleanly: one error line, no crash,
// and the program loaded before stays loaded.
#include "runtime/dcb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "tests/support/content_dir.h"
#include "tests/support/runtime_fixture.h"
#include "tools/qasm/dcb_builder.h"

namespace
{

// Builds program files in memory, damages one field or structure at a time and feeds the bytes to
// the loader. The path runs from rich_program through an edit_fn that changes the builder's
// dcbb_program, then qnl_build_ok, which turns it into bytes, and then load. The fixture first
// loads an undamaged program, so refused can check after a rejected load that mainproc and the
// procedure count are still there. Two further tests cover edge cases that must load and files cut
// short at each length. The environment object registered here belongs to googletest once it is
// handed over.
const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

// Compared with rfind(error_prefix, 0) == 0, which holds just when the message starts with this
// text, so output ahead of the error line fails the check too.
const std::string error_prefix = "ERROR: Runtime error - Invalid program file (game.dcb): ";

// A program that fills every section.
dcbb_program rich_program()
{
    dcbb_program p;
    std::string err;
    EXPECT_TRUE(dcbb_prelude(p, &err)) << err;
    dcbb_import(p, "mod_say");
    // The member case reaches this structure as varspaces[1] and Y as its member 1, so a structure
    // added ahead of it would shift that case. X at 0 and Y at 4 make eight bytes; Y moved to
    // offset 5 would end at 9.
    uint32_t point = dcbb_varspace(p);
    dcbb_member(p, point, "X", dcbb_t(DCBB_T_INT));
    dcbb_member(p, point, "Y", dcbb_t(DCBB_T_INT));
    dcbb_global(p, "P", dcbb_t_struct(point));
    dcbb_global(p, "ARR", dcbb_t_array(3, dcbb_t(DCBB_T_INT)));
    dcbb_global_string(p, "TITLE", "title");
    dcbb_local(p, "NAME", dcbb_t(DCBB_T_STRING));

    // MAIN has to be the first procedure added, because record() and several cases edit procs[0].
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_param(p, m, "N", dcbb_t(DCBB_T_INT));
    // N and S fill eight bytes of private data. The cases count on that: a variable moved to
    // offset 6 would end at 10, a string at offset 5 would end at 9, and three parameters would
    // need 12.
    dcbb_private(p, m, "S", dcbb_t(DCBB_T_STRING));
    dcbb_public(p, m, "PUB", dcbb_t(DCBB_T_STRING));
    // Each instruction here but END takes two words: PUSH sits at 0 and 1, GET_GLOBAL at 2 and 3,
    // JFALSE at 4 and 5, END at 6. The handler cases depend on this layout: 1 and 3 are operands,
    // and 7 is the first word past the code.
    dcbb_op(m, QNL_OP_PUSH, 1);
    dcbb_op(m, QNL_OP_GET_GLOBAL, 0);
    dcbb_jump(m, QNL_OP_JFALSE, "end");
    dcbb_label(m, "end");
    dcbb_op(m, QNL_OP_END);
    m.exit_label = "end";

    dcbb_packed_file(p, "a.txt", {'a', 'b', 'c'});
    dcbb_source_file(p, "main.prg");
    dcbb_sysfunc(p, "SAY", 0, "S");
    return p;
}

struct DcbMalformed : qnl_program_test {
    void SetUp() override
    {
        qnl_program_test::SetUp();
        testing::internal::CaptureStdout(); // source-file warnings
        // Goes through the same builder and loader as the damaged files, so a fault in
        // rich_program itself shows up here and not as a misleading refusal later.
        ASSERT_EQ(load(qnl_build_ok(rich_program())), 1);
        ASSERT_NE(mainproc, nullptr);
    }
    void TearDown() override
    {
        // Ends the capture begun in SetUp. Googletest allows one stdout capture at a time, so
        // leaving it open would break the next SetUp.
        testing::internal::GetCapturedStdout();
        qnl_program_test::TearDown();
    }
    // Loads bytes that must be refused; gives the error line.
    std::string refused(const std::vector<uint8_t> &bytes)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(bytes), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(mainproc, nullptr) << "the loaded program must stay";
        // MAIN alone. The with_code cases build a second procedure, so a count of 2 would show
        // that part of the refused file had replaced the loaded program.
        EXPECT_EQ(procdef_count, 1);
        return err;
    }
};

using edit_fn = std::function<void(dcbb_program &)>;

void header(dcbb_program &p, uint32_t offset, uint32_t value)
{
    // The offset is in bytes and the override table goes by 32-bit words, so byte offset 8 becomes
    // entry 2. Setting the value here leaves the program's own lists as they were, so the header
    // disagrees with what the file holds.
    p.header_override[offset / 4] = value;
}
void record(dcbb_program &p, uint32_t offset, uint32_t value)
{
    // The same byte-to-word conversion, within MAIN's procedure record. A case that needs another
    // procedure has to edit it directly.
    p.procs[0].override[offset / 4] = value;
}

// A second procedure with the given code.
edit_fn with_code(std::function<void(dcbb_proc &)> code)
{
    // The callback is captured by value because the edit runs after with_code has returned.
    // EXTRA's code starts at word 0, which is why a bad first instruction is reported as "jump at
    // 0". V and W give the procedure one four-byte variable in its private and one in its public
    // area for the load cases to overrun.
    return [code](dcbb_program &p) {
        dcbb_proc &q = dcbb_proc_add(p, "EXTRA");
        dcbb_private(p, q, "V", dcbb_t(DCBB_T_INT));
        dcbb_public(p, q, "W", dcbb_t(DCBB_T_INT));
        code(q);
    };
}

edit_fn with_global(dcbb_type t)
{
    // The type goes in as given, as one more global after those of rich_program, so the loader
    // meets the odd type in an otherwise good file.
    return [t](dcbb_program &p) { dcbb_global(p, "ODD", t); };
}

// Nests arrays of two elements and closes them with INT. With 7 levels, entries 0 to 6 are arrays
// and entry 7 is INT. With 8 levels the eight entries are used up and no element type follows,
// which is the form the loader must refuse.
dcbb_type deep_array(int levels)
{
    dcbb_type t{};
    // The second condition keeps the writes inside the eight entries of base and count, whatever
    // number of levels is asked for.
    for (int i = 0; i < levels && i < 8; i++) {
        t.base[i] = DCBB_T_ARRAY;
        t.count[i] = 2;
    }
    if (levels < 8) t.base[levels] = DCBB_T_INT;
    return t;
}

// Each case makes one edit and expects its own reason in the message, so a file refused for some
// other cause still fails the test.
TEST_F(DcbMalformed, FieldsOutOfRange)
{
    // Near the top of the signed 32-bit range, so that sums and products overflow. Times four it
    // is 0x1FFFFFFC0, which 32-bit arithmetic would cut to 0xFFFFFFC0. It is also a multiple of
    // four, so as a code size it passes the whole-words check and reaches the range check.
    const uint32_t huge = 0x7FFFFFF0;
    // Some type cases are chosen to wrap to zero in 32 bits: 0x10000 times 0x10000 elements is
    // 2^32, and so is 0x40000000 INTs of four bytes each. A size check done in 32-bit arithmetic
    // would let them through.
    struct {
        const char *what;
        edit_fn edit;
        // A fragment to look for after the prefix; where it holds a number, that number comes from
        // the edit of the same case.
        const char *reason;
    } cases[] = {
        {"global area below the predefined globals", [](dcbb_program &p) { header(p, DCBB_H_SGLOBAL, 136); },
         "smaller than the predefined globals"},
        {"local area below the fixed locals", [](dcbb_program &p) { header(p, DCBB_H_SLOCAL, 40); },
         "smaller than the fixed locals"},
        {"procedure count", [=](dcbb_program &p) { header(p, DCBB_H_NPROCS, huge); },
         "procedures: beyond the end"},
        {"procedure offset", [=](dcbb_program &p) { header(p, DCBB_H_OPROCSTAB, huge); },
         "procedures: beyond the end"},
        {"identifier count", [=](dcbb_program &p) { header(p, DCBB_H_NID, huge); },
         "identifiers: beyond the end"},
        {"string count", [=](dcbb_program &p) { header(p, DCBB_H_NSTRINGS, huge); },
         "string offsets: beyond the end"},
        {"text size", [=](dcbb_program &p) { header(p, DCBB_H_STEXT, huge); }, "string text: beyond the end"},
        {"text offset", [=](dcbb_program &p) { header(p, DCBB_H_OTEXT, 0xFFFFFFFF); },
         "string text: beyond the end"},
        {"global size", [=](dcbb_program &p) { header(p, DCBB_H_SGLOBAL, 0xFFFFFFFF); },
         "global data: beyond the end"},
        {"local offset", [=](dcbb_program &p) { header(p, DCBB_H_OLOCAL, huge); },
         "local data: beyond the end"},
        {"local string count", [=](dcbb_program &p) { header(p, DCBB_H_NLOCSTRINGS, huge); },
         "local string offsets: beyond the end"},
        {"global variable count", [=](dcbb_program &p) { header(p, DCBB_H_NGLOVARS, huge); },
         "global variables: beyond the end"},
        {"local variable offset", [=](dcbb_program &p) { header(p, DCBB_H_OLOCVARS, huge); },
         "local variables: beyond the end"},
        {"varspace count", [=](dcbb_program &p) { header(p, DCBB_H_NVARSPACES, huge); },
         "varspaces: beyond the end"},
        {"import count", [=](dcbb_program &p) { header(p, DCBB_H_NIMPORTS, huge); },
         "imports: beyond the end"},
        {"packed file count", [=](dcbb_program &p) { header(p, DCBB_H_NFILES, huge); },
         "packed files: beyond the end"},
        {"source file count", [=](dcbb_program &p) { header(p, DCBB_H_NSOURCEFILES, huge); },
         "source files: beyond the end"},
        {"reference count", [=](dcbb_program &p) { header(p, DCBB_H_NSYSPROCSCODES, huge); },
         "references: beyond the end"},
        {"reference offset", [=](dcbb_program &p) { header(p, DCBB_H_OSYSPROCSCODES, huge); },
         "references: beyond the end"},
        {"import names no string", [](dcbb_program &p) { p.imports[0] = 999; }, "import 0 names no string"},
        {"local string outside the local area", [](dcbb_program &p) { p.local_strings.push_back(1000); },
         "offset 1000 lies outside"},
        {"identifier without end",
         [](dcbb_program &p) {
             // Sixty letters with no terminating zero among them, so reading the name as a C
             // string would run on into the data behind it.
             p.idents.push_back({std::string(60, 'Z'), 9999});
         },
         "has no end"},

        {"code size not whole words", [](dcbb_program &p) { record(p, DCBB_P_SCODE, 6); },
         "whole number of words"},
        {"code size", [=](dcbb_program &p) { record(p, DCBB_P_SCODE, huge & ~3u); }, "code: beyond the end"},
        {"code offset", [=](dcbb_program &p) { record(p, DCBB_P_OCODE, huge); }, "code: beyond the end"},
        {"parameters beyond the private area", [](dcbb_program &p) { record(p, DCBB_P_NPARAMS, 3); },
         "parameters do not fit"},
        {"private size", [=](dcbb_program &p) { record(p, DCBB_P_SPRIVATE, huge); },
         "private data: beyond the end"},
        {"public offset", [=](dcbb_program &p) { record(p, DCBB_P_OPUBLIC, huge); },
         "public data: beyond the end"},
        {"private string count", [=](dcbb_program &p) { record(p, DCBB_P_NPRISTRINGS, huge); },
         "private strings: beyond the end"},
        {"private string outside its area", [](dcbb_program &p) { p.procs[0].private_strings.push_back(5); },
         "offset 5 lies outside"},
        {"public string outside its area", [](dcbb_program &p) { p.procs[0].public_strings.push_back(4); },
         "offset 4 lies outside"},
        {"private variable count", [=](dcbb_program &p) { record(p, DCBB_P_NPRIVARS, huge); },
         "private variables: beyond the end"},
        {"public variable offset", [=](dcbb_program &p) { record(p, DCBB_P_OPUBVARS, huge); },
         "public variables: beyond the end"},
        {"exit handler past the code", [](dcbb_program &p) { record(p, DCBB_P_OEXITCODE, 7); },
         "exit handler is not an instruction"},
        {"exit handler on an operand", [](dcbb_program &p) { record(p, DCBB_P_OEXITCODE, 1); },
         "exit handler is not an instruction"},
        {"error handler on an operand", [](dcbb_program &p) { record(p, DCBB_P_OERRORCODE, 3); },
         "error handler is not an instruction"},

        {"operand past the end", with_code([](dcbb_proc &q) { dcbb_word(q, QNL_OP_PUSH); }),
         "runs past the end"},
        {"jump outside the code", with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_JUMP, 2); }),
         "jump at 0 to 2"},
        {"jump onto an operand", with_code([](dcbb_proc &q) {
             dcbb_op(q, QNL_OP_PUSH, 1);
             // PUSH 1 takes words 0 and 1, so this jump is at word 2. Its target, 1, lies inside
             // the code but is PUSH's operand, so a plain range check would not catch it.
             dcbb_op(q, QNL_OP_JTRUE, 1);
         }),
         "jump at 2 to 1"},
        {"clone target outside", with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_CLONE, 100); }), "jump at 0"},
        {"subroutine target outside", with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_MN_NCALL, 100); }),
         "jump at 0"},
        {"exit handler instruction outside",
         with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_MN_EXITHNDLR, 9); }), "jump at 0"},
        {"global load past the area", with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_GET_GLOBAL, 0x10000); }),
         "reads outside its area"},
        {"private load past the area", with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_GET_PRIVATE, 5); }),
         "reads outside its area"},
        {"public load past the area",
         with_code([](dcbb_proc &q) { dcbb_op(q, QNL_MOD_SHORT, QNL_OP_GET_PUBLIC, 7); }),
         "reads outside its area"},
        {"remote load past the local area",
         with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_GET_REMOTE, 0xFFFFFFFF); }),
         "reads outside its area"},

        {"array of no elements", with_global(dcbb_t_array(0, dcbb_t(DCBB_T_INT))), "array of 0 elements"},
        {"more than eight levels", with_global(deep_array(8)), "runs past its eighth level"},
        {"array too large", with_global(dcbb_t_array(0x10000, dcbb_t_array(0x10000, dcbb_t(DCBB_T_INT)))),
         "array too large"},
        {"type too large", with_global(dcbb_t_array(0x40000000, dcbb_t(DCBB_T_INT))), "type too large"},
        {"missing structure", with_global(dcbb_t_struct(99)), "structure 99 does not exist"},
        {"pointer to a missing structure", with_global(dcbb_t_pointer(dcbb_t_struct(42))),
         "structure 42 does not exist"},
        {"structure that contains itself",
         [](dcbb_program &p) {
             uint32_t s = dcbb_varspace(p);
             dcbb_member(p, s, "X", dcbb_t(DCBB_T_INT));
             // The structure holds two of itself, so its size has no finite answer. The member is
             // pushed by hand with offset 4, right behind X.
             p.varspaces[s].push_back({dcbb_t_array(2, dcbb_t_struct(s)), dcbb_id(p, "SELF"), 4});
         },
         "contains itself"},
        {"structures that contain each other",
         [](dcbb_program &p) {
             // Both indexes must exist before the members are added, since each structure names
             // the other. Neither contains itself directly, so the loader has to follow the chain
             // from a to b and back.
             uint32_t a = dcbb_varspace(p), b = dcbb_varspace(p);
             p.varspaces[a].push_back({dcbb_t_struct(b), dcbb_id(p, "B"), 0});
             p.varspaces[b].push_back({dcbb_t_struct(a), dcbb_id(p, "A"), 0});
         },
         "contains itself"},
        {"structures nested too deep",
         [](dcbb_program &p) {
             uint32_t first = (uint32_t)p.varspaces.size();
             // Structure i holds structure i + 1, so 300 of them form a chain without a cycle,
             // closed by the INT structure pushed after the loop. What is refused here is the
             // depth alone.
             for (uint32_t i = 0; i < 300; i++)
                 p.varspaces.push_back({{dcbb_t_struct(first + i + 1), dcbb_id(p, "M"), 0}});
             p.varspaces.push_back({{dcbb_t(DCBB_T_INT), dcbb_id(p, "M"), 0}});
         },
         "nested too deep"},
        {"structure too large",
         [](dcbb_program &p) {
             uint32_t s = dcbb_varspace(p);
             // One array of 0x30000000 shorts takes 0x60000000 bytes, which still fits a signed
             // 32-bit size. The two together take 0xC0000000, which does not, so the sum of the
             // members has to be checked as well as each member.
             p.varspaces[s].push_back({dcbb_t_array(0x30000000, dcbb_t(DCBB_T_SHORT)), dcbb_id(p, "A"), 0});
             p.varspaces[s].push_back({dcbb_t_array(0x30000000, dcbb_t(DCBB_T_SHORT)), dcbb_id(p, "B"), 0});
         },
         "too large"},
        {"global outside the global area", [](dcbb_program &p) { p.glovars[0].offset = 0x1000; },
         "lies outside its area"},
        {"local outside the local area", [](dcbb_program &p) { p.locvars.back().offset = 46; },
         "lies outside its area"},
        {"private variable outside its area", [](dcbb_program &p) { p.procs[0].privars[1].offset = 6; },
         "lies outside its area"},
        {"member outside its structure", [](dcbb_program &p) { p.varspaces[1][1].offset = 5; },
         "member 1 of structure 1 lies outside it"},

        {"packed name too long", [](dcbb_program &p) { p.files[0].name_length = 5000; }, "name too long"},
        {"packed file past the end", [](dcbb_program &p) { p.files[0].offset = 0x10000000; },
         "packed file a.txt: beyond the end"},
        {"packed size past the end", [](dcbb_program &p) { p.files[0].size = 0x10000000; },
         "packed file a.txt: beyond the end"},
        {"source name too long", [](dcbb_program &p) { p.sources[0].name_length = 4096; }, "is too long"},
        {"source name past the end", [](dcbb_program &p) { p.sources[0].name_length = 0x100000; },
         "is too long"},
        {"system-function code out of range", [](dcbb_program &p) { p.sysprocs[0].code = 0x10000; },
         "code 65536 out of range"},
        {"signature past the end", [](dcbb_program &p) { p.sysprocs[0].params = 0x7FFF0000; },
         "signature: beyond the end"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh program for each case, so the edits do not add up.
        dcbb_program p = rich_program();
        c.edit(p);
        // The build has to succeed even for a damaged program; the refusal must come from the
        // loader, not from the builder.
        std::string err = refused(qnl_build_ok(p));
        EXPECT_EQ(err.rfind(error_prefix, 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');
    }
}

// Cases close to those refused above that must load without a word on stderr. Here each load
// replaces the program before it.
TEST_F(DcbMalformed, EdgesThatStillLoad)
{
    struct {
        const char *what;
        edit_fn edit;
    } cases[] = {
        {"byte load of the last spare byte", with_code([](dcbb_proc &q) {
             // The variable V takes four bytes, yet a one-byte load at offset 7 is accepted, while
             // the four-byte load at 5 above is refused because it would reach offset 8. The
             // accepted range thus ends after byte 7.
             dcbb_op(q, QNL_MOD_BYTE, QNL_OP_GET_PRIVATE, 7);
             dcbb_op(q, QNL_OP_GET_GLOBAL, 0);
         })},
        {"jump to the first word", with_code([](dcbb_proc &q) { dcbb_op(q, QNL_OP_JUMP, 0); })},
        {"unknown opcodes count one word", with_code([](dcbb_proc &q) {
             dcbb_word(q, 0x77);
             // The jump sits at word 1 and targets itself. If the loader took the unknown opcode
             // before it to have an operand, word 1 would not be an instruction and the jump would
             // be refused. The code is loaded and not run, so the endless loop does no harm.
             dcbb_op(q, QNL_OP_JUMP, 1);
         })},
        {"eight levels ending in a pointer", with_global([] {
             dcbb_type t = deep_array(7);
             // Replaces the INT in the eighth and last entry, so the type the pointer points to
             // has no entry left. A pointer may end the list there, whereas an array may not.
             t.base[7] = DCBB_T_POINTER;
             return t;
         }())},
        {"structure pointing to itself",
         [](dcbb_program &p) {
             uint32_t s = dcbb_varspace(p);
             // A pointer has the same size whatever it points to, so this structure has a finite
             // size, unlike the one that holds itself by value.
             dcbb_member(p, s, "NEXT", dcbb_t_pointer(dcbb_t_struct(s)));
             dcbb_global(p, "LIST", dcbb_t_struct(s));
         }},
        {"unknown type code", with_global(dcbb_t(7))},
        {"empty packed name", [](dcbb_program &p) { dcbb_packed_file(p, "", {1}); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        dcbb_program p = rich_program();
        c.edit(p);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(qnl_build_ok(p)), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(DcbMalformed, EveryTruncationFails)
{
    std::vector<uint8_t> full = qnl_build_ok(rich_program());
    for (size_t len = 0; len < full.size(); len++) {
        SCOPED_TRACE(len);
        // The copy has exactly len bytes, so a read beyond the cut leaves the vector's contents
        // and does not quietly find the rest of the good file.
        std::string err = refused(std::vector<uint8_t>(full.begin(), full.begin() + (long)len));
        // Below 12 bytes the load is refused in silence; from 12 on the usual error line is due.
        if (len < 12)
            EXPECT_EQ(err, "") << "too short to tell it is a program";
        else
            EXPECT_EQ(err.rfind(error_prefix, 0), 0u) << err;
        // One wrong length tends to bring many more, so the first failure ends the loop and keeps
        // the report short.
        if (HasFailure()) break;
    }
}

} // namespace
