// The module record of mod_string: length, case, comparison, substrings,
// search, padding, number conversions, trimming, reversing and formatting.
// Each string argument holds one use, given back when the call ends; each
// string made here is returned with one use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/string/string_internal.h"
#include "runtime/string_table.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

using qnl::NewStr;
using qnl::Str;

int32_t modstring_strlen(Str s)
{
    return (int32_t)strlen(s.c_str());
}

NewStr modstring_strupper(Str s)
{
    return {string_ucase(s.id())};
}

NewStr modstring_strlower(Str s)
{
    return {string_lcase(s.id())};
}

int32_t modstring_strcasecmp(Str a, Str b)
{
    return string_casecmp(a.id(), b.id());
}

// A negative count -k keeps all but the last k characters.
NewStr modstring_substr(Str s, int32_t first, int32_t count)
{
    if (count < 0 && count > INT32_MIN) count--;
    return {string_substr(s.id(), first, count)};
}

NewStr modstring_substr2(Str s, int32_t first)
{
    return {string_substr(s.id(), first, -1)};
}

int32_t modstring_strfind(Str text, Str wanted)
{
    return string_find(text.id(), wanted.id(), 0);
}

int32_t modstring_strfindSSI(Str text, Str wanted, int32_t start)
{
    return string_find(text.id(), wanted.id(), start);
}

// Widths beyond STRING_WIDTH_MAX are refused: the text comes back as it is.
NewStr pad(const Str &s, int32_t width, int right)
{
    if (width > STRING_WIDTH_MAX) width = 0;
    return {string_pad(s.id(), width, right)};
}

NewStr modstring_lpad(Str s, int32_t width)
{
    return pad(s, width, 0);
}

NewStr modstring_rpad(Str s, int32_t width)
{
    return pad(s, width, 1);
}

NewStr modstring_itos(int32_t v)
{
    return {string_itoa(v)};
}

NewStr modstring_ftos(float v)
{
    return {string_ftoa(v)};
}

int32_t modstring_stoi(Str s)
{
    return atoi(s.c_str());
}

float modstring_stof(Str s)
{
    return (float)atof(s.c_str());
}

int32_t modstring_asc(Str s)
{
    return (unsigned char)s.c_str()[0];
}

NewStr modstring_chr(int32_t code)
{
    char text[2] = {(char)(code & 0xFF), 0};
    return qnl::new_str(text);
}

NewStr modstring_trim(Str s)
{
    return {string_strip(s.id())};
}

// A stopped reversal gives the empty text.
NewStr modstring_strrev(Str s)
{
    int32_t id = string_substr(s.id(), 0, -1);
    char *bytes = string_ptr[id];
    size_t len = 0;
    bool done = work_strlen(bytes, &len);
    // Both ends at once, a piece of swaps counted at a time.
    for (size_t i = 0, j = len; done && i + 1 < j; i++, j--) {
        char c = bytes[i];
        bytes[i] = bytes[j - 1];
        bytes[j - 1] = c;
        if (i % 4096 == 4095 && work_done(128)) done = false;
    }
    if (!done) {
        string_use(id);
        string_discard(id);
        return qnl::new_str("");
    }
    return {id};
}

NewStr modstring_formatI(int32_t v)
{
    return {string_format(0, '.', ',', (double)v)};
}

NewStr modstring_formatF(float v)
{
    return {string_format(-1, '.', ',', (double)v)};
}

// More decimals than STRING_WIDTH_MAX are refused: the empty text.
NewStr modstring_formatFI(float v, int32_t decimals)
{
    if (decimals > STRING_WIDTH_MAX) return qnl::new_str("");
    return {string_format(decimals, '.', ',', (double)v)};
}

int32_t modstring_string_dump(void)
{
    string_dump(nullptr);
    return 1;
}

FUNCTION_EXPORT string_exports[] = {
    qnl::fn<&modstring_strlen>("STRLEN"),
    qnl::fn<&modstring_strlen>("LEN"),
    qnl::fn<&modstring_strupper>("UCASE"),
    qnl::fn<&modstring_strlower>("LCASE"),
    qnl::fn<&modstring_strcasecmp>("STRCASECMP"),
    qnl::fn<&modstring_substr>("SUBSTR"),
    qnl::fn<&modstring_substr2>("SUBSTR"),
    qnl::fn<&modstring_strfind>("FIND"),
    qnl::fn<&modstring_strfindSSI>("FIND"),
    qnl::fn<&modstring_lpad>("LPAD"),
    qnl::fn<&modstring_rpad>("RPAD"),
    qnl::fn<&modstring_itos>("ITOA"),
    qnl::fn<&modstring_ftos>("FTOA"),
    qnl::fn<&modstring_stoi>("ATOI"),
    qnl::fn<&modstring_stof>("ATOF"),
    qnl::fn<&modstring_asc>("ASC", TYPE_BYTE),
    qnl::fn<&modstring_chr>("CHR"),
    qnl::fn<&modstring_trim>("TRIM"),
    qnl::fn<&modstring_strrev>("STRREV"),
    qnl::fn<&modstring_formatI>("FORMAT"),
    qnl::fn<&modstring_formatF>("FORMAT"),
    qnl::fn<&modstring_formatFI>("FORMAT"),
    qnl::fn<&modstring_get_buffer>("STRING_BUFFER"),
    qnl::fn<&modstring_string_alloc>("STRING_ALLOC"),
    qnl::fn<&modstring_string_alloc2>("STRING_ALLOC"),
    qnl::fn<&modstring_string_release>("STRING_RELEASE", TYPE_UNDEFINED),
    qnl::fn<&modstring_string_dump>("STRING_DUMP", TYPE_UNDEFINED),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_string_module = {
    .name = "mod_string",
    .functions_exports = string_exports,
    .module_initialize = modstring_blocks_initialize,
    .module_finalize = modstring_blocks_finalize,
};
