// Fusing frequent sequences of the checked code (see vm_fuse.h).
//
// A fused handler does what its sequence does, with the same results and the
// same faults: where a sequence could fault (too little stack room) it runs
// its first instruction alone instead. A jump or return into the middle of a
// sequence runs the sequence's own words from there.
#include "runtime/vm_fuse.h"

#include <initializer_list>

#include "runtime/dcb.h"
#include "runtime/opcodes.h"

namespace
{

struct matcher {
    const uint32_t *code;
    uint32_t words;
    uint32_t private_size;

    // The plain (unmodified) instruction op at word i, whole inside the code.
    bool is(uint32_t i, uint8_t op) const
    {
        return i < words && code[i] == op && qnl_code_words(op) <= words - i;
    }
    // A store of 4 bytes at private offset d stays inside the private area
    // and the 4 bytes behind it, as a direct load does.
    bool private_word(uint32_t d) const { return (uint64_t)d + 4 <= (uint64_t)private_size + 4; }
};

vm_handler compare_jump(uint8_t cmp, bool on_true)
{
    int t = on_true ? 1 : 0;
    switch (cmp) {
    case QNL_OP_EQ: return vm_h(H_pcj_eq_f, t);
    case QNL_OP_NE: return vm_h(H_pcj_ne_f, t);
    case QNL_OP_GT: return vm_h(H_pcj_gt_f, t);
    case QNL_OP_LT: return vm_h(H_pcj_lt_f, t);
    case QNL_OP_GTE: return vm_h(H_pcj_gte_f, t);
    case QNL_OP_LTE: return vm_h(H_pcj_lte_f, t);
    default: return H_invalid;
    }
}

vm_handler fused_at(const matcher &m, uint32_t i)
{
    const uint32_t *c = m.code;
    if (m.is(i, QNL_OP_GET_PRIVATE) && m.is(i + 2, QNL_OP_PUSH)) {
        uint32_t k = i + 4;
        if (k < m.words) {
            vm_handler cj = compare_jump(qnl_code_base(c[k]), false);
            if (cj != H_invalid && c[k] == qnl_code_base(c[k])) {
                if (m.is(k + 1, QNL_OP_JFALSE)) return cj;
                if (m.is(k + 1, QNL_OP_JTRUE)) return vm_h(cj, 1);
            }
        }
        if (m.is(k, QNL_OP_ADD)) return H_gpk_add;
        if (m.is(k, QNL_OP_SUB)) return H_gpk_sub;
    }
    if (m.is(i, QNL_OP_GET_PRIVATE) && m.is(i + 2, QNL_OP_RETURN)) return H_gp_ret;
    if (m.is(i, QNL_OP_PRIVATE) && m.private_word(c[i + 1])) {
        if (m.is(i + 2, QNL_OP_GET_PRIVATE) && m.is(i + 4, QNL_OP_VARADD) && m.is(i + 5, QNL_OP_POP))
            return H_pp_add;
        for (bool inc : {true, false}) {
            if (!m.is(i + 2, inc ? QNL_OP_INC : QNL_OP_DEC) || !m.is(i + 4, QNL_OP_POP)) continue;
            if (m.is(i + 5, QNL_OP_JUMP)) return inc ? H_pk_inc_j : H_pk_dec_j;
            return inc ? H_pk_inc : H_pk_dec;
        }
    }
    return H_invalid;
}

} // namespace

void vm_fuse_code(const uint32_t *code, uint32_t words, const uint8_t *starts, uint32_t private_size,
                  uint16_t *handlers)
{
    for (uint32_t i = 0; i <= words; i++) {
        uint32_t w = i < words ? code[i] : (uint32_t)QNL_OP_END;
        bool start = dcb_is_start(starts, words + 1, i);
        handlers[i] = start && w <= QNL_CODE_MAX ? vm_handler_table[w] : (uint16_t)H_invalid;
    }
    const matcher m{code, words, private_size};
    for (uint32_t i = 0; i < words; i++) {
        if (!dcb_is_start(starts, words + 1, i)) continue;
        vm_handler f = fused_at(m, i);
        if (f != H_invalid) handlers[i] = f;
    }
}
