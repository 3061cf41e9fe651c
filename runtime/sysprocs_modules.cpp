// The built-in module table.
#include <cstdio>
#include <cstring>

#include "runtime/runtime_globals.h"
#include "runtime/sysprocs.h"

#include "engine/grbase/grbase.h"
#include "engine/input/event_pump.h"
#include "engine/input/input.h"
#include "engine/render/render.h"
#include "engine/video/video.h"
#include "modules/video/mod_video.h"
#include "modules/joy/mod_joy.h"
#include "modules/key/mod_key.h"
#include "modules/map/map.h"
#include "modules/say/mod_say.h"
#include "modules/sound/sound.h"

// Rows in table order; fake_dl_init fills their slots.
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

bool fake_dl_ready = false;

DL_MODULE &row(const char *name)
{
    for (DL_MODULE *m = __fake_dl; m->name; m++)
        if (!strcmp(m->name, name)) return *m;
    return __fake_dl[FAKE_DL_ROWS]; // not reached: every name is in the table
}

} // namespace

int fake_dl_install(const DL_MODULE *const *records)
{
    bool installed[FAKE_DL_ROWS] = {};
    for (const DL_MODULE *const *r = records; r && *r; r++) {
        const DL_MODULE *rec = *r;
        int i = 0;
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
        const char *name = __fake_dl[i].name;
        __fake_dl[i] = *rec;
        __fake_dl[i].name = name;
    }
    return 0;
}

void fake_dl_init(void)
{
    if (fake_dl_ready) return;
    fake_dl_ready = true;
    if (fake_dl_install(builtin_modules) < 0) qnl_fatal(-1, stderr, "Invalid built-in module list\n");
    row("mod_rand").functions_exports = mod_rand_functions_exports;
    row("mod_say").functions_exports = mod_say_functions_exports;
    row("mod_sys").functions_exports = mod_sys_functions_exports;
    row("libgrbase").globals_fixup = libgrbase_globals_fixup;
    row("libgrbase").module_initialize = libgrbase_module_initialize;

    DL_MODULE &render = row("librender");
    render.globals_fixup = librender_globals_fixup;
    render.locals_fixup = librender_locals_fixup;
    render.instance_create_hook = librender_instance_create_hook;
    render.instance_destroy_hook = librender_instance_destroy_hook;
    render.handler_hooks = librender_handler_hooks;
    render.modules_dependency = librender_modules_dependency;

    DL_MODULE &map = row("mod_map");
    map.functions_exports = mod_map_functions_exports;
    map.modules_dependency = mod_map_modules_dependency;

    DL_MODULE &sound = row("mod_sound");
    sound.globals_fixup = mod_sound_globals_fixup;
    sound.functions_exports = mod_sound_functions_exports;
    sound.module_initialize = mod_sound_module_initialize;
    sound.module_finalize = mod_sound_module_finalize;

    DL_MODULE &key = row("libkey");
    key.globals_fixup = libkey_globals_fixup;
    key.module_initialize = libkey_module_initialize;
    key.module_finalize = libkey_module_finalize;
    key.handler_hooks = libkey_handler_hooks;
    key.modules_dependency = libkey_modules_dependency;

    DL_MODULE &mouse = row("libmouse");
    mouse.globals_fixup = libmouse_globals_fixup;
    mouse.module_initialize = libmouse_module_initialize;
    mouse.handler_hooks = libmouse_handler_hooks;
    mouse.modules_dependency = libmouse_modules_dependency;

    DL_MODULE &joy = row("libjoy");
    joy.module_initialize = libjoy_module_initialize;
    joy.module_finalize = libjoy_module_finalize;
    joy.modules_dependency = libjoy_modules_dependency;

    DL_MODULE &mod_joy = row("mod_joy");
    mod_joy.functions_exports = mod_joy_functions_exports;
    mod_joy.modules_dependency = mod_joy_modules_dependency;

    DL_MODULE &mod_key = row("mod_key");
    mod_key.functions_exports = mod_key_functions_exports;
    mod_key.modules_dependency = mod_key_modules_dependency;

    DL_MODULE &sdlhandler = row("libsdlhandler");
    sdlhandler.module_initialize = libsdlhandler_module_initialize;
    sdlhandler.module_finalize = libsdlhandler_module_finalize;
    sdlhandler.handler_hooks = libsdlhandler_handler_hooks;

    DL_MODULE &video = row("libvideo");
    video.globals_fixup = libvideo_globals_fixup;
    video.module_initialize = libvideo_module_initialize;
    video.module_finalize = libvideo_module_finalize;
    video.modules_dependency = libvideo_modules_dependency;
    video.module_config = libvideo_module_config;

    DL_MODULE &wm = row("libwm");
    wm.globals_fixup = libwm_globals_fixup;
    wm.handler_hooks = libwm_handler_hooks;
    wm.modules_dependency = libwm_modules_dependency;

    DL_MODULE &mod_video = row("mod_video");
    mod_video.globals_fixup = mod_video_globals_fixup;
    mod_video.functions_exports = mod_video_functions_exports;
    mod_video.modules_dependency = mod_video_modules_dependency;

    DL_MODULE &mod_wm = row("mod_wm");
    mod_wm.functions_exports = mod_wm_functions_exports;
    mod_wm.modules_dependency = mod_wm_modules_dependency;
}

void *dlibaddr(const DL_MODULE *row, const char *slot)
{
    if (!row || !slot) return nullptr;
    struct slot_name {
        const char *name;
        void *value;
    };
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
