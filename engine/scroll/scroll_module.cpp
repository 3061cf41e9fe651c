// The module row of libscroll: the scroll records and the process locals it
// reads, and the return to the start state when a game ends.
#include "engine/scroll/scroll_internal.h"

#include <cstring>
#include <initializer_list>

// Binds the scroll planes to the running program's variables. The two tables hold where each
// variable was found, the accessors check a binding before reading through it, and the finalizer
// stops the planes and clears the bindings for the next program.
QNL_VAR_FIXUP_TABLE(libscroll_globals_fixup, LIBSCROLL_GLOBALS, SG_COUNT);
QNL_VAR_FIXUP_TABLE(libscroll_locals_fixup, LIBSCROLL_LOCALS, SL_COUNT);

static const char *libscroll_modules_dependency[] = {"libgrbase", "libblit", "librender", "libvideo",
                                                     nullptr};

int32_t *scroll_record_of(const VAR_FIXUP &f, int32_t n)
{
    if (n < 0 || n >= MAX_SCROLLS || !fixup_resolved(f) || f.size <= 0 || (uintptr_t)f.data % 4 != 0)
        return nullptr;
    uint64_t bytes = (uint64_t)f.size * (uint64_t)f.elements;
    // The record must fit whole: with 4-byte elements record 9 ends at byte 800, so 200 elements
    // suffice and 199 give none.
    if ((uint64_t)(n + 1) * SCROLL_RECORD_BYTES > bytes) return nullptr;
    return (int32_t *)((uint8_t *)f.data + (size_t)n * SCROLL_RECORD_BYTES);
}

int32_t *scroll_record(int32_t n)
{
    return scroll_record_of(libscroll_globals_fixup[SG_SCROLL], n);
}

int32_t scroll_local(INSTANCE *i, int index)
{
    const VAR_FIXUP &f = libscroll_locals_fixup[index];
    if (!fixup_resolved(f) || f.size < 4 || (uintptr_t)f.data % 4 != 0) return 0;
    int32_t v;
    // For a local, data is an offset into each process's own block and not an address.
    memcpy(&v, instance_locdata(i) + (uintptr_t)f.data, sizeof v);
    return v;
}

void libscroll_module_finalize(void)
{
    for (int n = 0; n < MAX_SCROLLS; n++)
        scroll_stop(n);
    for (SCROLL_PLANE &p : scrolls)
        p = SCROLL_PLANE{};
    scroll_draw_reset();
    // The names stay, so the tables can be bound again.
    for (VAR_FIXUP *t : {libscroll_globals_fixup, libscroll_locals_fixup})
        for (VAR_FIXUP *f = t; f->var; f++)
            *f = VAR_FIXUP{f->var, nullptr, -1, -1};
}

extern const DL_MODULE libscroll_module = {
    .name = "libscroll",
    .globals_fixup = libscroll_globals_fixup,
    .locals_fixup = libscroll_locals_fixup,
    .module_finalize = libscroll_module_finalize,
    .modules_dependency = libscroll_modules_dependency,
};
