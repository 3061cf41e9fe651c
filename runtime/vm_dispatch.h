// The interpreter's handlers and the table from instruction words to them.
// Private to vm_loop.cpp. Variants of one instruction are consecutive, in
// the order the variant selectors below give.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "runtime/opcodes.h"

// clang-format off
#define VM_W6(X, n) X(n##_32) X(n##_s16) X(n##_u16) X(n##_s8) X(n##_u8)
#define VM_LOADS(X, n) VM_W6(X, n) X(n##_str)
#define VM_STEPS(X, n) VM_W6(X, n) X(n##_f)
#define VM_W3(X, n) X(n##_32) X(n##_16) X(n##_8)
#define VM_SH6(X, n) X(n##_s32) X(n##_u32) X(n##_s16) X(n##_u16) X(n##_s8) X(n##_u8)
#define VM_CMP4(X, n) X(n##_s) X(n##_u) X(n##_f) X(n##_str)

#define VM_HANDLERS(X) \
    X(invalid) X(nop) X(push) X(push_str) X(pop) X(pop_str) X(dup) \
    X(private) X(local) X(public) X(global) X(remote) X(remote_public) \
    VM_LOADS(X, get_private) VM_LOADS(X, get_local) VM_LOADS(X, get_public) VM_LOADS(X, get_global) \
    VM_LOADS(X, get_remote) VM_LOADS(X, get_remote_public) VM_LOADS(X, ptr) \
    X(index) X(array) X(type) \
    VM_W3(X, let) X(let_str) VM_W3(X, letnp) X(letnp_str) \
    VM_STEPS(X, inc) VM_STEPS(X, dec) VM_STEPS(X, postinc) VM_STEPS(X, postdec) \
    VM_W3(X, varadd) X(varadd_f) X(varadd_str) VM_W3(X, varsub) X(varsub_f) VM_W3(X, varmul) X(varmul_f) \
    VM_W3(X, vardiv) X(vardiv_f) VM_W3(X, varmod) \
    VM_W3(X, varxor) VM_W3(X, varand) VM_W3(X, varor) VM_SH6(X, varror) VM_W3(X, varrol) \
    X(add_i) X(add_f) X(add_str) X(sub_i) X(sub_f) X(mul_i) X(mul_f) \
    X(div_s) X(div_u) X(div_f) X(mod_s) X(mod_u) \
    X(neg_i) X(neg_f) X(not_i) X(not_f) X(and) X(or) X(xor) X(band) X(bor) X(bxor) \
    VM_W6(X, bnot) VM_SH6(X, ror) VM_W6(X, rol) \
    X(eq_i) X(eq_f) X(eq_str) X(ne_i) X(ne_f) X(ne_str) \
    VM_CMP4(X, gt) VM_CMP4(X, lt) VM_CMP4(X, gte) VM_CMP4(X, lte) \
    X(jump) X(jfalse) X(jtrue) X(jtfalse) X(jttrue) X(jnocase) \
    X(switch) X(switch_str) X(case) X(case_str) X(case_r) X(case_r_str) \
    X(int2float_i) X(int2float_u16) X(int2float_u8) X(float2int) X(int2word) X(int2byte) \
    X(int2str_s) X(int2str_u) X(float2str) X(chr2str) X(pointer2str) \
    X(str2int) X(str2float) X(str2chr) X(a2str) X(str2a) X(stracat) X(stri2chr) \
    X(call) X(process) X(syscall) X(sysproc) X(clone) X(frame) X(return) X(end) \
    X(ncall) X(exithndlr) X(errhndlr) X(debug) X(line) \
    VM_FUSED(X)

// Fused instructions: a sequence of plain 32-bit instructions run by one
// handler. Only the first word's handler changes; the words stay as they are.
//   X(handler, rule for the first operand, the sequence's base opcodes)
// PRIVATE_WORD: a 4-byte store at that private offset stays inside the
// private area and the 4 bytes behind it, as a direct load does.
#define VM_PCJ(X, c, C) X(pcj_##c##_f, ANY, GET_PRIVATE, PUSH, C, JFALSE) X(pcj_##c##_t, ANY, GET_PRIVATE, PUSH, C, JTRUE)
#define VM_FUSED(X) \
    VM_PCJ(X, eq, EQ) VM_PCJ(X, ne, NE) VM_PCJ(X, gt, GT) VM_PCJ(X, lt, LT) VM_PCJ(X, gte, GTE) VM_PCJ(X, lte, LTE) \
    X(pp_add, PRIVATE_WORD, PRIVATE, GET_PRIVATE, VARADD, POP) \
    X(pk_inc, PRIVATE_WORD, PRIVATE, INC, POP) \
    X(pk_dec, PRIVATE_WORD, PRIVATE, DEC, POP) \
    X(pk_inc_j, PRIVATE_WORD, PRIVATE, INC, POP, JUMP) \
    X(pk_dec_j, PRIVATE_WORD, PRIVATE, DEC, POP, JUMP) \
    X(gpk_add, ANY, GET_PRIVATE, PUSH, ADD) \
    X(gpk_sub, ANY, GET_PRIVATE, PUSH, SUB) \
    X(gp_ret, ANY, GET_PRIVATE, RETURN)
// clang-format on

enum vm_handler : uint16_t {
#define VM_ENUM(n, ...) H_##n,
    VM_HANDLERS(VM_ENUM)
#undef VM_ENUM
        H_COUNT
};

// Variant selectors: the position of a modifier's handler inside its family.
// One handler.
constexpr int vm_sel_one(uint8_t)
{
    return 0;
}
// Plain, STRING.
constexpr int vm_sel_str(uint8_t m)
{
    return m == QNL_MOD_STRING;
}
// 32-bit, SHORT, WORD, CHAR, BYTE (and STRING or FLOAT last).
constexpr int vm_sel_w6(uint8_t m)
{
    switch (m) {
    case QNL_MOD_SHORT: return 1;
    case QNL_MOD_WORD: return 2;
    case QNL_MOD_CHAR: return 3;
    case QNL_MOD_BYTE: return 4;
    case QNL_MOD_STRING:
    case QNL_MOD_FLOAT: return 5;
    default: return 0;
    }
}
// Loads: as vm_sel_w6, FLOAT read as 32 bits.
constexpr int vm_sel_ld(uint8_t m)
{
    return m == QNL_MOD_FLOAT ? 0 : vm_sel_w6(m);
}
// 32, 16, 8 bits (FLOAT or STRING 3, STRING after FLOAT 4).
constexpr int vm_sel_w3(uint8_t m)
{
    switch (m) {
    case QNL_MOD_SHORT:
    case QNL_MOD_WORD: return 1;
    case QNL_MOD_CHAR:
    case QNL_MOD_BYTE: return 2;
    case QNL_MOD_FLOAT: return 3;
    case QNL_MOD_STRING: return 4;
    default: return 0;
    }
}
// Stores: 32 bits (also FLOAT), 16, 8, STRING.
constexpr int vm_sel_st(uint8_t m)
{
    return m == QNL_MOD_STRING ? 3 : vm_sel_w3(m) % 3;
}
// From 32 bits, WORD, BYTE.
constexpr int vm_sel_wb(uint8_t m)
{
    return m == QNL_MOD_WORD ? 1 : m == QNL_MOD_BYTE ? 2 : 0;
}
// Signed and unsigned at each width.
constexpr int vm_sel_sh6(uint8_t m)
{
    switch (m) {
    case QNL_MOD_UNSIGNED: return 1;
    case QNL_MOD_SHORT: return 2;
    case QNL_MOD_WORD: return 3;
    case QNL_MOD_CHAR: return 4;
    case QNL_MOD_BYTE: return 5;
    default: return 0;
    }
}
// Signed, unsigned, float, string.
constexpr int vm_sel_cmp4(uint8_t m)
{
    switch (m) {
    case QNL_MOD_UNSIGNED: return 1;
    case QNL_MOD_FLOAT: return 2;
    case QNL_MOD_STRING: return 3;
    default: return 0;
    }
}
// Signed (none, SHORT, CHAR), unsigned (UNSIGNED, WORD, BYTE), float.
constexpr int vm_sel_su(uint8_t m)
{
    switch (m) {
    case QNL_MOD_UNSIGNED:
    case QNL_MOD_WORD:
    case QNL_MOD_BYTE: return 1;
    case QNL_MOD_FLOAT: return 2;
    default: return 0;
    }
}
// Integer, float, string.
constexpr int vm_sel_ifs(uint8_t m)
{
    return m == QNL_MOD_FLOAT ? 1 : m == QNL_MOD_STRING ? 2 : 0;
}

constexpr vm_handler vm_h(vm_handler first, int variant)
{
    return vm_handler(first + variant);
}

// The handler of an instruction word: its row's family and variant.
constexpr vm_handler vm_handler_of(uint32_t code)
{
    if (!qnl_code_executed(code)) return H_invalid;
    const uint8_t m = qnl_code_mod(code);
    switch (qnl_code_base(code)) {
#define VM_ROW_HANDLER(id, name, code, operands, listed, mods, kind, in, out, flow, first, sel)              \
    case QNL_OP_##id: return vm_h(H_##first, vm_sel_##sel(m));
        QNL_INSTRUCTIONS(VM_ROW_HANDLER)
#undef VM_ROW_HANDLER
    }
    return H_invalid;
}

// Handler of every instruction word up to QNL_CODE_MAX.
inline constexpr std::array<uint16_t, QNL_CODE_MAX + 1> vm_handler_table = [] {
    std::array<uint16_t, QNL_CODE_MAX + 1> t{};
    for (uint32_t c = 0; c <= QNL_CODE_MAX; c++)
        t[c] = vm_handler_of(c);
    return t;
}();

// Every executed word has a handler; no other word has one.
constexpr bool vm_handler_table_complete()
{
    for (uint32_t c = 0; c <= QNL_CODE_MAX; c++)
        if ((vm_handler_table[c] != H_invalid) != qnl_code_executed(c)) return false;
    return true;
}
static_assert(vm_handler_table_complete());

// The base opcode each handler runs (0 for the fused ones and H_invalid);
// every handler runs one instruction's rows only.
inline constexpr std::array<uint8_t, H_COUNT> vm_handler_base = [] {
    std::array<uint8_t, H_COUNT> t{};
    for (uint32_t c = 0; c <= QNL_CODE_MAX; c++)
        if (vm_handler_table[c] != H_invalid) t[vm_handler_table[c]] = qnl_code_base(c);
    return t;
}();
constexpr bool vm_handlers_run_one_instruction()
{
    for (uint32_t c = 0; c <= QNL_CODE_MAX; c++)
        if (vm_handler_table[c] != H_invalid && vm_handler_base[vm_handler_table[c]] != qnl_code_base(c))
            return false;
    return true;
}
static_assert(vm_handlers_run_one_instruction());

// Stack words a handler's instruction takes and leaves (its row's counts).
constexpr int32_t vm_handler_in(vm_handler h)
{
    return qnl_opcode_shapes[vm_handler_base[h]].in;
}
constexpr int32_t vm_handler_out(vm_handler h)
{
    return qnl_opcode_shapes[vm_handler_base[h]].out;
}

// A fused form: its handler, the rule for its first operand and its
// sequence of base opcodes.
enum vm_fused_rule : uint8_t { VM_FUSE_ANY, VM_FUSE_PRIVATE_WORD };
struct vm_fused_form {
    vm_handler handler;
    vm_fused_rule rule;
    uint8_t count;  // instructions in the sequence
    uint8_t ops[4]; // their base opcodes
    uint8_t words;  // code words the sequence occupies
    int8_t needs;   // stack words it takes from below the depth it starts at
    int8_t room;    // stack words it needs above that depth
    int8_t net;     // words it leaves above that depth when it goes on
    bool stops;     // whether it ends the run (its last instruction stops)
};

constexpr vm_fused_form vm_fused_make(vm_handler h, vm_fused_rule rule, std::initializer_list<uint8_t> ops)
{
    vm_fused_form f{h, rule, 0, {}, 0, 0, 0, 0, false};
    int32_t depth = 0;
    for (uint8_t op : ops) {
        const qnl_opcode_shape &s = qnl_opcode_shapes[op];
        f.ops[f.count++] = op;
        f.words = uint8_t(f.words + s.words);
        // Counts told by the operand only (calls, conversions) do not fuse.
        if (s.in < 0 || s.out < 0) f.needs = INT8_MAX;
        depth -= s.in;
        if (-depth > f.needs) f.needs = int8_t(-depth);
        depth += s.out;
        if (depth > f.room) f.room = int8_t(depth);
        f.stops = s.flow == QNL_FLOW_STOP;
    }
    f.net = int8_t(depth);
    return f;
}

inline constexpr vm_fused_form vm_fused_forms[] = {
#define VM_OPS2(a, b) QNL_OP_##a, QNL_OP_##b
#define VM_OPS3(a, b, c) QNL_OP_##a, QNL_OP_##b, QNL_OP_##c
#define VM_OPS4(a, b, c, d) QNL_OP_##a, QNL_OP_##b, QNL_OP_##c, QNL_OP_##d
#define VM_OPS_N(a, b, c, d, n, ...) n
#define VM_FUSED_ROW(n, rule, ...)                                                                           \
    vm_fused_make(H_##n, VM_FUSE_##rule, {VM_OPS_N(__VA_ARGS__, VM_OPS4, VM_OPS3, VM_OPS2, )(__VA_ARGS__)}),
    VM_FUSED(VM_FUSED_ROW)
#undef VM_FUSED_ROW
#undef VM_OPS_N
#undef VM_OPS4
#undef VM_OPS3
#undef VM_OPS2
};

constexpr const vm_fused_form *vm_fused_form_of(vm_handler h)
{
    for (const vm_fused_form &f : vm_fused_forms)
        if (f.handler == h) return &f;
    return nullptr;
}
// A fused handler checks the room above only: no sequence takes words from
// below the depth it starts at, and each has fixed counts.
constexpr bool vm_fused_forms_take_nothing()
{
    for (const vm_fused_form &f : vm_fused_forms)
        if (f.needs) return false;
    return true;
}
static_assert(vm_fused_forms_take_nothing());
// Room a fused handler checks for.
constexpr int32_t vm_fused_room(vm_handler h)
{
    return vm_fused_form_of(h)->room;
}
