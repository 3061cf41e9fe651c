/*
 * Makes, counts and frees 256-colour palettes, and reads and changes their colours. A new palette
 * is filled, given its screen colours by pal_refresh and only then entered in the handle table and
 * the linked list, both guarded by the resources lock. Each holder owns a use, and the palette is
 * freed when pal_release gives up the last one. The system palette is whichever one
 * sys_pixel_format points to; where it is missing, readers fall back to default_palette and the
 * setters make one first. Changes to the system colours are announced through palette_changed.
 */
#include "engine/grbase/grbase_internal.h"

#include "runtime/handles.h"

#include <cstdlib>
#include <cstring>

PALETTE *first_palette = nullptr;
// Handles of the live palettes, under the resources lock.
static HANDLE_TABLE<PALETTE, 20> palette_handles;
int32_t palette_changed = 0;
uint32_t default_colorequiv[256];

PALETTE *pal_system(void)
{
    return sys_pixel_format ? sys_pixel_format->palette : nullptr;
}

// Tries the given palette, then the system's, then the built-in colours, so callers can index the
// result without a check. Each entry takes three bytes: entry 10 starts at byte 30.
const uint8_t *pal_colors(const PALETTE *pal)
{
    if (pal) return pal->rgb;
    PALETTE *sys = pal_system();
    return sys ? sys->rgb : default_palette;
}

// Lists the palette and gives it its handle; false (nothing done) when no
// handle is left.
static bool pal_link(PALETTE *pal)
{
    // Handle and list entry are made under one lock, so no other thread holding it sees a palette
    // with only one of them.
    gr_resources_lock();
    pal->handle = palette_handles.add(pal);
    if (!pal->handle) {
        gr_resources_unlock();
        return false;
    }
    pal->prev = nullptr;
    pal->next = first_palette;
    if (first_palette) first_palette->prev = pal;
    first_palette = pal;
    gr_resources_unlock();
    return true;
}

// Zeroed memory leaves colorequiv all 0 until pal_refresh fills it, which it does only on screens
// deeper than 8 bits.
static PALETTE *pal_alloc(void)
{
    return (PALETTE *)calloc(1, sizeof(PALETTE));
}

// The palette filled in, listed: pal, or none (pal freed).
static PALETTE *pal_listed(PALETTE *pal)
{
    // The creator's own use, to be given back through pal_destroy.
    pal->use = 1;
    pal_refresh(pal);
    if (pal_link(pal)) return pal;
    free(pal);
    return nullptr;
}

PALETTE *pal_find(int32_t handle)
{
    if (!handle) return nullptr;
    gr_resources_lock();
    PALETTE *pal = palette_handles.get(handle);
    gr_resources_unlock();
    return pal;
}

PALETTE *pal_new(PALETTE *basepal)
{
    PALETTE *pal = pal_alloc();
    if (!pal) return nullptr;
    if (basepal) {
        memcpy(pal->rgb, basepal->rgb, sizeof pal->rgb);
        // On screens of 8 bits or less pal_refresh computes nothing, so this copy is what the new
        // palette keeps.
        memcpy(pal->colorequiv, basepal->colorequiv, sizeof pal->colorequiv);
    } else {
        memcpy(pal->rgb, pal_colors(nullptr), sizeof pal->rgb);
    }
    return pal_listed(pal);
}

PALETTE *pal_new_rgb(const uint8_t *rgb)
{
    if (!rgb) return nullptr;
    PALETTE *pal = pal_alloc();
    if (!pal) return nullptr;
    memcpy(pal->rgb, rgb, sizeof pal->rgb);
    return pal_listed(pal);
}

void pal_use(PALETTE *pal)
{
    if (!pal) return;
    gr_resources_lock();
    pal->use++;
    gr_resources_unlock();
}

// Gives up a use without ever freeing: the palette stays listed even at 0. Returns the uses left,
// or 0 for no palette.
int pal_discard(PALETTE *pal)
{
    if (!pal) return 0;
    gr_resources_lock();
    // The system's own use stays.
    int floor = pal == pal_system() ? 1 : 0;
    if (pal->use > floor) pal->use--;
    int left = pal->use;
    gr_resources_unlock();
    return left;
}

// Drops one use, freeing the palette with the last one (called locked).
static void pal_release(PALETTE *pal)
{
    // A count of 1 or 0 both lead to the freeing below, so a palette already brought to 0 by
    // pal_discard can still be released.
    if (pal->use > 1) {
        pal->use--;
        return;
    }
    if (pal->prev) pal->prev->next = pal->next;
    if (pal->next) pal->next->prev = pal->prev;
    if (first_palette == pal) first_palette = pal->next;
    palette_handles.remove(pal->handle);
    free(pal);
}

void pal_destroy(PALETTE *pal)
{
    if (!pal) return;
    gr_resources_lock();
    // The last use of the system palette is kept, since sys_pixel_format still points to it;
    // pal_set_system is the way to let it go.
    if (pal != pal_system() || pal->use > 1) pal_release(pal);
    gr_resources_unlock();
}

// Takes over the caller's use instead of adding one. Without a screen format nothing can hold the
// palette, so that use is released at once.
void pal_set_system(PALETTE *pal)
{
    gr_resources_lock();
    if (!sys_pixel_format) {
        if (pal) pal_release(pal);
    } else {
        PALETTE *old = sys_pixel_format->palette;
        sys_pixel_format->palette = pal;
        // Setting the same palette again must not release it, or the format could be left pointing
        // to freed memory. The format is switched before the old one goes.
        if (old && old != pal) pal_release(old);
        palette_changed = 1;
    }
    gr_resources_unlock();
}

// The system palette, made on demand (default colours or all black); none
// when there is no screen format to hold it.
static PALETTE *pal_system_make(bool black)
{
    // Held across check and creation so that two threads can't both make one. pal_link takes the
    // same lock again inside, so the lock must allow nesting by its owner.
    gr_resources_lock();
    PALETTE *sys = pal_system();
    if (!sys && sys_pixel_format) {
        static const uint8_t blacks[768] = {};
        sys = pal_new_rgb(black ? blacks : default_palette);
        sys_pixel_format->palette = sys;
    }
    gr_resources_unlock();
    return sys;
}

static void refresh_equivs(const uint8_t *rgb, uint32_t *equiv)
{
    for (int i = 0; i < 256; i++)
        equiv[i] = _rgb(sys_pixel_format, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
}

// Recomputes the screen colours of one palette, or with none given those of the default colours
// and every listed palette. Needed whenever the screen format changes, as colorequiv holds pixels
// packed for that format.
void pal_refresh(PALETTE *pal)
{
    int depth = sys_pixel_format ? sys_pixel_format->depth : 0;
    // With no screen format, or one of up to 8 bits, there are no packed colours to compute; only
    // a change that concerns the system palette is flagged.
    if (depth <= 8) {
        if (!pal || pal == pal_system()) palette_changed = 1;
        return;
    }
    if (pal) {
        refresh_equivs(pal->rgb, pal->colorequiv);
        return;
    }
    refresh_equivs(default_palette, default_colorequiv);
    gr_resources_lock();
    for (PALETTE *p = first_palette; p; p = p->next)
        refresh_equivs(p->rgb, p->colorequiv);
    gr_resources_unlock();
}

// Cuts a range to the 256 entries: false when nothing is left.
static bool pal_range(int first, int *count)
{
    // The count is cut, not refused, when it runs past the end: first 250 with count 10 leaves 6
    // entries, 250 to 255.
    if (first < 0 || first > 255 || *count <= 0) return false;
    if (*count > 256 - first) *count = 256 - first;
    return true;
}

int pal_get(PALETTE *pal, int first, int count, uint8_t *out)
{
    if (!out || !pal_range(first, &count)) return 0;
    // Without a screen format this still yields none, and pal_colors then supplies the built-in
    // colours.
    if (!pal) pal = pal_system_make(false);
    memcpy(out, pal_colors(pal) + first * 3, (size_t)count * 3);
    return 1;
}

int pal_set(PALETTE *pal, int first, int count, const uint8_t *rgb)
{
    if (!rgb || !pal_range(first, &count)) return 0;
    if (!pal) pal = pal_system_make(false);
    if (!pal) return 0;
    memcpy(pal->rgb + first * 3, rgb, (size_t)count * 3);
    return 1;
}

int pal_map_assign(int libid, int code, PALETTE *pal)
{
    BITMAP *map = bitmap_get(libid, code);
    if (!map || map->format->depth != 8) return 0;
    // The new use is taken before the old one is dropped: if the bitmap already holds this very
    // palette with a single use, the other order would free it.
    pal_use(pal);
    pal_destroy(map->format->palette);
    map->format->palette = pal;
    map->modified = 1;
    return 1;
}

int pal_map_remove(int libid, int code)
{
    BITMAP *map = bitmap_get(libid, code);
    if (!map || map->format->depth != 8) return 0;
    pal_destroy(map->format->palette);
    map->format->palette = nullptr;
    map->modified = 1;
    return 1;
}

void gr_get_colors(int first, int count, uint8_t *out)
{
    if (!out || !pal_range(first, &count)) return;
    memcpy(out, pal_colors(nullptr) + first * 3, (size_t)count * 3);
}

void gr_set_colors(int first, int count, const uint8_t *rgb)
{
    if (!rgb || !pal_range(first, &count)) return;
    // If no system palette exists yet, the entries outside the range start black here, whereas
    // pal_set starts from the default colours.
    PALETTE *sys = pal_system_make(true);
    if (!sys) return;
    memcpy(sys->rgb + first * 3, rgb, (size_t)count * 3);
    palette_changed = 1;
}

void gr_set_rgb(int index, int r, int g, int b)
{
    if (index < 0 || index > 255) return;
    PALETTE *sys = pal_system_make(true);
    if (!sys) return;
    // Components come in steps of four, so 63 becomes 252; from 64 on the product no longer fits a
    // byte and wraps, 64 giving 0.
    sys->rgb[index * 3] = (uint8_t)((uint32_t)r * 4);
    sys->rgb[index * 3 + 1] = (uint8_t)((uint32_t)g * 4);
    sys->rgb[index * 3 + 2] = (uint8_t)((uint32_t)b * 4);
    palette_changed = 1;
}

void gr_roll_palette(int first, int count, int step)
{
    PALETTE *sys = pal_system();
    if (!sys || !pal_range(first, &count)) return;
    step %= count;
    if (step == 0) return;
    // Copied first because the loop overwrites entries it would still have to read.
    uint8_t old[768];
    memcpy(old, sys->rgb + first * 3, (size_t)count * 3);
    for (int k = 0; k < count; k++) {
        // The second addition keeps a negative step in range. With count 4 and step 1, entry 0
        // takes old entry 1; with step -1 it takes (-1 + 4) % 4 = 3.
        int from = ((k + step) % count + count) % count;
        memcpy(sys->rgb + (first + k) * 3, old + from * 3, 3);
    }
    palette_changed = 1;
}

void palettes_reset(void)
{
    gr_resources_lock();
    // Frees the palettes whatever their use counts, so pointers kept elsewhere are dead
    // afterwards.
    while (first_palette) {
        PALETTE *next = first_palette->next;
        free(first_palette);
        first_palette = next;
    }
    palette_handles.clear([](PALETTE *) {});
    if (sys_pixel_format) sys_pixel_format->palette = nullptr;
    palette_changed = 0;
    // Makes gr_make_trans_table build its table again from the next palette.
    trans_table_updated = 0;
    memset(default_colorequiv, 0, sizeof default_colorequiv);
    gr_resources_unlock();
}
