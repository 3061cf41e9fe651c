// The SHOW overlay's list of expressions and the console's internal
// variables.
#include "modules/debug/console_internal.h"

#include <cstdlib>
#include <cstring>

#include "runtime/files.h"
#include "runtime/runtime_globals.h"

namespace qnl_dbg
{

// Each entry points at the live variable, so listing reads the present value and setting writes
// through the pointer. The last field selects hexadecimal output.
const CONSOLE_VAR console_vars[3] = {
    {"SHOW_COLOR", &console_showcolor, true},
    {"FILES", &opened_files, false},
    {"DEBUG_LEVEL", &debug, false},
};

// Keeps the text of an expression, not its value. The trial evaluation in mode 0 really runs, so
// an assignment in arg takes effect here. A quoted literal is refused, but a STRING variable
// passes because its result is still EVAL_VARIABLE.
void console_show(const char *arg)
{
    if (!eval_expression(arg, 0) || result.result == EVAL_STRING) {
        console_printf(CON_ESC "02Invalid argument" CON_ESC "07");
        return;
    }
    // Duplicates are found by exact text, so "A+1" and "A + 1" count as two expressions.
    for (char *e : show_expression)
        if (e && strcmp(e, arg) == 0) {
            console_printf(CON_ESC "02Already exists" CON_ESC "07");
            return;
        }
    // The first empty slot is taken, so a number freed by a deletion is used again.
    for (char *&e : show_expression)
        if (!e) {
            e = strdup(arg);
            if (!e) break;
            show_expression_count++;
            console_printf(CON_ESC "07OK");
            return;
        }
    console_printf(CON_ESC "02No more expressions are possibles" CON_ESC "07");
}

void console_show_list(void)
{
    bool any = false;
    // Prints the slot index plus one, the number console_showdel takes. Gaps left by deletions are
    // not closed.
    for (int i = 0; i < SHOW_MAX; i++)
        if (show_expression[i]) {
            console_printf("%d: %s", i + 1, show_expression[i]);
            any = true;
        }
    if (!any) console_printf(CON_ESC "02No expressions availables" CON_ESC "07");
}

void console_showdel(const char *arg)
{
    // Text that does not start with a digit becomes 0 and is refused below with the other numbers
    // out of range.
    long n = *arg >= '0' && *arg <= '9' ? strtol(arg, nullptr, 10) : 0;
    if (n < 1 || n > SHOW_MAX || !show_expression[n - 1]) {
        console_printf(CON_ESC "02Invalid argument" CON_ESC "07");
        return;
    }
    free(show_expression[n - 1]);
    // A null pointer marks the slot as free; the other expressions keep their numbers.
    show_expression[n - 1] = nullptr;
    show_expression_count--;
    console_printf(CON_ESC "07OK");
}

void console_showdelall(void)
{
    for (char *&e : show_expression) {
        // free accepts null, so empty slots need no test.
        free(e);
        e = nullptr;
    }
    show_expression_count = 0;
    console_printf(CON_ESC "07OK");
}

void console_vars_list(void)
{
    for (const CONSOLE_VAR &v : console_vars)
        console_printf(v.hex ? CON_ESC "07%s = %08Xh\n" : CON_ESC "07%s = %d\n", v.name, *v.value);
    console_printf("\n");
}

// A string result leaves the variable as it was.
void console_var_set(const CONSOLE_VAR &v, const char *arg)
{
    // Both "= 5" and "5" are accepted. When nothing follows, the variable is only printed.
    while (*arg == '=' || *arg == ' ')
        arg++;
    if (*arg && eval_expression(arg, 0)) {
        if (result.result == EVAL_VARIABLE) var2const();
        // Fractions are dropped and values beyond 32 bits stop at the limits. 0FF0000h, for
        // example, stores 16711680.
        if (result.result == EVAL_NUMBER) *v.value = eval_to_int32(result.value);
    }
    console_printf(v.hex ? CON_ESC "07%s = %08Xh\n" : CON_ESC "07%s = %d", v.name, *v.value);
}

} // namespace qnl_dbg
