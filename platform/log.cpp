/*
 * Holds the current log callback, which writes to standard error until another is stored.
 */
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

void default_log(int level, const char *fmt, ...)
{
    (void)level;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

qnl_log_printf_t log_cb = default_log;
