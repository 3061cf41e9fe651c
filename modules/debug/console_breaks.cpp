// Breakpoints on processes and process types, and the status commands.
#include "modules/debug/console_internal.h"

namespace qnl_dbg
{

namespace
{

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The waiting bits are masked off first, so a running, sleeping or frozen process still counts
// while it waits.
bool is_live(INSTANCE *i)
{
    int32_t s = instance_local(i, LOC_STATUS) & ~STATUS_WAITING_MASK;
    return s == STATUS_RUNNING || s == STATUS_SLEEPING || s == STATUS_FROZEN;
}

} // namespace

// Each list is scanned once for a first hit and again for printing, so a heading appears only when
// something follows it.
void console_break_list(void)
{
    bool any = false;
    for (int32_t i = 0; i < procdef_count && !any; i++)
        any = procs[i].breakpoint;
    if (any) {
        console_printf(CON_ESC "04PROCESS TYPE BREAKPOINTS" CON_ESC "07\n\n");
        for (int32_t i = 0; i < procdef_count; i++)
            if (procs[i].breakpoint) console_printf(CON_ESC "07%s\n", proc_display_name(&procs[i]));
        console_printf("\n");
    }
    any = false;
    for (INSTANCE *i = first_instance; i && !any; i = instance_next(i))
        any = i->breakpoint;
    if (any) {
        console_printf(CON_ESC "04PROCESS BREAKPOINTS" CON_ESC "07\n\n");
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            if (i->breakpoint) console_printf(CON_ESC "07%d", instance_local(i, LOC_ID));
        console_printf("\n");
    }
}

// A leading digit selects a process through findproc; anything else is read as a process type
// name.
void console_breaks(const char *arg, bool set)
{
    if (is_digit(*arg)) {
        INSTANCE *i = findproc(nullptr, arg);
        if (!i) return;
        i->breakpoint = set;
        // Raised when a breakpoint is set and left alone on removal, since others may remain.
        if (set) debugger_breakpoints = 1;
        console_printf(CON_ESC "07OK");
        return;
    }
    char name[DCB_ID_NAME_SIZE + 1];
    read_identifier(arg, name, sizeof name);
    // BREAK needs a name; DELETE looks up even the empty one.
    if (set && !*name) return;
    PROCDEF *p = procdef_get_by_name(name);
    if (!p) {
        console_printf(CON_ESC "02Process type %d does not exist" CON_ESC "07", 0);
        return;
    }
    p->breakpoint = set;
    if (set) debugger_breakpoints = 1;
    console_printf(CON_ESC "07OK");
}

void console_set_status(const char *arg, int32_t status, bool all)
{
    bool found = false;
    // Passing the last match back to findproc continues the search after it.
    for (INSTANCE *i = findproc(nullptr, arg); i; i = findproc(i, arg)) {
        if (!is_live(i)) continue;
        int32_t &s = instance_local(i, LOC_STATUS);
        // Replaces the state but keeps the waiting bits.
        s = status | (s & STATUS_WAITING_MASK);
        found = true;
        // Without all, the first live match ends the search; matches that are not live were
        // skipped and do not use up the one change.
        if (!all) break;
    }
    if (found) console_printf(CON_ESC "07OK");
}

} // namespace qnl_dbg
