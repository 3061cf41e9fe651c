// Shared parts of the debug console (mod_debug): the console's printer, the
// variable listings and the expression evaluator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/dcb.h"
#include "runtime/instances.h"

namespace qnl_dbg
{

// ---- console_print.cpp: the line ring --------------------------------------

constexpr int CONSOLE_MAX_LINES = 512;
extern char *console[CONSOLE_MAX_LINES]; // host-heap texts, null when empty
extern int console_head, console_tail;   // oldest kept line; slot of the next

// Formats into the console ring, one line per line feed; a leading
// "[...]" prefix is shown grey.
void console_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Frees every line; the ring is empty again.
void console_clear(void);

// ---- debug_vars.cpp: listings ---------------------------------------------

constexpr size_t DBG_TEXT_MAX = 512;

// Type text of t from base-type position p ("INT", "CHAR[9]", "INT POINTER").
// Writes at most DBG_TEXT_MAX bytes into out; returns out.
char *describe_type(char *out, const DCB_TYPEDEF &t, int p);
// Value text ("= 5", "= (1, 2, 3)", "" for a structure) of the data at addr,
// read as t from position p. An address whose whole extent lies outside the
// script range gives "?". Returns out.
char *show_value(char *out, const DCB_TYPEDEF &t, int p, const uint8_t *addr);
// One listing line per variable (and its members), through console_printf.
// name null: the variable's identifier name. addr null: no values.
void show_var(const DCB_VAR &v, const char *name, const uint8_t *addr, const char *prefix, int indent);
// The same for a variable of an area of area_size bytes (the global area, a
// process's local, private or public area): its data at area + v.Offset
// when it lies whole inside the area, else the value text "?". area null:
// no values.
void show_var_in(const DCB_VAR &v, const uint8_t *area, size_t area_size, const char *prefix, int indent);

// ---- debug_eval.cpp: the evaluator ----------------------------------------

enum { EVAL_FAILED = 0, EVAL_VARIABLE = 1, EVAL_NUMBER = 3, EVAL_STRING = 4 };
enum { TOKEN_IDENT = 1, TOKEN_STRING = 2, TOKEN_NUMBER = 3, TOKEN_OTHER = 4, TOKEN_END = 5 };

struct EVAL_TOKEN {
    int kind;
    char text[128];
    double value; // identifier code for an identifier
};

// The current value of an evaluation.
struct EVAL_VALUE {
    int result;     // EVAL_*
    DCB_VAR var;    // the variable's descriptor (EVAL_VARIABLE)
    uint8_t *addr;  // its data, inside the script range
    double value;   // EVAL_NUMBER
    char text[256]; // path, string characters or "%g" of the number
};

extern EVAL_TOKEN token;
extern const char *token_ptr;
extern EVAL_VALUE result; // the current value; result.result is its kind
extern EVAL_VALUE lvalue;

void get_token(void);
// Operand, selectors, products and sums from the current token on.
void eval_subexpression(void);
// A variable becomes its value (number or string); others stay.
void var2const(void);
// Evaluates a comma-separated list: mode 1 prints, 0 is quiet. The result
// text (a module buffer, valid until the next call) or null on failure.
const char *eval_expression(const char *text, int mode);

// Truncation of a number to a 32-bit integer, defined for every double
// (NaN 0, out of range saturates).
int32_t eval_to_int32(double v);
// The whole text of the current string value (result.text may be cut) and
// its length; valid until the input or the string changes. Null when the
// current value is no string.
const char *eval_string(size_t *len);
// Forgets the evaluation state: as at start (the module's end).
void eval_reset(void);

} // namespace qnl_dbg
