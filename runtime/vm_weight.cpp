// The longest pass through a procedure's code (see vm_weight.h).
#include "runtime/vm_weight.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/dcb.h"
#include "runtime/opcodes.h"
#include "runtime/vm.h"

// A batch's count, and what a pass of the greatest weight draws beyond it.
static_assert((int64_t)(VM_PROCESS_BATCH + VM_WEIGHT_MAX) * VM_PROCESS_UNITS < INT32_MAX);

uint32_t vm_longest_pass(const uint32_t *code, uint32_t words, const uint8_t *starts)
{
    // Every forward edge leads to a later word: the passes from each
    // instruction, last to first. Without room for them: the whole code.
    uint32_t *from = (uint32_t *)malloc(((size_t)words + 1) * sizeof *from);
    if (!from) return words + 1;
    from[words] = 1; // the closing END
    uint32_t longest = 1;
    for (uint32_t p = words; p-- > 0;) {
        if (!dcb_is_start(starts, words + 1, p)) continue;
        const uint32_t w = code[p];
        uint32_t next = 0;
        if (qnl_code_executed(w)) {
            const qnl_opcode_shape &s = qnl_opcode_shapes[qnl_code_base(w)];
            // The instructions fit the code; jump targets are starts.
            const uint32_t after = p + s.words;
            const uint32_t to = s.kind == QNL_OPND_JUMP ? code[p + 1] : 0;
            const uint32_t taken = to > p ? from[to] : 0; // a backward jump counts
            switch (s.flow) {
            case QNL_FLOW_NEXT: next = qnl_code_base(w) == QNL_OP_FRAME ? 0 : from[after]; break;
            case QNL_FLOW_BRANCH: next = std::max(from[after], taken); break;
            case QNL_FLOW_GOTO: next = taken; break; // a clone goes on in a run of its own
            default: break;                          // the run ends, or a local call counts
            }
        }
        from[p] = next + 1;
        longest = std::max(longest, from[p]);
    }
    free(from);
    return longest;
}

void vm_pass_starts(const uint32_t *code, uint32_t words, uint32_t exitcode, uint8_t *marks)
{
    marks[0] = 1;
    if (exitcode) marks[exitcode] = 1;
    for (uint32_t p = 0; p < words; p += qnl_code_words(code[p])) {
        const uint32_t w = code[p];
        if (!qnl_code_executed(w)) continue;
        const qnl_opcode_shape &s = qnl_opcode_shapes[qnl_code_base(w)];
        const uint8_t base = qnl_code_base(w);
        if (s.kind != QNL_OPND_JUMP || base == QNL_OP_MN_ERRHNDLR) continue;
        const uint32_t to = code[p + 1];
        if (to <= p || base == QNL_OP_MN_NCALL || base == QNL_OP_MN_EXITHNDLR) marks[to] = 1;
    }
}
