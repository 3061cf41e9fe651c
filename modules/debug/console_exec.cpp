// Execution control from the console: GO, TRACE, STEP, NEXTFRAME, NEXTPROC,
// opening and closing, and the end of the game.
#include "modules/debug/console_internal.h"

#include "runtime/runtime_globals.h"
#include "runtime/vm.h"

namespace qnl_dbg
{

void console_exec(int what)
{
    SDL_EnableKeyRepeat(0, 0);
    debugger_show_console = 0;
    debugger_trace = what == EXEC_TRACE;
    debugger_step = what == EXEC_STEP;
    debug_on_frame = what == EXEC_NEXTFRAME;
    break_on_next_proc = what == EXEC_NEXTPROC;
}

void console_end_game(int32_t value)
{
    debugger_show_console = 0;
    exit_value = value;
    must_exit = 1;
}

void console_open(void)
{
    debugger_show_console = 1;
}

void console_toggle(void)
{
    if (debugger_show_console) {
        debugger_show_console = 0;
        SDL_EnableKeyRepeat(0, 0);
    } else {
        debugger_show_console = 1;
        SDL_EnableKeyRepeat(250, 50);
    }
}

} // namespace qnl_dbg
