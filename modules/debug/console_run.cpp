// RUN: a new process of a procedure with arguments read by the evaluator.
#include "modules/debug/console_internal.h"

#include <cstring>

#include "runtime/string_table.h"

namespace qnl_dbg
{

namespace
{

// Stores the current value into parameter slot i by the parameter's type;
// false when the value does not fit that type.
bool store_argument(INSTANCE *inst, const DCB_PROC &proc, int i)
{
    // The cast turns a negative i into a large value, so one test refuses both ends of the range
    // before privar is indexed.
    if ((uint32_t)i >= proc.data.NPriVars || !proc.privar) return false;
    // The whole four-byte slot must lie inside the private data: for i = 2 the area needs at least
    // 12 bytes.
    if ((int64_t)(i + 1) * 4 > inst->private_size) return false;
    uint8_t *slot = inst->pridata + 4 * i;
    uint8_t type = proc.privar[i].Type.BaseType[0];
    if (result.result == EVAL_VARIABLE) var2const();
    if (result.result == EVAL_STRING) {
        if (type != TYPE_STRING) return false;
        size_t len = 0;
        const char *whole = eval_string(&len);
        int id = whole ? string_newa(whole, (unsigned)len) : string_new(result.text);
        string_use(id);
        int32_t v = id;
        memcpy(slot, &v, 4);
        return true;
    }
    if (result.result != EVAL_NUMBER) return false;
    switch (type) {
    case TYPE_INT:
    case TYPE_DWORD:
    case TYPE_SHORT:
    case TYPE_WORD:
    case TYPE_SBYTE:
    case TYPE_BYTE:
    case TYPE_CHAR:
    case TYPE_POINTER: {
        // The integer types all fill the whole slot and are not narrowed here, so 300 given to a
        // BYTE parameter is stored as 300.
        int32_t v = eval_to_int32(result.value);
        memcpy(slot, &v, 4);
        return true;
    }
    case TYPE_FLOAT: {
        float f = (float)result.value;
        memcpy(slot, &f, 4);
        return true;
    }
    default: return false;
    }
}

} // namespace

// Without a leading name the whole line is evaluated and printed as an expression. Otherwise the
// process is created first, because the arguments are written straight into its private data.
void console_run(const char *arg, const char *line)
{
    char name[DCB_ID_NAME_SIZE + 1];
    const char *rest = read_identifier(arg, name, sizeof name);
    if (!*name) {
        eval_expression(line, 1);
        return;
    }
    PROCDEF *p = procdef_get_by_name(name);
    // p->type indexes dcb.proc in the loop below, so it must be in range before a process is made.
    if (!p || p->type < 0 || (uint32_t)p->type >= dcb.data.NProcs) {
        console_printf(CON_ESC "02Process %s not found" CON_ESC "07", name);
        return;
    }
    console_printf(CON_ESC "07%s", rest);
    INSTANCE *inst = instance_new(p, nullptr);
    if (!inst) return;
    token_ptr = rest;
    for (int i = 0; i < p->params; i++) {
        // Loads the first token of an argument. After " 1,2" has given 1, the current token is the
        // comma, and this call moves on to 2. At the end of the input the evaluation fails, so a
        // missing argument is refused.
        get_token();
        eval_subexpression();
        if (!store_argument(inst, dcb.proc[p->type], i)) {
            // No process stays behind with only part of its parameters set. The number in the
            // message counts from 0.
            instance_destroy(inst);
            console_printf(CON_ESC "02Invalid argument %d" CON_ESC "07", i);
            return;
        }
    }
    console_printf(CON_ESC "07Process %s is executed", name);
}

} // namespace qnl_dbg
