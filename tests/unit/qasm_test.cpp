// The qasm text format: same bytes as the builder, operands, errors, includes, the tool.
#include "tools/qasm/dcb_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "tests/support/runtime_fixture.h"

namespace fs = std::filesystem;

namespace
{

// Tests the assembler for the qasm text: its output against the builder's bytes, the values of
// operands and initialisers, the messages for faulty input, the search for includes, and the
// command-line tool. Most tests pass a text through assemble_ok or assemble_error, which assemble
// it under the name t.qasm, so messages start with that name and a line. Tests that need real
// files write them into a temp_dir, which is removed with its contents when the test ends. The
// tool tests run the built program through a shell and compare its output and exit status.
struct temp_dir {
    fs::path path;
    temp_dir()
    {
        char tmpl[] = "/tmp/qasm_test_XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so it needs a writable copy. On
        // failure path stays empty, which the tests check before writing anything.
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~temp_dir()
    {
        // The form with an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    std::string write(const std::string &rel, const std::string &text) const
    {
        fs::path f = path / rel;
        // Creates directories such as lib/ on the way, so callers can name nested files directly.
        fs::create_directories(f.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the assembler or the tool opens the file.
        std::ofstream(f, std::ios::binary) << text;
        return f.string();
    }
};

// A failed assembly is recorded but does not stop the test, and p is returned as it then stands;
// callers that index into it check sizes first where a crash could hide the message.
dcbb_program assemble_ok(const std::string &text)
{
    dcbb_program p;
    std::string err;
    EXPECT_TRUE(dcbb_assemble(p, text, "t.qasm", &err)) << err;
    return p;
}

// The counterpart for faulty input: it fails if the text assembles, and returns the message for
// the caller to compare.
std::string assemble_error(const std::string &text)
{
    dcbb_program p;
    std::string err;
    EXPECT_FALSE(dcbb_assemble(p, text, "t.qasm", &err)) << text;
    return err;
}

const char *program_text = R"(; a program touching most statements
.import "mod_say"
.sysfunc SAY 0 "S"
.struct POINT
    INT x
    INT y
.end
.global INT counter = 7
.global POINT spots[2] = 1, 2, 3, -4
.local STRING label = "loc"
.source "main.prg"
.file "a.txt" "abc"

.proc MAIN
    .private INT n
    .exit bye
    .line 0 1
    STRING PUSH "hello"
    SYSPROC SAY
top: GET_GLOBAL spots[1].y
    JFALSE done
    CALL sub
    POP
    JUMP top
done:
    END
bye:
    END
.end

.proc SUB 4
    .param INT a
    .public FLOAT f = 1.5
    GET_PRIVATE a
    FLOAT PUSH 2.5
    RETURN
.end
)";

// The builder calls follow the order of the statements in the text, as that order decides string
// ids, identifier codes and offsets. Names are in capitals because the assembler folds the text's
// names to upper case.
TEST(Qasm, SameBytesAsTheBuilder)
{
    dcbb_program p;
    dcbb_import(p, "mod_say");
    uint32_t say = dcbb_sysfunc(p, "SAY", 0, "S");
    uint32_t vs = dcbb_varspace(p);
    dcbb_member(p, vs, "X", dcbb_t(DCBB_T_INT));
    dcbb_member(p, vs, "Y", dcbb_t(DCBB_T_INT));
    dcbb_global_int(p, "COUNTER", 7);
    dcbb_global(p, "SPOTS", dcbb_t_array(2, dcbb_t_struct(vs)), dcbb_i32s({1, 2, 3, -4}));
    // The string table now holds "mod_say" 0 and "loc" 1, and "hello" becomes 2 further down, an
    // id that the tool test also expects.
    dcbb_local(p, "LABEL", dcbb_t(DCBB_T_STRING), dcbb_i32(int32_t(dcbb_string_intern(p, "loc"))));
    dcbb_source_file(p, "main.prg");
    dcbb_packed_file(p, "a.txt", {'a', 'b', 'c'});
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_private(p, m, "N", dcbb_t(DCBB_T_INT));
    // The label is defined later, just as .exit bye stands ahead of its label in the text; the
    // name is resolved at the end.
    m.exit_label = "BYE";
    dcbb_line(m, 0, 1);
    dcbb_op(m, QNL_MOD_STRING, QNL_OP_PUSH, dcbb_string_intern(p, "hello"));
    dcbb_op(m, QNL_OP_SYSPROC, say);
    dcbb_label(m, "TOP");
    // The address of spots[1].y: 4 bytes of counter, 8 for spots[0], and 4 for x give 16.
    dcbb_op(m, QNL_OP_GET_GLOBAL, 4 + 8 + 4);
    dcbb_jump(m, QNL_OP_JFALSE, "DONE");
    dcbb_call(m, QNL_OP_CALL, "SUB");
    dcbb_op(m, QNL_OP_POP);
    dcbb_jump(m, QNL_OP_JUMP, "TOP");
    dcbb_label(m, "DONE");
    dcbb_op(m, QNL_OP_END);
    dcbb_label(m, "BYE");
    dcbb_op(m, QNL_OP_END);
    dcbb_proc &s = dcbb_proc_add(p, "SUB", 4);
    dcbb_param(p, s, "A", dcbb_t(DCBB_T_INT));
    dcbb_public(p, s, "F", dcbb_t(DCBB_T_FLOAT), dcbb_f32(1.5f));
    dcbb_op(s, QNL_OP_GET_PRIVATE, 0);
    dcbb_op_f(s, QNL_OP_PUSH, 2.5f); // FLOAT PUSH is not executed: the assembler refuses it below
    dcbb_op(s, QNL_OP_RETURN);

    std::string text = program_text;
    // The 10 characters of "FLOAT PUSH" become "PUSH", leaving the operand 2.5, whose decimal
    // point is enough to make it a float.
    text.replace(text.find("FLOAT PUSH"), 10, "PUSH");
    EXPECT_EQ(qnl_build_ok(assemble_ok(text)), qnl_build_ok(p));
    EXPECT_NE(assemble_error(program_text).find("t.qasm:35: PUSH does not take the modifier FLOAT"),
              std::string::npos);
}

TEST(Qasm, VariablePathsAndOperands)
{
    // Global names resolve to byte offsets behind the prelude's 140 bytes, and BYTE flag moves v
    // to private offset 1 without alignment. The overloads of RAND get codes 0 and 1 in order of
    // declaration, so the signature in SYSCALL selects the code. OTHER is procedure 0, which puts
    // the code under test in procs[1].
    dcbb_program p = assemble_ok(R"(
.include "prelude.qasm"
.const BIAS 100
.struct PAIR
    SHORT a
    STRING b[2]
.end
.global INT table[4][3]
.global PAIR pairs[3]
.sysfunc RAND 1 "II"
.sysfunc RAND 1 "I"
.proc OTHER
    .public INT x
    .public INT y
.end
.proc MAIN
    .private BYTE flag
    .private INT v
    .public CHAR name[8]
    GET_LOCAL reserved.status
    LOCAL father
    REMOTE priority
    GLOBAL table[2][1]
    GET_GLOBAL pairs[2].b[1]
    GET_GLOBAL os_id
    PRIVATE v
    GET_PRIVATE v + 2
    PUBLIC name[3]
    GET_REMOTE_PUBLIC OTHER::y
    PUSH BIAS - 1
    PUSH 'A'
    PUSH -5
    PUSH 0x7fffffff
    PUSH 0.5
    STRING PUSH "x"
    ARRAY sizeof(PAIR)
    INDEX sizeof(INT[3]) + 1
    SYSCALL RAND "I"
    SYSCALL RAND "II"
    TYPE OTHER
    PROCESS 7
    CLONE 0
    GET_GLOBAL 12
.end
)");
    ASSERT_EQ(p.procs.size(), 2u);
    float half = 0.5f;
    uint32_t half_bits;
    // Copying the bytes gives the bit pattern of 0.5 as a word; assigning the float would convert
    // it to 0.
    memcpy(&half_bits, &half, 4);
    // The table takes 4 * 3 * 4 = 48 bytes from 140, so pairs starts at 188. The operand for
    // table[2][1] is then 140 + 28 = 168, and for pairs[2].b[1] it is 188 + 20 + 2 + 4 = 214.
    const uint32_t table = 140, pairs = 140 + 48;
    std::vector<uint32_t> want = {
        0x98,  12, // reserved.status
        0x93,  24, // father
        0x95,  40, // priority
        0x94,  table + (2 * 3 + 1) * 4,
        0x99,  pairs + 2 * 10 + 2 + 4, // PAIR is 10 bytes; b[1] after a and b[0]
        0x99,  136,
        0x92,  1,
        0x97,  3,
        0xFA,  3,
        0xFD,  4,
        0x84,  99,
        0x84,  'A',
        0x84,  uint32_t(-5),
        0x84,  0x7fffffff,
        0x84,  half_bits,
        0x384, 0, // the first string
        0x91,  10,
        0x90,  13,
        0x8A,  1,
        0x8A,  0,
        0x8E,  0,
        0x8B,  7,
        0x8D,  0,
        0x99,  12,
    };
    EXPECT_EQ(p.procs[1].code, want);
    EXPECT_EQ(p.strings[0], "x");
    // Just name is public; flag and v went to the privates.
    EXPECT_EQ(p.procs[1].pubvars.size(), 1u);
}

TEST(Qasm, Initialisers)
{
    dcbb_program p = assemble_ok(R"(
.struct REC
    BYTE b
    FLOAT f
    STRING s
.end
.global CHAR name[6] = "abc"
.global REC rec = 200, 2, "two"
.global SHORT s[2] = -2, 0x1234
.global FLOAT ratio = -0.25
.global STRING again = "two"
.global POINTER INT ptr @40 = 0x100
)");
    // The variables lie packed: name 0-5, rec 6-14, s 15-18, ratio 19-22, again 23-26. The pointer
    // is placed at 40 by its @40, which leaves zeros from 27 to 39 and makes 44 bytes in all.
    std::vector<uint8_t> want(44, 0);
    memcpy(&want[0], "abc", 3);
    // The initial values run through the members in order, each converted to its member's type:
    // 200 is one byte, the whole number 2 becomes the float 2.0, and "two" a string id.
    want[6] = 200;
    float two = 2.0f, quarter = -0.25f;
    memcpy(&want[7], &two, 4);
    want[11] = 0; // string id 0
    // Two-byte values are stored low byte first: -2 is 0xFFFE, so FE comes before FF.
    want[15] = 0xFE, want[16] = 0xFF, want[17] = 0x34, want[18] = 0x12;
    memcpy(&want[19], &quarter, 4);
    want[23] = 0; // "two" again: the same id
    // 0x100 stored low byte first has its 1 in the second byte, at 41.
    want[41] = 1;
    EXPECT_EQ(p.global_data, want);
    // "abc" went straight into the CHAR array as bytes, and "two" was used twice under one id, so
    // the table has one entry.
    ASSERT_EQ(p.strings.size(), 1u);
    ASSERT_EQ(p.glovars.size(), 6u);
    EXPECT_EQ(p.glovars[5].type.base[0], DCBB_T_POINTER);
    EXPECT_EQ(p.glovars[5].type.base[1], DCBB_T_INT);
}

TEST(Qasm, PreludeDeclaresFixedLocalsAndGlobals)
{
    dcbb_program p;
    std::string err;
    ASSERT_TRUE(dcbb_prelude(p, &err)) << err;
    // Included again: declared once.
    ASSERT_TRUE(dcbb_assemble(p, ".include \"prelude.qasm\"\n.local INT mine\n", "t.qasm", &err)) << err;
    // RESERVED is a struct of five 4-byte members, from 4 to 24, where FATHER begins. MINE at 44,
    // directly behind PRIORITY, shows that the second include added nothing.
    struct {
        const char *name;
        uint32_t offset;
    } locals[] = {{"ID", 0},        {"RESERVED", 4}, {"FATHER", 24},   {"SON", 28},
                  {"SMALLBRO", 32}, {"BIGBRO", 36},  {"PRIORITY", 40}, {"MINE", 44}};
    ASSERT_EQ(p.locvars.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_STREQ(dcbb_id_name(p, p.locvars[i].id), locals[i].name);
        EXPECT_EQ(p.locvars[i].offset, locals[i].offset);
    }
    const dcbb_var &reserved = p.locvars[1];
    ASSERT_EQ(reserved.type.base[0], DCBB_T_STRUCT);
    const char *members[] = {"PROCESS_TYPE", "FRAME_PERCENT", "STATUS", "SAVED_STATUS", "SAVED_PRIORITY"};
    const std::vector<dcbb_var> &ms = p.varspaces[reserved.type.members];
    ASSERT_EQ(ms.size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_STREQ(dcbb_id_name(p, ms[i].id), members[i]);
        EXPECT_EQ(ms[i].offset, 4 * i);
    }
    EXPECT_EQ(p.local_data.size(), 48u);
    ASSERT_EQ(p.glovars.size(), 3u);
    EXPECT_EQ(p.glovars[1].offset, 4u);
    EXPECT_EQ(p.glovars[1].type.base[0], DCBB_T_ARRAY);
    EXPECT_EQ(p.glovars[1].type.count[0], 32u);
    EXPECT_EQ(p.glovars[1].type.base[1], DCBB_T_STRING);
    // The array of 32 string ids from offset 4 ends at 132, yet the next variable is expected at
    // 136: its place is fixed, not the next free byte. The global data therefore ends at 140.
    EXPECT_EQ(p.glovars[2].offset, 136u);
    EXPECT_EQ(p.global_data.size(), 140u);
}

TEST(Qasm, HeaderDirectivesAndLineMarkers)
{
    // A header word can be named by field or by byte offset. Under version 0x0700 a plain .line
    // takes the old form, while "new" forces the other. The label back may stand among raw words
    // and resolves to its own word index.
    dcbb_program p = assemble_ok(R"(
.version 0x0700
.header NFiles 77
.header 0x44 5
.magic "dcx"
.proc MAIN
    .line 2 10
    .line 2 10 new
    .override SCode 100
    .word 0x326, back, 9
back:
.end
)");
    std::vector<uint8_t> b = qnl_build_ok(p);
    EXPECT_EQ(dcbb_get32(b, DCBB_H_VERSION), 0x0700u);
    EXPECT_EQ(dcbb_get32(b, DCBB_H_NFILES), 77u);
    EXPECT_EQ(dcbb_get32(b, DCBB_H_UNUSED_44), 5u);
    // A magic shorter than 8 bytes is filled up with zeros.
    EXPECT_EQ(0, memcmp(b.data(), "dcx\0\0\0\0\0", 8));
    uint32_t rec = dcbb_get32(b, DCBB_H_OPROCSTAB);
    // The real code is 7 words, or 28 bytes; the override replaces the stored size and not the
    // code.
    EXPECT_EQ(dcbb_get32(b, rec + DCBB_P_SCODE), 100u);
    uint32_t code = dcbb_get32(b, rec + DCBB_P_OCODE);
    EXPECT_EQ(dcbb_get32(b, code + 4), (2u << 24) | 10);
    EXPECT_EQ(dcbb_get32(b, code + 12), (2u << 20) | 10);
    EXPECT_EQ(dcbb_get32(b, code + 16), 0x326u);
    // Two markers of two words and three raw words come before the label, so back is 4 + 3 = 7.
    EXPECT_EQ(dcbb_get32(b, code + 20), 7u);
    EXPECT_EQ(dcbb_get32(b, code + 24), 9u);

    dcbb_program q = assemble_ok(".noidents\n.sysfunc SAY 0 \"S\"\n.proc MAIN\n.end\n");
    std::vector<uint8_t> qb = qnl_build_ok(q);
    EXPECT_EQ(dcbb_get32(qb, DCBB_H_NID), 0u);
    EXPECT_EQ(dcbb_get32(qb, dcbb_get32(qb, DCBB_H_OSYSPROCSCODES)), 0xFFFFFFFFu);
}

TEST(Qasm, ErrorsNameFileAndLine)
{
    // Faults found late, such as an undefined label, must still report the line that used the
    // name, not the end of the procedure. A block left open is reported at its opening line
    // instead.
    struct {
        const char *text;
        const char *error;
    } cases[] = {
        {".proc MAIN\n    FOO\n.end\n", "t.qasm:2: unknown instruction FOO"},
        {".proc MAIN\n    PUSH\n.end\n", "t.qasm:2: PUSH needs an operand"},
        {".proc MAIN\n    END 5\n.end\n", "t.qasm:2: unexpected '5'"},
        {".proc MAIN\n\n    STRING SUB\n.end\n", "t.qasm:3: SUB does not take the modifier STRING"},
        {".proc MAIN\n    SUBSTR 1\n.end\n", "t.qasm:2: SUBSTR is not executed"},
        {".proc MAIN\n    JUMP nowhere\n.end\n", "t.qasm:2: undefined label NOWHERE"},
        {".proc MAIN\n    .exit gone\n.end\n", "t.qasm:2: undefined label GONE"},
        {".proc MAIN\na:\na: END\n.end\n", "t.qasm:3: label A defined twice"},
        {".proc MAIN\n    CALL NOPE\n.end\n", "t.qasm:2: unknown procedure NOPE"},
        {".proc MAIN\n    SYSCALL SAY\n.end\n", "t.qasm:2: undeclared system function SAY"},
        {".sysfunc F 1 \"I\"\n.sysfunc F 1 \"II\"\n.proc MAIN\n    SYSCALL F\n.end\n",
         "t.qasm:4: system function F is overloaded"},
        {".proc MAIN\n    PUSH 1\n", "t.qasm:1: .proc without .end"},
        {".struct S\n    INT a\n", "t.qasm:1: .struct without .end"},
        {"\n.end\n", "t.qasm:2: .end without .proc or .struct"},
        {".proc MAIN\n    .proc INNER\n", "t.qasm:2: .proc inside a .proc"},
        {".proc MAIN\n    STRING PUSH \"open\n.end\n", "t.qasm:2: unterminated string"},
        {".proc MAIN\n    GET_GLOBAL missing\n.end\n", "t.qasm:2: unknown global variable MISSING"},
        {".global INT a[5]\n.proc MAIN\n    GLOBAL a[5]\n.end\n", "t.qasm:3: index 5 outside the array"},
        {".global INT a\n.proc MAIN\n    GLOBAL a.x\n.end\n",
         "t.qasm:3: member X of a variable that is not a structure"},
        {".include \"missing.qasm\"\n", "t.qasm:1: include file not found: missing.qasm"},
        {"PUSH 1\n", "t.qasm:1: instruction outside a .proc"},
        {".proc MAIN\n    PUSH 12ab\n.end\n", "t.qasm:2: bad number"},
        {".global INT a[2] = 1, 2, 3\n", "t.qasm:1: too many initial values"},
        {".global INT f = 1.5\n", "t.qasm:1: float value for an integer element"},
        {".global BIG b\n", "t.qasm:1: unknown type BIG"},
        {".proc MAIN\n    .private INT x\n    .param INT y\n.end\n", "t.qasm:3: .param after .private"},
        {".header NBogus 1\n", "t.qasm:1: unknown header field NBogus"},
        {".header 6 1\n", "t.qasm:1: header offset must be"},
        {".proc MAIN\n    .line 256 1 old\n.end\n", "t.qasm:2: file index or line does not fit"},
        {".proc MAIN\n    PUSH 1 # 2\n.end\n", "t.qasm:2: unexpected character '#'"},
        {".bogus\n", "t.qasm:1: unknown directive .bogus"},
        {".proc MAIN\n    PUSH 0x100000000\n.end\n", "t.qasm:2: value out of 32-bit range"},
    };
    for (const auto &c : cases) {
        std::string err = assemble_error(c.text);
        // rfind with position 0 matches at the very start or not at all, so the message must begin
        // with the file and line; text may follow.
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.text << "\n  got: " << err;
    }
}

TEST(Qasm, IncludesAreSearchedAndReadOnce)
{
    temp_dir d;
    ASSERT_FALSE(d.path.empty());
    // more.qasm is included from lib/ but lies in inc/, so it can be found only through a search
    // directory.
    d.write("lib/defs.qasm", ".global INT shared\n.include \"more.qasm\"\n");
    d.write("inc/more.qasm", ".const LIMIT 9\n");
    d.write("bad/broken.qasm", "\n.global INT x =\n");
    std::string main = d.write("main.qasm", ".include \"lib/defs.qasm\"\n.include \"lib/defs.qasm\"\n"
                                            ".proc MAIN\n    PUSH LIMIT\n.end\n");
    dcbb_program p;
    std::string err;
    EXPECT_FALSE(dcbb_assemble_file(p, main, &err));
    EXPECT_NE(err.find("defs.qasm:2: include file not found: more.qasm"), std::string::npos) << err;

    dcbb_program q;
    ASSERT_TRUE(dcbb_assemble_file(q, main, &err, {(d.path / "inc").string()})) << err;
    // main.qasm includes defs.qasm twice, yet SHARED is declared once.
    EXPECT_EQ(q.glovars.size(), 1u);
    EXPECT_EQ(q.procs[0].code, (std::vector<uint32_t>{0x84, 9}));

    std::string outer = d.write("outer.qasm", ".include \"bad/broken.qasm\"\n");
    dcbb_program r;
    EXPECT_FALSE(dcbb_assemble_file(r, outer, &err));
    // The whole message is compared: the path is built from the including file's directory and the
    // name in the directive.
    EXPECT_EQ(err, (d.path / "bad/broken.qasm").string() + ":2: missing initial value");
}

// The command-line tool, run from the build tree.
struct tool_result {
    // The exit status, or -1 if the tool could not be started or did not end by itself, for
    // instance through a signal.
    int status;
    std::string output;
};

// The path comes from the build's definition if there is one, otherwise from QNL_BINARY_DIR or the
// current directory. The arguments reach the shell unquoted, so a path containing spaces would be
// split.
tool_result run_tool(const std::string &args)
{
#ifdef QNL_QASM_EXE
    std::string exe = QNL_QASM_EXE;
#else
    const char *bin = getenv("QNL_BINARY_DIR");
    std::string exe = std::string(bin ? bin : ".") + "/tools/qasm/qasm";
#endif
    // Error output is merged into the same pipe, since the tests look at messages and listings
    // through one string.
    std::string cmd = QNL_TEST_EMULATOR + exe + " " + args + " 2>&1";
    tool_result r{-1, ""};
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return r;
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose, because a tool with more output than the pipe
    // holds would otherwise never finish writing.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        r.output.append(buf, n);
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(QasmTool, AssemblesListsAndReportsErrors)
{
    temp_dir d;
    ASSERT_FALSE(d.path.empty());
    std::string src = d.write("game.qasm", program_text);
    std::string text = program_text;
    text.replace(text.find("FLOAT PUSH"), 10, "PUSH");
    src = d.write("game.qasm", text);

    // With no -o the output goes next to the source, with the ending changed to .dcb.
    tool_result r = run_tool(src);
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(d.path / "game.dcb", std::ios::binary);
    // The extra parentheses around the first argument keep this line from being parsed as a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, qnl_build_ok(assemble_ok(text)));

    r = run_tool("--dump " + (d.path / "game.dcb").string());
    EXPECT_EQ(r.status, 0);
    for (const char *s : {"MAIN", "STRING PUSH 2  ; \"hello\"", "SYSPROC 0  ; SAY \"S\"", "CALL 1  ; SUB",
                          "GET_GLOBAL 16", "\"a.txt\"  size 3", "\"main.prg\""})
        EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;

    std::string bad = d.write("bad.qasm", ".proc MAIN\n    PUSH\n.end\n");
    r = run_tool(bad + " -o " + (d.path / "x.dcb").string());
    EXPECT_EQ(r.status, 1);
    // The message is all that the tool prints, with the path just as it was given on the command
    // line.
    EXPECT_EQ(r.output, bad + ":2: PUSH needs an operand\n");
    // A failed assembly must leave no output file behind.
    EXPECT_FALSE(fs::exists(d.path / "x.dcb"));

    // Wrong usage ends with 2, while a file that cannot be processed ends with 1, so scripts can
    // tell the two apart.
    EXPECT_EQ(run_tool("").status, 2);
    EXPECT_EQ(run_tool("--dump " + (d.path / "none.dcb").string()).status, 1);
}

} // namespace
