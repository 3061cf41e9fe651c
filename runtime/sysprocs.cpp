// The system-function table, its binding to the program's references, and
// the linking of the imported modules.
#include "runtime/sysprocs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/config.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "runtime/typed_data.h"

namespace
{

// Must equal the number of rows in sysprocs_builtin: it sets where modules' rows start and how
// many rows sysproc_reset restores.
constexpr int BUILTIN_ROWS = 3;

// Turns a typed export row into an unbound table row at compile time, so the signature is counted
// by hand. Each character stands for one argument word: "V++" gives params 3.
constexpr SYSPROC_ENTRY builtin_row(FUNCTION_EXPORT r)
{
    int32_t n = 0;
    while (r.paramtypes[n])
        n++;
    return SYSPROC_ENTRY{-1, r.name, r.paramtypes, r.type, n, r.func, -1};
}

// Present before any module is linked: the typed-data copies the compiler
// emits for structure, block and string-array assignments.
constexpr SYSPROC_ENTRY sysprocs_builtin[BUILTIN_ROWS] = {
    builtin_row(qnl::fn<&qnl_copy_struct>("#COPY#", TYPE_POINTER)),
    builtin_row(qnl::fn<&qnl_internal_memcopy>("#MEMCOPY#")),
    builtin_row(qnl::fn<&qnl_internal_copy_string_array>("#COPYSTRA#")),
};

} // namespace

// The extra slot past SYSPROCS_MAX is never filled, so a zero row always closes the table.
SYSPROC_ENTRY sysprocs[SYSPROCS_MAX + 1] = {sysprocs_builtin[0], sysprocs_builtin[1], sysprocs_builtin[2]};
int sysprocs_count = BUILTIN_ROWS;
SYSPROC_ENTRY **sysproc_tab = nullptr;
int sysproc_tab_size = 0;

// Stores the name and signature pointers as given, so both texts must outlive the table. The new
// row stays unbound until sysprocs_fixup runs.
int sysproc_add(const char *name, const char *paramtypes, int32_t type, SYSFUNC func)
{
    if (!name || !paramtypes) return -1;
    if (sysprocs_count >= SYSPROCS_MAX) {
        fprintf(stderr, "ERROR: Runtime error - too many system functions\n");
        return -1;
    }
    SYSPROC_ENTRY &r = sysprocs[sysprocs_count++];
    r.code = -1;
    r.name = name;
    r.paramtypes = paramtypes;
    r.type = type;
    r.params = (int32_t)strlen(paramtypes);
    r.func = func;
    r.id = getid(name);
    return 0;
}

void sysproc_add_tab(const FUNCTION_EXPORT *rows)
{
    if (!rows) return;
    for (; rows->name; rows++)
        sysproc_add(rows->name, rows->paramtypes, rows->type, rows->func);
}

// Binds from scratch: each row's code and id are recomputed, so it can run again after rows are
// added. sysproc_tab is not touched; sysproc_build_tab must follow.
void sysprocs_fixup(void)
{
    // A program without identifiers has no names to compare. References must then carry Id -1, and
    // return type, word count and signature alone decide the match.
    bool with_ids = dcb.data.NID > 0;
    for (int i = 0; i < sysprocs_count; i++) {
        SYSPROC_ENTRY &r = sysprocs[i];
        r.code = -1;
        r.id = getid(r.name);
        if (!r.func || (with_ids && r.id == -1)) continue;
        for (uint32_t k = 0; k < dcb.data.NSysProcsCodes; k++) {
            const DCB_SYSPROC_CODE &ref = sysproc_code_ref[k];
            if ((int32_t)ref.Type != r.type || (int32_t)ref.Params != r.params) continue;
            if ((int32_t)ref.Id != (with_ids ? r.id : -1)) continue;
            if (strcmp(ref.ParamTypes, r.paramtypes) != 0) continue;
            r.code = (int32_t)ref.Code;
            break;
        }
    }
}

void sysproc_build_tab(void)
{
    // Starting at 0 gives the table at least one slot even when nothing is bound. A highest code
    // of 41 gives 42 slots, codes 0 to 41.
    int32_t top = 0;
    for (int i = 0; i < sysprocs_count; i++)
        top = std::max(top, sysprocs[i].code);
    SYSPROC_ENTRY **tab = (SYSPROC_ENTRY **)calloc((size_t)top + 1, sizeof(SYSPROC_ENTRY *));
    // The old table goes even when the new allocation failed. The size is then 0, so sysproc_get
    // answers null for every code.
    free(sysproc_tab);
    sysproc_tab = tab;
    sysproc_tab_size = tab ? top + 1 : 0;
    if (!tab) return;
    // When two rows are bound to the same code, the later one in sysprocs takes the slot.
    for (int i = 0; i < sysprocs_count; i++)
        if (sysprocs[i].code >= 0) tab[sysprocs[i].code] = &sysprocs[i];
}

SYSPROC_ENTRY *sysproc_get(int32_t code)
{
    if (code < 0 || code >= sysproc_tab_size) return nullptr;
    return sysproc_tab[code];
}

// Searches the program's references rather than the bound rows, so a code that no row was bound to
// still gets its name.
const char *sysproc_name(int32_t code)
{
    for (uint32_t k = 0; k < dcb.data.NSysProcsCodes; k++)
        if ((int32_t)sysproc_code_ref[k].Code == code) return getid_name(sysproc_code_ref[k].Id);
    return nullptr;
}

namespace
{

// The row of a module: the file name's last component cut at its last ".".
// The search folders would only change the path before that component, so
// the lookup is by name alone.
const DL_MODULE *find_module(const char *file)
{
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    // Only the last dot cuts: "mods/a.b.so" has the base "a.b.so" and is looked up as "a.b".
    // Without a dot the whole base counts.
    const char *dot = strrchr(base, '.');
    size_t n = dot ? (size_t)(dot - base) : strlen(base);
    // Comparing lengths first keeps a mere prefix from matching and keeps memcmp inside the row's
    // name. Case matters.
    for (const DL_MODULE *row = dl_module_table; row && row->name; row++)
        if (strlen(row->name) == n && !memcmp(row->name, base, n)) return row;
    return nullptr;
}

// Resolves the variables in place in the module's own fixup tables, then adds its functions and
// hooks. Since modules are linked in import order, the hook lists follow that order too.
void link_module(const DL_MODULE *row)
{
    if (row->globals_fixup)
        for (VAR_FIXUP *f = row->globals_fixup; f->var; f++)
            get_var_info(f, dcb.glovar, (int)dcb.data.NGloVars, globaldata);
    // The null base makes data a byte offset, which fixup_local later adds to a process's local
    // area.
    if (row->locals_fixup)
        for (VAR_FIXUP *f = row->locals_fixup; f->var; f++)
            get_var_info(f, dcb.locvar, (int)dcb.data.NLocVars, nullptr);

    sysproc_add_tab(row->functions_exports);

    if (row->module_initialize) hook_list_add(module_initialize_list, row->module_initialize);
    if (row->module_finalize) hook_list_add(module_finalize_list, row->module_finalize);
    if (row->module_config) hook_list_add(module_config_list, row->module_config);
    if (row->instance_create_hook) hook_list_add(instance_create_hook_list, row->instance_create_hook);
    if (row->instance_destroy_hook) hook_list_add(instance_destroy_hook_list, row->instance_destroy_hook);
    if (row->instance_pre_execute_hook)
        hook_list_add(instance_pre_execute_hook_list, row->instance_pre_execute_hook);
    if (row->instance_pos_execute_hook)
        hook_list_add(instance_pos_execute_hook_list, row->instance_pos_execute_hook);
    if (row->process_exec_hook) hook_list_add(process_exec_hook_list, row->process_exec_hook);
    if (row->handler_hooks)
        for (HANDLER_HOOK *h = row->handler_hooks; h->hook; h++)
            hook_list_add(handler_hook_list, *h);
}

// Hands each configuration entry to every module's config hook in link order; a hook has to pick
// out the entries meant for it.
void config_entry(void *, int line, const char *section, const char *key, const char *value)
{
    for (int i = 0; i < module_config_list.count; i++)
        module_config_list.list[i](line, section, key, value);
}

} // namespace

// Needs the program's descriptors, global data and strings loaded first, since imports are string
// ids and fixups resolve against its variables.
void sysproc_init(void)
{
    fake_dl_init();
    for (uint32_t i = 0; i < dcb.data.NImports; i++) {
        const char *name = string_get((int)dcb.imports[i]);
        // Room for ".so" and the NUL: a name of 7 characters needs 11 bytes.
        size_t len = strlen(name) + 4;
        char *file = (char *)malloc(len);
        if (!file) {
            qnl_fatal(0, stdout, "Could not load library.");
        }
        snprintf(file, len, "%s.so", name);
        if (debug > 0) printf("Loading... %s\n", file);
        const DL_MODULE *row = find_module(file);
        // The row found lies in the module table and does not point into this text, so the text
        // can go before the row is used.
        free(file);
        if (!row) {
            qnl_fatal(0, stdout, "Could not load library.");
        }
        link_module(row);
    }
    if (debug > 0) printf("\n");

    // Binding waits until all imports are linked, so that it covers every module's functions.
    sysprocs_fixup();
    sysproc_build_tab();
    // A stable sort keeps handlers of equal priority in link order.
    std::stable_sort(
        handler_hook_list.list, handler_hook_list.list + handler_hook_list.count,
        [](const HANDLER_HOOK &a, const HANDLER_HOOK &b) { return compare_priority(&a, &b) < 0; });
    // Configuration is read before the initialisers run, so they can rely on the settings their
    // config hooks received.
    config_read(config_entry, nullptr);
    hook_list_call(module_initialize_list);
}

void sysproc_finalize(void)
{
    hook_list_call(module_finalize_list);
}

// Runs no finalisers and empties their list, so sysproc_finalize has to be called before this if
// they are to run.
void sysproc_reset(void)
{
    for (int i = 0; i < sysprocs_count; i++)
        sysprocs[i] = SYSPROC_ENTRY{};
    // Restoring from the constant rows also drops the codes and ids bound for the previous
    // program.
    for (int i = 0; i < BUILTIN_ROWS; i++)
        sysprocs[i] = sysprocs_builtin[i];
    sysprocs_count = BUILTIN_ROWS;
    // Its entries point into sysprocs, whose rows were just cleared. With size 0, sysproc_get
    // returns null until the next build.
    free(sysproc_tab);
    sysproc_tab = nullptr;
    sysproc_tab_size = 0;
    hook_lists_clear();
}
