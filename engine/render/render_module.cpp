// The module row of librender: its script variables, frame hooks and the
// render object of every process.
#include "engine/render/render_internal.h"

#include "runtime/alloc.h"
#include "runtime/instances.h"

VAR_FIXUP librender_globals_fixup[] = {
    {"fps", nullptr, -1, -1},        {"speed_gauge", nullptr, -1, -1},  {"frame_time", nullptr, -1, -1},
    {"scale_mode", nullptr, -1, -1}, {"restore_type", nullptr, -1, -1}, {"dump_type", nullptr, -1, -1},
    {"fading", nullptr, -1, -1},     {"alpha_steps", nullptr, -1, -1},  {nullptr, nullptr, 0, 0},
};

VAR_FIXUP librender_locals_fixup[] = {
    {"ctype", nullptr, -1, -1},
    {"cnumber", nullptr, -1, -1},
    {"x", nullptr, -1, -1},
    {"y", nullptr, -1, -1},
    {"z", nullptr, -1, -1},
    {"file", nullptr, -1, -1},
    {"graph", nullptr, -1, -1},
    {"size", nullptr, -1, -1},
    {"angle", nullptr, -1, -1},
    {"flags", nullptr, -1, -1},
    {"alpha", nullptr, -1, -1},
    {"palette", nullptr, -1, -1},
    {"region", nullptr, -1, -1},
    {"resolution", nullptr, -1, -1},
    {"size_x", nullptr, -1, -1},
    {"size_y", nullptr, -1, -1},
    {"blendop", nullptr, -1, -1},
    {"xgraph", nullptr, -1, -1},
    {"_render_reserved_.object_id", nullptr, -1, -1},
    {"_render_reserved_.graph_ptr", nullptr, -1, -1},
    {"_render_reserved_.xgraph_flags", nullptr, -1, -1},
    {"_render_reserved_._saved_.x", nullptr, -1, -1},
    {"_render_reserved_._saved_.y", nullptr, -1, -1},
    {"_render_reserved_._saved_.z", nullptr, -1, -1},
    {"_render_reserved_._saved_.file", nullptr, -1, -1},
    {"_render_reserved_._saved_.graph", nullptr, -1, -1},
    {"_render_reserved_._saved_.size", nullptr, -1, -1},
    {"_render_reserved_._saved_.angle", nullptr, -1, -1},
    {"_render_reserved_._saved_.flags", nullptr, -1, -1},
    {"_render_reserved_._saved_.alpha", nullptr, -1, -1},
    {"_render_reserved_._saved_.palette", nullptr, -1, -1},
    {"_render_reserved_._saved_.size_x", nullptr, -1, -1},
    {"_render_reserved_._saved_.size_y", nullptr, -1, -1},
    {"_render_reserved_._saved_.blendop", nullptr, -1, -1},
    {"_render_reserved_._saved_.xgraph", nullptr, -1, -1},
    {"_render_reserved_._saved_.centerx", nullptr, -1, -1},
    {"_render_reserved_._saved_.centery", nullptr, -1, -1},
    {"reserved.status", nullptr, -1, -1},
    {nullptr, nullptr, 0, 0},
};

HANDLER_HOOK librender_handler_hooks[] = {
    {9500, gr_wait_frame},
    {9000, gr_draw_frame},
    {0, nullptr},
};

const char *librender_modules_dependency[] = {"libgrbase", "libvideo", "libblit", nullptr};

int32_t *render_global(int index)
{
    const VAR_FIXUP &f = librender_globals_fixup[index];
    return render_fixup_usable(f) ? (int32_t *)f.data : nullptr;
}

static int instance_info(void *what, REGION *bbox, int *z, int *ready)
{
    return draw_instance_info((INSTANCE *)what, bbox, z, ready);
}

static void instance_draw(void *what, REGION *clip)
{
    draw_instance((INSTANCE *)what, clip);
}

void librender_instance_create_hook(INSTANCE *i)
{
    render_local(i, RL_OBJECT_ID) = (int32_t)gr_new_object(0, instance_info, instance_draw, i);
}

void librender_instance_destroy_hook(INSTANCE *i)
{
    uint32_t handle = (uint32_t)render_local(i, RL_OBJECT_ID);
    if (!handle) return;
    RENDER_OBJECT *o = gr_object_get(handle);
    if (o && o->what == i) {
        gr_destroy_object(handle);
        return;
    }
    // The script has overwritten the handle: find the object by its process,
    // so that no object outlives it.
    for (OBJECT_CONTAINER *c = sorted_object_list; c; c = c->next)
        for (RENDER_OBJECT *p = c->first; p; p = p->next)
            if (p->what == i && p->info == instance_info) {
                gr_destroy_object(qnl_ptr_to_sp(p));
                return;
            }
}

void librender_reset(void)
{
    gr_destroy_all_objects();
    render_screen_reset();
    updaterects_count = 0;
    sequencer = 0;
    render_pacing_reset();
    render_fade_reset();
}

extern const DL_MODULE librender_module = {
    .name = "librender",
    .globals_fixup = librender_globals_fixup,
    .locals_fixup = librender_locals_fixup,
    .instance_create_hook = librender_instance_create_hook,
    .instance_destroy_hook = librender_instance_destroy_hook,
    .handler_hooks = librender_handler_hooks,
    .modules_dependency = librender_modules_dependency,
};
