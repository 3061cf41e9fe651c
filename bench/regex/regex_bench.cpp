// Regular-expression benchmark: microseconds of mod_regex's matcher and of
// the C library's (the anchor, with the same syntax bits) on ordinary
// patterns, every match of a long text, and patterns that make a
// backtracking or set-building matcher slow.
#include <regex.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "modules/regex/regex_internal.h"

namespace
{

// Every match from 0 on, as REGEX_REPLACE walks them: the number found.
int ours(const char *pattern, const std::string &text, bool plus_literal, bool all)
{
    REGEX_PATTERN p;
    int found = 0, len = (int)text.size();
    // The end of the text is itself a starting point, so a pattern that matches empty can still
    // match there. A failed compile leaves the count at 0.
    if (regex_compile(&p, pattern, plus_literal))
        for (int from = 0; from <= len;) {
            int at = regex_search(&p, text.c_str(), len, from);
            if (at < 0) break;
            found++;
            if (!all) break;
            // A match with length resumes at its end: in "ab,ab," the first comma is at 2 and ends
            // at 3, so the next search starts at 3. An empty match ends where it began, and
            // without the extra step it would be found again forever.
            from = p.ends[0] > at ? p.ends[0] : at + 1;
        }
    regex_free(&p);
    return found;
}

int anchor(const char *pattern, const std::string &text, bool plus_literal, bool all)
{
    re_pattern_buffer buf;
    memset(&buf, 0, sizeof buf);
    char fastmap[256];
    buf.fastmap = fastmap;
    // re_compile_pattern reads this global, so it is set before compiling. RE_BK_PLUS_QM makes \+
    // the repeat operator and a bare + a literal.
    re_syntax_options = RE_SYNTAX_POSIX_MINIMAL_EXTENDED | (plus_literal ? RE_BK_PLUS_QM : 0);
    int found = 0, len = (int)text.size();
    if (!re_compile_pattern(pattern, strlen(pattern), &buf)) {
        re_registers regs;
        regoff_t starts[REGEX_GROUPS], ends[REGEX_GROUPS];
        regs.num_regs = REGEX_GROUPS;
        regs.start = starts;
        regs.end = ends;
        // With REGS_FIXED the library fills the arrays above instead of allocating its own, so
        // they must hold num_regs entries.
        buf.regs_allocated = REGS_FIXED;
        for (int from = 0; from <= len;) {
            int at = re_search(&buf, text.c_str(), len, from, len - from, &regs);
            if (at < 0) break;
            found++;
            if (!all) break;
            from = ends[0] > at ? (int)ends[0] : at + 1;
        }
    }
    // regfree would free the fastmap, which is a stack array here, so it is detached first.
    buf.fastmap = nullptr;
    regfree(&buf);
    return found;
}

// Times f as a whole and keeps the shortest run; the caller divides by the number of calls f
// makes.
template <typename F> double best_us(int runs, F f)
{
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (us < best) best = us;
    }
    return best;
}

} // namespace

int main()
{
    // The run of a's holds neither b nor c, so the last two cases have no match and the matchers
    // must rule out every start.
    std::string pairs, commas, as(6000, 'a');
    for (int i = 0; i < 1000; i++)
        pairs += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + ",", commas += "ab,";
    struct {
        const char *name, *pattern;
        std::string text;
        bool plus_literal, all;
        int calls;
    } cases[] = {
        {"REGEX ([a-z]\\+)=([0-9]\\+) in --key=42", "([a-z]\\+)=([0-9]\\+)", "--key=42", true, false, 10000},
        {"REGEX a\\+b in 60 bytes", "a\\+b", std::string(60, 'x') + "aab", true, false, 10000},
        {"every , in 3000 bytes", ",", commas, false, true, 20},
        {"every ([a-z]+)([0-9]+)=([0-9]+) in 1000 pairs", "([a-z]+)([0-9]+)=([0-9]+)", pairs, false, true,
         20},
        {"(a|aa)*b in 6000 a", "(a|aa)*b", as, false, false, 1},
        {"[ab]*a[ab]{15}c in 6000 a", "[ab]*a[ab]{15}c", as, false, false, 1},
    };
    printf("%-48s %12s %12s %8s\n", "case (microseconds per call)", "mod_regex", "C library", "ratio");
    for (auto &c : cases) {
        int a = 0, b = 0;
        // Each call compiles, searches and frees, so the time per call includes compiling the
        // pattern.
        double t_ours = best_us(5,
                                [&] {
                                    for (int i = 0; i < c.calls; i++)
                                        a = ours(c.pattern, c.text, c.plus_literal, c.all);
                                }) /
                        c.calls;
        double t_anchor = best_us(5,
                                  [&] {
                                      for (int i = 0; i < c.calls; i++)
                                          b = anchor(c.pattern, c.text, c.plus_literal, c.all);
                                  }) /
                          c.calls;
        // The agreement check compares the match counts of the last calls, not the match
        // positions.
        printf("%-48s %12.2f %12.2f %8.2f%s\n", c.name, t_ours, t_anchor, t_ours / t_anchor,
               a == b ? "" : "  (different matches)");
    }
    return 0;
}
