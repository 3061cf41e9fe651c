// The console's state and its return to the start state at a game's end.
#include "modules/debug/console_internal.h"

#include <cstdlib>
#include <cstring>

#include "runtime/vm.h"

namespace qnl_dbg
{

// These initial values are repeated in console_state_reset, so a change to one, or a new variable,
// has to be made in both places.
uint8_t break_on_next_proc = 0;
uint8_t debug_on_frame = 0;
int console_lines = 25, console_columns = 80, console_y = 0;
int console_scroll_pos = 0, console_scroll_lateral_pos = 0;
char console_input[INPUT_MAX] = "";
char *command[COMMAND_HISTORY];
int command_head = 0, command_tail = 0, command_count = 0, history_offset = 0;
// Owned copies of the texts; a null entry is a free slot, and show_expression_count is kept in
// step with the entries in use.
char *show_expression[SHOW_MAX];
int show_expression_count = 0;
int32_t console_showcolor = 0xFFFFFF;
int console_list_current = 0;
int console_list_y_pos[2], console_list_x_pos[2], console_list_y_max[2];
INSTANCE *console_list_current_instance = nullptr;
uint32_t console_object = 0;
bool console_installed = false;

namespace
{

// Taking the array by reference lets the compiler deduce N, so one function serves both text
// arrays. Setting each pointer to null makes a second reset harmless, since nothing is freed
// twice.
template <size_t N> void free_texts(char *(&texts)[N])
{
    for (char *&t : texts) {
        free(t);
        t = nullptr;
    }
}

} // namespace

// Leaves the console ready for another game in the same run. Texts are freed, not just forgotten,
// and the counters and positions that describe them go back to zero with them.
void console_state_reset(void)
{
    console_clear();
    console_draw_reset();
    free_texts(command);
    free_texts(show_expression);
    break_on_next_proc = debug_on_frame = 0;
    console_lines = 25;
    console_columns = 80;
    console_y = 0;
    console_scroll_pos = console_scroll_lateral_pos = 0;
    // Ending the text at its first character is enough to empty the input line.
    console_input[0] = 0;
    command_head = command_tail = command_count = history_offset = 0;
    show_expression_count = 0;
    console_showcolor = 0xFFFFFF;
    console_list_current = 0;
    for (int i = 0; i < 2; i++)
        console_list_y_pos[i] = console_list_x_pos[i] = console_list_y_max[i] = 0;
    console_list_current_instance = nullptr;
    console_object = 0;
    console_installed = false;
    fg = bg = 0;
    bg_transparent = true;
    debugger_show_console = debugger_trace = debugger_step = 0;
    trace_instance = nullptr;
    trace_sentence = -1;
}

} // namespace qnl_dbg
