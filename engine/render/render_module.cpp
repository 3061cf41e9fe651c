// The module row of librender: its script variables, frame hooks and the
// render object of every process.
#include "engine/render/render_internal.h"

#include "runtime/instances.h"

QNL_VAR_FIXUP_TABLE(librender_globals_fixup, LIBRENDER_GLOBALS, RG_COUNT);

QNL_VAR_FIXUP_TABLE(librender_locals_fixup, LIBRENDER_LOCALS, RL_COUNT);

HANDLER_HOOK librender_handler_hooks[] = {
    {9500, gr_wait_frame},
    {9000, gr_draw_frame},
    {0, nullptr},
};

const char *librender_modules_dependency[] = {"libgrbase", "libvideo", "libblit", nullptr};

// Gives null until the fix-up of that variable is usable, so callers test the pointer before
// reading through it. The index is not checked and must lie below RG_COUNT.
int32_t *render_global(int index)
{
    const VAR_FIXUP &f = librender_globals_fixup[index];
    return render_fixup_usable(f) ? (int32_t *)f.data : nullptr;
}

// Its address also marks the objects that belong to processes: the destroy hook compares info with
// it when it searches the list.
int render_instance_info(void *what, REGION *bbox, int *z, int *ready)
{
    return draw_instance_info((INSTANCE *)what, bbox, z, ready);
}

static void instance_draw(void *what, REGION *clip)
{
    draw_instance((INSTANCE *)what, clip);
}

// The object starts at z 0. When none can be made the handle is 0, which is stored all the same;
// gr_object_get then gives null and the touch pointers are left alone.
void librender_instance_create_hook(INSTANCE *i)
{
    uint32_t handle = gr_new_object(0, render_instance_info, instance_draw, i);
    render_local(i, RL_OBJECT_ID) = (int32_t)handle;
    if (RENDER_OBJECT *o = gr_object_get(handle)) {
        o->touch[0] = &instance_hot[i->slot];
        o->touch[1] = &render_local(i, RL_GRAPH);
        o->touch[2] = &render_local(i, RL_GRAPH_PTR);
    }
}

void librender_instance_destroy_hook(INSTANCE *i)
{
    uint32_t handle = (uint32_t)render_local(i, RL_OBJECT_ID);
    if (!handle) return;
    RENDER_OBJECT *o = gr_object_get(handle);
    // A live handle is not proof enough, since a script may have stored that of another object;
    // what must be this process too.
    if (o && o->what == i) {
        gr_destroy_object(handle);
        return;
    }
    // The script has overwritten the handle: find the object by its process,
    // so that no object outlives it.
    for (OBJECT_CONTAINER *c = sorted_object_list; c; c = c->next)
        for (RENDER_OBJECT *p = c->first; p; p = p->next)
            if (p->what == i && p->info == render_instance_info) {
                // The walk has to end here: destroying p relinks its next into the free list and
                // may free the container c.
                gr_destroy_object(p->handle);
                return;
            }
}

void librender_reset(void)
{
    // Also clears the dirty zones and starts the handles at 1 again, so handles from before the
    // reset must not be kept.
    gr_destroy_all_objects();
    instance_boxes_reset();
    render_walk_release();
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
