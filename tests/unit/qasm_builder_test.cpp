// Byte layout of programs made with the builder, and reading them back.
#include "tools/qasm/dcb_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/runtime_fixture.h"

namespace
{

// Checks the program file that the builder writes, down to single bytes, and checks that the
// reader turns it back into an equal program. The layout, read-back and override tests share
// full_program, whose order of calls fixes the string ids, variable offsets and code positions
// they compare with literal numbers, so a change there moves those numbers. The remaining tests
// build small programs for types, string lists, labels, line markers and system functions. A test
// fills a dcbb_program, has it built into bytes, then reads words back at offsets taken from the
// header; text_at fetches names and stops at a NUL or the end of the buffer.
std::string text_at(const std::vector<uint8_t> &b, size_t off)
{
    std::string s;
    while (off < b.size() && b[off])
        s += char(b[off++]);
    return s;
}

// A program that fills every section.
dcbb_program full_program()
{
    // The order of the calls is part of the expected data. Strings get ids as they first appear:
    // "mod_say" 0, "mod_math" 1, "hi" 2, "local" 3, "hello" 4. Identifiers follow declaration
    // order, so the member X comes first, as imports enter the string table and not the identifier
    // table.
    dcbb_program p;
    dcbb_import(p, "mod_say");
    dcbb_import(p, "mod_math");
    uint32_t vs = dcbb_varspace(p);
    dcbb_member(p, vs, "X", dcbb_t(DCBB_T_INT));
    dcbb_member(p, vs, "NAME", dcbb_t(DCBB_T_STRING));
    dcbb_global_int(p, "COUNTER", 7);
    dcbb_global_string(p, "GREETING", "hi");
    // A struct of X and NAME takes 4 + 4 = 8 bytes, so POINTS fills 24 bytes from offset 8, behind
    // COUNTER at 0 and GREETING at 4. That makes 32 bytes of global data.
    dcbb_global(p, "POINTS", dcbb_t_array(3, dcbb_t_struct(vs)));
    dcbb_declare(p, DCBB_LOCAL, nullptr, "ID", dcbb_t(DCBB_T_INT), 0);
    // A string variable stores a string id, not text, so the initial value is the id of "local" as
    // a 32-bit word. LABEL sits at offset 4, behind ID, and SPEED at 8, giving 12 bytes of local
    // data.
    dcbb_local(p, "LABEL", dcbb_t(DCBB_T_STRING), dcbb_i32(int32_t(dcbb_string(p, "local"))));
    dcbb_local(p, "SPEED", dcbb_t(DCBB_T_FLOAT), dcbb_f32(1.5f));
    uint32_t say = dcbb_sysfunc(p, "SAY", 0, "S");
    dcbb_sysfunc(p, "RAND", 1, "II");

    // The words of MAIN are counted by later checks: line marker 0-1, STRING PUSH 2-3, SYSPROC
    // 4-5, CALL 6-7, POP 8, END 9, and the END under ON_EXIT 10. That is 11 words, or 44 bytes.
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_private(p, m, "TEXT", dcbb_t(DCBB_T_STRING));
    dcbb_public(p, m, "SCORE", dcbb_t(DCBB_T_INT), dcbb_i32(-3));
    dcbb_line(m, 0, 1);
    dcbb_op(m, QNL_MOD_STRING, QNL_OP_PUSH, dcbb_string(p, "hello"));
    dcbb_op(m, QNL_OP_SYSPROC, say);
    // The call names SUB before SUB exists. The name is turned into a procedure index when the
    // program is built, so the order in which procedures are added does not matter to callers.
    dcbb_call(m, QNL_OP_CALL, "SUB");
    dcbb_op(m, QNL_OP_POP);
    dcbb_op(m, QNL_OP_END);
    dcbb_label(m, "ON_EXIT");
    dcbb_op(m, QNL_OP_END);
    // The exit point is given as a label and becomes word index 10 in the record. This is also the
    // last use of m before another procedure is added, so nothing here relies on the reference
    // outliving growth of the list.
    m.exit_label = "ON_EXIT";

    dcbb_proc &s = dcbb_proc_add(p, "SUB", 0x4);
    dcbb_param(p, s, "A", dcbb_t(DCBB_T_INT));
    dcbb_op(s, QNL_OP_GET_PRIVATE, 0);
    dcbb_op(s, QNL_OP_RETURN);
    // The error entry is given directly as a word index, unlike the exit label: GET_PRIVATE takes
    // words 0 and 1, so 2 is the RETURN.
    s.error_code = 2;

    dcbb_packed_file(p, "data/one.txt", {'a', 'b', 'c'});
    dcbb_packed_file(p, "two.bin", {1, 2, 3, 4, 5});
    dcbb_source_file(p, "main.prg");
    return p;
}

TEST(DcbBuilder, HeaderMagicVersionAndCounts)
{
    // The expected values follow from full_program by hand: five strings whose texts take 8 + 9 +
    // 3 + 6 + 6 bytes with their NULs, and two system functions, two packed files and one source
    // name. A new string or variable in full_program must be added to these sums too.
    dcbb_program p = full_program();
    std::vector<uint8_t> b = qnl_build_ok(p);
    ASSERT_GE(b.size(), DCBB_HEADER_SIZE);
    EXPECT_EQ(0, memcmp(b.data(), "dcb\x0D\x0A\x1F\x00\x00", 8));
    struct {
        uint32_t field;
        uint32_t value;
    } expect[] = {
        {DCBB_H_VERSION, DCBB_DEFAULT_VERSION},
        {DCBB_H_NPROCS, 2},
        {DCBB_H_NFILES, 2},
        {DCBB_H_NID, uint32_t(p.idents.size())},
        {DCBB_H_NSTRINGS, 5},
        {DCBB_H_NLOCSTRINGS, 1},
        {DCBB_H_NLOCVARS, 3},
        {DCBB_H_NGLOVARS, 3},
        {DCBB_H_NVARSPACES, 1},
        {DCBB_H_SGLOBAL, 4 + 4 + 3 * 8},
        {DCBB_H_SLOCAL, 12},
        {DCBB_H_STEXT, 8 + 9 + 3 + 6 + 6},
        {DCBB_H_NIMPORTS, 2},
        {DCBB_H_NSOURCEFILES, 1},
        {DCBB_H_NSYSPROCSCODES, 2},
        {DCBB_H_UNUSED_44, 0},
        {DCBB_H_UNUSED_88, 0},
    };
    // The table pairs a header offset with its value, and the message prints the offset in hex, so
    // a failure names the field without stepping through the loop.
    for (const auto &e : expect)
        EXPECT_EQ(dcbb_get32(b, e.field), e.value) << "header offset 0x" << std::hex << e.field;
    // Every offset lies inside the file.
    for (uint32_t o = DCBB_H_OPROCSTAB; o <= DCBB_H_OSYSPROCSCODES; o += 4)
        EXPECT_LE(dcbb_get32(b, o), b.size()) << "header offset 0x" << std::hex << o;
}

// Record layouts checked byte by byte, independently of dcbb_read.
TEST(DcbBuilder, RecordLayouts)
{
    dcbb_program p = full_program();
    std::vector<uint8_t> b = qnl_build_ok(p);

    // Strings: offsets into a block of NUL-terminated texts; imports are string ids.
    uint32_t ost = dcbb_get32(b, DCBB_H_OSTRINGS), otext = dcbb_get32(b, DCBB_H_OTEXT);
    // The wanted texts are listed in id order. Entry i of the table is a 4-byte offset relative to
    // the text block, so the text is found at the block's start plus that offset.
    const char *want[] = {"mod_say", "mod_math", "hi", "local", "hello"};
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(text_at(b, otext + dcbb_get32(b, ost + 4 * i)), want[i]);
    // The second import entry holds 1, the id of "mod_math".
    EXPECT_EQ(dcbb_get32(b, dcbb_get32(b, DCBB_H_OIMPORTS) + 4), 1u);

    // Identifier: 60-byte name, then its code.
    uint32_t oid = dcbb_get32(b, DCBB_H_OID);
    // An identifier record is 60 + 4 = 64 bytes, so the second name starts at 64. Codes count up
    // from DCBB_FIRST_ID_CODE, which the first record carries.
    EXPECT_EQ(text_at(b, oid), "X");
    EXPECT_EQ(dcbb_get32(b, oid + 60), DCBB_FIRST_ID_CODE);
    EXPECT_EQ(text_at(b, oid + 64), "NAME");

    // Global variable POINTS: array of 3 of struct 0, at offset 8.
    uint32_t og = dcbb_get32(b, DCBB_H_OGLOVARS) + 2 * DCBB_VAR_SIZE;
    EXPECT_EQ(b[og], DCBB_T_ARRAY);
    EXPECT_EQ(b[og + 1], DCBB_T_STRUCT);
    // Levels behind the innermost type stay 0: POINTS uses two levels, array and struct, so the
    // third must be empty.
    EXPECT_EQ(b[og + 2], 0);
    EXPECT_EQ(dcbb_get32(b, og + 8), 3u);
    EXPECT_EQ(dcbb_get32(b, og + 12), 0u);
    EXPECT_EQ(dcbb_get32(b, og + 40), 0u);
    EXPECT_STREQ(dcbb_id_name(p, dcbb_get32(b, og + 44)), "POINTS");
    EXPECT_EQ(dcbb_get32(b, og + 48), 8u);

    // Global data holds the initial values.
    uint32_t ogd = dcbb_get32(b, DCBB_H_OGLOBAL);
    // COUNTER holds its number 7, and GREETING holds 2, the id of "hi".
    EXPECT_EQ(dcbb_get32(b, ogd), 7u);
    EXPECT_EQ(dcbb_get32(b, ogd + 4), 2u);

    // Local string offsets list the string local; local data holds its id.
    EXPECT_EQ(dcbb_get32(b, dcbb_get32(b, DCBB_H_OLOCSTRINGS)), 4u);
    // LABEL is at offset 4 of the local data, and the word there is 3, the id of "local".
    EXPECT_EQ(dcbb_get32(b, dcbb_get32(b, DCBB_H_OLOCAL) + 4), 3u);

    // Varspace record: member count, then offset of the members.
    uint32_t ovs = dcbb_get32(b, DCBB_H_OVARSPACES);
    EXPECT_EQ(dcbb_get32(b, ovs), 2u);
    uint32_t om = dcbb_get32(b, ovs + 4);
    // The second member record is NAME, which lies 4 bytes into the struct because X takes the
    // first 4.
    EXPECT_EQ(b[om + DCBB_VAR_SIZE], DCBB_T_STRING);
    EXPECT_EQ(dcbb_get32(b, om + DCBB_VAR_SIZE + 48), 4u);

    // Procedure records.
    uint32_t op = dcbb_get32(b, DCBB_H_OPROCSTAB);
    // Procedure records have a fixed size and stand in the order of adding, so SUB's record
    // directly follows MAIN's.
    uint32_t sub = op + DCBB_PROC_SIZE;
    EXPECT_STREQ(dcbb_id_name(p, dcbb_get32(b, op + DCBB_P_ID)), "MAIN");
    // TEXT is the one string among MAIN's privates. SCORE alone makes up the 4 bytes of public
    // data, and -3 is compared as its unsigned 32-bit pattern.
    EXPECT_EQ(dcbb_get32(b, op + DCBB_P_NPRISTRINGS), 1u);
    EXPECT_EQ(dcbb_get32(b, op + DCBB_P_SPUBLIC), 4u);
    EXPECT_EQ(dcbb_get32(b, dcbb_get32(b, op + DCBB_P_OPUBLIC)), uint32_t(-3));
    EXPECT_EQ(dcbb_get32(b, op + DCBB_P_OEXITCODE), 10u);
    EXPECT_EQ(dcbb_get32(b, op + DCBB_P_SCODE), 11u * 4);
    uint32_t code = dcbb_get32(b, op + DCBB_P_OCODE);
    // Words 6 and 7 of MAIN are the call and its resolved operand; the code offset in the record
    // counts from the start of the file.
    EXPECT_EQ(dcbb_get32(b, code + 4 * 6), uint32_t(QNL_OP_CALL));
    EXPECT_EQ(dcbb_get32(b, code + 4 * 7), 1u); // SUB's index
    EXPECT_EQ(dcbb_get32(b, sub + DCBB_P_FLAGS), 4u);
    EXPECT_EQ(dcbb_get32(b, sub + DCBB_P_NPARAMS), 1u);
    // A parameter is counted among the privates as well, so A gives one parameter and one private
    // variable, not one and none.
    EXPECT_EQ(dcbb_get32(b, sub + DCBB_P_NPRIVARS), 1u);
    EXPECT_EQ(dcbb_get32(b, sub + DCBB_P_OERRORCODE), 2u);

    // Packed files: 13-byte heads (length, unread byte, size, offset) and names
    // one after the other; the contents at the offsets.
    uint32_t of = dcbb_get32(b, DCBB_H_OFILESTAB);
    // The stored length includes the NUL: 12 characters of "data/one.txt" make 13.
    EXPECT_EQ(dcbb_get32(b, of), 13u);
    EXPECT_EQ(dcbb_get32(b, of + 5), 3u);
    EXPECT_EQ(text_at(b, of + 13), "data/one.txt");
    // The next head starts right behind the name, after 13 bytes of head and 13 of name. Nothing
    // is padded, so the position depends on the length of the name before it.
    uint32_t f2 = of + 13 + 13;
    EXPECT_EQ(dcbb_get32(b, f2), 8u);
    EXPECT_EQ(dcbb_get32(b, f2 + 5), 5u);
    EXPECT_EQ(text_at(b, f2 + 13), "two.bin");
    EXPECT_EQ(0, memcmp(&b[dcbb_get32(b, of + 9)], "abc", 3));
    // The fifth and last content byte is checked, which shows that the stored offset and the size
    // of 5 agree.
    EXPECT_EQ(b[dcbb_get32(b, f2 + 9) + 4], 5);

    // Source file: length and name.
    uint32_t osrc = dcbb_get32(b, DCBB_H_OSOURCEFILES);
    // As with packed files, the length counts the NUL: 8 + 1.
    EXPECT_EQ(dcbb_get32(b, osrc), 9u);
    EXPECT_EQ(text_at(b, osrc + 4), "main.prg");

    // System functions: id, type, parameter count, code, then the signature
    // without a terminator, the next reference right behind it.
    uint32_t osys = dcbb_get32(b, DCBB_H_OSYSPROCSCODES);
    EXPECT_STREQ(dcbb_id_name(p, dcbb_get32(b, osys)), "SAY");
    EXPECT_EQ(dcbb_get32(b, osys + 4), 0u);
    EXPECT_EQ(dcbb_get32(b, osys + 8), 1u);
    EXPECT_EQ(dcbb_get32(b, osys + 12), 0u);
    EXPECT_EQ(b[osys + 16], 'S');
    // The four words take 16 bytes and the signature "S" one more, so RAND's reference starts 17
    // bytes on, at an address that need not be a multiple of 4.
    uint32_t r2 = osys + 17;
    EXPECT_STREQ(dcbb_id_name(p, dcbb_get32(b, r2)), "RAND");
    EXPECT_EQ(dcbb_get32(b, r2 + 4), 1u);
    EXPECT_EQ(dcbb_get32(b, r2 + 8), 2u);
    EXPECT_EQ(dcbb_get32(b, r2 + 12), 1u);
    EXPECT_EQ(0, memcmp(&b[r2 + 16], "II", 2));
}

TEST(DcbBuilder, ReadBackGivesTheSameProgram)
{
    // The fields are compared one group at a time first, so that a mismatch points at a section;
    // the rebuild at the end then covers what the single checks leave out.
    dcbb_program p = full_program();
    std::vector<uint8_t> b = qnl_build_ok(p);
    dcbb_program r;
    std::string err;
    ASSERT_TRUE(dcbb_read(b.data(), b.size(), r, &err)) << err;

    EXPECT_EQ(r.strings, p.strings);
    EXPECT_EQ(r.imports, p.imports);
    ASSERT_EQ(r.idents.size(), p.idents.size());
    for (size_t i = 0; i < p.idents.size(); i++) {
        EXPECT_EQ(r.idents[i].name, p.idents[i].name);
        EXPECT_EQ(r.idents[i].code, p.idents[i].code);
    }
    EXPECT_EQ(r.global_data, p.global_data);
    EXPECT_EQ(r.local_data, p.local_data);
    EXPECT_EQ(r.local_strings, p.local_strings);
    ASSERT_EQ(r.glovars.size(), p.glovars.size());
    // POINTS is the variable with a nested type, so its levels and counts exercise more of the
    // type record than a plain INT would.
    EXPECT_EQ(r.glovars[2].type.base, p.glovars[2].type.base);
    EXPECT_EQ(r.glovars[2].type.count, p.glovars[2].type.count);
    ASSERT_EQ(r.varspaces.size(), 1u);
    EXPECT_EQ(r.varspaces[0].size(), 2u);
    ASSERT_EQ(r.procs.size(), 2u);
    EXPECT_EQ(r.procs[0].name, "MAIN");
    // The program was made with a label for the exit; the reader has just the number, so the
    // resolved index 10 is what comes back.
    EXPECT_EQ(r.procs[0].exit_code, 10u);
    EXPECT_EQ(r.procs[1].nparams, 1u);
    // SUB names no label or procedure, so its words are the same before and after building. MAIN's
    // CALL is still a name in p, which is why its code is not compared here but through the
    // rebuilt bytes.
    EXPECT_EQ(r.procs[1].code, p.procs[1].code);
    EXPECT_EQ(r.procs[0].public_data, p.procs[0].public_data);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[1].name, "two.bin");
    EXPECT_EQ(r.files[1].data, p.files[1].data);
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].name, "main.prg");
    ASSERT_EQ(r.sysprocs.size(), 2u);
    EXPECT_EQ(r.sysprocs[1].name, "RAND");
    EXPECT_EQ(r.sysprocs[1].signature, "II");

    // Building what was read gives the same bytes (code words are resolved).
    EXPECT_EQ(qnl_build_ok(r), b);
}

TEST(DcbBuilder, HeaderAndRecordOverrides)
{
    // The fields mix the version, counts, a size, offsets and unused words, to show that an
    // override applies to whichever kind of header word it is put on.
    const uint32_t fields[] = {DCBB_H_VERSION,        DCBB_H_NPROCS,    DCBB_H_NID,
                               DCBB_H_SGLOBAL,        DCBB_H_UNUSED_44, DCBB_H_OTEXT,
                               DCBB_H_OSYSPROCSCODES, DCBB_H_UNUSED_88};
    for (uint32_t f : fields) {
        dcbb_program p = full_program();
        // Overrides are keyed by word index, hence the division by 4. The builder lays out the
        // file from the real contents and replaces the one word afterwards in effect: a false
        // procedure count leaves both records where they were, so the size and the other words
        // must match the plain build.
        p.header_override[f / 4] = 0xDEADBEEF;
        std::vector<uint8_t> plain = qnl_build_ok(full_program()), b = qnl_build_ok(p);
        ASSERT_EQ(b.size(), plain.size());
        for (uint32_t o = 0; o < b.size(); o += 4)
            EXPECT_EQ(dcbb_get32(b, o), o == f ? 0xDEADBEEF : dcbb_get32(plain, o)) << "offset " << o;
    }
    dcbb_program p = full_program();
    p.magic = {'d', 'c', 'x', 0x0D, 0x0A, 0x1F, 0, 1};
    // SUB really has 3 words of code, or 12 bytes, and one private variable; both numbers are
    // replaced in the record while its data stays as it was.
    p.procs[1].override[DCBB_P_SCODE / 4] = 6;
    p.procs[1].override[DCBB_P_NPRIVARS / 4] = 0x10000000;
    p.files[0].size = 99;
    p.files[0].offset = 0xFFFFFFF0;
    // Without the NUL, "two.bin" is stored with length 7 instead of 8. The first file keeps its
    // NUL, so the second head is still found at 13 + 13 = 26.
    p.files[1].name_nul = false;
    // The parameter count is overridden apart from the signature, which still has the one letter
    // "S".
    p.sysprocs[0].params = 5;
    p.sysprocs[0].id = 1234;
    std::vector<uint8_t> b = qnl_build_ok(p);
    EXPECT_EQ(0, memcmp(b.data(), "dcx\x0D\x0A\x1F\x00\x01", 8));
    uint32_t sub = dcbb_get32(b, DCBB_H_OPROCSTAB) + DCBB_PROC_SIZE;
    EXPECT_EQ(dcbb_get32(b, sub + DCBB_P_SCODE), 6u);
    EXPECT_EQ(dcbb_get32(b, sub + DCBB_P_NPRIVARS), 0x10000000u);
    uint32_t of = dcbb_get32(b, DCBB_H_OFILESTAB);
    EXPECT_EQ(dcbb_get32(b, of + 5), 99u);
    EXPECT_EQ(dcbb_get32(b, of + 9), 0xFFFFFFF0u);
    EXPECT_EQ(dcbb_get32(b, of + 26), 7u); // "two.bin" without its NUL
    uint32_t osys = dcbb_get32(b, DCBB_H_OSYSPROCSCODES);
    EXPECT_EQ(dcbb_get32(b, osys), 1234u);
    EXPECT_EQ(dcbb_get32(b, osys + 8), 5u);
    // The reader refuses the broken procedure record.
    dcbb_program r;
    std::string err;
    // Refusal means a false result together with a message, so both are checked.
    EXPECT_FALSE(dcbb_read(b.data(), b.size(), r, &err));
    EXPECT_FALSE(err.empty());
}

TEST(DcbBuilder, TypeDescriptors)
{
    // The struct is packed: a SHORT of 2 bytes and three string ids of 4 give 14, with no filling
    // in between. The struct rows below rest on that size.
    dcbb_program p;
    uint32_t vs = dcbb_varspace(p);
    dcbb_member(p, vs, "A", dcbb_t(DCBB_T_SHORT));
    dcbb_member(p, vs, "B", dcbb_t_array(3, dcbb_t(DCBB_T_STRING)));
    // Levels are listed from the outside in, with each array's count at the index of its own
    // level. So int[2][3] has levels 17, 17, 1, counts 2 and 3, and 2 * 3 * 4 = 24 bytes. A
    // pointer takes 4 bytes whatever it points to, so four pointers to WORD take 16.
    struct {
        const char *what;
        dcbb_type type;
        std::array<uint8_t, 8> base;
        std::array<uint32_t, 8> count;
        uint32_t size;
    } cases[] = {
        {"int", dcbb_t(DCBB_T_INT), {1}, {}, 4},
        {"dword", dcbb_t(DCBB_T_DWORD), {2}, {}, 4},
        {"short", dcbb_t(DCBB_T_SHORT), {3}, {}, 2},
        {"word", dcbb_t(DCBB_T_WORD), {4}, {}, 2},
        {"signed byte", dcbb_t(DCBB_T_SBYTE), {5}, {}, 1},
        {"byte", dcbb_t(DCBB_T_BYTE), {6}, {}, 1},
        {"char", dcbb_t(DCBB_T_CHAR), {8}, {}, 1},
        {"float", dcbb_t(DCBB_T_FLOAT), {9}, {}, 4},
        {"string", dcbb_t(DCBB_T_STRING), {16}, {}, 4},
        {"char[20]", dcbb_t_array(20, dcbb_t(DCBB_T_CHAR)), {17, 8}, {20}, 20},
        {"int[2][3]", dcbb_t_array(2, dcbb_t_array(3, dcbb_t(DCBB_T_INT))), {17, 17, 1}, {2, 3}, 24},
        {"pointer int", dcbb_t_pointer(dcbb_t(DCBB_T_INT)), {19, 1}, {}, 4},
        {"pointer[4]", dcbb_t_array(4, dcbb_t_pointer(dcbb_t(DCBB_T_WORD))), {17, 19, 4}, {4}, 16},
        {"struct", dcbb_t_struct(vs), {18}, {}, 14},
        {"struct[2]", dcbb_t_array(2, dcbb_t_struct(vs)), {17, 18}, {2}, 28},
        {"pointer struct", dcbb_t_pointer(dcbb_t_struct(vs)), {19, 18}, {}, 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.type.base, c.base) << c.what;
        EXPECT_EQ(c.type.count, c.count) << c.what;
        EXPECT_EQ(dcbb_tsize(p, c.type), c.size) << c.what;
    }
    EXPECT_EQ(dcbb_t_struct(vs).members, vs);
    // The index picks the "struct[2]" row, so a row inserted above it needs a new index here. The
    // #0 is the number of the first varspace.
    EXPECT_EQ(dcbb_type_text(cases[14].type), "ARRAY[2] OF STRUCT #0");
}

TEST(DcbBuilder, StringElementsAreListedInEveryArea)
{
    dcbb_program p;
    uint32_t vs = dcbb_varspace(p);
    dcbb_member(p, vs, "N", dcbb_t(DCBB_T_INT));
    dcbb_member(p, vs, "S", dcbb_t(DCBB_T_STRING));
    dcbb_local(p, "PAD", dcbb_t(DCBB_T_INT));
    // ITEMS starts at 4, behind PAD, and its elements are 8 bytes with S at 4 in each. The strings
    // are therefore at 4 + 4 = 8 and 4 + 8 + 4 = 16: arrays of structs are opened up element by
    // element.
    dcbb_local(p, "ITEMS", dcbb_t_array(2, dcbb_t_struct(vs)));
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_private(p, m, "NAMES", dcbb_t_array(3, dcbb_t(DCBB_T_STRING)));
    dcbb_public(p, m, "B", dcbb_t(DCBB_T_BYTE));
    dcbb_public(p, m, "T", dcbb_t(DCBB_T_STRING));
    dcbb_global(p, "G", dcbb_t(DCBB_T_STRING));
    // The lists are read after G was added, which shows that a global string puts nothing in the
    // local, private or public lists.
    EXPECT_EQ(p.local_strings, (std::vector<uint32_t>{8, 16}));
    EXPECT_EQ(m.private_strings, (std::vector<uint32_t>{0, 4, 8}));
    // T follows the single byte B at once, so its offset is 1; variables are not aligned.
    EXPECT_EQ(m.public_strings, (std::vector<uint32_t>{1}));
}

TEST(DcbBuilder, LabelsAndProcedureNamesResolve)
{
    dcbb_program p;
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_label(m, "TOP");                  // 0
    dcbb_jump(m, QNL_OP_JFALSE, "DONE");   // 0, 1: forward
    dcbb_call(m, QNL_OP_PROCESS, "LATER"); // 2, 3: procedure added afterwards
    dcbb_jump(m, QNL_OP_JUMP, "TOP");      // 4, 5: backward
    dcbb_label(m, "DONE");                 // 6
    dcbb_op(m, QNL_OP_END);
    dcbb_proc_add(p, "LATER");
    dcbb_program r;
    std::vector<uint8_t> b = qnl_build_ok(p);
    ASSERT_TRUE(dcbb_read(b.data(), b.size(), r));
    // Jump operands are word indexes within the procedure: DONE is 6 and TOP is 0. The PROCESS
    // operand is the index of LATER, 1, although it was added after the call was written.
    EXPECT_EQ(r.procs[0].code, (std::vector<uint32_t>{0x9C, 6, 0x8B, 1, 0x9B, 0, 0}));

    // Each maker plants one mistake, and the builder calls themselves report nothing here: the
    // error has to come out of dcbb_build, with no bytes returned.
    struct {
        const char *what;
        void (*make)(dcbb_program &);
        const char *error;
    } bad[] = {
        {"undefined label",
         [](dcbb_program &q) { dcbb_jump(dcbb_proc_add(q, "MAIN"), QNL_OP_JUMP, "NOWHERE"); },
         "undefined label NOWHERE"},
        {"unknown procedure",
         [](dcbb_program &q) { dcbb_call(dcbb_proc_add(q, "MAIN"), QNL_OP_CALL, "GHOST"); },
         "unknown procedure GHOST"},
        {"label twice",
         [](dcbb_program &q) {
             dcbb_proc &x = dcbb_proc_add(q, "MAIN");
             dcbb_label(x, "A");
             dcbb_label(x, "A");
         },
         "label A defined twice"},
        {"missing operand", [](dcbb_program &q) { dcbb_op(dcbb_proc_add(q, "MAIN"), QNL_OP_PUSH); },
         "PUSH takes 1 operand"},
        {"extra operand", [](dcbb_program &q) { dcbb_op(dcbb_proc_add(q, "MAIN"), QNL_OP_END, 3); },
         "END takes 0 operand"},
        {"unknown opcode", [](dcbb_program &q) { dcbb_op(dcbb_proc_add(q, "MAIN"), 0x77); },
         "unknown opcode 0x77"},
        {"exit label", [](dcbb_program &q) { dcbb_proc_add(q, "MAIN").exit_label = "GONE"; },
         "undefined label GONE"},
        {"long identifier", [](dcbb_program &q) { dcbb_proc_add(q, std::string(61, 'A')); },
         "longer than 60"},
    };
    for (const auto &c : bad) {
        dcbb_program q;
        c.make(q);
        std::string err;
        EXPECT_TRUE(dcbb_build(q, &err).empty()) << c.what;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
}

TEST(DcbBuilder, LineMarkerEncodings)
{
    struct {
        uint32_t version;
        bool version_by_override;
        dcbb_fixup_kind enc;
        uint32_t file, line, want;
    } cases[] = {
        {0x0710, false, DCBB_FIX_LINE, 3, 25, (3u << 20) | 25},
        {0x0700, false, DCBB_FIX_LINE, 3, 25, (3u << 24) | 25},
        {0x0700, true, DCBB_FIX_LINE, 3, 25, (3u << 24) | 25},
        {0x0710, false, DCBB_FIX_LINE_OLD, 255, 0xFFFFFF, 0xFFFFFFFF},
        {0x0700, false, DCBB_FIX_LINE_NEW, 4095, 0xFFFFF, 0xFFFFFFFF},
        {0x0800, false, DCBB_FIX_LINE, 1, 0x12345, (1u << 20) | 0x12345},
    };
    for (const auto &c : cases) {
        dcbb_program p;
        // A version set through the header override must steer the choice of form just like
        // p.version, since that is the version a reader of the file will see.
        if (c.version_by_override)
            p.header_override[DCBB_H_VERSION / 4] = c.version;
        else
            p.version = c.version;
        dcbb_proc &m = dcbb_proc_add(p, "MAIN");
        dcbb_line(m, c.file, c.line, c.enc);
        std::vector<uint8_t> b = qnl_build_ok(p);
        uint32_t code = dcbb_get32(b, dcbb_get32(b, DCBB_H_OPROCSTAB) + DCBB_P_OCODE);
        EXPECT_EQ(dcbb_get32(b, code), 0xFFu);
        EXPECT_EQ(dcbb_get32(b, code + 4), c.want) << std::hex << c.version << " " << c.file << ":" << c.line;
        // Decoding goes by the version, so a forced form gives a wrong file on purpose: 0xFFFFFFFF
        // reads as file 4095 under 0x0710, not 255, and as 255 under 0x0700, not 4095.
        EXPECT_EQ(qnl_line_file(c.version, c.want) == c.file, c.enc == DCBB_FIX_LINE);
    }
}

TEST(DcbBuilder, SystemFunctionsAndIdentifiers)
{
    dcbb_program p;
    // A function is known by its name, type and signature together: repeating all three returns
    // the first code, while another signature is an overload with a code of its own.
    uint32_t a = dcbb_sysfunc(p, "RAND", 1, "II");
    EXPECT_EQ(dcbb_sysfunc(p, "RAND", 1, "II"), a);
    uint32_t b = dcbb_sysfunc(p, "RAND", 1, "I");
    uint32_t c = dcbb_sysfunc(p, "SAY", 0, "S", 40);
    // With no code given, numbering goes on behind the explicit 40, so the next one is 41.
    uint32_t d = dcbb_sysfunc(p, "SAY_FAST", 0, "S");
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(c, 40u);
    EXPECT_EQ(d, 41u);
    EXPECT_EQ(p.sysprocs.size(), 4u);

    // Without identifiers: NID 0, no records, references carry -1.
    p.omit_idents = true;
    dcbb_proc_add(p, "MAIN");
    std::vector<uint8_t> bytes = qnl_build_ok(p);
    EXPECT_EQ(dcbb_get32(bytes, DCBB_H_NID), 0u);
    EXPECT_EQ(dcbb_get32(bytes, dcbb_get32(bytes, DCBB_H_OSYSPROCSCODES)), 0xFFFFFFFFu);

    // A 60-byte name fills its field without a NUL.
    dcbb_program q;
    std::string name(60, 'N');
    dcbb_proc_add(q, name);
    std::vector<uint8_t> qb = qnl_build_ok(q);
    uint32_t oid = dcbb_get32(qb, DCBB_H_OID);
    // The name is cut out by length because text_at looks for a NUL, finds none in the field and
    // would run on into the code behind it.
    EXPECT_EQ(std::string(qb.begin() + oid, qb.begin() + oid + 60), name);
    EXPECT_EQ(dcbb_get32(qb, oid + 60), DCBB_FIRST_ID_CODE);
}

} // namespace
