// STRINGS, GLOBALS, LOCALS, PRIVATES and PUBLICS.
#include "modules/debug/console_internal.h"

#include "runtime/string_table.h"

namespace qnl_dbg
{

// The string table as its dump lists it, but nothing is freed: strings
// without a use may still live on a held process's stack.
void console_strings(void)
{
    console_printf("[STRING] ---- Dumping MaxID=%d strings ----\n", string_allocated);
    int used = 0;
    for (int id = 0; id < string_allocated; id++) {
        // Empty slots and strings with a use count of 0 are left out, so the closing Used figure
        // can be lower than MaxID.
        if (!string_ptr[id] || !string_uct[id]) continue;
        console_printf("[STRING] %4d [%4d]%s: {%s}\n", id, (int)string_uct[id],
                       id < string_reserved ? " STATIC" : "", string_ptr[id]);
        used++;
    }
    console_printf("[STRING] ---- Dumping Used=%d End ----\n", used);
}

void console_globals(void)
{
    // The offset is added only to an existing globaldata; without it show_var gets a null data
    // pointer.
    for (uint32_t i = 0; i < dcb.data.NGloVars; i++)
        show_var(dcb.glovar[i], nullptr, globaldata ? globaldata + dcb.glovar[i].Offset : nullptr, "[GLO]",
                 0);
    console_printf("\n");
}

void console_locals(const char *arg)
{
    if (dcb.data.NLocVars) {
        // When no process is found, i is null and the locals are still listed, with null data.
        // findproc prints its own message, except for an empty argument, where it returns null
        // silently.
        INSTANCE *i = findproc(nullptr, arg);
        for (uint32_t v = 0; v < dcb.data.NLocVars; v++)
            show_var(dcb.locvar[v], nullptr, i ? instance_locdata(i) + dcb.locvar[v].Offset : nullptr,
                     "[LOC]", 0);
    }
    console_printf("\n");
}

void console_privates(const char *arg, bool publics)
{
    INSTANCE *i = findproc(nullptr, arg);
    // The type indexes dcb.proc, so it must lie in 0 to NProcs - 1. The sign is tested before the
    // cast, which would turn a negative type into a large number.
    if (!i || !i->proc || i->proc->type < 0 || (uint32_t)i->proc->type >= dcb.data.NProcs) {
        console_printf(publics ? CON_ESC "07Use: PUBLICS process" : CON_ESC "07Use: PRIVATES process");
        return;
    }
    const DCB_PROC &p = dcb.proc[i->proc->type];
    // The variable table, its count and the data block must all come from the same choice, because
    // the offsets fit only their own block.
    const DCB_VAR *vars = publics ? p.pubvar : p.privar;
    uint32_t n = publics ? p.data.NPubVars : p.data.NPriVars;
    uint8_t *data = publics ? i->pubdata : i->pridata;
    for (uint32_t v = 0; vars && v < n; v++)
        if ((int32_t)vars[v].ID >= 0)
            show_var(vars[v], nullptr, data + vars[v].Offset, publics ? "[PUB]" : "[PRI]", 0);
    console_printf("\n");
}

} // namespace qnl_dbg
