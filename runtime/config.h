// Configuration file named after the game, and the runtime's version text.
//
// The file holds "key = value" lines grouped under "[section]" lines; "#" and
// ";" start comment lines. A value may be quoted with " or '; the text up to
// the matching quote is the value and whatever follows it is ignored.
#pragma once

// The program's file name without folder and known extension, allocated
// by the interpreter start-up, null before.
extern char *appname;
// Name of the configuration file (the application name followed by ".ini");
// a qnl_strdup copy set by the interpreter start-up, null before.
extern char *configfile;

// Called once per entry, in file order: line number (counted from 1 over
// every line), current section (null before the first section line), key
// and value. The texts are valid only during the call.
typedef void (*qnl_config_entry_fn)(void *ctx, int line, const char *section, const char *key,
                                    const char *value);

// Reads the game file name through the file layer (mode "rb0") and calls fn
// for every entry. A syntax error prints "error: syntax error at <name> line
// <n>" on standard error and stops the reading; the entries already given
// stay given. 0 when the file was read (also after a syntax error), -1 when
// it cannot be opened or the line buffer cannot be allocated.
int config_read_file(const char *name, qnl_config_entry_fn fn, void *ctx);

// config_read_file of configfile (-1 while it is null).
int config_read(qnl_config_entry_fn fn, void *ctx);

// Build identity, filled into the version text.
extern const char git_Branch[];
extern const char git_CommitSHA1[];

// "1.0.0-Quenlo_libretro-<branch>-<commit>", from a static buffer.
const char *qnl_getversion(void);
