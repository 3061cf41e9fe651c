// The console's line ring and its printer.
#include "modules/debug/debug_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qnl_dbg
{

char *console[CONSOLE_MAX_LINES];
int console_head = 0, console_tail = 0;

namespace
{

constexpr size_t PRINT_BUFFER = 5000;
constexpr unsigned char ESCAPE = 0xAC;

void add_line(const char *text, size_t n)
{
    char *copy = (char *)malloc(n + 1);
    if (!copy) return;
    memcpy(copy, text, n);
    copy[n] = 0;
    free(console[console_tail]);
    console[console_tail] = copy;
    console_tail = (console_tail + 1) % CONSOLE_MAX_LINES;
    if (console_tail == console_head) console_head = (console_head + 1) % CONSOLE_MAX_LINES;
}

} // namespace

void console_printf(const char *fmt, ...)
{
    char text[PRINT_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text - 6, fmt, ap);
    va_end(ap);

    // A bracketed prefix shows grey: grey before the "[", normal after the
    // first "]" (a text without one stays grey).
    char shown[PRINT_BUFFER + 8];
    if (text[0] == '[') {
        const char *close = strchr(text, ']');
        if (close) {
            size_t head = (size_t)(close - text) + 1;
            snprintf(shown, sizeof shown, "%c08%.*s%c07%s", ESCAPE, (int)head, text, ESCAPE, close + 1);
        } else {
            snprintf(shown, sizeof shown, "%c08%s", ESCAPE, text);
        }
    } else {
        snprintf(shown, sizeof shown, "%s", text);
    }

    // One line per piece; nothing after a closing line feed.
    const char *p = shown;
    for (;;) {
        const char *nl = strchr(p, '\n');
        if (!nl) {
            if (*p || p == shown) add_line(p, strlen(p));
            break;
        }
        add_line(p, (size_t)(nl - p));
        p = nl + 1;
    }
}

void console_clear(void)
{
    for (char *&line : console) {
        free(line);
        line = nullptr;
    }
    console_head = console_tail = 0;
}

} // namespace qnl_dbg
