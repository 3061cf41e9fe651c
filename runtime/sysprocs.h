// Module registry and system functions.
//
// Every built-in module is one DL_MODULE row of __fake_dl. A compiled program
// imports modules by name; sysproc_init links each imported row: it resolves
// the row's script variables (VAR_FIXUP) against the program's variables,
// appends its script functions (FUNCTION_EXPORT) to sysprocs, and appends its
// hooks to the hook lists. The system-function table is then bound to the
// program's references by name, return type and signature; SYSCALL and
// SYSPROC reach a function through sysproc_get(code).
//
// A module defines its row's contents as one DL_MODULE record beside its
// code (tables of FUNCTION_EXPORT, VAR_FIXUP and HANDLER_HOOK rows, each
// ending with an empty row, and the hook functions), listed once by the host,
// which hands the list down in host_services.modules; fake_dl_init copies
// each record into the row of its name. Script functions are written with runtime/sysfunc.h.
#pragma once

#include <cstdint>

#include "runtime/dcb.h"

struct INSTANCE;

// A script function: the calling instance and its argument words (the first
// argument first); returns one 32-bit word.
typedef int32_t (*SYSFUNC)(INSTANCE *my, int32_t *params);
typedef void (*MODULE_HOOK)(void);
// Instance hooks may run while processes made by CALL or PROCESS are not yet
// filed by id, in the list of all instances or in the chains by type and
// priority (see instance_unfiled; instance_get finds them): a hook that
// walks those lists or tables files them first.
typedef void (*INSTANCE_HOOK)(INSTANCE *instance);
typedef void (*MODULE_CONFIG_HOOK)(int line, const char *section, const char *key, const char *value);

// Signature characters, one argument word each.
enum {
    SIG_INT = 'I',
    SIG_FLOAT = 'F',
    SIG_STRING = 'S', // holds one use, discarded by the function
    SIG_POINTER = 'P',
    SIG_BYTE = 'B',
    SIG_WORD = 'W',
    SIG_VAR = 'V', // data pointer, then two '+' words: type descriptor pointer and count
    SIG_MORE = '+',
};

// A module's script function; a table ends with a row whose name is null.
struct FUNCTION_EXPORT {
    const char *name;       // upper-case script name
    const char *paramtypes; // signature
    int32_t type;           // return type code (0 none)
    SYSFUNC func;
};

// A module's script variable; a table ends with a row whose var is null.
// Resolved: for globals data is the address inside the global area, for
// locals the byte offset inside every local area (cast to a pointer); size is
// one element's bytes and elements the outermost array's count (or 1).
// Unresolved (the program lacks the variable): null, -1 and -1; the module
// must not use the row then (fixup_resolved).
struct VAR_FIXUP {
    const char *var;
    void *data;
    int32_t size;
    int32_t elements;
};

inline bool fixup_resolved(const VAR_FIXUP &f)
{
    return f.elements >= 0;
}
// Address of a resolved global fixup; of a resolved local fixup in a local area.
inline void *fixup_global(const VAR_FIXUP &f)
{
    return fixup_resolved(f) ? f.data : nullptr;
}
inline void *fixup_local(const VAR_FIXUP &f, uint8_t *locdata)
{
    return fixup_resolved(f) ? locdata + (uintptr_t)f.data : nullptr;
}

// A library's script variables as one list of X(id, "variable") entries make
// both its enum and its fixup table, so the two keep the same order:
//   #define LIBFOO_GLOBALS(X) X(FG_SPEED, "speed") X(FG_MODE, "mode")     (header)
//   enum { LIBFOO_GLOBALS(QNL_VAR_ID) FG_COUNT };
//   extern VAR_FIXUP libfoo_globals_fixup[FG_COUNT + 1];
//   QNL_VAR_FIXUP_TABLE(libfoo_globals_fixup, LIBFOO_GLOBALS, FG_COUNT);  (source)
// The table gets its end row; the count must be the list's length, and the
// bound in the header keeps any row more out.
#define QNL_VAR_ID(id, name) id,
#define QNL_VAR_ROW(id, name) VAR_FIXUP{name, nullptr, -1, -1},
#define QNL_VAR_ONE(id, name) +1
#define QNL_VAR_FIXUP_TABLE(table, LIST, count)                                                              \
    static_assert((0 LIST(QNL_VAR_ONE)) == (count), #table ": one entry per " #count);                       \
    VAR_FIXUP table[] = {LIST(QNL_VAR_ROW) VAR_FIXUP{nullptr, nullptr, 0, 0}}

// A per-frame hook; a table ends with a row whose hook is null.
struct HANDLER_HOOK {
    int32_t prio; // higher runs first
    MODULE_HOOK hook;
};

struct DL_MODULE {
    const char *name = nullptr;                                // null ends the table
    const char *constants_def = nullptr, *types_def = nullptr; // always null
    const char *globals_def = nullptr, *locals_def = nullptr;  // always null
    VAR_FIXUP *globals_fixup = nullptr;
    VAR_FIXUP *locals_fixup = nullptr;
    FUNCTION_EXPORT *functions_exports = nullptr;
    MODULE_HOOK module_initialize = nullptr;
    MODULE_HOOK module_finalize = nullptr;
    INSTANCE_HOOK instance_create_hook = nullptr;
    INSTANCE_HOOK instance_destroy_hook = nullptr;
    INSTANCE_HOOK instance_pre_execute_hook = nullptr;
    INSTANCE_HOOK instance_pos_execute_hook = nullptr;
    INSTANCE_HOOK process_exec_hook = nullptr;
    HANDLER_HOOK *handler_hooks = nullptr;
    const char **modules_dependency = nullptr; // not read by the registry
    MODULE_CONFIG_HOOK module_config = nullptr;
};

constexpr int FAKE_DL_ROWS = 49;
// The built-in modules and a closing row without a name.
extern DL_MODULE __fake_dl[FAKE_DL_ROWS + 1];
// The table sysproc_init searches: __fake_dl, or a test's own table.
extern DL_MODULE *dl_module_table;

// Copies each record into the row of __fake_dl with its name: 0, or -1 (with
// a line on standard error) for a name not in the table or listed twice.
int fake_dl_install(const DL_MODULE *const *records);
// Fills __fake_dl's slots from the list in host_services.modules, once for
// each list handed down (nothing while there is none). A bad list is a fatal
// start-up error.
void fake_dl_init(void);
// A slot of a row by its name ("functions_exports", "module_initialize"...),
// null for an unknown name or no row.
void *dlibaddr(const DL_MODULE *row, const char *slot);

// ---- system functions ----

constexpr int SYSPROCS_MAX = 3072;

struct SYSPROC_ENTRY {
    int32_t code; // the program's code, -1 while unbound
    const char *name;
    const char *paramtypes;
    int32_t type;
    int32_t params; // length of the signature
    SYSFUNC func;
    int32_t id; // identifier code of the name in the program, -1 when none
};

// sysprocs_count rows (the built-in rows first) and a closing zero row.
extern SYSPROC_ENTRY sysprocs[SYSPROCS_MAX + 1];
extern int sysprocs_count;
// Bound row of each code from 0 to sysproc_tab_size - 1 (null when unbound).
extern SYSPROC_ENTRY **sysproc_tab;
extern int sysproc_tab_size;

// Appends a module's rows; a full table drops the rest with an error line.
void sysproc_add_tab(const FUNCTION_EXPORT *rows);
// Appends one row: 0, or -1 when the table is full.
int sysproc_add(const char *name, const char *paramtypes, int32_t type, SYSFUNC func);
// Binds every row to the first matching reference of the loaded program.
void sysprocs_fixup(void);
// Rebuilds sysproc_tab from the bound rows.
void sysproc_build_tab(void);
// Row bound to a code; null when none or out of range.
SYSPROC_ENTRY *sysproc_get(int32_t code);
// Identifier name of the first reference that uses a code; null when none.
const char *sysproc_name(int32_t code);

// Links the program's imported modules, reads the configuration file and runs
// the modules' initialisers.
void sysproc_init(void);
// Runs every module finaliser in registration order.
void sysproc_finalize(void);
// Back to the state before any module was linked (the built-in rows only,
// empty hook lists); for loading another program in the same process.
void sysproc_reset(void);

// ---- hook lists ----

// An array filled in link order, grown 5 entries at a time.
template <typename T> struct HOOK_LIST {
    T *list;
    int count;
    int allocated;
};

extern HOOK_LIST<MODULE_HOOK> module_initialize_list;
extern HOOK_LIST<MODULE_HOOK> module_finalize_list;
extern HOOK_LIST<MODULE_CONFIG_HOOK> module_config_list;
// The instance hooks are looked at on every process's start, run and end:
// direct addressing inside the library.
#define QNL_HOOKS_HIDDEN __attribute__((visibility("hidden")))
extern QNL_HOOKS_HIDDEN HOOK_LIST<INSTANCE_HOOK> instance_create_hook_list;
extern QNL_HOOKS_HIDDEN HOOK_LIST<INSTANCE_HOOK> instance_destroy_hook_list;
extern QNL_HOOKS_HIDDEN HOOK_LIST<INSTANCE_HOOK> instance_pre_execute_hook_list;
extern QNL_HOOKS_HIDDEN HOOK_LIST<INSTANCE_HOOK> instance_pos_execute_hook_list;
extern QNL_HOOKS_HIDDEN HOOK_LIST<INSTANCE_HOOK> process_exec_hook_list;
extern HOOK_LIST<HANDLER_HOOK> handler_hook_list; // sorted by priority once linked

// Appends an entry; a list that cannot grow ends the process (status -1).
void hook_list_add(HOOK_LIST<MODULE_HOOK> &l, MODULE_HOOK f);
void hook_list_add(HOOK_LIST<MODULE_CONFIG_HOOK> &l, MODULE_CONFIG_HOOK f);
void hook_list_add(HOOK_LIST<INSTANCE_HOOK> &l, INSTANCE_HOOK f);
void hook_list_add(HOOK_LIST<HANDLER_HOOK> &l, HANDLER_HOOK h);

// Empties every hook list.
void hook_lists_clear(void);

// Calls every hook of a list in order.
void hook_list_call(const HOOK_LIST<MODULE_HOOK> &l);
void hook_list_call(const HOOK_LIST<INSTANCE_HOOK> &l, INSTANCE *instance);
// Calls every handler hook, highest priority first.
void handler_hooks_call(void);
// Sort order of handler hooks for qsort: higher priority first.
int compare_priority(const void *a, const void *b);

// ---- variables ----

// Resolves one fixup row against count descriptors; base is the area's
// address (null for locals, so data becomes an offset).
void get_var_info(VAR_FIXUP *row, const DCB_VAR *vars, int count, uint8_t *base);
// Size in bytes of a type: 0 for an unknown code, a malformed type or a
// structure that does not exist. Levels after a pointer are not walked.
int32_t tsize(const DCB_TYPEDEF *type);

// A token of a variable path.
enum {
    VAR_TOKEN_NONE = 0, // end of the text
    VAR_TOKEN_NUMBER,
    VAR_TOKEN_IDENTIFIER, // a name of the program's identifiers
    VAR_TOKEN_OTHER,      // any other name or character
};
constexpr int VAR_TOKEN_MAX = 64;
struct VAR_TOKEN {
    int kind;
    char name[VAR_TOKEN_MAX]; // upper-cased text (cut at VAR_TOKEN_MAX - 1)
    int32_t code;             // identifier code
    int32_t number;           // value of a number (saturated)
};
// Reads the next token at *text and moves *text past it.
void get_token(const char **text, VAR_TOKEN *token);
