// Feeds arbitrary patterns and texts to the regular-expression matcher: the
// first byte chooses the syntax, the pattern runs up to the first NUL and the
// text is the rest. Every match lies in the text with its groups inside it,
// a search from a match's start finds it again, and a pattern of letters and
// digits alone is found where the text holds it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/regex/regex_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    bool plus_literal = data[0] & 1;
    const char *rest = (const char *)data + 1;
    size_t n = size - 1;
    const char *nul = (const char *)memchr(rest, 0, n);
    if (!nul) return 0;
    std::string pattern(rest, nul), text(nul + 1, rest + n);
    int len = (int)text.size();

    REGEX_PATTERN p;
    if (!regex_compile(&p, pattern.c_str(), plus_literal)) {
        regex_free(&p);
        return 0;
    }
    bool plain = !pattern.empty() && pattern.size() < 16;
    for (char c : pattern)
        plain = plain && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (plain) {
        size_t at = text.find(pattern);
        if (regex_search(&p, text.data(), len, 0) != (at == std::string::npos ? -1 : (int)at)) abort();
    }
    // Every match as REGEX_REPLACE walks them.
    for (int from = 0, matches = 0; from <= len && matches < 64; matches++) {
        int at = regex_search(&p, text.data(), len, from);
        if (at < 0) break;
        if (at < from || at > len || p.starts[0] != at || p.ends[0] < at || p.ends[0] > len) abort();
        for (int g = 0; g < REGEX_GROUPS; g++) {
            if ((p.starts[g] < 0) != (p.ends[g] < 0)) abort();
            if (p.starts[g] >= 0 && (p.starts[g] > p.ends[g] || p.ends[g] > len)) abort();
            if (g > p.groups && p.starts[g] >= 0) abort();
        }
        int end = p.ends[0];
        if (regex_search(&p, text.data(), len, at) != at || p.ends[0] != end) abort();
        from = end > at ? end : at + 1;
    }
    regex_free(&p);
    return 0;
}
