// The module record of mod_debug: TRACE, the hotkeys and the render object
// installed for a program with source files, the break on the next process
// and on the next frame, and the return to the start state.
#include "modules/debug/console_internal.h"

#include "engine/input/input.h"
#include "engine/render/render.h"
#include "runtime/runtime_globals.h"
#include "runtime/sysfunc.h"

namespace qnl_dbg
{

#define MOD_DEBUG_GLOBALS(X) X(DG_SHIFT_STATUS, "shift_status")
QNL_VAR_FIXUP_TABLE(debug_globals_fixup, MOD_DEBUG_GLOBALS, DG_COUNT);

int32_t shift_status_value(void)
{
    const VAR_FIXUP &f = debug_globals_fixup[DG_SHIFT_STATUS];
    if (!fixup_resolved(f) || f.size < 4) return 0;
    return *(int32_t *)fixup_global(f);
}

namespace
{

#define MOD_DEBUG_LOCALS(X)                                                                                  \
    X(DL_ID, "id")                                                                                           \
    X(DL_FATHER, "father")                                                                                   \
    X(DL_BIGBRO, "bigbro")                                                                                   \
    X(DL_SON, "son")                                                                                         \
    X(DL_STATUS, "reserved.status")
enum { MOD_DEBUG_LOCALS(QNL_VAR_ID) DL_COUNT };
QNL_VAR_FIXUP_TABLE(debug_locals_fixup, MOD_DEBUG_LOCALS, DL_COUNT);

int32_t trace_level(int32_t level)
{
    debug = level;
    return 0;
}

FUNCTION_EXPORT exports[] = {
    qnl::fn<&trace_level>("TRACE"),
    qnl::end_of_exports(),
};

void initialize(void)
{
    if (!dcb.data.NSourceFiles) return;
    console_installed = true;
    hotkey_add(0x100, 'x', force_exit_cb);
    hotkey_add(0, 0, console_keyboard_handler_cb);
    console_object = gr_new_object((int32_t)0x80000000, console_info, console_draw, nullptr);
}

void next_proc(INSTANCE *)
{
    if (break_on_next_proc != 1) return;
    break_on_next_proc = 0;
    console_open();
}

void next_frame(void)
{
    if (!frame_completed || !(debug_on_frame & 1)) return;
    debug_on_frame = 0;
    console_open();
}

HANDLER_HOOK hooks[] = {{1000, next_frame}, {0, nullptr}};

const char *dependency[] = {"libkey", "librender", nullptr};

// A game after a game: the hotkey list and the render objects go with their
// libraries; the rest returns here.
void finalize(void)
{
    gr_destroy_object(console_object);
    console_state_reset();
    eval_reset();
    for (VAR_FIXUP *f = debug_globals_fixup; f->var; f++)
        *f = VAR_FIXUP{f->var, nullptr, -1, -1};
    for (VAR_FIXUP *f = debug_locals_fixup; f->var; f++)
        *f = VAR_FIXUP{f->var, nullptr, -1, -1};
}

} // namespace

} // namespace qnl_dbg

extern const DL_MODULE mod_debug_module = {
    .name = "mod_debug",
    .globals_fixup = qnl_dbg::debug_globals_fixup,
    .locals_fixup = qnl_dbg::debug_locals_fixup,
    .functions_exports = qnl_dbg::exports,
    .module_initialize = qnl_dbg::initialize,
    .module_finalize = qnl_dbg::finalize,
    .process_exec_hook = qnl_dbg::next_proc,
    .handler_hooks = qnl_dbg::hooks,
    .modules_dependency = qnl_dbg::dependency,
};
