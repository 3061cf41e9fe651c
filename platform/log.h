// Host log: the frontend's log callback when it offers one, else default_log.
#pragma once

enum { QNL_LOG_DEBUG = 0, QNL_LOG_INFO = 1, QNL_LOG_WARN = 2, QNL_LOG_ERROR = 3 };

typedef void (*qnl_log_printf_t)(int level, const char *fmt, ...);

// Writes to standard error and ignores the level.
void default_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

extern qnl_log_printf_t log_cb;
