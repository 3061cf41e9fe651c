// Configuration file reader and version text.
#include "runtime/config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/files.h"

#ifndef QNL_GIT_BRANCH
// Used when the build defines no branch name, so the version text can still be put together.
#define QNL_GIT_BRANCH "unknown"
#endif
#ifndef QNL_GIT_COMMIT
#define QNL_GIT_COMMIT "unknown"
#endif

char *appname = nullptr;
char *configfile = nullptr;

const char git_Branch[] = QNL_GIT_BRANCH;
const char git_CommitSHA1[] = QNL_GIT_COMMIT;

namespace
{

constexpr int config_line_size = 2048;

bool is_space(char c)
{
    // The cast is needed because isspace is undefined for a negative char, which a byte above 0x7F
    // can be.
    return isspace((unsigned char)c) != 0;
}

void trim_right(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && is_space(s[n - 1]))
        s[--n] = 0;
}

char *skip_space(char *s)
{
    // Stops at the terminator too, since isspace(0) is false.
    while (is_space(*s))
        s++;
    return s;
}

} // namespace

int config_read_file(const char *name, qnl_config_entry_fn fn, void *ctx)
{
    if (!name) return -1;
    // The line and the current section; a section is part of a line, so it
    // always fits.
    char *line = (char *)qnl_malloc(2 * config_line_size);
    if (!line) return -1;
    // Second half of the one allocation, so freeing line frees both.
    char *section = line + config_line_size;
    bool have_section = false;

    FILE_HANDLE *fp = file_open(name, "rb0");
    if (!fp) {
        qnl_free(line);
        return -1;
    }

    int count = 0;
    while (file_gets(fp, line, config_line_size) > 0) {
        trim_right(line);
        count++;
        char *p = skip_space(line);
        if (!*p || *p == '#' || *p == ';') continue;

        if (*p == '[') {
            char *end = strchr(p + 1, ']');
            if (end) *end = 0;
            memmove(section, p + 1, strlen(p + 1) + 1);
            have_section = true;
            continue;
        }

        char *eq = strchr(p, '=');
        char *key = p;
        // Stays null when the line has no "=", which the check below reports as an error; "key="
        // gives an empty value instead and is accepted.
        char *value = nullptr;
        if (eq) {
            *eq = 0;
            trim_right(key);
            value = skip_space(eq + 1);
            if (*value == '"' || *value == '\'') {
                // The closing quote must be the same character as the opening one, so "it's" keeps
                // its apostrophe. With no match the value turns null and the line counts as a
                // syntax error.
                char *close = strchr(value + 1, *value);
                if (close) {
                    *close = 0;
                    value++;
                } else {
                    value = nullptr;
                }
            }
        }
        if (!value || !*key) {
            fprintf(stderr, "error: syntax error at %s line %d\n", name, count);
            break;
        }
        if (fn) fn(ctx, count, have_section ? section : nullptr, key, value);
    }

    file_close(fp);
    qnl_free(line);
    return 0;
}

int config_read(qnl_config_entry_fn fn, void *ctx)
{
    return config_read_file(configfile, fn, ctx);
}

const char *qnl_getversion(void)
{
    static char buffer[1024];
    // The initializer runs once, on the first call; later calls return the same buffer. snprintf
    // cuts a text that would not fit.
    static const char *text = [] {
        snprintf(buffer, sizeof buffer, "1.0.0-Quenlo_libretro-%s-%s", git_Branch, git_CommitSHA1);
        return buffer;
    }();
    return text;
}
