/*
 * Keeps graphs in numbered libraries and one system library, each a growable array of slots
 * indexed by graph code. A library number is a bit in libs_bmp plus a slot in libs, and the two
 * change together under the resources lock. Filing a graph hands it to the library, which destroys
 * it when it is replaced, unloaded or freed with the library. Graphs and libraries are unlinked
 * under the lock and destroyed after it is released.
 */
#include "engine/grbase/grbase_internal.h"

#include <cstdlib>
#include <cstring>

GRLIB **libs = nullptr;
uint32_t *libs_bmp = nullptr;
int32_t libs_allocated = 0;
int32_t libs_last = 0;
GRLIB *syslib = nullptr;

static GRLIB *grlib_make(void)
{
    GRLIB *lib = (GRLIB *)calloc(1, sizeof(GRLIB));
    if (!lib) return nullptr;
    lib->maps = (BITMAP **)calloc(32, sizeof(BITMAP *));
    if (!lib->maps) {
        free(lib);
        return nullptr;
    }
    lib->map_reserved = 32;
    return lib;
}

static void grlib_free(GRLIB *lib)
{
    for (int32_t i = 0; i < lib->map_reserved; i++)
        bitmap_destroy(lib->maps[i]);
    free(lib->maps);
    free(lib);
}

void grlib_init(void)
{
    gr_resources_lock();
    if (!syslib) syslib = grlib_make();
    gr_resources_unlock();
}

// The library table follows the bit array: 256 new empty slots.
static bool libs_grow(int32_t new_allocated)
{
    // On failure realloc leaves the old block alone, so libs stays valid and the growth is
    // refused.
    GRLIB **nl = (GRLIB **)realloc(libs, (size_t)new_allocated * sizeof(GRLIB *));
    if (!nl) return false;
    // Counts back from the new end, so it relies on the table growing by exactly 256 numbers at a
    // time.
    memset(nl + (new_allocated - 256), 0, 256 * sizeof(GRLIB *));
    libs = nl;
    return true;
}

int grlib_newid(void)
{
    gr_resources_lock();
    // The number is taken but its slot is still null; grlib_new and grlib_install hold the
    // recursive lock around this call until they have filled it.
    int32_t id = bits_take(&libs_bmp, &libs_allocated, &libs_last, INT32_MAX, libs_grow);
    gr_resources_unlock();
    return id;
}

int grlib_new(void)
{
    GRLIB *lib = grlib_make();
    if (!lib) return -1;
    gr_resources_lock();
    int id = grlib_newid();
    if (id >= 0) libs[id] = lib;
    gr_resources_unlock();
    if (id < 0) grlib_free(lib);
    return id;
}

GRLIB *grlib_get(int libid)
{
    gr_resources_lock();
    GRLIB *lib = libid >= 0 && libid < libs_allocated ? libs[libid] : nullptr;
    gr_resources_unlock();
    return lib;
}

void grlib_destroy(int libid)
{
    gr_resources_lock();
    GRLIB *lib = nullptr;
    if (libid >= 0 && libid < libs_allocated && libs[libid]) {
        lib = libs[libid];
        // Once the slot is null and the bit clear, the number can be given out again, even before
        // the graphs below are freed.
        libs[libid] = nullptr;
        bits_clear(libs_bmp, libs_allocated, libid);
    }
    gr_resources_unlock();
    if (lib) grlib_free(lib);
}

// The library a graph of the code is filed in: codes 1 to 999 in library
// libid, every other code in the system library. Under the resources lock.
static GRLIB *filing_lib(int libid, int32_t code)
{
    if (code < 1 || code > 999) return syslib;
    return libid >= 0 && libid < libs_allocated ? libs[libid] : nullptr;
}

// Files map in its code's slot of lib, growing the slots; the graph it
// replaces goes to *old. The code, or -1.
static int put_map(GRLIB *lib, BITMAP *map, BITMAP **old)
{
    int32_t code = map->code;
    if (code >= lib->map_reserved) {
        // Rounds up to the multiple of 32 above the code: 32 gives 64 slots, 1000 gives 1024.
        int64_t count = ((int64_t)code + 32) & ~int64_t(31);
        BITMAP **nm = (BITMAP **)realloc(lib->maps, (size_t)count * sizeof(BITMAP *));
        if (nm) {
            // Empty slots must be null, since lookups, replacement and grlib_free read them as
            // graph pointers.
            memset(nm + lib->map_reserved, 0, (size_t)(count - lib->map_reserved) * sizeof(BITMAP *));
            lib->maps = nm;
            lib->map_reserved = (int32_t)count;
        }
    }
    // Still true only when the growth failed; nothing was filed, so the caller keeps the graph.
    if (code >= lib->map_reserved) return -1;
    // A graph filed again in its own slot stays; any other graph there (slot
    // 0 of the system library too) is replaced.
    if (lib->maps[code] != map) *old = lib->maps[code];
    // The new graph keeps the system code the old one held.
    if (*old && (*old)->code == code && code >= 1000) (*old)->code = 0;
    lib->maps[code] = map;
    return code;
}

int grlib_add_map(int libid, BITMAP *map)
{
    if (!map || map->code < 0) return -1;
    gr_resources_lock();
    GRLIB *lib = filing_lib(libid, map->code);
    BITMAP *old = nullptr;
    int result = lib ? put_map(lib, map, &old) : -1;
    gr_resources_unlock();
    bitmap_destroy(old);
    return result;
}

GRLIB *grlib_alloc(void)
{
    return grlib_make();
}

// Takes no lock because the library has no number yet and belongs to the one thread filling it.
int grlib_put_map(GRLIB *lib, BITMAP *map)
{
    if (!lib || !map || map->code < 1 || map->code > 999) return -1;
    BITMAP *old = nullptr;
    int result = put_map(lib, map, &old);
    bitmap_destroy(old);
    return result;
}

int grlib_install(GRLIB *lib)
{
    if (!lib) return -1;
    gr_resources_lock();
    int id = grlib_newid();
    // Publishes the filled library in one store, so other threads find it complete or not at all.
    if (id >= 0) libs[id] = lib;
    gr_resources_unlock();
    return id;
}

void grlib_release(GRLIB *lib)
{
    if (lib) grlib_free(lib);
}

int grlib_unload_map(int libid, int code)
{
    gr_resources_lock();
    GRLIB *lib = filing_lib(libid, code);
    BITMAP *map = nullptr;
    // filing_lib sends negative codes to the system library, so they have to be turned away here.
    if (lib && code >= 0 && code < lib->map_reserved) {
        map = lib->maps[code];
        lib->maps[code] = nullptr;
    }
    gr_resources_unlock();
    if (!map) return 0;
    bitmap_destroy(map);
    return 1;
}

BITMAP *bitmap_get(int libid, int code)
{
    // These two graphs live outside the libraries, so library 0 is not consulted for codes 0 and
    // -1.
    if (libid == 0 && code == 0) return background;
    if (libid == 0 && code == -1) return scrbitmap;
    gr_resources_lock();
    GRLIB *lib;
    if (code >= 1000 && syslib)
        lib = syslib;
    else
        lib = libid >= 0 && libid < libs_allocated ? libs[libid] : nullptr;
    BITMAP *map = lib && code >= 0 && code < lib->map_reserved ? lib->maps[code] : nullptr;
    gr_resources_unlock();
    return map;
}

void grlibs_reset(void)
{
    for (int32_t i = 0; i < libs_allocated; i++)
        if (libs[i]) grlib_destroy(i);
    // The tables go after the loop, because grlib_destroy still reads libs and clears bits in
    // libs_bmp.
    free(libs);
    free(libs_bmp);
    libs = nullptr;
    libs_bmp = nullptr;
    // A size of 0 makes the range checks refuse every library number until the table grows again.
    libs_allocated = 0;
    libs_last = 0;
    if (syslib) grlib_free(syslib);
    syslib = nullptr;
}
