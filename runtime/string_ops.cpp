// String operations: each makes a new id (use count 0) unless said.
#include "runtime/string_table.h"

#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/string_internal.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Long texts count their work: a call that is stopped on the way gives the
// empty text (string_concat: the string as it was) and frees what it made.

// A block holding a's len_a bytes and then b's len_b; null when stopped.
static char *joined(const char *a, size_t len_a, const char *b, size_t len_b)
{
    // string_block ends the process when memory runs out, so null from here means only a stopped
    // copy.
    char *p = string_block(len_a + len_b);
    if (!work_memmove(p, a, len_a) || !work_memmove(p + len_a, b, len_b)) {
        qnl_free(p);
        return nullptr;
    }
    p[len_a + len_b] = 0;
    return p;
}

static int string_empty(void)
{
    // Even the empty text gets its own block, because string_adopt takes ownership and string_free
    // later hands the pointer to qnl_free.
    char *p = string_block(0);
    p[0] = 0;
    return string_adopt(p);
}

static int string_newn(const char *text, size_t len)
{
    char *p = joined(text, len, "", 0);
    return p ? string_adopt(p) : string_empty();
}

// Appends in place, under the same id, only when id is a live string at or above string_reserved;
// a static or unknown id gets a new string instead, so callers must go on with the returned id.
int string_concat(int id, const char *text)
{
    if (!text) text = "";
    const char *old = string_get(id);
    size_t a, b;
    char *p = work_strlen(old, &a) && work_strlen(text, &b) ? joined(old, a, text, b) : nullptr;
    bool dynamic = string_valid(id) && id >= string_reserved && string_ptr[id];
    if (!p) return dynamic ? id : string_empty();
    if (!dynamic) return string_adopt(p);
    // The old block goes only after joined has copied it, so text may point into the string
    // itself. Pointers taken earlier with string_get(id) end here.
    qnl_free(string_ptr[id]);
    string_ptr[id] = p;
    return id;
}

int string_add(int a, int b)
{
    const char *s1 = string_get(a), *s2 = string_get(b);
    size_t n1, n2;
    char *p = work_strlen(s1, &n1) && work_strlen(s2, &n2) ? joined(s1, n1, s2, n2) : nullptr;
    return p ? string_adopt(p) : string_empty();
}

int string_comp(int a, int b)
{
    return strcmp(string_get(a), string_get(b));
}

int string_casecmp(int a, int b)
{
    const unsigned char *s1 = (const unsigned char *)string_get(a);
    const unsigned char *s2 = (const unsigned char *)string_get(b);
    // The walk ends at the first difference or at s1's end; a stopped one
    // gives 0.
    int diff = 0;
    // i keeps step with the walk over s1. If s1 ends first, s2[i] is the byte facing its NUL, and
    // the last line compares the two, so a mere prefix does not count as equal.
    size_t i = 0;
    bool done = work_walk(s1, SIZE_MAX, [&](unsigned char c) {
        diff = c_upper[c] - c_upper[s2[i++]];
        return diff == 0;
    });
    if (diff) return diff;
    return done ? c_upper[0] - c_upper[s2[i]] : 0;
}

// A negative pos counts from the end, -1 being the last byte. The result is signed: byte 0xE9
// gives -23. Out of range gives 0.
int string_char(int id, int pos)
{
    const char *s = string_get(id);
    size_t n;
    if (!work_strlen(s, &n)) return 0;
    int64_t len = (int64_t)n, p = pos;
    if (p < 0) p += len;
    if (p < 0 || p >= len) return 0;
    return (signed char)s[p];
}

int string_substr(int id, int start, int count)
{
    const char *s = string_get(id);
    size_t measured;
    if (!work_strlen(s, &measured)) return string_empty();
    int64_t len = (int64_t)measured, st = start, n = count;
    if (st < 0) st += len;
    if (st < 0 || st >= len) return string_newn("", 0);
    // A negative count is measured from the end, -1 reaching the last byte: for "hello" from 1, -1
    // becomes 4 (ello) and -2 becomes 3 (ell).
    if (n < 0) n += len - st + 1;
    if (n <= 0) return string_newn("", 0);
    if (n > len - st) n = len - st;
    return string_newn(s + st, (size_t)n);
}

// Gives the byte offset of the first match at or after start, or -1. An empty needle is never
// found.
int string_find(int haystack, int needle, int start)
{
    const char *h = string_get(haystack), *n = string_get(needle);
    size_t hn, nn;
    if (!work_strlen(h, &hn) || !work_strlen(n, &nn)) return -1;
    int64_t hl = (int64_t)hn, nl = (int64_t)nn, st = start;
    if (st < 0) st += hl;
    if (st < 0 || st >= hl || nl == 0) return -1;
    // A stopped search finds nothing. A needle of more than a piece is
    // compared a piece at a time.
    int32_t units = (int32_t)(nl / 64 + 1);
    bool pieces = (size_t)nl > WORK_PIECE;
    for (int64_t p = st; p + nl <= hl; p++) {
        if (pieces) {
            int diff;
            if (!work_memcmp(h + p, n, (size_t)nl, &diff)) return -1;
            if (!diff) return (int)p;
            if (work_done(work_piece_units(WORK_PIECE))) return -1; // the piece that differs
            continue;
        }
        if (!memcmp(h + p, n, (size_t)nl)) return (int)p;
        if (work_done(units)) return -1;
    }
    return -1;
}

static int string_map(int id, const qnl_char_table &table)
{
    const char *s = string_get(id);
    size_t len;
    if (!work_strlen(s, &len)) return string_empty();
    char *p = string_block(len);
    for (size_t i = 0; i < len; i++) {
        // The unsigned cast keeps bytes from 0x80 up from indexing before the table where char is
        // signed.
        p[i] = (char)table[(unsigned char)s[i]];
        if (i % WORK_PIECE == WORK_PIECE - 1 && work_done((int32_t)(WORK_PIECE / 16))) {
            qnl_free(p);
            return string_empty();
        }
    }
    p[len] = 0;
    return string_adopt(p);
}

int string_ucase(int id)
{
    return string_map(id, c_upper);
}

int string_lcase(int id)
{
    return string_map(id, c_lower);
}

static bool strippable(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int string_strip(int id)
{
    const char *s = string_get(id);
    size_t len, from = 0;
    if (!work_strlen(s, &len)) return string_empty();
    while (from < len && strippable(s[from]))
        if (++from % WORK_PIECE == 0 && work_done((int32_t)(WORK_PIECE / 64))) return string_empty();
    // Stopping at from keeps a text of blanks alone from being cut twice: len ends equal to from
    // and the result is empty.
    for (size_t cut = 0; len > from && strippable(s[len - 1]); len--)
        if (++cut % WORK_PIECE == 0 && work_done((int32_t)(WORK_PIECE / 64))) return string_empty();
    return string_newn(s + from, len - from);
}

// A nonzero right adds the blanks after the text, zero before it. A text already width bytes or
// longer is copied whole, never cut.
int string_pad(int id, int width, int right)
{
    const char *s = string_get(id);
    size_t len;
    if (!work_strlen(s, &len)) return string_empty();
    if (width <= 0 || len >= (size_t)width) return string_newn(s, len);
    size_t pad = (size_t)width - len;
    char *p = string_block((size_t)width);
    bool done = right ? work_memmove(p, s, len) && work_memset(p + len, ' ', pad)
                      : work_memset(p, ' ', pad) && work_memmove(p + pad, s, len);
    if (!done) {
        qnl_free(p);
        return string_empty();
    }
    p[width] = 0;
    return string_adopt(p);
}

// buf needs 12 bytes: -2147483648 takes 11 and the NUL one more.
char *_string_ntoa(char *buf, int32_t v)
{
    snprintf(buf, 12, "%d", (int)v);
    return buf;
}

char *_string_utoa(char *buf, uint32_t v)
{
    snprintf(buf, 12, "%u", (unsigned)v);
    return buf;
}

char *_string_ptoa(char *buf, uint32_t v)
{
    snprintf(buf, 12, "%08X", (unsigned)v);
    return buf;
}

int string_itoa(int32_t v)
{
    char buf[12];
    return string_new(_string_ntoa(buf, v));
}

int string_uitoa(uint32_t v)
{
    char buf[12];
    return string_new(_string_utoa(buf, v));
}

int string_ptoa(uint32_t v)
{
    char buf[12];
    return string_new(_string_ptoa(buf, v));
}

// printf into a string block; null when the text cannot be formatted.
static char *format_block(size_t *len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) return nullptr;
    char *p = string_block((size_t)n);
    // The measuring call used up ap, so it is started again for the writing.
    va_start(ap, fmt);
    vsnprintf(p, (size_t)n + 1, fmt, ap);
    va_end(ap);
    *len = (size_t)n;
    return p;
}

// Six decimals, less the trailing zeros and a bare point: 1.5 goes from 1.500000 to 1.5, and 100
// from 100.000000 to 100, since the point stops the cutting.
int string_ftoa(float v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%f", (double)v);
    size_t len = strlen(buf);
    while (len && buf[len - 1] == '0')
        len--;
    if (len && buf[len - 1] == '.') len--;
    if (!len) return string_newn("0", 1);
    return string_newn(buf, len);
}

int string_format(int decimals, char dec, char sep, double x)
{
    size_t len = 0;
    char *text = decimals == -1 ? format_block(&len, "%f", x) : format_block(&len, "%.*f", decimals, x);
    if (!text) return string_newn("", 0);
    // Digits of the integer part, after a leading '-'.
    size_t lead = text[0] == '-', digits = 0;
    while (lead + digits < len && text[lead + digits] >= '0' && text[lead + digits] <= '9')
        digits++;
    char *point = strchr(text, '.');
    if (decimals != 0 && point) *point = dec;
    if (!sep) return string_adopt(text);
    // One separator for each full group of three after the leading digits: 1234567 has 7 digits,
    // so (7 - 1) / 3 = 2, placed where 6 and 3 digits are left, giving 1,234,567 with sep ','.
    size_t seps = digits ? (digits - 1) / 3 : 0;
    if (!seps) return string_adopt(text);
    char *out = string_block(len + seps);
    size_t o = 0;
    memcpy(out, text, lead);
    o = lead;
    for (size_t i = 0; i < digits; i++) {
        out[o++] = text[lead + i];
        size_t left = digits - 1 - i;
        if (left && left % 3 == 0) out[o++] = sep;
    }
    // The + 1 takes the NUL along with the decimals.
    memcpy(out + o, text + lead + digits, len - lead - digits + 1);
    qnl_free(text);
    return string_adopt(out);
}
