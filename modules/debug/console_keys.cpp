// The console's keys, its command history and the submitting of a line.
#include "modules/debug/console_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/video/video.h"
#include "runtime/vm.h"

namespace qnl_dbg
{

namespace
{

// The shift and control masks each join the left and right bits, so either key matches. MOD_LALT
// holds one bit, so the right Alt alone never passes its tests.
enum : int32_t {
    MOD_SHIFT = 0x001 | 0x002,
    MOD_CTRL = 0x040 | 0x080,
    MOD_LALT = 0x100,
};
// These are SDL 1.2 key codes. F2 to F11 count on from 282, which makes K_F11 292.
enum : int32_t {
    K_UP = 273,
    K_DOWN = 274,
    K_RIGHT = 275,
    K_LEFT = 276,
    K_PAGEUP = 280,
    K_PAGEDOWN = 281,
    K_F1 = 282,
    K_F2,
    K_F3,
    K_F4,
    K_F5,
    K_F6,
    K_F7,
    K_F8,
    K_F9,
    K_F10,
    K_F11,
};

// Copies the enum's bytes into an int32_t so that it compares with the constants above and with
// plain characters; the assertion stops the build if the sizes differ.
int32_t symbol_of(const SDL_keysym *key)
{
    int32_t sym;
    static_assert(sizeof key->sym == sizeof sym);
    memcpy(&sym, &key->sym, sizeof sym);
    return sym;
}

// The % operator keeps the sign of v, hence the added n: wrap(-1, 128) goes from -1 to 127, while
// wrap(130, 128) gives 2.
int wrap(int v, int n)
{
    return ((v % n) + n) % n;
}

// The history entry at the offset into the input line; false for an empty slot.
bool recall(int offset)
{
    // command_tail is the slot to be written next, so offset -1 is the newest entry; with the tail
    // at 0 that is slot 127.
    const char *entry = command[wrap(command_tail + offset, COMMAND_HISTORY)];
    if (!entry) return false;
    snprintf(console_input, sizeof console_input, "%.127s", entry);
    return true;
}

// Moves by one console height and stays within 0 to SCROLL_MAX: from 500 with 30 lines, a page up
// stops at 512.
void page(bool up)
{
    if (up)
        console_scroll_pos = std::min(console_scroll_pos + console_lines, SCROLL_MAX);
    else
        console_scroll_pos = std::max(console_scroll_pos - console_lines, 0);
}

// The kept pointer may outlive its process, so instance_exists has to pass before a caller may
// read through it. There is no selection unless list 1 is current.
INSTANCE *selected_instance(void)
{
    INSTANCE *i = console_list_current_instance;
    return console_list_current == 1 && i && instance_exists(i) ? i : nullptr;
}

// Builds a command line such as "LOCALS 70000" and runs it through console_do. Passing the id
// rather than the name picks this very process among others of the same procedure.
void print_vars_of(INSTANCE *i, const char *what)
{
    int32_t id = instance_local(i, LOC_ID);
    console_printf(CON_ESC "04%s (%d) %s" CON_ESC "07\n\n", instance_display_name(i), id, what);
    char line[64];
    snprintf(line, sizeof line, "%s %d", what, id);
    console_do(line);
}

// Rule 6: with a shift key. True when the key was one of its keys.
bool shift_keys(int32_t sym)
{
    // The current list is 0 or 1 and indexes the position arrays; F6 flips it with "!", which
    // keeps it in that range.
    int list = console_list_current;
    switch (sym) {
    case K_UP:
        if (console_list_y_pos[list] > 0) console_list_y_pos[list]--;
        return true;
    case K_DOWN:
        // The row stops at y_max - 1. An empty list has y_max 0, so the test fails and the row
        // stays at 0.
        if (console_list_y_pos[list] < console_list_y_max[list] - 1) console_list_y_pos[list]++;
        return true;
    case K_RIGHT: console_list_x_pos[list]++; return true;
    case K_LEFT:
        if (console_list_x_pos[list] > 0) console_list_x_pos[list]--;
        return true;
    case K_F2: console_instances_brief(); return true;
    case K_PAGEUP:
    case K_PAGEDOWN: page(sym == K_PAGEUP); return true;
    case K_F6: console_list_current = !console_list_current; return true;
    }
    INSTANCE *sel = selected_instance();
    if (sel) {
        switch (sym) {
        case K_F3: print_vars_of(sel, "LOCALS"); return true;
        case K_F4: print_vars_of(sel, "PRIVATES"); return true;
        case K_F5: print_vars_of(sel, "PUBLICS"); return true;
        case K_F9:
            sel->breakpoint = !sel->breakpoint;
            // The flag goes up whether the toggle set or cleared the breakpoint.
            debugger_breakpoints = 1;
            return true;
        }
        // Other shifted keys are left to the caller, so that capitals still reach typed().
        return false;
    }
    if (sym == K_F9) {
        // A process list without a selection has nothing to toggle.
        if (console_list_current == 0) {
            int row = console_list_y_pos[0];
            // The row indexes procs directly, so it is checked against procdef_count first.
            if (row >= 0 && row < procdef_count) {
                procs[row].breakpoint = !procs[row].breakpoint;
                debugger_breakpoints = 1;
            }
        }
        return true;
    }
    return false;
}

// Rule 7: without shift.
bool plain_keys(int32_t sym)
{
    // The execution keys go through console_exec, which also closes the console and sets one mode
    // while clearing the others; EXEC_GO clears them all.
    switch (sym) {
    case K_PAGEUP:
    case K_PAGEDOWN: page(sym == K_PAGEUP); return true;
    case K_F2: console_instances_tree(); return true;
    case K_F5: console_exec(EXEC_GO); return true;
    case K_F7: console_exec(EXEC_TRACE); return true;
    case K_F8: console_exec(EXEC_STEP); return true;
    case K_F10: console_exec(EXEC_NEXTFRAME); return true;
    case K_F11: console_exec(EXEC_NEXTPROC); return true;
    }
    return false;
}

// Rule 8: control with the cursor keys.
bool control_keys(int32_t sym)
{
    switch (sym) {
    case K_UP: console_scroll_pos = std::min(console_scroll_pos + 1, SCROLL_MAX); return true;
    case K_DOWN: console_scroll_pos = std::max(console_scroll_pos - 1, 0); return true;
    case K_RIGHT:
        console_scroll_lateral_pos = std::min(console_scroll_lateral_pos + 1, LATERAL_MAX);
        return true;
    case K_LEFT: console_scroll_lateral_pos = std::max(console_scroll_lateral_pos - 1, 0); return true;
    }
    return false;
}

// Rule 5: left Alt with the cursor keys sizes the console.
bool size_keys(int32_t sym)
{
    // The console keeps at least 10 lines and 50 columns. The upper bounds are the screen in 6 x 8
    // glyph cells: 640 x 480 allows 106 columns and 60 lines.
    switch (sym) {
    case K_UP:
        if (console_lines - 1 >= 10) console_lines--;
        return true;
    case K_DOWN:
        if (console_lines < scr_height / 8) console_lines++;
        return true;
    case K_RIGHT:
        if (console_columns < scr_width / 6) console_columns++;
        return true;
    case K_LEFT:
        if (console_columns - 1 >= 50) console_columns--;
        return true;
    }
    return false;
}

// c is the key's character. With 0, a key without one, the cursor keys walk the history; 8 deletes
// the last character, 13 submits and 27 empties the line.
void typed(int32_t sym, int c)
{
    size_t n = strlen(console_input);
    if (c == 0) {
        if (sym == K_UP) console_history(-1);
        if (sym == K_DOWN) console_history(1);
    } else if (c == 8) {
        if (n) console_input[n - 1] = 0;
    } else if (c == 13) {
        console_submit();
    } else if (c == 27) {
        console_input[0] = 0;
    } else if (c >= 32 && c <= 255 && n < 126) {
        // n is at most 125 here, so the new NUL lands at index 126 at the latest, inside the 128
        // bytes of console_input.
        console_input[n] = (char)c;
        console_input[n + 1] = 0;
    }
}

} // namespace

// history_offset is 0 on a fresh line and -1 on the newest entry, down to -command_count on the
// oldest. It moves only when recall found an entry, so the offset and the shown text stay in step.
void console_history(int direction)
{
    if (direction < 0) {
        if (history_offset > -command_count && recall(history_offset - 1)) history_offset--;
        return;
    }
    // Going down from the newest entry gives an empty line. Offset 0 is not recalled, as it names
    // the slot to be written next, which may hold an old command.
    if (history_offset == -1) {
        console_input[0] = 0;
        history_offset = 0;
    } else if (history_offset < 0 && recall(history_offset + 1)) {
        history_offset++;
    }
}

void console_submit(void)
{
    // Back to scroll position 0 before the echo. An empty line is echoed too but neither stored
    // nor run.
    console_scroll_pos = 0;
    console_printf(CON_ESC "07> %s", console_input);
    if (!console_input[0]) return;
    char *copy = strdup(console_input);
    // If the copy fails, the command still runs and is just missing from the history.
    if (copy) {
        free(command[command_tail]);
        command[command_tail] = copy;
        command_tail = (command_tail + 1) % COMMAND_HISTORY;
        // When the tail reaches the head, the head moves on and the oldest entry drops out instead
        // of the count rising. The count therefore stops at 127, one less than the slots.
        if (command_tail == command_head)
            command_head = (command_head + 1) % COMMAND_HISTORY;
        else
            command_count++;
    }
    // The command gets its own copy, so it does not depend on console_input while it runs.
    char line[INPUT_MAX];
    snprintf(line, sizeof line, "%s", console_input);
    console_do(line);
    console_input[0] = 0;
    history_offset = 0;
}

int force_exit_cb(SDL_keysym *)
{
    console_end_game(0);
    return 1;
}

// Returns 0 when the key is not the console's (not installed, or closed) and 1 otherwise. The
// order of the tests decides which meaning a key combination gets.
int console_keyboard_handler_cb(SDL_keysym *key)
{
    if (!console_installed || !key) return 0;
    const int32_t sym = symbol_of(key), mod = key->mod;
    // Tested before the visibility check, since this key must also open a closed console.
    if ((mod & MOD_LALT) && sym == 'c') {
        console_toggle();
        return 1;
    }
    if (!debugger_show_console) return 0;
    if (sym == K_F1) {
        console_do("HELP");
        return 1;
    }
    if ((mod & MOD_LALT) && size_keys(sym)) return 1;
    // Shift selects one table or the other, and both come before the control keys: Ctrl with Up
    // passes plain_keys and scrolls, but Ctrl with Page Up still pages.
    if (mod & MOD_SHIFT ? shift_keys(sym) : plain_keys(sym)) return 1;
    if ((mod & MOD_CTRL) && control_keys(sym)) return 1;
    // Remaining left Alt combinations stop here, so they don't type into the line.
    if (mod & MOD_LALT) return 1;
    typed(sym, key->unicode);
    return 1;
}

} // namespace qnl_dbg
