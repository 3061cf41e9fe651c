// The instruction trace printed at debug levels above 0, and the debugger
// state shared with the debug console.
#include <cstdio>

#include "runtime/dcb.h"
#include "runtime/instances.h"
#include "runtime/opcodes.h"
#include "runtime/runtime_globals.h"
#include "runtime/sysprocs.h"
#include "runtime/vm.h"
#include "runtime/vm_ops.h"

// Prints one instruction at a time as the interpreter reaches it. vm_trace reads the code word and
// its optional operand, prints the stack and position as the debug level asks, then hands both
// words to mnemonic_dump for decoding. Level 1 shows source lines only, level 2 adds positions and
// mnemonics, and level 3 adds the stack contents.
int32_t debugger_show_console = 0;
int32_t debugger_trace = 0;
int32_t debugger_step = 0;
int32_t debugger_breakpoints = 0;
INSTANCE *trace_instance = nullptr;
int32_t trace_sentence = -1;

// Mnemonic names left-aligned in 20 characters, by base opcode.
static const char *padded_name(uint8_t base)
{
    // The table is filled on the first call and not rewritten afterwards, so returned pointers
    // stay valid. Codes absent from qnl_opcodes yield nullptr.
    static char names[256][24];
    static bool has[256];
    static bool built = false;
    if (!built) {
        for (const qnl_opcode_info &op : qnl_opcodes) {
            snprintf(names[op.code], sizeof names[op.code], "%-20s", op.name);
            has[op.code] = true;
        }
        built = true;
    }
    return has[base] ? names[base] : nullptr;
}

// Each result, the blank default included, is nine characters wide, which keeps the mnemonics
// after it in one column.
static const char *modifier_field(uint8_t mod)
{
    switch (mod) {
    case QNL_MOD_SHORT: return "SHORT    ";
    case QNL_MOD_CHAR: return "CHAR     ";
    case QNL_MOD_STRING: return "STRING   ";
    case QNL_MOD_FLOAT: return "FLOAT    ";
    case QNL_MOD_UNSIGNED: return "UNSIGNED ";
    case QNL_MOD_WORD: return "WORD     ";
    case QNL_MOD_BYTE: return "BYTE     ";
    default: return "         ";
    }
}

void mnemonic_dump(uint32_t code, uint32_t operand)
{
    const uint8_t base = qnl_code_base(code);
    const qnl_operand_kind kind = qnl_opcode_shapes[base].kind;
    // Bit 0x80 of the code word marks an operand word after it; vm_trace tests the same bit before
    // reading ip[1].
    const bool has_operand = code & 0x80;
    if (debug >= 2) {
        if (has_operand)
            printf("%08X %08X ", code, operand);
        else
            printf("%08X          ", code);
        const char *name = padded_name(base);
        if (!name) {
            printf("\n");
            return;
        }
        printf("%s%s", modifier_field(qnl_code_mod(code)), name);
        if (kind == QNL_OPND_PROC) {
            PROCDEF *p = procdef_get((int32_t)operand);
            printf("%s (%d)\n", p && p->name ? p->name : "(?)", (int32_t)operand);
        } else if (kind == QNL_OPND_SYSFUNC) {
            const char *n = sysproc_name((int32_t)operand);
            printf("%s (%d)\n", n ? n : "(?)", (int32_t)operand);
        } else {
            if (has_operand) printf("%d", (int32_t)operand);
            printf("\n");
        }
    }
    if (kind == QNL_OPND_LINE) {
        uint32_t file = qnl_line_file(dcb.data.Version, operand);
        uint32_t line = qnl_line_number(dcb.data.Version, operand);
        if (file < dcb.data.NSourceFiles && dcb.sourcefiles && dcb.sourcefiles[file] && dcb.sourcecount &&
            line >= 1 && line <= (uint32_t)dcb.sourcecount[file])
            printf("%s:%-10d %s\n", dcb.sourcefiles[file], (int)line, dcb.sourcelines[file][line - 1]);
    }
}

void vm_trace_enter(INSTANCE *inst)
{
    // Traced runs file every instance at once, as the console may list them.
    instance_file_pending();
    printf("\n>>> Instance:%s ProcID:%d StackUsed:%d/%d\n",
           inst->proc && inst->proc->name ? inst->proc->name : "(?)", instance_local(inst, LOC_ID),
           (int)(((char *)inst->stack_ptr - (char *)inst->stack) / 16), inst->stack[0] & ~STACK_RETURN_VALUE);
}

void vm_trace(INSTANCE *inst, const uint32_t *ip, const int32_t *sp)
{
    instance_file_pending();
    uint32_t pos = (uint32_t)(ip - inst->code);
    uint32_t code = ip[0];
    // An operand word always follows inside the code (at worst the closing END).
    uint32_t operand = (code & 0x80) ? ip[1] : 0;
    if (debug >= 3) {
        int n = 0;
        // Starts at stack + 1 because word 0 holds the stack's size and flag, not a value; sp
        // itself is excluded.
        for (const int32_t *p = inst->stack + 1; p < sp; p++) {
            printf("%08X ", (uint32_t)*p);
            if (++n % 5 == 0) printf("\n");
        }
        // Each word takes 9 columns, five to a row. With 7 words the last row holds 2, so 45 - 18
        // = 27 blanks bring the position to column 45; after a full row all 45 are blank.
        int fill = 45 - 9 * (n % 5);
        printf("%*.*s[%4u] ", fill, fill, "", pos);
    } else if (debug == 2) {
        printf("[%4u] ", pos);
    }
    mnemonic_dump(code, operand);
    // Flushed per instruction so the trace is already out if executing it ends the program.
    fflush(stdout);
}
