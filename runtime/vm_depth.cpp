// Stack depths of checked code (see vm_depth.h).
//
// The effect of each instruction is the one its handler checks for: it
// takes `in` words and leaves `out` in their place. Instructions whose
// handlers keep their own checks in every case (system functions, calls,
// RETURN, END, undefined words) end a path when their effect cannot be told
// here: the handler faults or goes through the full check, which compares
// the depth again.
#include "runtime/vm_depth.h"

#include <cstdlib>
#include <initializer_list>

#include "runtime/opcodes.h"
#include "runtime/vm_dispatch.h"

namespace
{

enum flow : uint8_t {
    FLOW_NEXT,   // on to the next instruction
    FLOW_BRANCH, // the next instruction or the operand's position
    FLOW_GOTO,   // the operand's position only
    FLOW_STOP,   // the path ends here
    FLOW_REFUSE, // the procedure is not proven (local subroutines)
};

struct effect {
    int32_t in, out;
    flow how;
};

int32_t sysproc_params(const vm_callee_params &c, uint32_t code)
{
    for (uint32_t k = 0; k < c.ref_count; k++)
        if (c.refs[k].Code == code)
            return c.refs[k].Params <= (uint32_t)VM_STACK_ROOM ? (int32_t)c.refs[k].Params : -1;
    return -1;
}

effect effect_of(const uint32_t *code, uint32_t pos, uint32_t words, const vm_callee_params &c)
{
    if (pos >= words) return {0, 0, FLOW_STOP}; // the closing END
    const uint32_t w = code[pos];
    if (w > QNL_CODE_MAX || vm_handler_table[w] == H_invalid) return {0, 0, FLOW_STOP};
    switch (qnl_code_base(w)) {
    case QNL_OP_END: return {0, 0, FLOW_STOP};
    // Its value: a RETURN with none leaves the procedure unproven.
    case QNL_OP_RETURN: return {1, 0, FLOW_STOP};
    case QNL_OP_MN_NCALL: return {0, 0, FLOW_REFUSE};
    case QNL_OP_NOP:
    case QNL_OP_DEBUG:
    case QNL_OP_LINE:
    case QNL_OP_MN_EXITHNDLR:
    case QNL_OP_MN_ERRHNDLR: return {0, 0, FLOW_NEXT};
    case QNL_OP_JUMP:
    case QNL_OP_CLONE: return {0, 0, FLOW_GOTO}; // a clone starts with an empty stack
    case QNL_OP_JNOCASE: return {0, 0, FLOW_BRANCH};
    case QNL_OP_JFALSE:
    case QNL_OP_JTRUE: return {1, 0, FLOW_BRANCH};
    case QNL_OP_JTFALSE:
    case QNL_OP_JTTRUE: return {1, 1, FLOW_BRANCH};
    case QNL_OP_PUSH:
    case QNL_OP_PRIVATE:
    case QNL_OP_LOCAL:
    case QNL_OP_PUBLIC:
    case QNL_OP_GLOBAL:
    case QNL_OP_GET_PRIVATE:
    case QNL_OP_GET_LOCAL:
    case QNL_OP_GET_PUBLIC:
    case QNL_OP_GET_GLOBAL:
    case QNL_OP_TYPE: return {0, 1, FLOW_NEXT};
    case QNL_OP_POP:
    case QNL_OP_SWITCH:
    case QNL_OP_CASE:
    case QNL_OP_FRAME: return {1, 0, FLOW_NEXT};
    case QNL_OP_CASE_R: return {2, 0, FLOW_NEXT};
    case QNL_OP_DUP: return {1, 2, FLOW_NEXT};
    case QNL_OP_PTR:
    case QNL_OP_NEG:
    case QNL_OP_NOT:
    case QNL_OP_BNOT:
    case QNL_OP_REMOTE:
    case QNL_OP_REMOTE_PUBLIC:
    case QNL_OP_GET_REMOTE:
    case QNL_OP_GET_REMOTE_PUBLIC:
    case QNL_OP_INDEX:
    case QNL_OP_INC:
    case QNL_OP_DEC:
    case QNL_OP_POSTINC:
    case QNL_OP_POSTDEC: return {1, 1, FLOW_NEXT};
    case QNL_OP_MUL:
    case QNL_OP_DIV:
    case QNL_OP_ADD:
    case QNL_OP_SUB:
    case QNL_OP_MOD:
    case QNL_OP_ROR:
    case QNL_OP_ROL:
    case QNL_OP_AND:
    case QNL_OP_OR:
    case QNL_OP_XOR:
    case QNL_OP_BAND:
    case QNL_OP_BOR:
    case QNL_OP_BXOR:
    case QNL_OP_EQ:
    case QNL_OP_NE:
    case QNL_OP_GT:
    case QNL_OP_LT:
    case QNL_OP_GTE:
    case QNL_OP_LTE:
    case QNL_OP_LET:
    case QNL_OP_VARADD:
    case QNL_OP_VARSUB:
    case QNL_OP_VARMUL:
    case QNL_OP_VARDIV:
    case QNL_OP_VARMOD:
    case QNL_OP_VARXOR:
    case QNL_OP_VARAND:
    case QNL_OP_VAROR:
    case QNL_OP_VARROR:
    case QNL_OP_VARROL:
    case QNL_OP_ARRAY:
    case QNL_OP_STR2A:
    case QNL_OP_STRACAT:
    case QNL_OP_STRI2CHR: return {2, 1, FLOW_NEXT};
    case QNL_OP_LETNP: return {2, 0, FLOW_NEXT};
    case QNL_OP_CALL:
    case QNL_OP_PROCESS: {
        // An unknown procedure faults in the checked handler: a proven
        // position calls a procedure of the program.
        uint32_t k = code[pos + 1];
        if (k >= (uint32_t)c.proc_count) return {0, 0, FLOW_REFUSE};
        int32_t n = c.procs[k].params > 0 ? c.procs[k].params : 0;
        return {n, qnl_code_base(w) == QNL_OP_CALL ? 1 : 0, FLOW_NEXT};
    }
    case QNL_OP_SYSCALL:
    case QNL_OP_SYSPROC: {
        // As above; the full check after the call compares the depth with
        // the one assumed here.
        int32_t n = sysproc_params(c, code[pos + 1]);
        if (n < 0) return {0, 0, FLOW_STOP};
        return {n, qnl_code_base(w) == QNL_OP_SYSCALL ? 1 : 0, FLOW_NEXT};
    }
    default: break;
    }
    if (qnl_opcode_shapes[qnl_code_base(w)].kind == QNL_OPND_ELEMENT) {
        // Converts element k in place: k + 1 words are needed.
        uint32_t k = code[pos + 1];
        if (k >= (uint32_t)VM_STACK_ROOM) return {VM_STACK_ROOM + 1, VM_STACK_ROOM + 1, FLOW_NEXT};
        return {(int32_t)k + 1, (int32_t)k + 1, FLOW_NEXT};
    }
    // An executed instruction this table does not know: not proven.
    return {0, 0, FLOW_REFUSE};
}

} // namespace

int32_t vm_stack_depths(const uint32_t *code, uint32_t words, const uint8_t *starts, uint32_t exitcode,
                        const vm_callee_params &callees, int16_t *depths)
{
    const uint32_t n = words + 1;
    for (uint32_t i = 0; i < n; i++)
        depths[i] = -1;
    uint32_t *todo = (uint32_t *)malloc((size_t)n * sizeof *todo);
    if (!todo) return -1;
    uint32_t count = 0;
    int32_t greatest = 0;
    bool proven = true;

    // Records depth d at position p; false on a second, different depth.
    auto reach = [&](uint32_t p, int32_t d) {
        if (!dcb_is_start(starts, n, p)) return false;
        if (depths[p] == -1) {
            depths[p] = (int16_t)d;
            todo[count++] = p;
            return true;
        }
        return depths[p] == d;
    };
    // The start, then the exit handler when no path from the start leads there.
    for (uint32_t seed : {0u, exitcode}) {
        if (seed && depths[seed] != -1) continue;
        if (!reach(seed, 0)) proven = false;
        while (proven && count) {
            uint32_t p = todo[--count];
            int32_t d = depths[p];
            effect e = effect_of(code, p, words, callees);
            if (e.how == FLOW_REFUSE || d < e.in) {
                proven = false;
                break;
            }
            int32_t after = d - e.in + e.out;
            if (after > VM_STACK_ROOM) {
                proven = false;
                break;
            }
            if (after > greatest) greatest = after;
            if ((e.how == FLOW_NEXT || e.how == FLOW_BRANCH) && !reach(p + qnl_code_words(code[p]), after))
                proven = false;
            if ((e.how == FLOW_BRANCH || e.how == FLOW_GOTO) && !reach(code[p + 1], after)) proven = false;
        }
        if (!proven) break;
    }
    free(todo);
    if (proven) return greatest;
    for (uint32_t i = 0; i < n; i++)
        depths[i] = -1;
    return -1;
}
