// The built-in module table.
#include <cstdio>
#include <cstring>

#include "runtime/host_services.h"
#include "runtime/runtime_globals.h"
#include "runtime/sysprocs.h"

// Rows in table order; fake_dl_init fills their slots from the records the
// host lists.
DL_MODULE __fake_dl[FAKE_DL_ROWS + 1] = {
    {"libbgload"}, {"libblit"},    {"libdraw"},     {"libfont"},    {"libgrbase"},     {"libjoy"},
    {"libkey"},    {"libmouse"},   {"librender"},   {"libscroll"},  {"libsdlhandler"}, {"libtext"},
    {"libvideo"},  {"libwm"},      {"mod_blendop"}, {"mod_cd"},     {"mod_crypt"},     {"mod_debug"},
    {"mod_dir"},   {"mod_draw"},   {"mod_effects"}, {"mod_file"},   {"mod_flic"},      {"mod_grproc"},
    {"mod_joy"},   {"mod_key"},    {"mod_m7"},      {"mod_map"},    {"mod_math"},      {"mod_mathi"},
    {"mod_mem"},   {"mod_mouse"},  {"mod_path"},    {"mod_proc"},   {"mod_rand"},      {"mod_regex"},
    {"mod_say"},   {"mod_screen"}, {"mod_scroll"},  {"mod_sort"},   {"mod_sound"},     {"mod_string"},
    {"mod_sys"},   {"mod_text"},   {"mod_time"},    {"mod_timers"}, {"mod_ttf"},       {"mod_video"},
    {"mod_wm"},    {nullptr},
};

DL_MODULE *dl_module_table = __fake_dl;

namespace
{

// The list whose records the rows hold.
const DL_MODULE *const *fake_dl_installed = nullptr;

} // namespace

// Copies each record into the row of the same name; the order of the records does not matter. Rows
// that the list does not name keep what they held. It stops at the first bad record with -1, and
// rows filled before that stay filled. A null list gives 0.
int fake_dl_install(const DL_MODULE *const *records)
{
    // Duplicates are tracked for this call only, so a later call with another list may fill the
    // same rows again.
    bool installed[FAKE_DL_ROWS] = {};
    for (const DL_MODULE *const *r = records; r && *r; r++) {
        const DL_MODULE *rec = *r;
        int i = 0;
        // The bound is tested before strcmp, so the closing row with its null name is never
        // compared. A record without a name matches no row and ends up reported as unknown.
        while (i < FAKE_DL_ROWS && !(rec->name && !strcmp(__fake_dl[i].name, rec->name)))
            i++;
        if (i == FAKE_DL_ROWS) {
            fprintf(stderr, "Unknown built-in module %s\n", rec->name ? rec->name : "(null)");
            return -1;
        }
        if (installed[i]) {
            fprintf(stderr, "Built-in module %s listed twice\n", rec->name);
            return -1;
        }
        installed[i] = true;
        // The row keeps its own name pointer, which the copy of the whole record would otherwise
        // replace with the record's.
        const char *name = __fake_dl[i].name;
        __fake_dl[i] = *rec;
        __fake_dl[i].name = name;
    }
    return 0;
}

void fake_dl_init(void)
{
    const DL_MODULE *const *records = host_services.modules;
    // Lists are told apart by address, not by content: calling again with the same list does
    // nothing, and a null list leaves the rows untouched.
    if (!records || records == fake_dl_installed) return;
    fake_dl_installed = records;
    if (fake_dl_install(records) < 0) qnl_fatal(-1, stderr, "Invalid built-in module list\n");
}

// Looks up a row's slot by its text name, much as dlsym finds a symbol. Null means an unknown name
// as well as a slot the module leaves empty, and the caller cannot tell these apart. The caller
// must cast the result back to the slot's real type, since tables and functions both come out as
// void pointers.
void *dlibaddr(const DL_MODULE *row, const char *slot)
{
    if (!row || !slot) return nullptr;
    struct slot_name {
        const char *name;
        void *value;
    };
    // Built from the row on each call, so it shows what the row holds now. A new slot needs a line
    // here before it can be found by name.
    const slot_name slots[] = {
        {"constants_def", (void *)row->constants_def},
        {"types_def", (void *)row->types_def},
        {"globals_def", (void *)row->globals_def},
        {"locals_def", (void *)row->locals_def},
        {"globals_fixup", (void *)row->globals_fixup},
        {"locals_fixup", (void *)row->locals_fixup},
        {"functions_exports", (void *)row->functions_exports},
        {"module_initialize", (void *)row->module_initialize},
        {"module_finalize", (void *)row->module_finalize},
        {"instance_create_hook", (void *)row->instance_create_hook},
        {"instance_destroy_hook", (void *)row->instance_destroy_hook},
        {"instance_pre_execute_hook", (void *)row->instance_pre_execute_hook},
        {"instance_pos_execute_hook", (void *)row->instance_pos_execute_hook},
        {"process_exec_hook", (void *)row->process_exec_hook},
        {"handler_hooks", (void *)row->handler_hooks},
        {"modules_dependency", (void *)row->modules_dependency},
        {"module_config", (void *)row->module_config},
    };
    for (const slot_name &s : slots)
        if (!strcmp(s.name, slot)) return s.value;
    return nullptr;
}
