// The parts of mod_regex: compiled patterns and the text they build.
#pragma once

#include <regex.h>

#include <cstddef>
#include <cstdint>

constexpr int REGEX_GROUPS = 16;

// REGEX's syntax: the plus sign and the question mark are plain characters
// unless a backslash comes before them.
constexpr reg_syntax_t REGEX_SYNTAX_LITERAL_PLUS = RE_SYNTAX_POSIX_MINIMAL_EXTENDED | RE_BK_PLUS_QM;
// REGEX_REPLACE's and SPLIT's: they are operators.
constexpr reg_syntax_t REGEX_SYNTAX = RE_SYNTAX_POSIX_MINIMAL_EXTENDED;

// One call's compiled pattern with its 16 fixed match registers (groups 0 to
// 15; a group that did not take part starts at -1). The library owns the
// compiled code; regex_free gives it back.
struct REGEX_PATTERN {
    re_pattern_buffer buf;
    re_registers regs;
    regoff_t starts[REGEX_GROUPS], ends[REGEX_GROUPS];
    char fastmap[256];
    bool compiled;
};

// Compiles text with the syntax bits; false when it does not compile. The
// pattern must be given back with regex_free either way.
bool regex_compile(REGEX_PATTERN *p, const char *text, reg_syntax_t syntax);
void regex_free(REGEX_PATTERN *p);
// Position of the first match in text[from, len), filling the registers;
// -1 when none (or on a matcher error).
int regex_search(REGEX_PATTERN *p, const char *text, int len, int from);
// Length of the match at pos (the registers are left alone); -1 when none.
int regex_match_length(REGEX_PATTERN *p, const char *text, int len, int pos);
// Length of a text the matcher can take; -1 when it is too long.
int regex_text_length(const char *text);

// A growing text on the host heap. A failed allocation leaves it marked
// failed; appending then does nothing.
struct REGEX_TEXT {
    char *p;
    size_t len, cap;
    bool failed;
};
void regex_text_append(REGEX_TEXT *t, const char *s, size_t n);
// The text, NUL-terminated; null when an allocation failed.
const char *regex_text_get(const REGEX_TEXT *t);
void regex_text_free(REGEX_TEXT *t);
