// The debug console's own parts: its state, its text layer, its drawing,
// keys and commands. The evaluator's side is in debug_internal.h.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "engine/grbase/grbase.h"
#include "modules/debug/debug_internal.h"
#include "runtime/instances.h"
#include "runtime/vm.h"
#include "runtime/sysprocs.h"

// The colour escape byte as a text, for literals: CON_ESC "07OK".
#define CON_ESC "\xAC"

namespace qnl_dbg
{

// ---- systext.cpp, sysfont.cpp: the 6 x 8 text and its colour escapes ----

constexpr unsigned char TEXT_ESCAPE = 0xAC;
constexpr int GLYPH_W = 6, GLYPH_H = 8;
constexpr int SYSFONT_GLYPHS = 104;

extern const uint32_t text_colors[16];                     // 0xRRGGBB
extern const char *const sysfont[SYSFONT_GLYPHS][GLYPH_H]; // rows of "X" and " "
// Glyph index of a byte (0, blank, for bytes without a glyph).
int sysfont_glyph(unsigned char c);

// The current colours in the screen's format; bg_transparent keeps a real
// colour 0 apart from "no background".
extern uint32_t fg, bg;
extern bool bg_transparent;
// While set, pixels outside it (inclusive, screen coordinates) are skipped.
extern const REGION *systext_clip;

// Colours as 0xRRGGBB: fg -1 is white; bg 0 transparent, negative unchanged.
void systext_color(int32_t fgcolor, int32_t bgcolor);
// Exactly n cells from (x, y); escapes take no cell, the rest are spaces.
void systext_puts(BITMAP *dest, int x, int y, const char *text, int n);
void systext_putchar(BITMAP *dest, int x, int y, int c);
// Reads one escape at p (p[0] is TEXT_ESCAPE), applies it and returns what
// follows it.
const char *systext_escape(const char *p);
// Skips n visible characters of text (stopping at its end), applying the
// escapes on the way; returns where the text goes on.
const char *systext_skip(const char *text, int n);

// ---- console_state.cpp ----------------------------------------------------

constexpr int COMMAND_HISTORY = 128;
constexpr int SHOW_MAX = 128;
constexpr int INPUT_MAX = 128;
constexpr int SCROLL_MAX = 512;
constexpr int LATERAL_MAX = 5000;

extern uint8_t break_on_next_proc;
extern uint8_t debug_on_frame;
extern int console_lines, console_columns, console_y;
extern int console_scroll_pos, console_scroll_lateral_pos;
extern char console_input[INPUT_MAX];
extern char *command[COMMAND_HISTORY];
extern int command_head, command_tail, command_count, history_offset;
extern char *show_expression[SHOW_MAX];
extern int show_expression_count;
extern int32_t console_showcolor;
extern int console_list_current;
extern int console_list_y_pos[2], console_list_x_pos[2], console_list_y_max[2];
extern INSTANCE *console_list_current_instance;
extern uint32_t console_object; // render object handle, 0 none
extern bool console_installed;  // the program has source files

// Every global back to its start state; texts freed.
void console_state_reset(void);

// ---- mod_debug.cpp ----------------------------------------------------------

enum { DG_SHIFT_STATUS, DG_COUNT };
extern VAR_FIXUP debug_globals_fixup[DG_COUNT + 1];
int32_t shift_status_value(void);

// ---- console_exec.cpp: execution control ------------------------------------

enum { EXEC_GO, EXEC_TRACE, EXEC_STEP, EXEC_NEXTFRAME, EXEC_NEXTPROC };
void console_exec(int what);
// Closes the console and ends the game with value.
void console_end_game(int32_t value);
void console_open(void);
void console_toggle(void);

// ---- console_names.cpp: names and the process argument --------------------

// Procedure name as the lists show it ("Main"/"proc" without an identifier);
// upper says "MAIN"/"PROC".
const char *proc_display_name(const PROCDEF *p, bool upper = false);
const char *instance_display_name(INSTANCE *i, bool upper = false);
// The leading identifier characters of text, upper-cased, into out (at most
// size - 1); returns the text after them.
const char *read_identifier(const char *text, char *out, size_t size);
// The procedure whose identifier is name, or none.
PROCDEF *proc_by_ident(const char *name);
// The process argument: from null, the first match; from a process, the
// next one (a name only). Prints the rule's message when none is found at
// the start.
INSTANCE *findproc(INSTANCE *from, const char *arg);
// The live process with that id, or none.
INSTANCE *instance_by_id(int32_t id);

// ---- console_lists.cpp --------------------------------------------------------

void console_instances_tree(void);
void console_instances_brief(void);
// Status tags of a process row ("[W][R]").
void instance_tags(INSTANCE *i, char *out, size_t size);

// ---- console_help.cpp ---------------------------------------------------------

extern const char console_help_text[];

// ---- console_do.cpp and the command files -------------------------------------

void console_do(const char *line);
void console_strings(void);
void console_globals(void);
void console_locals(const char *arg);
void console_privates(const char *arg, bool publics);
void console_breaks(const char *arg, bool set);
void console_break_list(void);
void console_show(const char *arg);
void console_show_list(void);
void console_showdel(const char *arg);
void console_showdelall(void);
void console_run(const char *arg, const char *line);
void console_set_status(const char *arg, int32_t status, bool all);

struct CONSOLE_VAR {
    const char *name;
    int32_t *value;
    bool hex;
};
extern const CONSOLE_VAR console_vars[3];
void console_vars_list(void);
// SHOW_COLOR, FILES, DEBUG_LEVEL with their optional "= expression".
void console_var_set(const CONSOLE_VAR &v, const char *arg);

// ---- console_draw.cpp -----------------------------------------------------------

int console_info(void *what, REGION *bbox, int *z, int *ready);
void console_draw(void *what, REGION *clip);
// Forgets the overlay's last values.
void console_draw_reset(void);
// Source position parts of a line-marker operand.
int32_t source_file_of(int32_t sentence);
int32_t source_line_of(int32_t sentence);

// ---- console_keys.cpp -------------------------------------------------------------

int console_keyboard_handler_cb(SDL_keysym *key);
int force_exit_cb(SDL_keysym *key);
void console_history(int direction); // -1 up, +1 down
void console_submit(void);

} // namespace qnl_dbg
