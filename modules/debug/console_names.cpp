// Process names as the console lists show them, and the process argument
// of the commands.
#include "modules/debug/console_internal.h"

#include <cstdlib>

#include "runtime/chartables.h"

namespace qnl_dbg
{

namespace
{

const char *ident_name(uint32_t code)
{
    // A linear search; the returned name belongs to the dcb table and is not a copy.
    for (uint32_t i = 0; i < dcb.data.NID; i++)
        if (dcb.id[i].Code == code) return dcb.id[i].Name;
    return nullptr;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A number as C atoi reads it, kept inside 32 bits.
int32_t read_number(const char *text)
{
    // strtoll stops at the first non-digit and the result is clamped, so "99999999999" becomes
    // 2147483647 instead of wrapping to another id.
    long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

} // namespace

// An id of 0 means no identifier. Type 0 is then the main procedure; anything else, a null p
// included, is "proc". upper changes only these two fallbacks, not a name from the table.
const char *proc_display_name(const PROCDEF *p, bool upper)
{
    const char *name = p && p->id ? ident_name((uint32_t)p->id) : nullptr;
    if (name) return name;
    if (p && p->type == 0) return upper ? "MAIN" : "Main";
    return upper ? "PROC" : "proc";
}

const char *instance_display_name(INSTANCE *i, bool upper)
{
    return proc_display_name(i ? i->proc : nullptr, upper);
}

// Characters beyond size - 1 are read but dropped, so the result points past the whole word: with
// size 4, "player x" gives "PLA" and returns " x".
const char *read_identifier(const char *text, char *out, size_t size)
{
    size_t n = 0;
    while (*text && (c_type[(unsigned char)*text] & QNL_CT_IDCHAR)) {
        if (n + 1 < size) out[n++] = (char)c_upper[(unsigned char)*text];
        text++;
    }
    if (size) out[n] = 0;
    return text;
}

PROCDEF *proc_by_ident(const char *name)
{
    int code = getid(name);
    // A negative code from getid means there is no such identifier, so no procedure can match.
    if (code < 0) return nullptr;
    for (int32_t i = 0; i < procdef_count; i++)
        if (procs[i].id == code) return &procs[i];
    return nullptr;
}

INSTANCE *instance_by_id(int32_t id)
{
    if (id == 0) return nullptr;
    // The id table first; a script may have changed an id local since.
    INSTANCE *i = instance_get(id);
    // The table's answer counts only if the id local still agrees; otherwise every live process is
    // searched by that local.
    if (i && instance_local(i, LOC_ID) == id) return i;
    for (i = first_instance; i; i = instance_next(i))
        if (instance_local(i, LOC_ID) == id) return i;
    return nullptr;
}

// Feeding each result back in as from visits all the processes of a name. Messages appear only on
// the first call, so such a loop ends silently.
INSTANCE *findproc(INSTANCE *from, const char *arg)
{
    if (!arg || !*arg) return nullptr;
    if (is_digit(*arg)) {
        // A number stands for a single process, so there is no next one.
        if (from) return nullptr;
        int32_t id = read_number(arg);
        INSTANCE *i = instance_by_id(id);
        if (!i) console_printf(CON_ESC "02Instance %d does not exist" CON_ESC "07", id);
        return i;
    }
    char name[DCB_ID_NAME_SIZE + 1];
    read_identifier(arg, name, sizeof name);
    PROCDEF *p = proc_by_ident(name);
    if (!p) {
        if (!from) console_printf(CON_ESC "02Unknown process %s" CON_ESC "07", name);
        return nullptr;
    }
    INSTANCE *i = first_instance;
    // The previous process may have ended between two calls; the walk then stops instead of
    // following its link.
    if (from) i = instance_exists(from) ? instance_next(from) : nullptr;
    for (; i; i = instance_next(i))
        if (i->proc == p) return i;
    if (!from) console_printf(CON_ESC "02No instance of process %s created" CON_ESC "07", name);
    return nullptr;
}

} // namespace qnl_dbg
