// Screen and region functions: the clipping regions, the region test of a
// process, drawing graphs onto the background, clearing it, and a copy of
// the screen as a new graph.
#include <algorithm>
#include <initializer_list>

#include "engine/blit/blit.h"
#include "engine/render/render.h"
#include "engine/scroll/scroll.h"
#include "engine/video/video.h"
#include "runtime/sysfunc.h"

namespace
{

// Lets scripts draw onto the shared background bitmap, manage entries of the engine's region table
// and ask whether a process lies outside one. The drawing calls look up their graph by file and
// code and return 0 when it or the background is missing. The region test also reads script
// variables, found through two fixup tables that must be resolved before use and that the
// finalizer resets.
#define MOD_SCREEN_GLOBALS(X) X(SCREEN_SCROLL, "scroll")
#define MOD_SCREEN_LOCALS(X) X(SCREEN_CTYPE, "ctype") X(SCREEN_CNUMBER, "cnumber")
// Index constants and fixup rows come from the same X list, so a constant picks its own row.
enum { MOD_SCREEN_GLOBALS(QNL_VAR_ID) SCREEN_GLOBALS_COUNT };
enum { MOD_SCREEN_LOCALS(QNL_VAR_ID) SCREEN_LOCALS_COUNT };
QNL_VAR_FIXUP_TABLE(mod_screen_globals_fixup, MOD_SCREEN_GLOBALS, SCREEN_GLOBALS_COUNT);
QNL_VAR_FIXUP_TABLE(mod_screen_locals_fixup, MOD_SCREEN_LOCALS, SCREEN_LOCALS_COUNT);

// The fixup's data holds a byte offset into the instance's locals, not an address. An unresolved,
// too small or misaligned variable reads as 0.
int32_t screen_local(INSTANCE *i, int index)
{
    const VAR_FIXUP &f = mod_screen_locals_fixup[index];
    if (!fixup_resolved(f) || f.size < 4 || (uintptr_t)f.data % 4 != 0) return 0;
    return *(const int32_t *)(instance_locdata(i) + (uintptr_t)f.data);
}

int32_t cut32(int64_t v)
{
    return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// Marks one rectangle covering both the old and the new area: old columns 0 to 99 and a new x of
// 50 with width 100 give 0 to 149, so a width of 150. An n out of range changes nothing and is
// still returned.
int32_t modscreen_region_define(int32_t n, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (n < 0 || n >= MAX_REGIONS) return n;
    // What lay under the old rectangle or lies under the new one is redrawn.
    const REGION &old = regions[n];
    int64_t x1 = std::min<int64_t>(old.x, x), y1 = std::min<int64_t>(old.y, y);
    // Right and bottom edges are inclusive, and the sum in 64 bits cannot overflow.
    int64_t x2 = std::max<int64_t>(old.x2, (int64_t)x + width - 1);
    int64_t y2 = std::max<int64_t>(old.y2, (int64_t)y + height - 1);
    int32_t mx = cut32(x1), my = cut32(y1);
    gr_mark_rect(mx, my, cut32(x2 - mx + 1), cut32(y2 - my + 1));
    // Comes last because old refers to the live table entry.
    region_define(n, x, y, width, height);
    return n;
}

int32_t modscreen_region_out(int32_t id, int32_t r)
{
    INSTANCE *i = instance_get(id);
    // The cast turns a negative r into a huge value, so one comparison refuses both ends.
    if (!i || (uint32_t)r >= MAX_REGIONS) return 0;
    BITMAP *g = instance_graph(i);
    if (!g) return 0;
    REGION box;
    instance_get_bbox(i, g, &box);
    if (screen_local(i, SCREEN_CTYPE) == 1) {
        uint32_t c = (uint32_t)screen_local(i, SCREEN_CNUMBER);
        // A cnumber of 0 selects every scroll.
        if (!c) c = 0xFFFFFFFFu;
        for (int k = 0; k < MAX_SCROLLS; k++) {
            const int32_t *rec = scroll_record_of(mod_screen_globals_fixup[SCREEN_SCROLL], k);
            if (!rec) break;
            int32_t plane = rec[SR_PLANE];
            // The mask bit is the record's index k, not its plane number: a cnumber of 4 accepts
            // record 2 only. The first match adjusts the box and ends the search.
            if (plane < 0 || plane >= MAX_SCROLLS || !scrolls[plane].active || !(c & (1u << k))) continue;
            scroll_region(plane, &box);
            break;
        }
    }
    return region_is_out(region_get(r), &box);
}

int32_t modscreen_put(int32_t file, int32_t graph, int32_t x, int32_t y)
{
    BITMAP *g = bitmap_get(file, graph);
    if (!g || !background) return 0;
    gr_blit(background, nullptr, x, y, 0, g);
    return 1;
}

int32_t modscreen_xput(int32_t file, int32_t graph, int32_t x, int32_t y, int32_t angle, int32_t size,
                       int32_t flags, int32_t region)
{
    BITMAP *g = bitmap_get(file, graph);
    if (!g || !background || (uint32_t)region >= MAX_REGIONS) return 0;
    REGION *clip = region_get(region);
    // Unrotated graphs at 100 percent take the plain blit.
    if (angle == 0 && size == 100)
        gr_blit(background, clip, x, y, flags, g);
    else
        gr_rotated_blit(background, clip, x, y, flags, angle, size, size, g);
    return 1;
}

int32_t modscreen_screen_put(int32_t file, int32_t graph)
{
    BITMAP *g = bitmap_get(file, graph);
    if (!g || !background) return 0;
    // The graph's middle on the background's, wherever its point 0 is.
    const BLIT_POINT c = gr_blit_center(g, 0);
    // Adding point 0 cancels its offset in the blit: a background 320 wide, a graph 100 wide and
    // c.x of 10 give 160 - 50 + 10 = 120, so the left edge lands on 110.
    int64_t x = background->width / 2 - (int64_t)(g->width / 2) + c.x;
    int64_t y = background->height / 2 - (int64_t)(g->height / 2) + c.y;
    gr_clear(background);
    gr_blit(background, nullptr, cut32(x), cut32(y), BLIT_NOCOLORKEY, g);
    return 1;
}

int32_t modscreen_screen_clear(void)
{
    gr_clear(background);
    return 1;
}

int32_t modscreen_screen_get(void)
{
    BITMAP *screen_graph = bitmap_get(0, -1);
    if (!screen_graph || !screen_graph->data) return 0;
    BITMAP *copy = bitmap_clone(screen_graph);
    if (!copy) return 0;
    copy->info_flags = BITMAP_NO_TRANSPARENT;
    copy->code = bitmap_next_code();
    // Until grlib_add_map succeeds the copy belongs to this function, so a failure in any step
    // destroys it.
    if (copy->code < 0 || !bitmap_set_cpoint(copy, 0, CPOINT_UNDEFINED, CPOINT_UNDEFINED) ||
        grlib_add_map(0, copy) < 0) {
        bitmap_destroy(copy);
        return 0;
    }
    return copy->code;
}

// Keeps the variable names but drops what was resolved, up to the row with a null name.
void mod_screen_module_finalize(void)
{
    for (VAR_FIXUP *t : {mod_screen_globals_fixup, mod_screen_locals_fixup})
        for (VAR_FIXUP *f = t; f->var; f++)
            *f = VAR_FIXUP{f->var, nullptr, -1, -1};
}

// All but PUT and XPUT are listed under two names.
FUNCTION_EXPORT mod_screen_functions_exports[] = {
    qnl::fn<&modscreen_region_define>("REGION_DEFINE"),
    qnl::fn<&modscreen_region_out>("REGION_OUT"),
    qnl::fn<&modscreen_put>("PUT"),
    qnl::fn<&modscreen_xput>("XPUT"),
    qnl::fn<&modscreen_screen_put>("SCREEN_PUT"),
    qnl::fn<&modscreen_screen_clear>("SCREEN_CLEAR"),
    qnl::fn<&modscreen_screen_get>("SCREEN_GET"),
    qnl::fn<&modscreen_region_define>("DEFINE_REGION"),
    qnl::fn<&modscreen_region_out>("OUT_REGION"),
    qnl::fn<&modscreen_screen_put>("PUT_SCREEN"),
    qnl::fn<&modscreen_screen_clear>("CLEAR_SCREEN"),
    qnl::fn<&modscreen_screen_get>("GET_SCREEN"),
    qnl::end_of_exports(),
};

const char *mod_screen_modules_dependency[] = {"libgrbase", "libvideo", "libblit", "librender", nullptr};

} // namespace

extern const DL_MODULE mod_screen_module = {
    .name = "mod_screen",
    .globals_fixup = mod_screen_globals_fixup,
    .locals_fixup = mod_screen_locals_fixup,
    .functions_exports = mod_screen_functions_exports,
    .module_finalize = mod_screen_module_finalize,
    .modules_dependency = mod_screen_modules_dependency,
};
