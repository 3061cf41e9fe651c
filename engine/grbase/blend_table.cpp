/*
 * Makes, shares and applies blend tables for 16-bit pixels, each with a source and a destination
 * half of 65536 entries whose looked-up values are added. Live tables are kept in a linked list
 * and a handle table under the resources lock. Each counts its uses by graphs, and its memory goes
 * only when blend_free has been called and no use is left, whichever comes last. Translucency,
 * intensity and tint work on the source entries already there, so they can be stacked, while
 * grayscale starts afresh from the plain pixel values.
 */
#include "engine/grbase/grbase_internal.h"

#include "runtime/handles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Each source pixel maps to itself and the destination adds 0, so the sum is the source pixel
// unchanged.
static void blend_identity(BLEND_TABLE *table)
{
    for (int i = 0; i < 65536; i++)
        table->source[i] = (uint16_t)i;
    memset(table->destination, 0, sizeof table->destination);
}

static BLEND_TABLE *first_blend_table = nullptr;
// Handles of the live tables, under the resources lock: 4095 tables (1 GiB)
// at once.
static HANDLE_TABLE<BLEND_TABLE, 12> blend_handles;

BLEND_TABLE *blend_create(void)
{
    BLEND_TABLE *table = (BLEND_TABLE *)malloc(sizeof(BLEND_TABLE));
    if (!table) return nullptr;
    blend_identity(table);
    table->uses = 0;
    table->freed = 0;
    gr_resources_lock();
    table->handle = blend_handles.add(table);
    // Handle 0 means that no slot could be had, and blend_table_find treats it as no table.
    if (!table->handle) {
        gr_resources_unlock();
        free(table);
        return nullptr;
    }
    table->prev = nullptr;
    table->next = first_blend_table;
    if (first_blend_table) first_blend_table->prev = table;
    first_blend_table = table;
    gr_resources_unlock();
    return table;
}

BLEND_TABLE *blend_table_find(int32_t handle)
{
    if (!handle) return nullptr;
    gr_resources_lock();
    BLEND_TABLE *t = blend_handles.get(handle);
    gr_resources_unlock();
    return t;
}

void blend_init(BLEND_TABLE *table)
{
    if (table) blend_identity(table);
}

void blend_table_use(BLEND_TABLE *table)
{
    if (!table) return;
    gr_resources_lock();
    table->uses++;
    gr_resources_unlock();
}

void blend_table_release(BLEND_TABLE *table)
{
    if (!table) return;
    gr_resources_lock();
    // Without an earlier blend_free the table stays alive at 0 uses, still listed and ready to be
    // assigned again. The decision is made under the lock, the freeing after it.
    bool gone = --table->uses <= 0 && table->freed;
    gr_resources_unlock();
    if (gone) free(table);
}

static void detach(BITMAP *map, BLEND_TABLE *table)
{
    if (map && map->blend_table == table) {
        map->blend_table = nullptr;
        // Counted down directly: blend_table_release would free the table at the last use, as
        // freed is already set, while blend_free is still walking the libraries with it.
        table->uses--;
        map->modified = 1;
    }
}

static void detach_lib(GRLIB *lib, BLEND_TABLE *table)
{
    if (!lib) return;
    for (int32_t i = 0; i < lib->map_reserved; i++)
        detach(lib->maps[i], table);
}

void blend_free(BLEND_TABLE *table)
{
    if (!table) return;
    gr_resources_lock();
    bool gone = false;
    if (!table->freed) {
        // Set first, so that a second call on a table still held by some graph does nothing.
        table->freed = 1;
        blend_handles.remove(table->handle);
        if (table->prev) table->prev->next = table->next;
        else if (first_blend_table == table) first_blend_table = table->next;
        if (table->next) table->next->prev = table->prev;
        table->next = table->prev = nullptr;
        detach_lib(syslib, table);
        for (int32_t i = 0; i < libs_allocated; i++)
            detach_lib(libs[i], table);
        detach(background, table);
        detach(scrbitmap, table);
        // Graphs in no library, other than background and scrbitmap, are not found by the walk and
        // keep their use; the last blend_table_release then frees the table.
        gone = table->uses <= 0;
    }
    gr_resources_unlock();
    if (gone) free(table);
}

void blend_tables_reset(void)
{
    // Each blend_free unlinks the head even when graphs still hold the table, so the loop comes to
    // an end.
    while (first_blend_table)
        blend_free(first_blend_table);
    blend_handles.clear([](BLEND_TABLE *) {});
}

void blend_assign(BITMAP *map, BLEND_TABLE *table)
{
    if (!map) return;
    BLEND_TABLE *old = map->blend_table;
    // The new use is taken before the old one is dropped: when both are the same table, the count
    // does not touch 0 in between and the table is not freed.
    blend_table_use(table);
    map->blend_table = table;
    blend_table_release(old);
    map->modified = 1;
}

void blend_apply(BITMAP *map, BLEND_TABLE *table)
{
    if (!map || !table || !map->data || !depth_is_16(map->format->depth)) return;
    // Each pixel is looked up in both halves, as if drawn over itself. Pixels of 0 are transparent
    // and stay 0, whatever the table holds for them.
    for (uint32_t y = 0; y < map->height; y++) {
        uint16_t *row = (uint16_t *)(map->data + (size_t)y * map->pitch);
        for (uint32_t x = 0; x < map->width; x++)
            if (row[x]) row[x] = (uint16_t)(table->source[row[x]] + table->destination[row[x]]);
    }
    // Set to 2 because a sum may have turned a pixel into 0; bitmap_analize brings it down to 1
    // when it scans.
    map->modified = 2;
}

void blend_grayscale(BLEND_TABLE *table, int method)
{
    if (!table || method < 1 || method > 3) return;
    const PIXEL_FORMAT *f = gr_format16();
    for (int i = 0; i < 65536; i++) {
        int r = chan_r(f, i), g = chan_g(f, i), b = chan_b(f, i);
        int y;
        // Method 1 truncates each product by itself, so white gives 76 + 150 + 28 = 254. Method 2
        // is the midpoint of the largest and smallest channel: 200, 100, 50 gives 125. Method 3
        // takes the largest.
        if (method == 1)
            y = (int)(r * 0.3) + (int)(g * 0.59) + (int)(b * 0.11);
        else if (method == 2)
            y = (std::max({r, g, b}) + std::min({r, g, b})) / 2;
        else
            y = std::max({r, g, b});
        table->source[i] = (uint16_t)pack_rgb(f, y, y, y);
        table->destination[i] = 0;
    }
}

// Amounts outside 0..1 (and NaN, as 0) are cut to it.
static float clamp01(float v)
{
    return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v);
}

void blend_translucency(BLEND_TABLE *table, float amount)
{
    if (!table) return;
    const PIXEL_FORMAT *f = gr_format16();
    float a = clamp01(amount);
    float fs = 1.0f - a, fd = 1.0f - fs;
    for (int i = 0; i < 65536; i++) {
        // The source half is scaled from its current entries, the destination half is written anew
        // from the pixel value. With amount 0.25 a source channel of 200 becomes 150 and a
        // destination channel of 100 becomes 25.
        uint32_t s = table->source[i];
        table->source[i] = (uint16_t)pack_rgb(f, (int)(chan_r(f, s) * fs), (int)(chan_g(f, s) * fs),
                                              (int)(chan_b(f, s) * fs));
        table->destination[i] = (uint16_t)pack_rgb(f, (int)(chan_r(f, i) * fd), (int)(chan_g(f, i) * fd),
                                                   (int)(chan_b(f, i) * fd));
    }
}

// A channel value, truncated, placed in its field; above 255 the field
// saturates.
static inline uint32_t saturated(float v, uint8_t loss, uint8_t shift, uint32_t mask)
{
    if (!(v >= 0.0f)) return 0; // NaN (0 times an infinite factor)
    // With a loss of 3, a value of 200.7 becomes 200, then 25, and is shifted into its field.
    return v >= 256.0f ? mask : ((uint32_t)v >> loss) << shift;
}

static inline uint16_t pack_saturated(const PIXEL_FORMAT *f, float r, float g, float b)
{
    return (uint16_t)(saturated(r, f->Rloss, f->Rshift, f->Rmask) |
                      saturated(g, f->Gloss, f->Gshift, f->Gmask) |
                      saturated(b, f->Bloss, f->Bshift, f->Bmask));
}

void blend_intensity(BLEND_TABLE *table, float factor)
{
    if (!table) return;
    const PIXEL_FORMAT *f = gr_format16();
    // The negated test also catches NaN, which becomes 0 like a negative factor. There is no upper
    // bound, since pack_saturated cuts each channel.
    float k = !(factor > 0.0f) ? 0.0f : factor;
    for (int i = 0; i < 65536; i++) {
        uint32_t s = table->source[i];
        float r = chan_r(f, s) * k, g = chan_g(f, s) * k, b = chan_b(f, s) * k;
        table->source[i] = pack_saturated(f, r, g, b);
    }
}

void blend_tint(BLEND_TABLE *table, int r, int g, int b, float amount)
{
    if (!table) return;
    const PIXEL_FORMAT *f = gr_format16();
    float a = clamp01(amount), keep = 1.0f - a;
    float tr = (float)(r & 0xFF) * a, tg = (float)(g & 0xFF) * a, tb = (float)(b & 0xFF) * a;
    for (int i = 0; i < 65536; i++) {
        uint32_t s = table->source[i];
        // A channel of 100 tinted towards 200 by 0.25 gives 75 + 50 = 125. The destination half is
        // left as it was.
        float vr = chan_r(f, s) * keep + tr, vg = chan_g(f, s) * keep + tg, vb = chan_b(f, s) * keep + tb;
        table->source[i] = pack_saturated(f, vr, vg, vb);
    }
}

void blend_swap(BLEND_TABLE *table)
{
    if (!table) return;
    for (int i = 0; i < 65536; i++)
        std::swap(table->source[i], table->destination[i]);
}
