// Stack depths of checked code (see vm_depth.h).
//
// The effect of each instruction is its row's in the instruction table,
// which its handler checks for: it takes `in` words and leaves `out` in
// their place. Instructions whose handlers keep their own checks in every
// case (system functions, calls, RETURN, END, undefined words) end a path
// when their effect cannot be told here: the handler faults or goes through
// the full check, which compares the depth again.
#include "runtime/vm_depth.h"

#include <cstdlib>
#include <initializer_list>

#include "runtime/opcodes.h"
#include "runtime/vm_dispatch.h"

namespace
{

struct effect {
    int32_t in, out;
    qnl_flow how;
};

int32_t sysproc_params(const vm_callee_params &c, uint32_t code)
{
    return code <= DCB_SYSPROC_CODE_MAX ? c.sysproc_params[code] : -1;
}

// The instruction's row; the parameters of the procedure or the system
// function it calls; the element it converts.
effect effect_of(const uint32_t *code, uint32_t pos, uint32_t words, const vm_callee_params &c)
{
    if (pos >= words) return {0, 0, QNL_FLOW_STOP}; // the closing END
    const uint32_t w = code[pos];
    if (w > QNL_CODE_MAX || vm_handler_table[w] == H_invalid) return {0, 0, QNL_FLOW_STOP};
    const qnl_opcode_shape &s = qnl_opcode_shapes[qnl_code_base(w)];
    if (s.in == QNL_STK_P && s.kind == QNL_OPND_PROC) {
        // An unknown procedure faults in the checked handler: a proven
        // position calls a procedure of the program.
        uint32_t k = code[pos + 1];
        if (k >= (uint32_t)c.proc_count) return {0, 0, QNL_FLOW_REFUSE};
        return {c.procs[k].params > 0 ? c.procs[k].params : 0, s.out, s.flow};
    }
    if (s.in == QNL_STK_P) {
        // As above; the full check after the call compares the depth with
        // the one assumed here.
        int32_t n = sysproc_params(c, code[pos + 1]);
        if (n < 0) return {0, 0, QNL_FLOW_STOP};
        return {n, s.out, s.flow};
    }
    if (s.in == QNL_STK_E) {
        // Converts element k in place: k + 1 words are needed.
        uint32_t k = code[pos + 1];
        if (k >= (uint32_t)VM_STACK_ROOM) return {VM_STACK_ROOM + 1, VM_STACK_ROOM + 1, s.flow};
        return {(int32_t)k + 1, (int32_t)k + 1, s.flow};
    }
    return {s.in, s.out, s.flow};
}

} // namespace

void vm_sysproc_params(const DCB_SYSPROC_CODE *refs, uint32_t ref_count, int32_t *params)
{
    for (uint32_t c = 0; c <= DCB_SYSPROC_CODE_MAX; c++)
        params[c] = -1;
    // From the last to the first: the first of a code is what stays.
    for (uint32_t k = ref_count; k-- > 0;)
        if (refs[k].Code <= DCB_SYSPROC_CODE_MAX)
            params[refs[k].Code] = refs[k].Params <= (uint32_t)VM_STACK_ROOM ? (int32_t)refs[k].Params : -1;
}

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
            if (e.how == QNL_FLOW_REFUSE || d < e.in) {
                proven = false;
                break;
            }
            int32_t after = d - e.in + e.out;
            if (after > VM_STACK_ROOM) {
                proven = false;
                break;
            }
            if (after > greatest) greatest = after;
            if ((e.how == QNL_FLOW_NEXT || e.how == QNL_FLOW_BRANCH) &&
                !reach(p + qnl_code_words(code[p]), after))
                proven = false;
            if ((e.how == QNL_FLOW_BRANCH || e.how == QNL_FLOW_GOTO) && !reach(code[p + 1], after))
                proven = false;
        }
        if (!proven) break;
    }
    free(todo);
    if (proven) return greatest;
    for (uint32_t i = 0; i < n; i++)
        depths[i] = -1;
    return -1;
}
