// Compiled patterns over the C library's GNU regex interface. The library
// allocates the compiled code itself and regfree gives all of it back, so no
// call leaves anything behind; the fastmap and the registers live in the
// pattern record.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "modules/regex/regex_internal.h"

bool regex_compile(REGEX_PATTERN *p, const char *text, reg_syntax_t syntax)
{
    memset(p, 0, sizeof *p);
    p->buf.fastmap = p->fastmap;
    p->buf.translate = nullptr;
    reg_syntax_t saved = re_syntax_options;
    re_syntax_options = syntax;
    const char *error = re_compile_pattern(text, strlen(text), &p->buf);
    re_syntax_options = saved;
    p->compiled = !error;
    if (!p->compiled) return false;
    p->regs.num_regs = REGEX_GROUPS;
    p->regs.start = p->starts;
    p->regs.end = p->ends;
    p->buf.regs_allocated = REGS_FIXED;
    return true;
}

void regex_free(REGEX_PATTERN *p)
{
    // The fastmap is ours, not the library's to free.
    p->buf.fastmap = nullptr;
    regfree(&p->buf);
    p->compiled = false;
}

int regex_search(REGEX_PATTERN *p, const char *text, int len, int from)
{
    if (!p->compiled || from < 0 || from > len) return -1;
    regoff_t at = re_search(&p->buf, text, len, from, len - from, &p->regs);
    return at >= 0 ? (int)at : -1;
}

int regex_match_length(REGEX_PATTERN *p, const char *text, int len, int pos)
{
    if (!p->compiled || pos < 0 || pos > len) return -1;
    regoff_t n = re_match(&p->buf, text, len, pos, nullptr);
    return n >= 0 ? (int)n : -1;
}

int regex_text_length(const char *text)
{
    size_t n = strlen(text);
    return n > INT_MAX ? -1 : (int)n;
}

void regex_text_append(REGEX_TEXT *t, const char *s, size_t n)
{
    if (t->failed || !n) return;
    if (n > (size_t)INT_MAX - t->len) { // a string's length stays an int
        t->failed = true;
        return;
    }
    if (t->len + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap : 64;
        while (cap < t->len + n + 1)
            cap *= 2;
        char *grown = (char *)realloc(t->p, cap);
        if (!grown) {
            t->failed = true;
            return;
        }
        t->p = grown;
        t->cap = cap;
    }
    memcpy(t->p + t->len, s, n);
    t->len += n;
    t->p[t->len] = 0;
}

const char *regex_text_get(const REGEX_TEXT *t)
{
    if (t->failed) return nullptr;
    return t->p ? t->p : "";
}

void regex_text_free(REGEX_TEXT *t)
{
    free(t->p);
    *t = REGEX_TEXT{};
}
