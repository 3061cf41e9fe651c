// The console's command line: the command word, its table and the commands
// without a file of their own.
#include "modules/debug/console_internal.h"

#include <cstring>

#include "runtime/chartables.h"

namespace qnl_dbg
{

namespace
{

// Room for 127 characters and the terminator.
constexpr size_t WORD_MAX = 128;

void cmd_help(const char *, const char *)
{
    console_printf("%s", console_help_text);
}

// The choice is a template argument because the table holds plain function pointers of one
// signature; each row gets its own instance.
template <int What> void cmd_exec(const char *, const char *)
{
    console_exec(What);
}

void cmd_break(const char *arg, const char *)
{
    if (!*arg)
        console_break_list();
    else
        console_breaks(arg, true);
}

void cmd_delete(const char *arg, const char *)
{
    if (*arg) console_breaks(arg, false);
}

// Types picks process types over running processes, and Set is the value written to every one of
// them.
template <bool Set, bool Types> void cmd_all_breaks(const char *, const char *)
{
    if (Types)
        for (int32_t i = 0; i < procdef_count; i++)
            procs[i].breakpoint = Set;
    else
        for (INSTANCE *i = first_instance; i; i = instance_next(i))
            i->breakpoint = Set;
    // Only setting touches the global flag; clearing all of one kind leaves it, as breakpoints of
    // the other kind may remain.
    if (Set) debugger_breakpoints = 1;
    console_printf(CON_ESC "07OK");
}

void cmd_strings(const char *, const char *)
{
    console_strings();
}

void cmd_instances(const char *, const char *)
{
    console_instances_tree();
}

void cmd_globals(const char *, const char *)
{
    console_globals();
}

void cmd_locals(const char *arg, const char *)
{
    console_locals(arg);
}

template <bool Publics> void cmd_privates(const char *arg, const char *)
{
    console_privates(arg, Publics);
}

void cmd_show(const char *arg, const char *)
{
    if (*arg)
        console_show(arg);
    else
        console_show_list();
}

void cmd_showdel(const char *arg, const char *)
{
    console_showdel(arg);
}

void cmd_showdelall(const char *, const char *)
{
    console_showdelall();
}

void cmd_vars(const char *, const char *)
{
    console_vars_list();
}

void cmd_run(const char *arg, const char *line)
{
    // Takes the untouched line as well as the argument.
    console_run(arg, line);
}

template <int32_t Status, bool All> void cmd_status(const char *arg, const char *)
{
    console_set_status(arg, Status, All);
}

void cmd_quit(const char *, const char *)
{
    console_end_game(1);
}

// Var is an index into console_vars, so the last three rows of the command table depend on that
// array's order.
template <int Var> void cmd_var(const char *arg, const char *)
{
    console_var_set(console_vars[Var], arg);
}

// One command: its word in capitals and its handler. The handler gets arg, the text after the word
// and its spaces, and line, the whole input; both keep the case as typed.
struct COMMAND {
    const char *word;
    void (*run)(const char *arg, const char *line);
};

// Whole words are compared, so DELETE and DELETEALL cannot be confused and the order of rows does
// not matter. A new word must be in capitals, since console_do raises the typed one before
// comparing.
const COMMAND commands[] = {
    {"HELP", cmd_help},
    {"GO", cmd_exec<EXEC_GO>},
    {"TRACE", cmd_exec<EXEC_TRACE>},
    {"STEP", cmd_exec<EXEC_STEP>},
    {"NEXTFRAME", cmd_exec<EXEC_NEXTFRAME>},
    {"NEXTPROC", cmd_exec<EXEC_NEXTPROC>},
    {"BREAK", cmd_break},
    {"BREAKALL", cmd_all_breaks<true, false>},
    {"BREAKALLTYPES", cmd_all_breaks<true, true>},
    {"DELETEALL", cmd_all_breaks<false, false>},
    {"DELETEALLTYPES", cmd_all_breaks<false, true>},
    {"DELETE", cmd_delete},
    {"STRINGS", cmd_strings},
    {"INSTANCES", cmd_instances},
    {"GLOBALS", cmd_globals},
    {"LOCALS", cmd_locals},
    {"PRIVATES", cmd_privates<false>},
    {"PUBLICS", cmd_privates<true>},
    {"SHOW", cmd_show},
    {"SHOWDEL", cmd_showdel},
    {"SHOWDELALL", cmd_showdelall},
    {"VARS", cmd_vars},
    {"RUN", cmd_run},
    {"KILLALL", cmd_status<STATUS_KILLED, true>},
    {"WAKEUPALL", cmd_status<STATUS_RUNNING, true>},
    {"SLEEPALL", cmd_status<STATUS_SLEEPING, true>},
    {"FREEZEALL", cmd_status<STATUS_FROZEN, true>},
    {"KILL", cmd_status<STATUS_KILLED, false>},
    {"WAKEUP", cmd_status<STATUS_RUNNING, false>},
    {"SLEEP", cmd_status<STATUS_SLEEPING, false>},
    {"FREEZE", cmd_status<STATUS_FROZEN, false>},
    {"QUIT", cmd_quit},
    {"SHOW_COLOR", cmd_var<0>},
    {"FILES", cmd_var<1>},
    {"DEBUG_LEVEL", cmd_var<2>},
};

} // namespace

// Splits off the first word, looks it up and hands the rest to its handler; a line that matches no
// command is evaluated as an expression. For "break  main" the word is BREAK and the argument is
// "main".
void console_do(const char *line)
{
    if (!line) return;
    char word[WORD_MAX];
    size_t n = 0;
    const char *p = line;
    // Runs to the end of the word even when the buffer is full, so the argument still starts in
    // the right place after an overlong word.
    for (; *p && *p != ' '; p++)
        if (n + 1 < sizeof word) word[n++] = (char)c_upper[(unsigned char)*p];
    word[n] = 0;
    while (*p == ' ')
        p++;
    // RUN without an argument is an expression like any unknown word.
    if (!(strcmp(word, "RUN") == 0 && !*p))
        for (const COMMAND &c : commands)
            if (strcmp(word, c.word) == 0) {
                c.run(p, line);
                return;
            }
    // Passes the full line, not the raised word, so an expression keeps its case. An empty line
    // also ends up here.
    eval_expression(line, 1);
}

} // namespace qnl_dbg
