// mod_regex's script functions and its module record.
#include "modules/regex/regex.h"

#include <climits>
#include <cstring>

#include "modules/regex/regex_internal.h"
#include "runtime/string_table.h"
#include "runtime/sysfunc.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

#define MOD_REGEX_GLOBALS(X) X(RXG_REGEX_REG, "regex_reg")
enum { MOD_REGEX_GLOBALS(QNL_VAR_ID) RXG_COUNT };
QNL_VAR_FIXUP_TABLE(globals, MOD_REGEX_GLOBALS, RXG_COUNT);

// regex_reg[i] = text of group i of the last match, for i from 0 to the
// pattern's group count (at most 15); the old strings lose their use.
void set_groups(const REGEX_PATTERN *p, const char *text)
{
    const VAR_FIXUP &f = globals[RXG_REGEX_REG];
    uint8_t *reg = (uint8_t *)fixup_global(f);
    if (!reg || f.size != 4) return;
    int last = p->groups < REGEX_GROUPS - 1 ? p->groups : REGEX_GROUPS - 1;
    for (int i = 0; i <= last && i < f.elements; i++) {
        int32_t old;
        memcpy(&old, reg + 4 * i, 4);
        string_discard(old);
        int from = p->starts[i], to = p->ends[i];
        int32_t id =
            from >= 0 && to >= from ? string_newa(text + from, (unsigned)(to - from)) : string_new("");
        string_use(id);
        memcpy(reg + 4 * i, &id, 4);
    }
}

// The replacement of one match: a backslash and a digit d stand for group d
// ("" when the pattern has no group d or it took no part); every other
// character is itself. The characters between escapes go in as runs of a
// piece at most, so that their scan is counted with their copy; an escape
// counts a unit of its own, as it may add nothing. False when the call must
// stop or the text cannot grow.
bool append_replacement(STRING_BUILD *out, const REGEX_PATTERN *p, const char *rep, const char *text)
{
    const char *run = rep;
    for (const char *c = rep;; c++) {
        bool escape = c[0] == '\\' && c[1] >= '0' && c[1] <= '9';
        if (*c && !escape && (size_t)(c - run) < WORK_PIECE) continue;
        if (!string_build_append(out, run, (size_t)(c - run))) return false;
        run = c;
        if (!*c) return true;
        if (!escape) continue;
        int d = c[1] - '0';
        c++;
        run = c + 1;
        if (work_done(1)) return false;
        if (d > p->groups || d >= REGEX_GROUPS) continue;
        int from = p->starts[d], to = p->ends[d];
        if (from >= 0 && to >= from && !string_build_append(out, text + from, (size_t)(to - from))) return false;
    }
}

// Element i of a string array gets a new string of n bytes at s; false when
// the element is outside the script range.
bool store_piece(qnl::Ptr<int32_t> array, int32_t i, const char *s, int n)
{
    int32_t old;
    if (!array.load(old, (size_t)i)) return false;
    string_discard(old);
    int32_t id = string_newa(s, (unsigned)n);
    string_use(id);
    array.store(id, (size_t)i);
    return true;
}

// REGEX(pattern, text): position of the first match, or -1.
int32_t regex_find(qnl::Str pattern, qnl::Str text)
{
    const char *t = text.c_str();
    int len = regex_text_length(t);
    REGEX_PATTERN p;
    int32_t at = -1;
    if (regex_compile(&p, pattern.c_str(), true) && len >= 0) {
        at = regex_search(&p, t, len, 0);
        if (at >= 0) set_groups(&p, t);
        if (at < 0) at = -1; // also when stopped
    }
    regex_free(&p);
    return at;
}

// REGEX_REPLACE(pattern, replacement, text): the text with every match
// replaced; regex_reg holds the first match's groups. The text unchanged
// when the result would pass INT_MAX bytes or finds no room, or when the
// call is stopped while the game is being closed.
qnl::NewStr regex_replace(qnl::Str pattern, qnl::Str replacement, qnl::Str text)
{
    const char *t = text.c_str();
    int len = regex_text_length(t);
    REGEX_PATTERN p;
    if (!regex_compile(&p, pattern.c_str(), false) || len < 0) {
        regex_free(&p);
        return qnl::new_str(t);
    }
    STRING_BUILD out{};
    int copied = 0, from = 0;
    bool on = true, first = true;
    while (on && from < len) {
        int at = regex_search(&p, t, len, from);
        if (at < 0) {
            on = at != -2;
            break;
        }
        if (first) set_groups(&p, t);
        first = false;
        int n = p.ends[0] - at;
        on = string_build_append(&out, t + copied, (size_t)(at - copied)) &&
             append_replacement(&out, &p, replacement.c_str(), t);
        copied = at + n;
        // After an empty match the search moves on by one character, which
        // the next copy still takes.
        from = n ? at + n : at + 1;
    }
    on = on && string_build_append(&out, t + copied, (size_t)(len - copied));
    regex_free(&p);
    if (!on) {
        string_build_free(&out);
        return qnl::new_str(t);
    }
    return {string_build_string(&out)};
}

// SPLIT(pattern, text, array, maximum): the pieces between matches, one per
// element, at most maximum of them; the number stored (0 when the call is
// stopped while the game is being closed).
int32_t regex_split(qnl::Str pattern, qnl::Str text, qnl::Ptr<int32_t> array, int32_t max)
{
    if (max <= 0) return 0;
    const char *t = text.c_str();
    int len = regex_text_length(t);
    REGEX_PATTERN p;
    if (!regex_compile(&p, pattern.c_str(), false) || len < 0) {
        regex_free(&p);
        return 0;
    }
    int32_t count = 0;
    int piece = 0, from = 0;
    for (;;) {
        int at = regex_search(&p, t, len, from);
        if (at == -2) {
            regex_free(&p);
            return 0;
        }
        if (at < 0) break;
        int n = p.ends[0] - at;
        if (!store_piece(array, count, t + piece, at - piece)) {
            regex_free(&p);
            return count;
        }
        if (work_done(1 + (at - piece) / 64)) {
            regex_free(&p);
            return 0;
        }
        if (++count == max) {
            regex_free(&p);
            return count;
        }
        piece = at + n;
        from = n ? at + n : at + 1;
    }
    regex_free(&p);
    if (store_piece(array, count, t + piece, len - piece)) count++;
    return count;
}

// JOIN(separator, array, count): the strings with the separator between
// (the empty string when the result would pass INT_MAX bytes, or when stopped
// while the game is being closed). The length comes first, then the bytes
// go straight into the new string; both walks count their work.
qnl::NewStr regex_join(qnl::Str separator, qnl::Ptr<int32_t> array, int32_t count)
{
    if (count <= 0 || !array.get((size_t)count)) return qnl::new_str("");
    const char *sep = separator.c_str();
    size_t sep_len = 0, total = 0;
    if (!work_strlen(sep, &sep_len)) return qnl::new_str("");
    for (int32_t i = 0; i < count; i++) {
        int32_t id = 0;
        array.load(id, (size_t)i);
        size_t n = 0;
        if (!work_strlen(string_get(id), &n)) return qnl::new_str("");
        total += n + (i ? sep_len : 0);
        if (total > (size_t)INT_MAX) return qnl::new_str("");
    }
    int32_t joined = string_new_room(total);
    char *out = string_ptr[joined];
    size_t at = 0;
    bool on = true;
    for (int32_t i = 0; on && i < count; i++) {
        int32_t id = 0;
        array.load(id, (size_t)i);
        const char *s = string_get(id);
        size_t n = 0;
        if (i) {
            on = work_memmove(out + at, sep, sep_len);
            at += sep_len;
        }
        on = on && work_strlen(s, &n) && work_memmove(out + at, s, n < total - at ? n : total - at);
        at += n;
    }
    if (!on) {
        string_use(joined);
        string_discard(joined);
        return qnl::new_str("");
    }
    return {joined};
}

FUNCTION_EXPORT exports[] = {
    qnl::fn<&regex_find>("REGEX"),  qnl::fn<&regex_replace>("REGEX_REPLACE"),
    qnl::fn<&regex_split>("SPLIT"), qnl::fn<&regex_join>("JOIN"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_regex_module = {
    .name = "mod_regex", .globals_fixup = globals, .functions_exports = exports};
