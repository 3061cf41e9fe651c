// The virtual machine's instruction set: one table of every instruction
// (mnemonic, base opcode, operand words, executed type modifiers) shared by
// the interpreter, the assembler and the program dumper.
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

// Base opcodes.
enum qnl_op : uint8_t {
    QNL_OP_END = 0x00,
    QNL_OP_RETURN = 0x01,
    QNL_OP_FRAME = 0x02,
    QNL_OP_DUP = 0x03,
    QNL_OP_POP = 0x05,
    QNL_OP_SWITCH = 0x06,
    QNL_OP_CASE = 0x07,
    QNL_OP_CASE_R = 0x08,
    QNL_OP_DEBUG = 0x0F,
    QNL_OP_PTR = 0x16,
    QNL_OP_NEG = 0x21,
    QNL_OP_NOT = 0x22,
    QNL_OP_MUL = 0x23,
    QNL_OP_DIV = 0x24,
    QNL_OP_ADD = 0x25,
    QNL_OP_SUB = 0x26,
    QNL_OP_MOD = 0x27,
    QNL_OP_ROR = 0x28,
    QNL_OP_ROL = 0x29,
    QNL_OP_AND = 0x2A,
    QNL_OP_OR = 0x2B,
    QNL_OP_XOR = 0x2C,
    QNL_OP_EQ = 0x2D,
    QNL_OP_NE = 0x2E,
    QNL_OP_GT = 0x2F,
    QNL_OP_LT = 0x30,
    QNL_OP_GTE = 0x31,
    QNL_OP_LTE = 0x32,
    QNL_OP_LET = 0x37,
    QNL_OP_VARADD = 0x38,
    QNL_OP_VARSUB = 0x39,
    QNL_OP_VARMUL = 0x3A,
    QNL_OP_VARDIV = 0x3B,
    QNL_OP_VARMOD = 0x3C,
    QNL_OP_VARXOR = 0x3D,
    QNL_OP_VARAND = 0x3E,
    QNL_OP_VAROR = 0x3F,
    QNL_OP_VARROR = 0x40,
    QNL_OP_VARROL = 0x41,
    QNL_OP_SUBSTR = 0x42,
    QNL_OP_STRI2CHR = 0x43,
    QNL_OP_LETNP = 0x47,
    QNL_OP_BNOT = 0x48,
    QNL_OP_BAND = 0x49,
    QNL_OP_BOR = 0x4A,
    QNL_OP_BXOR = 0x4B,
    QNL_OP_NOP = 0x7E,
    QNL_OP_PUSH = 0x84,
    QNL_OP_CALL = 0x89,
    QNL_OP_SYSCALL = 0x8A,
    QNL_OP_PROCESS = 0x8B,
    QNL_OP_SYSPROC = 0x8C,
    QNL_OP_CLONE = 0x8D,
    QNL_OP_TYPE = 0x8E,
    QNL_OP_INDEX = 0x90,
    QNL_OP_ARRAY = 0x91,
    QNL_OP_PRIVATE = 0x92,
    QNL_OP_LOCAL = 0x93,
    QNL_OP_GLOBAL = 0x94,
    QNL_OP_REMOTE = 0x95,
    QNL_OP_GET_PRIVATE = 0x97,
    QNL_OP_GET_LOCAL = 0x98,
    QNL_OP_GET_GLOBAL = 0x99,
    QNL_OP_GET_REMOTE = 0x9A,
    QNL_OP_JUMP = 0x9B,
    QNL_OP_JFALSE = 0x9C,
    QNL_OP_JTRUE = 0x9D,
    QNL_OP_JTFALSE = 0x9E,
    QNL_OP_JTTRUE = 0x9F,
    QNL_OP_JNOCASE = 0xA0,
    QNL_OP_POSTINC = 0xB3,
    QNL_OP_POSTDEC = 0xB4,
    QNL_OP_INC = 0xB5,
    QNL_OP_DEC = 0xB6,
    QNL_OP_INT2STR = 0xC4,
    QNL_OP_FLOAT2STR = 0xC5,
    QNL_OP_CHR2STR = 0xC6,
    QNL_OP_INT2FLOAT = 0xD0,
    QNL_OP_FLOAT2INT = 0xD1,
    QNL_OP_A2STR = 0xE0,
    QNL_OP_STR2A = 0xE1,
    QNL_OP_STRACAT = 0xE2,
    QNL_OP_INT2WORD = 0xE3,
    QNL_OP_INT2BYTE = 0xE4,
    QNL_OP_MN_NCALL = 0xE5,
    QNL_OP_MN_EXITHNDLR = 0xEA,
    QNL_OP_MN_ERRHNDLR = 0xEB,
    QNL_OP_MN_RESUME = 0xEC,
    QNL_OP_MN_RESUMEGOTO = 0xED,
    QNL_OP_REPEAT = 0xF0,
    QNL_OP_BREAK = 0xF1,
    QNL_OP_BRFALSE = 0xF2,
    QNL_OP_RETRUE = 0xF3,
    QNL_OP_REFALSE = 0xF4,
    QNL_OP_POINTER2STR = 0xF5,
    QNL_OP_STR2INT = 0xF7,
    QNL_OP_STR2FLOAT = 0xF8,
    QNL_OP_STR2CHR = 0xF9,
    QNL_OP_PUBLIC = 0xFA,
    QNL_OP_GET_PUBLIC = 0xFB,
    QNL_OP_REMOTE_PUBLIC = 0xFC,
    QNL_OP_GET_REMOTE_PUBLIC = 0xFD,
    QNL_OP_LINE = 0xFF,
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

struct qnl_opcode_info {
    const char *name;        // mnemonic; empty for the line marker
    uint8_t code;            // base opcode
    uint8_t operands;        // operand words the instruction occupies
    uint8_t listed_operands; // operand count in the mnemonic listing
    uint16_t mods;           // executed modifiers (qnl_modbit set); 0: never executed
    qnl_operand_kind kind;
};

// The mnemonic table, in listing order.
inline constexpr qnl_opcode_info qnl_opcodes[] = {
    {"END", QNL_OP_END, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"RETURN", QNL_OP_RETURN, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"FRAME", QNL_OP_FRAME, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"DUP", QNL_OP_DUP, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"POP", QNL_OP_POP, 0, 0, QNL_MODS_NS, QNL_OPND_NONE},
    {"SWITCH", QNL_OP_SWITCH, 0, 0, QNL_MODS_NS, QNL_OPND_NONE},
    {"CASE", QNL_OP_CASE, 0, 0, QNL_MODS_NS, QNL_OPND_NONE},
    {"CASE_R", QNL_OP_CASE_R, 0, 0, QNL_MODS_NS, QNL_OPND_NONE},
    {"DEBUG", QNL_OP_DEBUG, 0, 1, QNL_MODS_NONE, QNL_OPND_NONE},
    {"PTR", QNL_OP_PTR, 0, 0, QNL_MODS_ALL, QNL_OPND_NONE},
    {"NEG", QNL_OP_NEG, 0, 0, QNL_MODS_NUF, QNL_OPND_NONE},
    {"NOT", QNL_OP_NOT, 0, 0, QNL_MODS_NUF, QNL_OPND_NONE},
    {"MUL", QNL_OP_MUL, 0, 0, QNL_MODS_NUMS, QNL_OPND_NONE},
    {"DIV", QNL_OP_DIV, 0, 0, QNL_MODS_NUMS, QNL_OPND_NONE},
    {"ADD", QNL_OP_ADD, 0, 0, QNL_MODS_NFS, QNL_OPND_NONE},
    {"SUB", QNL_OP_SUB, 0, 0, QNL_MODS_NF, QNL_OPND_NONE},
    {"MOD", QNL_OP_MOD, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"ROR", QNL_OP_ROR, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"ROL", QNL_OP_ROL, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"AND", QNL_OP_AND, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"OR", QNL_OP_OR, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"XOR", QNL_OP_XOR, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"EQ", QNL_OP_EQ, 0, 0, QNL_MODS_NFS, QNL_OPND_NONE},
    {"NE", QNL_OP_NE, 0, 0, QNL_MODS_NFS, QNL_OPND_NONE},
    {"GT", QNL_OP_GT, 0, 0, QNL_MODS_NUFS, QNL_OPND_NONE},
    {"LT", QNL_OP_LT, 0, 0, QNL_MODS_NUFS, QNL_OPND_NONE},
    {"GTE", QNL_OP_GTE, 0, 0, QNL_MODS_NUFS, QNL_OPND_NONE},
    {"LTE", QNL_OP_LTE, 0, 0, QNL_MODS_NUFS, QNL_OPND_NONE},
    {"LET", QNL_OP_LET, 0, 0, QNL_MODS_ALL, QNL_OPND_NONE},
    {"VARADD", QNL_OP_VARADD, 0, 0, QNL_MODS_ALL, QNL_OPND_NONE},
    {"VARSUB", QNL_OP_VARSUB, 0, 0, QNL_MODS_NUMS, QNL_OPND_NONE},
    {"VARMUL", QNL_OP_VARMUL, 0, 0, QNL_MODS_NUMS, QNL_OPND_NONE},
    {"VARDIV", QNL_OP_VARDIV, 0, 0, QNL_MODS_NUMS, QNL_OPND_NONE},
    {"VARMOD", QNL_OP_VARMOD, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"VARXOR", QNL_OP_VARXOR, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"VARAND", QNL_OP_VARAND, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"VAROR", QNL_OP_VAROR, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"VARROR", QNL_OP_VARROR, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"VARROL", QNL_OP_VARROL, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"SUBSTR", QNL_OP_SUBSTR, 1, 1, 0, QNL_OPND_COUNT},
    {"STRI2CHR", QNL_OP_STRI2CHR, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"LETNP", QNL_OP_LETNP, 0, 0, QNL_MODS_ALL, QNL_OPND_NONE},
    {"BNOT", QNL_OP_BNOT, 0, 0, QNL_MODS_INTS, QNL_OPND_NONE},
    {"BAND", QNL_OP_BAND, 0, 0, QNL_MODS_NU, QNL_OPND_NONE},
    {"BOR", QNL_OP_BOR, 0, 0, QNL_MODS_NU, QNL_OPND_NONE},
    {"BXOR", QNL_OP_BXOR, 0, 0, QNL_MODS_NU, QNL_OPND_NONE},
    {"NOP", QNL_OP_NOP, 0, 0, QNL_MODS_NONE, QNL_OPND_NONE},
    {"PUSH", QNL_OP_PUSH, 1, 1, QNL_MODS_NS, QNL_OPND_VALUE},
    {"CALL", QNL_OP_CALL, 1, 1, QNL_MODS_NONE, QNL_OPND_PROC},
    {"SYSCALL", QNL_OP_SYSCALL, 1, 1, QNL_MODS_NONE, QNL_OPND_SYSFUNC},
    {"PROCESS", QNL_OP_PROCESS, 1, 1, QNL_MODS_NONE, QNL_OPND_PROC},
    {"SYSPROC", QNL_OP_SYSPROC, 1, 1, QNL_MODS_NONE, QNL_OPND_SYSFUNC},
    {"CLONE", QNL_OP_CLONE, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"TYPE", QNL_OP_TYPE, 1, 1, QNL_MODS_NONE, QNL_OPND_PROC},
    {"INDEX", QNL_OP_INDEX, 1, 1, QNL_MODS_ALL, QNL_OPND_COUNT},
    {"ARRAY", QNL_OP_ARRAY, 1, 1, QNL_MODS_NONE, QNL_OPND_COUNT},
    {"PRIVATE", QNL_OP_PRIVATE, 1, 1, QNL_MODS_ALL, QNL_OPND_PRIVATE},
    {"LOCAL", QNL_OP_LOCAL, 1, 1, QNL_MODS_ALL, QNL_OPND_LOCAL},
    {"GLOBAL", QNL_OP_GLOBAL, 1, 1, QNL_MODS_ALL, QNL_OPND_GLOBAL},
    {"REMOTE", QNL_OP_REMOTE, 1, 1, QNL_MODS_ALL, QNL_OPND_LOCAL},
    {"GET_PRIVATE", QNL_OP_GET_PRIVATE, 1, 1, QNL_MODS_ALL, QNL_OPND_PRIVATE},
    {"GET_LOCAL", QNL_OP_GET_LOCAL, 1, 1, QNL_MODS_ALL, QNL_OPND_LOCAL},
    {"GET_GLOBAL", QNL_OP_GET_GLOBAL, 1, 1, QNL_MODS_ALL, QNL_OPND_GLOBAL},
    {"GET_REMOTE", QNL_OP_GET_REMOTE, 1, 1, QNL_MODS_ALL, QNL_OPND_LOCAL},
    {"JUMP", QNL_OP_JUMP, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"JFALSE", QNL_OP_JFALSE, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"JTRUE", QNL_OP_JTRUE, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"JTFALSE", QNL_OP_JTFALSE, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"JTTRUE", QNL_OP_JTTRUE, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"JNOCASE", QNL_OP_JNOCASE, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"POSTINC", QNL_OP_POSTINC, 1, 1, QNL_MODS_NUMS, QNL_OPND_COUNT},
    {"POSTDEC", QNL_OP_POSTDEC, 1, 1, QNL_MODS_NUMS, QNL_OPND_COUNT},
    {"INC", QNL_OP_INC, 1, 1, QNL_MODS_NUMS, QNL_OPND_COUNT},
    {"DEC", QNL_OP_DEC, 1, 1, QNL_MODS_NUMS, QNL_OPND_COUNT},
    {"INT2STR", QNL_OP_INT2STR, 1, 1, QNL_MODS_INTS, QNL_OPND_ELEMENT},
    {"FLOAT2STR", QNL_OP_FLOAT2STR, 1, 1, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"CHR2STR", QNL_OP_CHR2STR, 1, 1, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"INT2FLOAT", QNL_OP_INT2FLOAT, 1, 1, QNL_MODS_NUWB, QNL_OPND_ELEMENT},
    {"FLOAT2INT", QNL_OP_FLOAT2INT, 1, 1, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"A2STR", QNL_OP_A2STR, 1, 0, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"STR2A", QNL_OP_STR2A, 1, 0, QNL_MODS_NONE, QNL_OPND_COUNT},
    {"STRACAT", QNL_OP_STRACAT, 1, 0, QNL_MODS_NONE, QNL_OPND_COUNT},
    {"INT2WORD", QNL_OP_INT2WORD, 1, 1, QNL_MODS_NU, QNL_OPND_ELEMENT},
    {"INT2BYTE", QNL_OP_INT2BYTE, 1, 1, QNL_MODS_NU, QNL_OPND_ELEMENT},
    {"MN_NCALL", QNL_OP_MN_NCALL, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"MN_EXITHNDLR", QNL_OP_MN_EXITHNDLR, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"MN_ERRHNDLR", QNL_OP_MN_ERRHNDLR, 1, 1, QNL_MODS_NONE, QNL_OPND_JUMP},
    {"MN_RESUME", QNL_OP_MN_RESUME, 1, 1, 0, QNL_OPND_JUMP},
    {"MN_RESUMEGOTO", QNL_OP_MN_RESUMEGOTO, 1, 1, 0, QNL_OPND_JUMP},
    {"REPEAT", QNL_OP_REPEAT, 1, 1, 0, QNL_OPND_JUMP},
    {"BREAK", QNL_OP_BREAK, 1, 1, 0, QNL_OPND_JUMP},
    {"BRFALSE", QNL_OP_BRFALSE, 1, 1, 0, QNL_OPND_JUMP},
    {"RETRUE", QNL_OP_RETRUE, 1, 1, 0, QNL_OPND_JUMP},
    {"REFALSE", QNL_OP_REFALSE, 1, 1, 0, QNL_OPND_JUMP},
    {"POINTER2STR", QNL_OP_POINTER2STR, 1, 1, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"STR2INT", QNL_OP_STR2INT, 1, 1, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"STR2FLOAT", QNL_OP_STR2FLOAT, 1, 1, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"STR2CHR", QNL_OP_STR2CHR, 1, 1, QNL_MODS_NONE, QNL_OPND_ELEMENT},
    {"PUBLIC", QNL_OP_PUBLIC, 1, 1, QNL_MODS_ALL, QNL_OPND_PUBLIC},
    {"GET_PUBLIC", QNL_OP_GET_PUBLIC, 1, 1, QNL_MODS_ALL, QNL_OPND_PUBLIC},
    {"REMOTE_PUBLIC", QNL_OP_REMOTE_PUBLIC, 1, 1, QNL_MODS_ALL, QNL_OPND_PUBLIC},
    {"GET_REMOTE_PUBLIC", QNL_OP_GET_REMOTE_PUBLIC, 1, 1, QNL_MODS_ALL, QNL_OPND_PUBLIC},
    {"", QNL_OP_LINE, 1, 1, QNL_MODS_NONE, QNL_OPND_LINE},
};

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
// executed modifiers (0: never executed) and its operand's kind.
struct qnl_opcode_shape {
    uint8_t words;
    uint16_t mods;
    qnl_operand_kind kind;
};

inline constexpr std::array<qnl_opcode_shape, 256> qnl_opcode_shapes = [] {
    std::array<qnl_opcode_shape, 256> t{};
    for (qnl_opcode_shape &s : t)
        s = {1, 0, QNL_OPND_NONE};
    for (const qnl_opcode_info &op : qnl_opcodes)
        t[op.code] = {uint8_t(1 + op.operands), op.mods, op.kind};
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
