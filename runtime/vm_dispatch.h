// The interpreter's handlers and the table from instruction words to them.
// Private to vm_loop.cpp. Variants of one instruction are consecutive, in
// the order the variant selectors below give.
#pragma once

#include <array>
#include <cstdint>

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
//   pcj_<cmp>_<f|t>: GET_PRIVATE a, PUSH k, <cmp>, JFALSE or JTRUE t
//   pp_add:          PRIVATE d, GET_PRIVATE s, VARADD, POP
//   pk_inc, pk_dec:  PRIVATE d, INC or DEC k, POP
//   pk_inc_j, pk_dec_j: PRIVATE d, INC or DEC k, POP, JUMP t
//   gpk_add, gpk_sub: GET_PRIVATE a, PUSH k, ADD or SUB
//   gp_ret:          GET_PRIVATE a, RETURN
#define VM_PCJ(X, c) X(pcj_##c##_f) X(pcj_##c##_t)
#define VM_FUSED(X) \
    VM_PCJ(X, eq) VM_PCJ(X, ne) VM_PCJ(X, gt) VM_PCJ(X, lt) VM_PCJ(X, gte) VM_PCJ(X, lte) \
    X(pp_add) X(pk_inc) X(pk_dec) X(pk_inc_j) X(pk_dec_j) X(gpk_add) X(gpk_sub) X(gp_ret)
// clang-format on

enum vm_handler : uint16_t {
#define VM_ENUM(n) H_##n,
    VM_HANDLERS(VM_ENUM)
#undef VM_ENUM
        H_COUNT
};

// Variant selectors: the position of a modifier's handler inside its family.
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

constexpr vm_handler vm_handler_of(uint32_t code)
{
    if (!qnl_code_executed(code)) return H_invalid;
    const uint8_t m = qnl_code_mod(code);
    const int s = m == QNL_MOD_STRING;
    switch (qnl_code_base(code)) {
    case QNL_OP_NOP: return H_nop;
    case QNL_OP_PUSH: return vm_h(H_push, s);
    case QNL_OP_POP: return vm_h(H_pop, s);
    case QNL_OP_DUP: return H_dup;
    case QNL_OP_PRIVATE: return H_private;
    case QNL_OP_LOCAL: return H_local;
    case QNL_OP_PUBLIC: return H_public;
    case QNL_OP_GLOBAL: return H_global;
    case QNL_OP_REMOTE: return H_remote;
    case QNL_OP_REMOTE_PUBLIC: return H_remote_public;
    case QNL_OP_GET_PRIVATE: return vm_h(H_get_private_32, vm_sel_ld(m));
    case QNL_OP_GET_LOCAL: return vm_h(H_get_local_32, vm_sel_ld(m));
    case QNL_OP_GET_PUBLIC: return vm_h(H_get_public_32, vm_sel_ld(m));
    case QNL_OP_GET_GLOBAL: return vm_h(H_get_global_32, vm_sel_ld(m));
    case QNL_OP_GET_REMOTE: return vm_h(H_get_remote_32, vm_sel_ld(m));
    case QNL_OP_GET_REMOTE_PUBLIC: return vm_h(H_get_remote_public_32, vm_sel_ld(m));
    case QNL_OP_PTR: return vm_h(H_ptr_32, vm_sel_ld(m));
    case QNL_OP_INDEX: return H_index;
    case QNL_OP_ARRAY: return H_array;
    case QNL_OP_TYPE: return H_type;
    case QNL_OP_LET: return s ? H_let_str : vm_h(H_let_32, vm_sel_w3(m) % 3);
    case QNL_OP_LETNP: return s ? H_letnp_str : vm_h(H_letnp_32, vm_sel_w3(m) % 3);
    case QNL_OP_INC: return vm_h(H_inc_32, vm_sel_w6(m));
    case QNL_OP_DEC: return vm_h(H_dec_32, vm_sel_w6(m));
    case QNL_OP_POSTINC: return vm_h(H_postinc_32, vm_sel_w6(m));
    case QNL_OP_POSTDEC: return vm_h(H_postdec_32, vm_sel_w6(m));
    case QNL_OP_VARADD: return vm_h(H_varadd_32, vm_sel_w3(m));
    case QNL_OP_VARSUB: return vm_h(H_varsub_32, vm_sel_w3(m));
    case QNL_OP_VARMUL: return vm_h(H_varmul_32, vm_sel_w3(m));
    case QNL_OP_VARDIV: return vm_h(H_vardiv_32, vm_sel_w3(m));
    case QNL_OP_VARMOD: return vm_h(H_varmod_32, vm_sel_w3(m));
    case QNL_OP_VARXOR: return vm_h(H_varxor_32, vm_sel_w3(m));
    case QNL_OP_VARAND: return vm_h(H_varand_32, vm_sel_w3(m));
    case QNL_OP_VAROR: return vm_h(H_varor_32, vm_sel_w3(m));
    case QNL_OP_VARROR: return vm_h(H_varror_s32, vm_sel_sh6(m));
    case QNL_OP_VARROL: return vm_h(H_varrol_32, vm_sel_w3(m));
    case QNL_OP_ADD: return vm_h(H_add_i, vm_sel_ifs(m));
    case QNL_OP_SUB: return vm_h(H_sub_i, vm_sel_ifs(m));
    case QNL_OP_MUL: return m == QNL_MOD_FLOAT ? H_mul_f : H_mul_i;
    case QNL_OP_DIV: return vm_h(H_div_s, vm_sel_su(m));
    case QNL_OP_MOD: return vm_h(H_mod_s, vm_sel_su(m));
    case QNL_OP_NEG: return vm_h(H_neg_i, vm_sel_ifs(m));
    case QNL_OP_NOT: return vm_h(H_not_i, vm_sel_ifs(m));
    case QNL_OP_AND: return H_and;
    case QNL_OP_OR: return H_or;
    case QNL_OP_XOR: return H_xor;
    case QNL_OP_BAND: return H_band;
    case QNL_OP_BOR: return H_bor;
    case QNL_OP_BXOR: return H_bxor;
    case QNL_OP_BNOT: return vm_h(H_bnot_32, vm_sel_w6(m));
    case QNL_OP_ROR: return vm_h(H_ror_s32, vm_sel_sh6(m));
    case QNL_OP_ROL: return vm_h(H_rol_32, vm_sel_w6(m));
    case QNL_OP_EQ: return vm_h(H_eq_i, vm_sel_ifs(m));
    case QNL_OP_NE: return vm_h(H_ne_i, vm_sel_ifs(m));
    case QNL_OP_GT: return vm_h(H_gt_s, vm_sel_cmp4(m));
    case QNL_OP_LT: return vm_h(H_lt_s, vm_sel_cmp4(m));
    case QNL_OP_GTE: return vm_h(H_gte_s, vm_sel_cmp4(m));
    case QNL_OP_LTE: return vm_h(H_lte_s, vm_sel_cmp4(m));
    case QNL_OP_JUMP: return H_jump;
    case QNL_OP_JFALSE: return H_jfalse;
    case QNL_OP_JTRUE: return H_jtrue;
    case QNL_OP_JTFALSE: return H_jtfalse;
    case QNL_OP_JTTRUE: return H_jttrue;
    case QNL_OP_JNOCASE: return H_jnocase;
    case QNL_OP_SWITCH: return vm_h(H_switch, s);
    case QNL_OP_CASE: return vm_h(H_case, s);
    case QNL_OP_CASE_R: return vm_h(H_case_r, s);
    case QNL_OP_INT2FLOAT:
        return m == QNL_MOD_WORD ? H_int2float_u16 : m == QNL_MOD_BYTE ? H_int2float_u8 : H_int2float_i;
    case QNL_OP_FLOAT2INT: return H_float2int;
    case QNL_OP_INT2WORD: return H_int2word;
    case QNL_OP_INT2BYTE: return H_int2byte;
    case QNL_OP_INT2STR: return vm_h(H_int2str_s, vm_sel_su(m));
    case QNL_OP_FLOAT2STR: return H_float2str;
    case QNL_OP_CHR2STR: return H_chr2str;
    case QNL_OP_POINTER2STR: return H_pointer2str;
    case QNL_OP_STR2INT: return H_str2int;
    case QNL_OP_STR2FLOAT: return H_str2float;
    case QNL_OP_STR2CHR: return H_str2chr;
    case QNL_OP_A2STR: return H_a2str;
    case QNL_OP_STR2A: return H_str2a;
    case QNL_OP_STRACAT: return H_stracat;
    case QNL_OP_STRI2CHR: return H_stri2chr;
    case QNL_OP_CALL: return H_call;
    case QNL_OP_PROCESS: return H_process;
    case QNL_OP_SYSCALL: return H_syscall;
    case QNL_OP_SYSPROC: return H_sysproc;
    case QNL_OP_CLONE: return H_clone;
    case QNL_OP_FRAME: return H_frame;
    case QNL_OP_RETURN: return H_return;
    case QNL_OP_END: return H_end;
    case QNL_OP_MN_NCALL: return H_ncall;
    case QNL_OP_MN_EXITHNDLR: return H_exithndlr;
    case QNL_OP_MN_ERRHNDLR: return H_errhndlr;
    case QNL_OP_DEBUG: return H_debug;
    case QNL_OP_LINE: return H_line;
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
