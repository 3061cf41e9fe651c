// Mode 7 functions: starting and stopping the views, and the render object
// of each view.
#include "modules/m7/mod_m7.h"

#include <initializer_list>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/instances.h"
#include "runtime/sysfunc.h"

MODE7_INFO mode7_inf[MAX_MODE7];
MODE7_LINE mode7_lines[MODE7_LINES];

// Each table has one row more than its count, and the walk in mod_m7_module_finalize stops at the
// row without a name.
QNL_VAR_FIXUP_TABLE(mod_m7_globals_fixup, MOD_M7_GLOBALS, M7G_COUNT);
QNL_VAR_FIXUP_TABLE(mod_m7_locals_fixup, MOD_M7_LOCALS, M7L_COUNT);

namespace
{

// One word per table row, shared by all processes, so that m7_local can return a reference even
// for a local the program lacks. A value written there is seen through every process.
int32_t absent_locals[M7L_COUNT];

int info_mode7(void *what, REGION *bbox, int *z, int *ready)
{
    // The object carries the view's number in its pointer argument, not an address.
    int32_t n = (int32_t)(intptr_t)what;
    const MODE7_INFO &v = mode7_inf[n];
    const int32_t *rec = m7_record(n);
    *z = rec ? rec[M7_Z] : 256;
    *ready = 1;
    *bbox = regions[v.region];
    // A destination graph keeps its old pixels, and put_floor skips transparent ones, so without
    // clearing the previous picture would show through.
    if (v.destgraph)
        if (BITMAP *dest = bitmap_get(v.destfile, v.destgraph)) gr_clear_region(dest, &regions[v.region]);
    return 1;
}

void draw_mode7(void *what, REGION *)
{
    mode7_draw((int32_t)(intptr_t)what);
}

// Starting resets the record, so a script has to set height, distance, focus, z, colour and flags
// after this call; the camera field is left as it was. A bad view number or region returns 0 and
// changes nothing.
int32_t m7_start(int32_t n, int32_t file, int32_t floor, int32_t outside, int32_t region, int32_t extra,
                 int32_t destfile, int32_t destgraph)
{
    if (n < 0 || n >= MAX_MODE7 || !region_get(region)) return 0;
    int32_t *rec = m7_record(n);
    if (rec) {
        rec[M7_HEIGHT] = 32;
        rec[M7_DISTANCE] = 64;
        rec[M7_EXTRA] = extra;
        rec[M7_FOCUS] = 256;
        rec[M7_Z] = 256;
        rec[M7_COLOR] = 0;
        rec[M7_FLAGS] = 0;
    }
    MODE7_INFO &v = mode7_inf[n];
    v.file = file;
    v.floor = floor;
    v.outside = outside;
    v.region = region;
    v.destfile = destfile;
    v.destgraph = destgraph;
    // A restarted view drops its old render object first, otherwise it would be drawn twice.
    gr_destroy_object(v.object);
    v.object = gr_new_object(256, info_mode7, draw_mode7, (void *)(intptr_t)n);
    return 1;
}

int32_t modm7_start(int32_t n, int32_t file, int32_t floor, int32_t outside, int32_t region, int32_t extra)
{
    return m7_start(n, file, floor, outside, region, extra, 0, 0);
}

int32_t modm7_start_into(int32_t n, int32_t file, int32_t floor, int32_t outside, int32_t region,
                         int32_t extra, int32_t destfile, int32_t destgraph)
{
    return m7_start(n, file, floor, outside, region, extra, destfile, destgraph);
}

// Returns 1 even for a bad number or a stopped view. Zeroing the handle keeps a second stop from
// destroying the object again.
int32_t modm7_stop(int32_t n)
{
    if (n >= 0 && n < MAX_MODE7 && mode7_inf[n].object) {
        gr_destroy_object(mode7_inf[n].object);
        mode7_inf[n].object = 0;
    }
    return 1;
}

void mod_m7_module_finalize(void)
{
    // The views are stopped before their state is wiped, because the wipe would lose the handles
    // needed to destroy the objects.
    for (int n = 0; n < MAX_MODE7; n++)
        modm7_stop(n);
    for (MODE7_INFO &v : mode7_inf)
        v = MODE7_INFO{};
    for (MODE7_LINE &l : mode7_lines)
        l = MODE7_LINE{};
    mode7_draw_reset();
    // The addresses belong to the ended program; only the names are kept for the next one.
    for (VAR_FIXUP *t : {mod_m7_globals_fixup, mod_m7_locals_fixup})
        for (VAR_FIXUP *f = t; f->var; f++)
            *f = VAR_FIXUP{f->var, nullptr, -1, -1};
}

// Both start names have a six-parameter form that draws to the screen and an eight-parameter form
// that draws into a graph.
FUNCTION_EXPORT mod_m7_functions_exports[] = {
    qnl::fn<&modm7_start>("MODE7_START"),
    qnl::fn<&modm7_start_into>("MODE7_START"),
    qnl::fn<&modm7_stop>("MODE7_STOP"),
    qnl::fn<&modm7_start>("START_MODE7"),
    qnl::fn<&modm7_start_into>("START_MODE7"),
    qnl::fn<&modm7_stop>("STOP_MODE7"),
    qnl::end_of_exports(),
};

const char *mod_m7_modules_dependency[] = {"libgrbase", "libvideo", "librender", nullptr};

} // namespace

// The fixup holds an offset that is added to the process's local data. Neither the process nor the
// index is checked.
int32_t &m7_local(INSTANCE *i, int index)
{
    const VAR_FIXUP &f = mod_m7_locals_fixup[index];
    if (!fixup_resolved(f) || f.size < 4 || (uintptr_t)f.data % 4 != 0) return absent_locals[index];
    return *(int32_t *)(instance_locdata(i) + (uintptr_t)f.data);
}

int32_t *m7_record(int32_t n)
{
    const VAR_FIXUP &f = mod_m7_globals_fixup[M7G_M7];
    if (n < 0 || n >= MAX_MODE7 || !fixup_resolved(f) || f.size <= 0 || (uintptr_t)f.data % 4 != 0)
        return nullptr;
    // The whole record has to lie inside the script's variable: if it holds 96 bytes, records 0 to
    // 2 exist and n 3, which would end at 128, gives null.
    if ((uint64_t)(n + 1) * MODE7_RECORD_BYTES > (uint64_t)f.size * (uint64_t)f.elements) return nullptr;
    return (int32_t *)((uint8_t *)f.data + (size_t)n * MODE7_RECORD_BYTES);
}

extern const DL_MODULE mod_m7_module = {
    .name = "mod_m7",
    .globals_fixup = mod_m7_globals_fixup,
    .locals_fixup = mod_m7_locals_fixup,
    .functions_exports = mod_m7_functions_exports,
    .module_finalize = mod_m7_module_finalize,
    .modules_dependency = mod_m7_modules_dependency,
};
