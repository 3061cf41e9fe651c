// The debug console's expression evaluator: tokens, operands with their
// selectors, products and sums in double precision, and assignments.
//
// Every variable the evaluator forms (a global, a process member, a
// structure member, an array element) is checked to lie whole inside its
// data area before anything reads or writes it.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/debug/debug_internal.h"
#include "runtime/chartables.h"
#include "runtime/string_table.h"
#include "runtime/typed_data.h"

// Kept as a literal of its own because adjacent literals are joined only after escapes are read.
// ESC "02" is the byte AC followed by 0 and 2, while "\xAC02" would draw the digits into the
// escape.
#define ESC "\xAC"

namespace qnl_dbg
{

// The parser looks one token ahead: a parsing function finds its first token here and, when it
// succeeds, leaves the token that follows its operand.
EVAL_TOKEN token;
const char *token_ptr = nullptr;
// The evaluator's single working value. Evaluating a nested operand overwrites it, so whatever is
// still needed must be copied out first.
EVAL_VALUE result;
EVAL_VALUE lvalue;

namespace
{

// Deepest nesting of operands (parentheses, signs, indexes).
constexpr int EVAL_DEPTH_MAX = 128;
constexpr size_t RESULT_MAX = 1024;
// Limit for the joined text of a list; it is below RESULT_MAX, so the closing null fits as well.
constexpr size_t JOIN_MAX = 1019;

// What goes with a value besides its record: the data area a variable lies
// in, and the whole text of a string (result.text may be cut).
struct EVAL_EXTRA {
    // None of these pointers is owned. area is the start of the data area, from which the offsets
    // of elements and members are worked out again; str may point into the input or at a string's
    // text.
    const uint8_t *area;
    size_t area_size;
    const char *str;
    size_t str_len;
};

// Goes together with result and lvalue: copying or restoring one without the other would pair a
// variable with the wrong area or text.
EVAL_EXTRA result_x, lvalue_x;
// Start of the current token in the input.
const char *token_start = nullptr;
int eval_depth = 0;
// Holds the text eval_expression returns, so the next successful call overwrites it.
char result_text[RESULT_MAX];

struct SAVED {
    EVAL_VALUE v;
    EVAL_EXTRA x;
};

SAVED save()
{
    return {result, result_x};
}

// Puts back both halves of the value that save took.
void restore(const SAVED &s)
{
    result = s.v;
    result_x = s.x;
}

// Errors travel as this mark rather than as return values. The caller tests result.result after a
// nested evaluation and stops, leaving the message to the place that found the error.
void fail()
{
    result.result = EVAL_FAILED;
}

// An operator test on the current token's first character; the end of the
// input is no operator (its text is the previous token's).
bool is_op(char c)
{
    return token.kind != TOKEN_END && token.text[0] == c;
}

// Text that does not fit is cut, and a full buffer is left as it is. out must already be
// terminated.
void append(char *out, size_t cap, const char *text)
{
    size_t n = strlen(out);
    if (n + 1 < cap) snprintf(out + n, cap - n, "%s", text);
}

// The cast keeps characters above 127 from becoming negative indexes where char is signed.
bool is_idchar(char c)
{
    return c_type[(unsigned char)c] & QNL_CT_IDCHAR;
}

// The text has six significant digits, so 1234567 appears as 1.23457e+06 while value keeps it
// exactly. Clearing str makes result.text the only text.
void set_number(double v)
{
    result.result = EVAL_NUMBER;
    result.value = v;
    snprintf(result.text, sizeof result.text, "%g", v);
    result_x.str = nullptr;
}

// Only the pointer to the full text is kept, so s must stay valid while the value is in use.
// result.text gets at most 255 characters.
void set_string(const char *s, size_t n)
{
    result.result = EVAL_STRING;
    result.value = 0;
    snprintf(result.text, sizeof result.text, "%.*s", (int)(n < 255 ? n : 255), s);
    result_x.str = s;
    result_x.str_len = n;
}

int64_t type_size(const DCB_TYPEDEF &t)
{
    return typed_size(&t, 1);
}

// Makes the current value the variable v at offset off of an area; false
// when its data does not lie whole inside the area.
bool set_variable(const DCB_VAR &v, const uint8_t *area, size_t area_size, uint64_t off, const char *text)
{
    int64_t size = type_size(v.Type);
    // Testing off first keeps the subtraction from wrapping. With an area of 100 bytes, offset 98
    // and size 4, only 2 bytes remain and the variable is refused. result is untouched in that
    // case.
    if (!area || size < 0 || off > area_size || (uint64_t)size > area_size - off) return false;
    result.result = EVAL_VARIABLE;
    result.var = v;
    result.addr = const_cast<uint8_t *>(area) + off;
    result.value = 0;
    snprintf(result.text, sizeof result.text, "%s", text);
    result_x.area = area;
    result_x.area_size = area_size;
    result_x.str = nullptr;
    return true;
}

// The type descriptor one position on (the element type of an array).
void shift_type(DCB_TYPEDEF &t, int n)
{
    // Drops n outer levels: an array of 10 INT becomes plain INT after one step. The last level
    // has no successor and keeps its contents.
    for (int k = 0; k < n; k++) {
        for (int i = 0; i + 1 < DCB_TYPE_LEVELS; i++) {
            t.BaseType[i] = t.BaseType[i + 1];
            t.Count[i] = t.Count[i + 1];
        }
    }
}

// The identifier code of a name, false when the table has none.
bool find_id(const char *name, uint32_t *code)
{
    if (!dcb.id) return false;
    for (uint32_t i = 0; i < dcb.data.NID; i++) {
        // The comparison ends at the size of the Name field, so a name that fills it needs no
        // closing null.
        if (!strncmp(dcb.id[i].Name, name, DCB_ID_NAME_SIZE)) {
            *code = dcb.id[i].Code;
            return true;
        }
    }
    return false;
}

// Identifier code of the current token (an identifier's only).
uint32_t token_id = 0;

uint32_t token_code()
{
    return token_id;
}

// Single precision of a double, infinite beyond the float range.
float to_float(double v)
{
    // Converting a double outside the float range is undefined, so those values are replaced
    // first. NaN passes both tests and stays NaN.
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    return (float)v;
}

template <typename T> T load(const uint8_t *addr)
{
    T v;
    // memcpy allows any address; variables in the data areas need not be aligned for T.
    memcpy(&v, addr, sizeof v);
    return v;
}

template <typename T> void store(uint8_t *addr, T v)
{
    memcpy(addr, &v, sizeof v);
}

// ---- tokens ---------------------------------------------------------------

int digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than any base in use, so read_digits stops here, also at the closing null.
    return 99;
}

// Reads digits of base from p; the characters read in *n.
double read_digits(const char *p, int base, size_t *n)
{
    // Adding up in a double means a long run of digits loses precision instead of overflowing.
    double v = 0;
    size_t i = 0;
    while (digit_value(p[i]) < base) {
        v = v * base + digit_value(p[i]);
        i++;
    }
    *n = i;
    return v;
}

// Finds the base from a suffix behind the run of hexadecimal digits, then reads the digits again
// in that base. 17o gives 15, 101b gives 5 and 1Fh gives 31.
void read_number()
{
    const char *p = token_ptr;
    const char *q = p;
    while (isxdigit((unsigned char)*q))
        q++;
    int base = 10;
    char suffix = 0;
    // b is itself a hexadecimal digit, so it is looked for as the last character of the run, and
    // only after h and o: 10bh is 267, not a binary number.
    if (*q == 'h' || *q == 'H') base = 16, suffix = 'h';
    else if (*q == 'o' || *q == 'O') base = 8, suffix = 'o';
    else if (q > p && (q[-1] == 'b' || q[-1] == 'B')) base = 2, suffix = 'b';

    size_t n;
    double v = read_digits(p, base, &n);
    if (!n) {
        // No digit of that base: the number is read in base 10.
        base = 10;
        // 9b arrives here: 9 is no binary digit, so it is read as decimal 9 and the b is left for
        // the next token.
        suffix = 0;
        v = read_digits(p, base, &n);
    }
    p += n;
    // The point belongs to the number only when a digit follows. Otherwise it stays in the input
    // as the member operator, as in a process id followed by .X.
    if (base == 10 && *p == '.' && isdigit((unsigned char)p[1])) {
        double scale = 0.1;
        for (p++; isdigit((unsigned char)*p); p++) {
            v += (*p - '0') * scale;
            scale /= 10;
        }
    }
    if (suffix && (*p | 0x20) == suffix) p++;
    token_ptr = p;
    token.kind = TOKEN_NUMBER;
    // Literals are rounded to single precision, so 16777217 becomes 16777216, although the
    // arithmetic that follows is done in doubles.
    token.value = (double)to_float(v);
    snprintf(token.text, sizeof token.text, "%g", token.value);
}

} // namespace

// Reads the next token and moves token_ptr behind it. Names and operators share one path: a run of
// identifier characters is one token, and another character is a token by itself.
void get_token(void)
{
    if (!token_ptr) token_ptr = "";
    while (isspace((unsigned char)*token_ptr))
        token_ptr++;
    token_start = token_ptr;
    if (!*token_ptr) {
        token.kind = TOKEN_END;
        return;
    }
    char c = *token_ptr;
    if (isdigit((unsigned char)c)) {
        read_number();
        return;
    }
    if (c == '"' || c == '\'') {
        // token.text holds at most 127 characters of the literal; eval_immediate takes the whole
        // text from the input through token_start. Without a closing quote the literal runs to the
        // end of the input.
        const char *s = ++token_ptr;
        while (*token_ptr && *token_ptr != c)
            token_ptr++;
        size_t n = (size_t)(token_ptr - s);
        if (*token_ptr) token_ptr++;
        token.kind = TOKEN_STRING;
        token.value = 0;
        snprintf(token.text, sizeof token.text, "%.*s", (int)(n < 127 ? n : 127), s);
        return;
    }
    size_t n = 0;
    // Names are folded to upper case before the lookup, so their case does not matter to the user.
    token.text[n++] = (char)c_upper[(unsigned char)c];
    token_ptr++;
    if (is_idchar(c) && is_idchar(*token_ptr)) {
        // Characters beyond the buffer are dropped but still consumed, or the tail of a long name
        // would become a token of its own.
        for (; is_idchar(*token_ptr); token_ptr++)
            if (n < sizeof token.text - 1) token.text[n++] = (char)c_upper[(unsigned char)*token_ptr];
    }
    token.text[n] = 0;
    uint32_t code;
    // Operators are looked up as well. An opening ( or a leading - reaches eval_identifier only as
    // TOKEN_IDENT, so it depends on an entry in the identifier table.
    if (find_id(token.text, &code)) {
        token.kind = TOKEN_IDENT;
        token.value = code;
        token_id = code;
    } else {
        token.kind = TOKEN_OTHER;
        token.value = 0;
    }
}

// Drops the fraction and holds the value inside the int32 range, because a plain cast of a larger
// double is undefined: -3.9 gives -3, 5e9 gives 2147483647 and NaN gives 0.
int32_t eval_to_int32(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

// Replaces a variable by the value it holds. Types without a case, such as structures, stay
// EVAL_VARIABLE, and callers rely on that to tell them apart.
void var2const(void)
{
    if (result.result != EVAL_VARIABLE) return;
    DCB_TYPEDEF &t = result.var.Type;
    int q = 0;
    // An array stands for its first element, whose address is the same. The type in result is
    // changed too, so a member of an array of structures is taken from element 0.
    while (q < DCB_TYPE_LEVELS && t.BaseType[q] == TYPE_ARRAY)
        q++;
    if (q >= DCB_TYPE_LEVELS) return;
    shift_type(t, q);
    const uint8_t *a = result.addr;
    switch (t.BaseType[0]) {
    case TYPE_STRING: {
        const char *s = string_get(load<int32_t>(a));
        size_t n = strlen(s);
        set_string(s, n);
        // Only the copy for display is cut; result_x.str still gives the full length.
        if (n > 127) result.text[127] = 0;
        break;
    }
    case TYPE_CHAR: {
        uint8_t c = load<uint8_t>(a);
        char text[8];
        // A control character gets a printable form, 10 becoming \x0A, which assign turns back
        // into the byte.
        if (c < 32) snprintf(text, sizeof text, "\\x%02X", c);
        else snprintf(text, sizeof text, "%c", c);
        set_string(text, strlen(text));
        result_x.str = nullptr; // the text is whole in result.text
        break;
    }
    case TYPE_FLOAT: set_number(load<float>(a)); break;
    case TYPE_INT: set_number(load<int32_t>(a)); break;
    case TYPE_SHORT: set_number(load<int16_t>(a)); break;
    case TYPE_SBYTE: set_number(load<int8_t>(a)); break;
    case TYPE_DWORD: set_number(load<uint32_t>(a)); break;
    case TYPE_WORD: set_number(load<uint16_t>(a)); break;
    case TYPE_BYTE: set_number(load<uint8_t>(a)); break;
    default: break;
    }
}

namespace
{

// Declared ahead because a sign in eval_identifier needs another operand, and eval_immediate in
// turn calls eval_identifier.
void eval_immediate();

// A member of a process: a local, then a private, then a public variable.
void eval_local(INSTANCE *inst)
{
    uint32_t code = token_code();
    if (token.kind == TOKEN_IDENT && inst) {
        if (dcb.locvar) {
            size_t size = instance_local_area_size() - 4;
            for (uint32_t i = 0; i < dcb.data.NLocVars; i++) {
                const DCB_VAR &v = dcb.locvar[i];
                if (v.ID != code) continue;
                // A match that does not fit its area ends only this search; the private and public
                // variables are still tried before the error is given.
                if (!set_variable(v, instance_locdata(inst), size, v.Offset, token.text)) break;
                get_token();
                return;
            }
        }
        PROCDEF *pd = inst->proc;
        const DCB_PROC *proc = nullptr;
        // The procedure's type has to be a valid index before its tables of private and public
        // variables are reached.
        if (pd && dcb.proc && pd->type >= 0 && (uint32_t)pd->type < dcb.data.NProcs) proc = &dcb.proc[pd->type];
        if (proc && proc->privar) {
            for (uint32_t i = 0; i < proc->data.NPriVars; i++) {
                const DCB_VAR &v = proc->privar[i];
                if (v.ID != code) continue;
                if (!set_variable(v, inst->pridata, (size_t)inst->private_size, v.Offset, token.text)) break;
                get_token();
                return;
            }
        }
        if (proc && proc->pubvar) {
            for (uint32_t i = 0; i < proc->data.NPubVars; i++) {
                const DCB_VAR &v = proc->pubvar[i];
                if (v.ID != code) continue;
                if (!set_variable(v, inst->pubdata, (size_t)inst->public_size, v.Offset, token.text)) break;
                get_token();
                return;
            }
        }
    }
    console_printf(ESC "02Local or private or public variable not found" ESC "07");
    fail();
}

// The newest process of a procedure.
INSTANCE *newest_of(const PROCDEF *pd)
{
    for (INSTANCE *i = first_instance; i; i = instance_next(i))
        if (i->proc == pd) return i;
    return nullptr;
}

// Entered with [ as the current token. The index is a full expression that overwrites result, so
// the array is saved, the index evaluated, and the array restored before the element is formed.
void eval_index()
{
    const DCB_TYPEDEF &t = result.var.Type;
    if (result.result != EVAL_VARIABLE || t.BaseType[0] != TYPE_ARRAY) {
        console_printf(ESC "02%s is not an array" ESC "07", result.text);
        fail();
        return;
    }
    SAVED array = save();
    get_token();
    eval_subexpression();
    if (result.result == EVAL_FAILED) return;
    if (is_op(']')) get_token();
    var2const();
    if (result.result != EVAL_NUMBER) {
        console_printf(ESC "02%s is not an integer" ESC "07", result.text);
        fail();
        return;
    }
    int32_t index = eval_to_int32(result.value);
    restore(array);
    if (index < 0) {
        console_printf(ESC "02Index (%d) less than zero" ESC "07", index);
        fail();
        return;
    }
    DCB_VAR elem = result.var;
    uint32_t count = elem.Type.Count[0];
    shift_type(elem.Type, 1);
    int64_t esize = type_size(elem.Type);
    // The offset counts from the start of the area, not of the array. For an INT array at offset
    // 20, index 3 gives 20 + 3 * 4 = 32. The 64-bit arithmetic keeps a large index from wrapping.
    uint64_t off = (uint64_t)(result.addr - result_x.area) + (uint64_t)index * (uint64_t)(esize < 0 ? 0 : esize);
    char text[256];
    // Built in a separate buffer because set_variable writes result.text, which is also the source
    // here. The array's name is cut to leave room for the index.
    snprintf(text, sizeof text, "%.229s[%d]", result.text, index);
    // Passing the index test is not enough: the element must also lie inside the data area. With a
    // count of 10 the valid indexes are 0 to 9.
    if ((uint32_t)index >= count || esize < 0 || !set_variable(elem, result_x.area, result_x.area_size, off, text)) {
        console_printf(ESC "02Index (%d) out of bounds" ESC "07", index);
        fail();
    }
}

// What stands before the point decides the meaning: a number is taken as a process id, and the
// name is then looked up in that process; otherwise it must be a structure.
void eval_member()
{
    var2const();
    if (result.result == EVAL_NUMBER) {
        int32_t id = eval_to_int32(result.value);
        INSTANCE *inst = instance_get(id);
        if (!inst) {
            console_printf(ESC "02Instance %d does not exist" ESC "07", id);
            fail();
            return;
        }
        get_token();
        eval_local(inst);
        return;
    }
    const DCB_TYPEDEF &t = result.var.Type;
    if (result.result != EVAL_VARIABLE || t.BaseType[0] != TYPE_STRUCT) {
        console_printf(ESC "02%s is not an struct" ESC "07", result.text);
        fail();
        return;
    }
    get_token();
    uint32_t vs = t.Members;
    // Members is an index into several tables, so their presence and its range are checked before
    // the first access.
    if (token.kind == TOKEN_IDENT && dcb.varspace && dcb.varspace_vars && dcb.varspace_size &&
        vs < dcb.data.NVarSpaces && dcb.varspace_vars[vs]) {
        const DCB_VAR *members = dcb.varspace_vars[vs];
        for (uint32_t m = 0; m < dcb.varspace[vs].NVars; m++) {
            if (members[m].ID != token_code()) continue;
            int64_t msize = type_size(members[m].Type);
            // The member must end inside its structure. set_variable below then checks the same
            // bytes against the whole data area.
            if (msize < 0 || (uint64_t)members[m].Offset + (uint64_t)msize > dcb.varspace_size[vs]) break;
            char text[256];
            snprintf(text, sizeof text, "%s", result.text);
            size_t n = strlen(text);
            snprintf(text + n, sizeof text - n, ".%s", token.text);
            uint64_t off = (uint64_t)(result.addr - result_x.area) + members[m].Offset;
            if (!set_variable(members[m], result_x.area, result_x.area_size, off, text)) break;
            get_token();
            return;
        }
    }
    console_printf(ESC "02%s is not a member" ESC "07", token.text);
    fail();
}

// Tries a parenthesis, then a sign, then a global variable, and last the name of a procedure. A
// global therefore hides a procedure of the same name.
void eval_identifier()
{
    if (is_op('(')) {
        get_token();
        eval_subexpression();
        if (result.result == EVAL_FAILED) return;
        if (!is_op(')')) {
            console_printf(ESC "02Unbalanced parens" ESC "07");
            fail();
            return;
        }
        get_token();
        // result is left as the inner expression gave it, so a variable in parentheses can still
        // take selectors or an assignment.
        return;
    }
    if (is_op('-')) {
        get_token();
        eval_immediate();
        if (result.result == EVAL_FAILED) return;
        var2const();
        if (result.result != EVAL_NUMBER) {
            console_printf(ESC "02Operand is not a number" ESC "07");
            fail();
            return;
        }
        set_number(-result.value);
        return;
    }
    uint32_t code = token_code();
    if (dcb.glovar) {
        for (uint32_t i = 0; i < dcb.data.NGloVars; i++) {
            const DCB_VAR &v = dcb.glovar[i];
            if (v.ID != code) continue;
            if (!set_variable(v, globaldata, dcb.data.SGlobal, v.Offset, token.text)) break;
            get_token();
            return;
        }
    }
    // MAIN stands for the first procedure whatever its own identifier is; the loop below then
    // finds it by that id.
    if (!strcmp(token.text, "MAIN") && procdef_count > 0) code = (uint32_t)procs[0].id;
    for (int32_t k = 0; k < procdef_count; k++) {
        if ((uint32_t)procs[k].id != code) continue;
        INSTANCE *inst = newest_of(&procs[k]);
        if (!inst) {
            console_printf(ESC "02No instance of process %s is active" ESC "07", token.text);
            fail();
            return;
        }
        get_token();
        // A procedure name has no value of its own. It only selects the newest process, whose
        // member must follow after a point.
        if (!is_op('.')) {
            console_printf(ESC "02Invalid use of a process name" ESC "07");
            fail();
            return;
        }
        get_token();
        eval_local(inst);
        return;
    }
    console_printf(ESC "02Variable does not exist (%s)" ESC "07", token.text);
    fail();
}

// Reads one operand without its selectors. Parentheses, signs and indexes come back here, so the
// depth is limited to keep deep input from using up the stack.
void eval_immediate()
{
    if (eval_depth >= EVAL_DEPTH_MAX) {
        console_printf(ESC "02Not a valid expression" ESC "07");
        fail();
        return;
    }
    eval_depth++;
    switch (token.kind) {
    case TOKEN_IDENT: eval_identifier(); break;
    case TOKEN_STRING: {
        // The literal's whole text is in the input between its quotes.
        const char *s = token_start + 1;
        size_t n = strlen(s);
        // The first character of the token is the quote that opened it, so a " literal may contain
        // ' and the other way round.
        const char *close = (const char *)memchr(s, *token_start, n);
        set_string(s, close ? (size_t)(close - s) : n);
        get_token();
        break;
    }
    case TOKEN_NUMBER:
        set_number(token.value);
        get_token();
        break;
    default:
        console_printf(ESC "02Not a valid expression" ESC "07");
        fail();
        break;
    }
    // The early return above comes before the increment, so the depth is balanced on each way out.
    eval_depth--;
}

bool need_number()
{
    var2const();
    if (result.result == EVAL_NUMBER) return true;
    console_printf(ESC "02Operand is not a number" ESC "07");
    fail();
    return false;
}

} // namespace

// Handles both levels of precedence in one loop: product gathers factors and sum gathers finished
// terms. In 2+3*4, sum becomes 2, product becomes 3 and then 12, and the last pass adds them to
// 14.
void eval_subexpression(void)
{
    // Starting from 0 and 1 lets the first operand go through the same addition or multiplication
    // as the later ones.
    double sum = 0, product = 1;
    char add_op = 0, mul_op = 0;
    eval_immediate();
    for (;;) {
        if (result.result == EVAL_FAILED) return;
        // Selectors are applied before any operator is looked at, so they bind tightest and can be
        // chained, as in A[2].X.
        while (is_op('[') || is_op('.')) {
            if (is_op('[')) eval_index();
            else eval_member();
            if (result.result == EVAL_FAILED) return;
        }
        bool mul_next = is_op('*') || is_op('/') || is_op('%');
        if (mul_op || mul_next) {
            if (!need_number()) return;
            double v = result.value;
            switch (mul_op) {
            case '/':
                if (v == 0) {
                    console_printf(ESC "02Divide by zero" ESC "07");
                    fail();
                    return;
                }
                product /= v;
                break;
            case '%': {
                // The remainder works on whole numbers: 7.9 % 3 is 7 % 3 = 1. A divisor such as
                // 0.5 becomes 0 and is refused.
                int32_t a = eval_to_int32(product), b = eval_to_int32(v);
                if (b == 0) {
                    console_printf(ESC "02Divide by zero" ESC "07");
                    fail();
                    return;
                }
                // The lowest int32 divided by -1 overflows, and % with it. Any remainder by -1 is
                // 0, so that case is answered directly.
                product = b == -1 ? 0 : a % b;
                break;
            }
            default: product *= v; break;
            }
            if (mul_next) {
                // The operator is kept before get_token overwrites the token's text.
                mul_op = token.text[0];
                get_token();
                eval_immediate();
                continue;
            }
            set_number(product);
            product = 1;
            mul_op = 0;
        }
        bool add_next = is_op('+') || is_op('-');
        if (add_op || add_next) {
            if (!need_number()) return;
            // Applies the operator found before this term; the one after it is stored next. 5-2-1
            // thus runs from the left: 5, 3, 2.
            sum += add_op == '-' ? -result.value : result.value;
            if (add_next) {
                add_op = token.text[0];
                get_token();
                eval_immediate();
                product = 1;
                mul_op = 0;
                continue;
            }
            set_number(sum);
        }
        // Without an operator the result is still a variable with its address, which eval_one
        // needs for an assignment.
        return;
    }
}

namespace
{

// Stores the current value (a number or a string) into lvalue by its type;
// false when the two do not go together.
bool assign()
{
    // The address was checked against its area when the variable was formed, so the stores below
    // rely on the type's size alone.
    uint8_t *a = lvalue.addr;
    bool number = result.result == EVAL_NUMBER, string = result.result == EVAL_STRING;
    switch (lvalue.var.Type.BaseType[0]) {
    case TYPE_INT:
        if (!number) return false;
        store<int32_t>(a, eval_to_int32(result.value));
        return true;
    case TYPE_DWORD: {
        if (!number) return false;
        // Whole unsigned range for a DWORD; below 0 the signed pattern.
        double v = result.value;
        // Above the range the value stops at 4294967295, while -1 is stored as FFFFFFFFh.
        uint32_t u = v >= 4294967295.0 ? UINT32_MAX : v >= 0 ? (uint32_t)v : (uint32_t)eval_to_int32(v);
        store<uint32_t>(a, u);
        return true;
    }
    case TYPE_SHORT:
    case TYPE_WORD:
        if (!number) return false;
        // The low 16 bits are the same for the signed and unsigned type; 70000 is stored as 4464.
        store<uint16_t>(a, (uint16_t)eval_to_int32(result.value));
        return true;
    case TYPE_SBYTE:
    case TYPE_BYTE:
        if (!number) return false;
        store<uint8_t>(a, (uint8_t)eval_to_int32(result.value));
        return true;
    case TYPE_FLOAT:
        if (!number) return false;
        store<float>(a, to_float(result.value));
        return true;
    case TYPE_CHAR: {
        if (!string) return false;
        const char *s = result_x.str ? result_x.str : result.text;
        size_t n = result_x.str ? result_x.str_len : strlen(result.text);
        // Only the first character is stored, and an empty string stores 0.
        uint8_t c = n ? (uint8_t)s[0] : 0;
        if (n >= 2 && s[0] == '\\' && s[1] == 'x') {
            char hex[32];
            // The text may run on past its length, as a literal does in the input, so the digits
            // are copied out and terminated for strtol. \x41 gives 65.
            snprintf(hex, sizeof hex, "%.*s", (int)(n - 2 < 31 ? n - 2 : 31), s + 2);
            c = (uint8_t)strtol(hex, nullptr, 16);
        }
        store<uint8_t>(a, c);
        return true;
    }
    case TYPE_STRING: {
        if (!string) return false;
        const char *s = result_x.str ? result_x.str : result.text;
        size_t n = result_x.str ? result_x.str_len : strlen(result.text);
        // The new string is made before the old one goes: it may be its text.
        int id = string_newa(s, (unsigned)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
        string_use(id);
        int32_t old = load<int32_t>(a);
        store<int32_t>(a, id);
        // The variable may have held a value that is no string id, so only a valid one is
        // released.
        if (string_valid(old)) string_discard(old);
        return true;
    }
    // Whole arrays and structures end here, since the outermost type decides.
    default: return false;
    }
}

// One expression of a list into out; false when it fails.
bool eval_one(const char *start, int mode, char *out, bool *more)
{
    *more = false;
    out[0] = 0;
    while (*start == ' ')
        start++;
    token_ptr = start;
    eval_depth = 0;
    // Clears any value left by an earlier evaluation.
    result.result = EVAL_FAILED;
    get_token();
    eval_subexpression();
    // An expression may be followed only by the end, a comma or an assignment; anything else makes
    // the whole list fail.
    if (token.kind != TOKEN_END && !is_op(',') && !is_op('=')) {
        if (result.result != EVAL_FAILED) console_printf(ESC "02Invalid expression" ESC "07");
        fail();
        return false;
    }
    if (result.result == EVAL_FAILED) return false;
    // token_ptr is already behind the one-character separator, so one is taken off: for "A+1,B"
    // the text kept is "A+1".
    const char *end = token.kind == TOKEN_END ? token_ptr : token_ptr - 1;
    if (end < start) end = start;
    // The expression's own text, then what it gave (cut to the buffer).
    size_t len = (size_t)(end - start);
    snprintf(out, RESULT_MAX, "%.*s", (int)(len < RESULT_MAX ? len : RESULT_MAX - 1), start);
    char tail[RESULT_MAX];

    switch (result.result) {
    case EVAL_NUMBER:
        snprintf(tail, sizeof tail, " = %g", result.value);
        append(out, RESULT_MAX, tail);
        if (mode) console_printf(ESC "07%s", out);
        break;
    case EVAL_STRING:
        snprintf(tail, sizeof tail, " = \"%s\"", result.text);
        append(out, RESULT_MAX, tail);
        if (mode) console_printf(ESC "07%s", out);
        break;
    default: {
        // The target is copied before the right side is evaluated, because that overwrites result.
        lvalue = result;
        lvalue_x = result_x;
        if (is_op('=')) {
            get_token();
            eval_subexpression();
            if (result.result == EVAL_FAILED) {
                // *more is still false here, so the list ends with this entry, but the call
                // succeeds and the earlier texts are still joined.
                out[0] = 0; // the empty text
                return true;
            }
            var2const();
            if (!assign()) {
                snprintf(out, RESULT_MAX, "%s", "Invalid assignation");
                if (mode) console_printf(ESC "02%s" ESC "07", out);
                return true;
            }
        }
        if (mode) show_var(lvalue.var, lvalue.text, lvalue.addr, "", 0);
        append(out, RESULT_MAX, " ");
        // Read from memory after the assignment, so the text shows the value as stored, for
        // example after narrowing to a BYTE.
        append(out, RESULT_MAX, show_value(tail, lvalue.var.Type, 0, lvalue.addr));
        break;
    }
    }
    *more = is_op(',');
    return true;
}

} // namespace

// Evaluates a comma-separated list and returns its joined texts, or null when one expression
// fails. result keeps the value of the last expression, which callers read afterwards. With mode
// set, values are also printed on the way.
const char *eval_expression(const char *text, int mode)
{
    if (!text) return nullptr;
    // The texts of the list's expressions, host copies.
    char **parts = nullptr;
    size_t count = 0, cap = 0;
    bool ok = true;
    char one[RESULT_MAX];
    const char *next = text;
    for (;;) {
        bool more;
        if (!eval_one(next, mode, one, &more)) {
            ok = false;
            break;
        }
        if (count == cap) {
            size_t grown = cap ? cap * 2 : 8;
            char **p = (char **)realloc(parts, grown * sizeof *parts);
            if (!p) {
                // parts is still the old, valid block when realloc fails, and it is freed at the
                // end.
                ok = false;
                break;
            }
            parts = p;
            cap = grown;
        }
        parts[count] = strdup(one);
        if (!parts[count]) {
            ok = false;
            break;
        }
        count++;
        if (!more) break;
        // token_ptr is just behind the comma, where the next expression starts.
        next = token_ptr;
    }
    if (ok && count) {
        // Joined from the last: a text too long for the rest keeps the rest alone.
        snprintf(result_text, sizeof result_text, "%s", parts[count - 1]);
        size_t len = strlen(result_text);
        // Testing before the decrement lets the unsigned index reach 0 without wrapping.
        for (size_t i = count - 1; i-- > 0;) {
            size_t n = strlen(parts[i]);
            // With 1000 characters joined, a text of 17 still fits and one of 18 is left out; a
            // shorter one before it may still be added.
            if (n + 2 + len > JOIN_MAX) continue;
            // The two ranges overlap, so memmove is needed; len + 1 takes the closing null along.
            memmove(result_text + n + 2, result_text, len + 1);
            memcpy(result_text, parts[i], n);
            memcpy(result_text + n, ", ", 2);
            len += n + 2;
        }
    }
    for (size_t i = 0; i < count; i++)
        free(parts[i]);
    free(parts);
    return ok ? result_text : nullptr;
}

// Gives the full text where result_x has one, otherwise the copy in result.text. The pointer is
// borrowed and the text need not end at a null, so the length must be used.
const char *eval_string(size_t *len)
{
    if (result.result != EVAL_STRING) return nullptr;
    const char *s = result_x.str ? result_x.str : result.text;
    if (len) *len = result_x.str ? result_x.str_len : strlen(result.text);
    return s;
}

// Besides the values, this drops the pointers into the input, the data areas and the strings,
// which must not be used once those are gone.
void eval_reset(void)
{
    token = EVAL_TOKEN{};
    token_ptr = nullptr;
    token_start = nullptr;
    token_id = 0;
    result = EVAL_VALUE{};
    lvalue = EVAL_VALUE{};
    result_x = EVAL_EXTRA{};
    lvalue_x = EVAL_EXTRA{};
    eval_depth = 0;
    result_text[0] = 0;
}

} // namespace qnl_dbg
