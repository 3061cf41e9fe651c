// The module record of mod_proc: its locals, the scan reset before each run
// of a process, LET_ME_ALONE and EXIT.
#include <cstdio>

#include "modules/proc/proc_internal.h"
#include "runtime/runtime_globals.h"
#include "runtime/sysfunc.h"
#include "runtime/text_out.h"

namespace
{

constexpr VAR_FIXUP unresolved(const char *name)
{
    return VAR_FIXUP{name, nullptr, -1, -1};
}

} // namespace

QNL_VAR_FIXUP_TABLE(proc_locals_fixup, MOD_PROC_LOCALS, PL_COUNT);

int32_t *proc_local(INSTANCE *i, int row)
{
    const VAR_FIXUP &f = proc_locals_fixup[row];
    if (!fixup_resolved(f) || f.size < 4 || (uintptr_t)f.data % 4) return nullptr;
    return (int32_t *)fixup_local(f, instance_locdata(i));
}

int32_t proc_signal_action(INSTANCE *i)
{
    int32_t *bits = proc_local(i, PL_SIGNAL_ACTION);
    return bits ? *bits : 0;
}

void proc_reset_scans(INSTANCE *i)
{
    for (int row : {PL_TYPE_SCAN, PL_ID_SCAN, PL_CONTEXT})
        if (int32_t *v = proc_local(i, row)) *v = 0;
}

// Every other process that is not dead is killed (its waiting bit kept); the
// caller itself runs on.
int32_t proc_let_me_alone(INSTANCE *my)
{
    for (INSTANCE *i = first_instance; i; i = instance_next(i)) {
        if (i == my) continue;
        int32_t &status = instance_local(i, LOC_STATUS);
        if ((status & ~STATUS_WAITING_MASK) != STATUS_DEAD)
            status = STATUS_KILLED | (status & STATUS_WAITING_MASK);
    }
    if (my && instance_local(my, LOC_STATUS) >= STATUS_RUNNING)
        instance_local(my, LOC_STATUS) = STATUS_RUNNING;
    return 1;
}

namespace
{

int32_t end_game(int32_t code)
{
    exit_value = code;
    must_exit = 1;
    return 1;
}

// The message and a line end, flushed; the game ends with the code.
int32_t say_and_end(const char *message, int32_t code)
{
    text_put_line(stdout, message);
    fflush(stdout);
    return end_game(code);
}

int32_t exit_with(qnl::Str message, int32_t code)
{
    return say_and_end(message.c_str(), code);
}

int32_t exit_message(qnl::Str message)
{
    return say_and_end(message.c_str(), 0);
}

int32_t exit_plain(void)
{
    return end_game(0);
}

FUNCTION_EXPORT proc_exports[] = {
    qnl::fn<&proc_get_id>("GET_ID"),
    qnl::fn<&proc_get_status>("GET_STATUS"),
    qnl::fn<&proc_signal>("SIGNAL"),
    qnl::fn<&proc_signal_action_self>("SIGNAL_ACTION"),
    qnl::fn<&proc_signal_action_of>("SIGNAL_ACTION"),
    qnl::fn<&proc_let_me_alone>("LET_ME_ALONE"),
    qnl::fn<&exit_with>("EXIT"),
    qnl::fn<&exit_message>("EXIT"),
    qnl::fn<&exit_plain>("EXIT"),
    qnl::fn<&proc_exists>("EXISTS"),
    qnl::end_of_exports(),
};

// A game after a game: the fixups go back to unresolved.
void proc_finalize(void)
{
    for (VAR_FIXUP *f = proc_locals_fixup; f->var; f++)
        *f = unresolved(f->var);
}

} // namespace

extern const DL_MODULE mod_proc_module = {
    .name = "mod_proc",
    .locals_fixup = proc_locals_fixup,
    .functions_exports = proc_exports,
    .module_finalize = proc_finalize,
    .instance_pre_execute_hook = proc_reset_scans,
};
