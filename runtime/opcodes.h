// The virtual machine's instruction set: one table of every instruction
// (mnemonic, base opcode, operands, executed type modifiers, stack effect,
// flow and handler) shared by the interpreter, its depth prover and fuser,
// the assembler and the program dumper.
//
// An instruction word is base | modifier << 8; an instruction with an operand
// takes the following word as its operand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Type modifiers (bits 8 to 11 of an instruction word).
enum qnl_mod : uint8_t {
    QNL_MOD_NONE = 0,
    QNL_MOD_SHORT = 1,
    QNL_MOD_CHAR = 2,
    QNL_MOD_STRING = 3,
    QNL_MOD_FLOAT = 4,
    QNL_MOD_UNSIGNED = 8,
    QNL_MOD_WORD = 9,
    QNL_MOD_BYTE = 10,
};

constexpr uint32_t QNL_MOD_SHIFT = 8;
constexpr uint32_t QNL_MOD_MASK = 0xF00;
// Highest instruction word the dispatch table covers.
constexpr uint32_t QNL_CODE_MAX = 0xAFD;

constexpr uint8_t qnl_code_base(uint32_t code)
{
    return uint8_t(code & 0xFF);
}
constexpr uint8_t qnl_code_mod(uint32_t code)
{
    return uint8_t((code & QNL_MOD_MASK) >> QNL_MOD_SHIFT);
}
constexpr uint32_t qnl_code(uint8_t base, uint8_t mod)
{
    return uint32_t(base) | uint32_t(mod) << QNL_MOD_SHIFT;
}

// Sets of modifiers, one bit per modifier value.
constexpr uint16_t qnl_modbit(uint8_t mod)
{
    return uint16_t(1u << mod);
}
constexpr uint16_t QNL_MODS_NEVER = 0;
constexpr uint16_t QNL_MODS_NONE = 1u << QNL_MOD_NONE;
constexpr uint16_t QNL_MODS_INTS = (1u << QNL_MOD_NONE) | (1u << QNL_MOD_SHORT) | (1u << QNL_MOD_CHAR) |
                                   (1u << QNL_MOD_UNSIGNED) | (1u << QNL_MOD_WORD) | (1u << QNL_MOD_BYTE);
constexpr uint16_t QNL_MODS_NUMS = QNL_MODS_INTS | (1u << QNL_MOD_FLOAT);
constexpr uint16_t QNL_MODS_ALL = QNL_MODS_NUMS | (1u << QNL_MOD_STRING);
constexpr uint16_t QNL_MODS_NS = QNL_MODS_NONE | (1u << QNL_MOD_STRING);
constexpr uint16_t QNL_MODS_NF = QNL_MODS_NONE | (1u << QNL_MOD_FLOAT);
constexpr uint16_t QNL_MODS_NU = QNL_MODS_NONE | (1u << QNL_MOD_UNSIGNED);
constexpr uint16_t QNL_MODS_NUF = QNL_MODS_NU | (1u << QNL_MOD_FLOAT);
constexpr uint16_t QNL_MODS_NFS = QNL_MODS_NF | (1u << QNL_MOD_STRING);
constexpr uint16_t QNL_MODS_NUFS = QNL_MODS_NUF | (1u << QNL_MOD_STRING);
constexpr uint16_t QNL_MODS_NUWB = QNL_MODS_NU | (1u << QNL_MOD_WORD) | (1u << QNL_MOD_BYTE);

// clang-format off
// Every instruction, once, in listing order (by base opcode):
//   X(id, mnemonic, base opcode, operand words, operands listed, executed
//     modifiers (QNL_MODS_*), operand kind (QNL_OPND_*), stack words taken,
//     stack words left (QNL_STK_*), flow (QNL_FLOW_*), first handler of its
//     family, variant selector)
// The mnemonic table, the opcode names, the assembler and the lister read
// the first columns; the interpreter's dispatch, its handlers' stack checks,
// the depth prover and the fuser read the rest (vm_dispatch.h). The line
// marker's mnemonic is empty; instructions without executed modifiers are
// named in the listing only.
#define QNL_INSTRUCTIONS(X) \
    X(END,               "END",               0x00, 0, 0, NONE,  NONE,    0, 0, STOP,   end,                  one) \
    X(RETURN,            "RETURN",            0x01, 0, 0, NONE,  NONE,    1, 0, STOP,   return,               one) \
    X(FRAME,             "FRAME",             0x02, 0, 0, NONE,  NONE,    1, 0, NEXT,   frame,                one) \
    X(DUP,               "DUP",               0x03, 0, 0, NONE,  NONE,    1, 2, NEXT,   dup,                  one) \
    X(POP,               "POP",               0x05, 0, 0, NS,    NONE,    1, 0, NEXT,   pop,                  str) \
    X(SWITCH,            "SWITCH",            0x06, 0, 0, NS,    NONE,    1, 0, NEXT,   switch,               str) \
    X(CASE,              "CASE",              0x07, 0, 0, NS,    NONE,    1, 0, NEXT,   case,                 str) \
    X(CASE_R,            "CASE_R",            0x08, 0, 0, NS,    NONE,    2, 0, NEXT,   case_r,               str) \
    X(DEBUG,             "DEBUG",             0x0F, 0, 1, NONE,  NONE,    0, 0, NEXT,   debug,                one) \
    X(PTR,               "PTR",               0x16, 0, 0, ALL,   NONE,    1, 1, NEXT,   ptr_32,               ld) \
    X(NEG,               "NEG",               0x21, 0, 0, NUF,   NONE,    1, 1, NEXT,   neg_i,                ifs) \
    X(NOT,               "NOT",               0x22, 0, 0, NUF,   NONE,    1, 1, NEXT,   not_i,                ifs) \
    X(MUL,               "MUL",               0x23, 0, 0, NUMS,  NONE,    2, 1, NEXT,   mul_i,                ifs) \
    X(DIV,               "DIV",               0x24, 0, 0, NUMS,  NONE,    2, 1, NEXT,   div_s,                su) \
    X(ADD,               "ADD",               0x25, 0, 0, NFS,   NONE,    2, 1, NEXT,   add_i,                ifs) \
    X(SUB,               "SUB",               0x26, 0, 0, NF,    NONE,    2, 1, NEXT,   sub_i,                ifs) \
    X(MOD,               "MOD",               0x27, 0, 0, INTS,  NONE,    2, 1, NEXT,   mod_s,                su) \
    X(ROR,               "ROR",               0x28, 0, 0, INTS,  NONE,    2, 1, NEXT,   ror_s32,              sh6) \
    X(ROL,               "ROL",               0x29, 0, 0, INTS,  NONE,    2, 1, NEXT,   rol_32,               w6) \
    X(AND,               "AND",               0x2A, 0, 0, NONE,  NONE,    2, 1, NEXT,   and,                  one) \
    X(OR,                "OR",                0x2B, 0, 0, NONE,  NONE,    2, 1, NEXT,   or,                   one) \
    X(XOR,               "XOR",               0x2C, 0, 0, NONE,  NONE,    2, 1, NEXT,   xor,                  one) \
    X(EQ,                "EQ",                0x2D, 0, 0, NFS,   NONE,    2, 1, NEXT,   eq_i,                 ifs) \
    X(NE,                "NE",                0x2E, 0, 0, NFS,   NONE,    2, 1, NEXT,   ne_i,                 ifs) \
    X(GT,                "GT",                0x2F, 0, 0, NUFS,  NONE,    2, 1, NEXT,   gt_s,                 cmp4) \
    X(LT,                "LT",                0x30, 0, 0, NUFS,  NONE,    2, 1, NEXT,   lt_s,                 cmp4) \
    X(GTE,               "GTE",               0x31, 0, 0, NUFS,  NONE,    2, 1, NEXT,   gte_s,                cmp4) \
    X(LTE,               "LTE",               0x32, 0, 0, NUFS,  NONE,    2, 1, NEXT,   lte_s,                cmp4) \
    X(LET,               "LET",               0x37, 0, 0, ALL,   NONE,    2, 1, NEXT,   let_32,               st) \
    X(VARADD,            "VARADD",            0x38, 0, 0, ALL,   NONE,    2, 1, NEXT,   varadd_32,            w3) \
    X(VARSUB,            "VARSUB",            0x39, 0, 0, NUMS,  NONE,    2, 1, NEXT,   varsub_32,            w3) \
    X(VARMUL,            "VARMUL",            0x3A, 0, 0, NUMS,  NONE,    2, 1, NEXT,   varmul_32,            w3) \
    X(VARDIV,            "VARDIV",            0x3B, 0, 0, NUMS,  NONE,    2, 1, NEXT,   vardiv_32,            w3) \
    X(VARMOD,            "VARMOD",            0x3C, 0, 0, INTS,  NONE,    2, 1, NEXT,   varmod_32,            w3) \
    X(VARXOR,            "VARXOR",            0x3D, 0, 0, INTS,  NONE,    2, 1, NEXT,   varxor_32,            w3) \
    X(VARAND,            "VARAND",            0x3E, 0, 0, INTS,  NONE,    2, 1, NEXT,   varand_32,            w3) \
    X(VAROR,             "VAROR",             0x3F, 0, 0, INTS,  NONE,    2, 1, NEXT,   varor_32,             w3) \
    X(VARROR,            "VARROR",            0x40, 0, 0, INTS,  NONE,    2, 1, NEXT,   varror_s32,           sh6) \
    X(VARROL,            "VARROL",            0x41, 0, 0, INTS,  NONE,    2, 1, NEXT,   varrol_32,            w3) \
    X(SUBSTR,            "SUBSTR",            0x42, 1, 1, NEVER, COUNT,   0, 0, STOP,   invalid,              one) \
    X(STRI2CHR,          "STRI2CHR",          0x43, 0, 0, NONE,  NONE,    2, 1, NEXT,   stri2chr,             one) \
    X(LETNP,             "LETNP",             0x47, 0, 0, ALL,   NONE,    2, 0, NEXT,   letnp_32,             st) \
    X(BNOT,              "BNOT",              0x48, 0, 0, INTS,  NONE,    1, 1, NEXT,   bnot_32,              w6) \
    X(BAND,              "BAND",              0x49, 0, 0, NU,    NONE,    2, 1, NEXT,   band,                 one) \
    X(BOR,               "BOR",               0x4A, 0, 0, NU,    NONE,    2, 1, NEXT,   bor,                  one) \
    X(BXOR,              "BXOR",              0x4B, 0, 0, NU,    NONE,    2, 1, NEXT,   bxor,                 one) \
    X(NOP,               "NOP",               0x7E, 0, 0, NONE,  NONE,    0, 0, NEXT,   nop,                  one) \
    X(PUSH,              "PUSH",              0x84, 1, 1, NS,    VALUE,   0, 1, NEXT,   push,                 str) \
    X(CALL,              "CALL",              0x89, 1, 1, NONE,  PROC,    P, 1, NEXT,   call,                 one) \
    X(SYSCALL,           "SYSCALL",           0x8A, 1, 1, NONE,  SYSFUNC, P, 1, NEXT,   syscall,              one) \
    X(PROCESS,           "PROCESS",           0x8B, 1, 1, NONE,  PROC,    P, 0, NEXT,   process,              one) \
    X(SYSPROC,           "SYSPROC",           0x8C, 1, 1, NONE,  SYSFUNC, P, 0, NEXT,   sysproc,              one) \
    X(CLONE,             "CLONE",             0x8D, 1, 1, NONE,  JUMP,    0, 0, GOTO,   clone,                one) \
    X(TYPE,              "TYPE",              0x8E, 1, 1, NONE,  PROC,    0, 1, NEXT,   type,                 one) \
    X(INDEX,             "INDEX",             0x90, 1, 1, ALL,   COUNT,   1, 1, NEXT,   index,                one) \
    X(ARRAY,             "ARRAY",             0x91, 1, 1, NONE,  COUNT,   2, 1, NEXT,   array,                one) \
    X(PRIVATE,           "PRIVATE",           0x92, 1, 1, ALL,   PRIVATE, 0, 1, NEXT,   private,              one) \
    X(LOCAL,             "LOCAL",             0x93, 1, 1, ALL,   LOCAL,   0, 1, NEXT,   local,                one) \
    X(GLOBAL,            "GLOBAL",            0x94, 1, 1, ALL,   GLOBAL,  0, 1, NEXT,   global,               one) \
    X(REMOTE,            "REMOTE",            0x95, 1, 1, ALL,   LOCAL,   1, 1, NEXT,   remote,               one) \
    X(GET_PRIVATE,       "GET_PRIVATE",       0x97, 1, 1, ALL,   PRIVATE, 0, 1, NEXT,   get_private_32,       ld) \
    X(GET_LOCAL,         "GET_LOCAL",         0x98, 1, 1, ALL,   LOCAL,   0, 1, NEXT,   get_local_32,         ld) \
    X(GET_GLOBAL,        "GET_GLOBAL",        0x99, 1, 1, ALL,   GLOBAL,  0, 1, NEXT,   get_global_32,        ld) \
    X(GET_REMOTE,        "GET_REMOTE",        0x9A, 1, 1, ALL,   LOCAL,   1, 1, NEXT,   get_remote_32,        ld) \
    X(JUMP,              "JUMP",              0x9B, 1, 1, NONE,  JUMP,    0, 0, GOTO,   jump,                 one) \
    X(JFALSE,            "JFALSE",            0x9C, 1, 1, NONE,  JUMP,    1, 0, BRANCH, jfalse,               one) \
    X(JTRUE,             "JTRUE",             0x9D, 1, 1, NONE,  JUMP,    1, 0, BRANCH, jtrue,                one) \
    X(JTFALSE,           "JTFALSE",           0x9E, 1, 1, NONE,  JUMP,    1, 1, BRANCH, jtfalse,              one) \
    X(JTTRUE,            "JTTRUE",            0x9F, 1, 1, NONE,  JUMP,    1, 1, BRANCH, jttrue,               one) \
    X(JNOCASE,           "JNOCASE",           0xA0, 1, 1, NONE,  JUMP,    0, 0, BRANCH, jnocase,              one) \
    X(POSTINC,           "POSTINC",           0xB3, 1, 1, NUMS,  COUNT,   1, 1, NEXT,   postinc_32,           w6) \
    X(POSTDEC,           "POSTDEC",           0xB4, 1, 1, NUMS,  COUNT,   1, 1, NEXT,   postdec_32,           w6) \
    X(INC,               "INC",               0xB5, 1, 1, NUMS,  COUNT,   1, 1, NEXT,   inc_32,               w6) \
    X(DEC,               "DEC",               0xB6, 1, 1, NUMS,  COUNT,   1, 1, NEXT,   dec_32,               w6) \
    X(INT2STR,           "INT2STR",           0xC4, 1, 1, INTS,  ELEMENT, E, E, NEXT,   int2str_s,            su) \
    X(FLOAT2STR,         "FLOAT2STR",         0xC5, 1, 1, NONE,  ELEMENT, E, E, NEXT,   float2str,            one) \
    X(CHR2STR,           "CHR2STR",           0xC6, 1, 1, NONE,  ELEMENT, E, E, NEXT,   chr2str,              one) \
    X(INT2FLOAT,         "INT2FLOAT",         0xD0, 1, 1, NUWB,  ELEMENT, E, E, NEXT,   int2float_i,          wb) \
    X(FLOAT2INT,         "FLOAT2INT",         0xD1, 1, 1, NONE,  ELEMENT, E, E, NEXT,   float2int,            one) \
    X(A2STR,             "A2STR",             0xE0, 1, 0, NONE,  ELEMENT, E, E, NEXT,   a2str,                one) \
    X(STR2A,             "STR2A",             0xE1, 1, 0, NONE,  COUNT,   2, 1, NEXT,   str2a,                one) \
    X(STRACAT,           "STRACAT",           0xE2, 1, 0, NONE,  COUNT,   2, 1, NEXT,   stracat,              one) \
    X(INT2WORD,          "INT2WORD",          0xE3, 1, 1, NU,    ELEMENT, E, E, NEXT,   int2word,             one) \
    X(INT2BYTE,          "INT2BYTE",          0xE4, 1, 1, NU,    ELEMENT, E, E, NEXT,   int2byte,             one) \
    X(MN_NCALL,          "MN_NCALL",          0xE5, 1, 1, NONE,  JUMP,    0, 1, REFUSE, ncall,                one) \
    X(MN_EXITHNDLR,      "MN_EXITHNDLR",      0xEA, 1, 1, NONE,  JUMP,    0, 0, NEXT,   exithndlr,            one) \
    X(MN_ERRHNDLR,       "MN_ERRHNDLR",       0xEB, 1, 1, NONE,  JUMP,    0, 0, NEXT,   errhndlr,             one) \
    X(MN_RESUME,         "MN_RESUME",         0xEC, 1, 1, NEVER, JUMP,    0, 0, STOP,   invalid,              one) \
    X(MN_RESUMEGOTO,     "MN_RESUMEGOTO",     0xED, 1, 1, NEVER, JUMP,    0, 0, STOP,   invalid,              one) \
    X(REPEAT,            "REPEAT",            0xF0, 1, 1, NEVER, JUMP,    0, 0, STOP,   invalid,              one) \
    X(BREAK,             "BREAK",             0xF1, 1, 1, NEVER, JUMP,    0, 0, STOP,   invalid,              one) \
    X(BRFALSE,           "BRFALSE",           0xF2, 1, 1, NEVER, JUMP,    0, 0, STOP,   invalid,              one) \
    X(RETRUE,            "RETRUE",            0xF3, 1, 1, NEVER, JUMP,    0, 0, STOP,   invalid,              one) \
    X(REFALSE,           "REFALSE",           0xF4, 1, 1, NEVER, JUMP,    0, 0, STOP,   invalid,              one) \
    X(POINTER2STR,       "POINTER2STR",       0xF5, 1, 1, NONE,  ELEMENT, E, E, NEXT,   pointer2str,          one) \
    X(STR2INT,           "STR2INT",           0xF7, 1, 1, NONE,  ELEMENT, E, E, NEXT,   str2int,              one) \
    X(STR2FLOAT,         "STR2FLOAT",         0xF8, 1, 1, NONE,  ELEMENT, E, E, NEXT,   str2float,            one) \
    X(STR2CHR,           "STR2CHR",           0xF9, 1, 1, NONE,  ELEMENT, E, E, NEXT,   str2chr,              one) \
    X(PUBLIC,            "PUBLIC",            0xFA, 1, 1, ALL,   PUBLIC,  0, 1, NEXT,   public,               one) \
    X(GET_PUBLIC,        "GET_PUBLIC",        0xFB, 1, 1, ALL,   PUBLIC,  0, 1, NEXT,   get_public_32,        ld) \
    X(REMOTE_PUBLIC,     "REMOTE_PUBLIC",     0xFC, 1, 1, ALL,   PUBLIC,  1, 1, NEXT,   remote_public,        one) \
    X(GET_REMOTE_PUBLIC, "GET_REMOTE_PUBLIC", 0xFD, 1, 1, ALL,   PUBLIC,  1, 1, NEXT,   get_remote_public_32, ld) \
    X(LINE,              "",                  0xFF, 1, 1, NONE,  LINE,    0, 0, NEXT,   line,                 one)
// clang-format on

// Base opcodes.
enum qnl_op : uint8_t {
#define QNL_OP_ENUM(id, name, code, ...) QNL_OP_##id = code,
    QNL_INSTRUCTIONS(QNL_OP_ENUM)
#undef QNL_OP_ENUM
};

// What an instruction's operand means (for assembling and listing).
enum qnl_operand_kind : uint8_t {
    QNL_OPND_NONE,    // no operand
    QNL_OPND_VALUE,   // a constant (PUSH)
    QNL_OPND_COUNT,   // a plain number: index step, element size, increment, char count
    QNL_OPND_ELEMENT, // stack element converted in place (0 = top)
    QNL_OPND_PRIVATE, // byte offset in the private area
    QNL_OPND_LOCAL,   // byte offset in a local area
    QNL_OPND_PUBLIC,  // byte offset in a public area
    QNL_OPND_GLOBAL,  // byte offset in the global area
    QNL_OPND_JUMP,    // code position in words from the procedure's first word
    QNL_OPND_PROC,    // procedure index
    QNL_OPND_SYSFUNC, // system-function code
    QNL_OPND_LINE,    // line marker: source-file index and line
};

// Stack words an instruction takes or leaves: a count, or one of these.
enum : int8_t {
    QNL_STK_P = -1, // the called procedure's or system function's parameters
    QNL_STK_E = -2, // element k, the operand, converted in place: k + 1 words
};
constexpr int8_t QNL_STK_0 = 0, QNL_STK_1 = 1, QNL_STK_2 = 2;

// Where execution goes after an instruction.
enum qnl_flow : uint8_t {
    QNL_FLOW_NEXT,   // the next instruction
    QNL_FLOW_BRANCH, // the next instruction or the operand's position
    QNL_FLOW_GOTO,   // the operand's position (CLONE: the clone goes on at the next)
    QNL_FLOW_STOP,   // the run or the path ends (or the word is not executed)
    QNL_FLOW_REFUSE, // a local subroutine: no depth can be proven past it
};

struct qnl_opcode_info {
    const char *name;        // mnemonic; empty for the line marker
    uint8_t code;            // base opcode
    uint8_t operands;        // operand words the instruction occupies
    uint8_t listed_operands; // operand count in the mnemonic listing
    uint16_t mods;           // executed modifiers (qnl_modbit set); 0: never executed
    qnl_operand_kind kind;
    int8_t in, out; // stack words taken and left in their place (QNL_STK_*)
    qnl_flow flow;
};

// The mnemonic table, in listing order.
// clang-format off
inline constexpr qnl_opcode_info qnl_opcodes[] = {
#define QNL_OP_ROW(id, name, code, operands, listed, mods, kind, in, out, flow, ...) \
    {name, QNL_OP_##id, operands, listed, QNL_MODS_##mods, QNL_OPND_##kind, QNL_STK_##in, QNL_STK_##out, QNL_FLOW_##flow},
    QNL_INSTRUCTIONS(QNL_OP_ROW)
#undef QNL_OP_ROW
};
// clang-format on

constexpr size_t QNL_OPCODE_COUNT = sizeof(qnl_opcodes) / sizeof(qnl_opcodes[0]);
static_assert(QNL_OPCODE_COUNT == 103);

// Row of a base opcode, or nullptr when the opcode is not in the table.
constexpr const qnl_opcode_info *qnl_opcode_get(uint8_t base)
{
    for (const qnl_opcode_info &op : qnl_opcodes)
        if (op.code == base) return &op;
    return nullptr;
}

// Row of a mnemonic (exact, upper case), or nullptr.
constexpr const qnl_opcode_info *qnl_opcode_find(std::string_view name)
{
    if (name.empty()) return nullptr;
    for (const qnl_opcode_info &op : qnl_opcodes)
        if (name == op.name) return &op;
    return nullptr;
}

// Per base opcode, without pointers (usable in every constant expression):
// the words an instruction occupies (1 for a base not in the table), its
// executed modifiers (0: never executed), its operand's kind, its stack
// words taken and left and its flow.
struct qnl_opcode_shape {
    uint8_t words;
    uint16_t mods;
    qnl_operand_kind kind;
    int8_t in, out;
    qnl_flow flow;
};

inline constexpr std::array<qnl_opcode_shape, 256> qnl_opcode_shapes = [] {
    std::array<qnl_opcode_shape, 256> t{};
    for (qnl_opcode_shape &s : t)
        s = {1, 0, QNL_OPND_NONE, 0, 0, QNL_FLOW_STOP};
    for (const qnl_opcode_info &op : qnl_opcodes)
        t[op.code] = {uint8_t(1 + op.operands), op.mods, op.kind, op.in, op.out, op.flow};
    return t;
}();

// Words of the instruction that starts with this word.
constexpr uint32_t qnl_code_words(uint32_t code)
{
    return qnl_opcode_shapes[qnl_code_base(code)].words;
}

// Whether an instruction word is executed (its base listed, its modifier allowed).
constexpr bool qnl_code_executed(uint32_t code)
{
    return code <= QNL_CODE_MAX &&
           (qnl_opcode_shapes[qnl_code_base(code)].mods & qnl_modbit(qnl_code_mod(code)));
}

// Name of a modifier value ("SHORT", ...); "" for none and for unused values.
constexpr const char *qnl_mod_name(uint8_t mod)
{
    switch (mod) {
    case QNL_MOD_SHORT: return "SHORT";
    case QNL_MOD_CHAR: return "CHAR";
    case QNL_MOD_STRING: return "STRING";
    case QNL_MOD_FLOAT: return "FLOAT";
    case QNL_MOD_UNSIGNED: return "UNSIGNED";
    case QNL_MOD_WORD: return "WORD";
    case QNL_MOD_BYTE: return "BYTE";
    default: return "";
    }
}

// Modifier value of a name, or -1.
constexpr int qnl_mod_find(std::string_view name)
{
    for (uint8_t m = 1; m <= QNL_MOD_BYTE; m++)
        if (*qnl_mod_name(m) && name == qnl_mod_name(m)) return m;
    return -1;
}

// Line-marker operand. Version 0x0700 keeps the file index in the top 8 bits
// and the line in the low 24; later versions use 12 and 20 bits.
constexpr uint32_t QNL_LINE_OLD_VERSION = 0x0700;

constexpr bool qnl_line_old(uint32_t version)
{
    return version == QNL_LINE_OLD_VERSION;
}
constexpr uint32_t qnl_line_encode(uint32_t version, uint32_t file, uint32_t line)
{
    return qnl_line_old(version) ? (file << 24) | (line & 0xFFFFFF) : (file << 20) | (line & 0xFFFFF);
}
constexpr uint32_t qnl_line_file(uint32_t version, uint32_t operand)
{
    return qnl_line_old(version) ? operand >> 24 : operand >> 20;
}
constexpr uint32_t qnl_line_number(uint32_t version, uint32_t operand)
{
    return qnl_line_old(version) ? operand & 0xFFFFFF : operand & 0xFFFFF;
}
