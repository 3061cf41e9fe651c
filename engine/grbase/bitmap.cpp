/*
 * Builds, copies, scans and frees graphs: a record with its format, pixel rows, control points,
 * and references to a palette and a blend table. Both constructors check the size with
 * bitmap_row_size and get the record from bitmap_shell; they differ in who owns the pixels.
 * bitmap_destroy takes all of it apart, including copies that bitmap_clone gives up halfway. A
 * code of 1000 or more stands for a bit in the shared code map, which is cleared under the
 * resources lock when the graph goes.
 */
#include "engine/grbase/grbase_internal.h"

#include "runtime/alloc.h"
#include "runtime/work.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

BITMAP *background = nullptr;
BITMAP *scrbitmap = nullptr;

bool bitmap_row_size(int32_t width, int32_t height, int depth, uint32_t *widthb, uint32_t *pitch)
{
    if (width <= 0 || height <= 0 || depth < 1 || depth > 32) return false;
    // Bits are rounded up to whole bytes, then bytes to a multiple of 4: a row of 5 bytes gets a
    // pitch of 8. The sums are in 64 bits so that the limit is tested before anything is narrowed,
    // and the outputs are written only on success.
    uint64_t wb = ((uint64_t)width * (uint64_t)storage_bits(depth) + 7) / 8;
    uint64_t p = (wb + 3) & ~uint64_t(3);
    if (p * (uint64_t)height > BITMAP_MAX_BYTES) return false;
    *widthb = (uint32_t)wb;
    *pitch = (uint32_t)p;
    return true;
}

// The graph record and its format, without pixels.
static BITMAP *bitmap_shell(int32_t code, int32_t width, int32_t height, int depth)
{
    BITMAP *map = (BITMAP *)calloc(1, sizeof(BITMAP));
    if (!map) return nullptr;
    map->format = bitmap_create_format(depth);
    if (!map->format) {
        free(map);
        return nullptr;
    }
    static std::atomic<uint32_t> serials{0};
    // The counter may wrap round to 0, which is skipped, so a graph's serial is nonzero.
    do
        map->serial = ++serials;
    while (!map->serial);
    map->code = code;
    map->width = (uint32_t)width;
    map->height = (uint32_t)height;
    return map;
}

BITMAP *bitmap_new(int32_t code, int32_t width, int32_t height, int depth)
{
    uint32_t widthb, pitch;
    if (!bitmap_row_size(width, height, depth, &widthb, &pitch)) return nullptr;
    BITMAP *map = bitmap_shell(code, width, height, depth);
    if (!map) return nullptr;
    map->data = (uint8_t *)qnl_malloc((size_t)pitch * (uint32_t)height);
    if (!map->data) {
        // Undone by hand rather than with bitmap_destroy, which would also clear the code's bit;
        // on a null result bitmap_new_syslib clears that bit itself.
        free(map->format);
        free(map);
        return nullptr;
    }
    map->widthb = widthb;
    map->pitch = pitch;
    return map;
}

BITMAP *bitmap_new_ex(int32_t code, int32_t width, int32_t height, int depth, void *data, int32_t pitch)
{
    uint32_t widthb, own_pitch;
    if (!bitmap_row_size(width, height, depth, &widthb, &own_pitch)) return nullptr;
    // The caller's pitch needs no alignment, but it must hold a full row, and the whole graph must
    // keep to the same byte limit.
    if (pitch < 0 || (uint32_t)pitch < widthb || (uint64_t)pitch * (uint32_t)height > BITMAP_MAX_BYTES)
        return nullptr;
    BITMAP *map = bitmap_shell(code, width, height, depth);
    if (!map) return nullptr;
    map->data = (uint8_t *)data;
    map->widthb = widthb;
    map->pitch = (uint32_t)pitch;
    // Makes bitmap_destroy leave the pixels alone: they stay the caller's.
    map->info_flags = BITMAP_EXTERNAL_DATA;
    return map;
}

BITMAP *bitmap_clone(const BITMAP *src, bool counted)
{
    if (!src) return nullptr;
    // Code 0 lies below 1000, so the copy holds no bit in the code map and destroying it frees
    // none.
    BITMAP *map = bitmap_new(0, (int32_t)src->width, (int32_t)src->height, src->format->depth);
    if (!map) return nullptr;
    if (src->ncpoints) {
        map->cpoints = (CPOINT *)malloc(src->ncpoints * sizeof(CPOINT));
        if (!map->cpoints) {
            bitmap_destroy(map);
            return nullptr;
        }
        memcpy(map->cpoints, src->cpoints, src->ncpoints * sizeof(CPOINT));
        map->ncpoints = src->ncpoints;
    }
    if (src->data) {
        // The work one row counts for: a row of 640 bytes is 640 / 64 + 1 = 11 units, and the 1
        // makes even the narrowest row count.
        const int32_t row_units = (int32_t)(src->widthb / 64 + 1);
        for (uint32_t y = 0; y < src->height; y++) {
            if (counted && work_done(row_units)) {
                bitmap_destroy(map);
                return nullptr;
            }
            // Rows are copied one at a time because the pitches can differ, as when the source has
            // external data.
            memcpy(map->data + (size_t)y * map->pitch, src->data + (size_t)y * src->pitch, src->widthb);
        }
    }
    memcpy(map->name, src->name, sizeof map->name);
    map->name[sizeof map->name - 1] = 0;
    map->modified = src->modified;
    // The copy has its own pixels whatever the source had, so bitmap_destroy must free them.
    map->info_flags = src->info_flags & ~BITMAP_EXTERNAL_DATA;
    map->format->palette = src->format->palette;
    pal_use(map->format->palette);
    map->blend_table = src->blend_table;
    // The table is shared, not copied; this use is given back by bitmap_destroy.
    blend_table_use(map->blend_table);
    return map;
}

void bitmap_destroy(BITMAP *map)
{
    if (!map) return;
    free(map->cpoints);
    if (map->code >= 1000) {
        gr_resources_lock();
        // The reverse of bitmap_next_code, which adds 1000 to the bit number.
        bits_clear(map_code_bmp, map_code_allocated, map->code - 1000);
        gr_resources_unlock();
    }
    if (!(map->info_flags & BITMAP_EXTERNAL_DATA)) qnl_free(map->data);
    if (map->format) {
        pal_destroy(map->format->palette);
        free(map->format);
    }
    // This can free the table too, if blend_free was called on it earlier and this was its last
    // use.
    blend_table_release(map->blend_table);
    free(map);
}

uint32_t bitmap_add_cpoint(BITMAP *map, int x, int y)
{
    if (!map) return 0;
    // A full list or a failed allocation returns the old count, so a caller sees failure as a
    // count that did not grow.
    if (map->ncpoints >= BITMAP_MAX_CPOINTS) return map->ncpoints;
    CPOINT *points = (CPOINT *)realloc(map->cpoints, (map->ncpoints + 1) * sizeof(CPOINT));
    if (!points) return map->ncpoints;
    map->cpoints = points;
    points[map->ncpoints].x = (int16_t)x;
    points[map->ncpoints].y = (int16_t)y;
    return ++map->ncpoints;
}

int bitmap_set_cpoint(BITMAP *map, int32_t index, int x, int y)
{
    if (!map || index < 0 || (uint32_t)index >= BITMAP_MAX_CPOINTS) return 0;
    // Only 0 is raised to 1; a higher value, such as the 2 of blend_apply, must not be lowered
    // here.
    if (index == 0 && map->modified == 0) map->modified = 1;
    uint32_t i = (uint32_t)index;
    if (i >= map->ncpoints) {
        CPOINT *points = (CPOINT *)realloc(map->cpoints, (i + 1) * sizeof(CPOINT));
        if (!points) return 0;
        // Points skipped over are marked undefined: setting index 5 on a graph with 2 points marks
        // 2, 3 and 4 and makes the count 6.
        for (uint32_t n = map->ncpoints; n < i; n++)
            points[n].x = points[n].y = CPOINT_UNDEFINED;
        map->cpoints = points;
        map->ncpoints = i + 1;
    }
    map->cpoints[i].x = (int16_t)x;
    map->cpoints[i].y = (int16_t)y;
    return 1;
}

// Scans rows of T until both kinds are seen; visible(p) and transparent(p)
// classify one pixel. False when the call must stop.
template <typename T, typename V, typename R>
static bool scan_pixels(const BITMAP *map, V visible, R transparent, bool *seen_vis, bool *seen_trans)
{
    return bitmap_walk_rows(map, [&](const uint8_t *bytes, uint32_t) {
        const T *row = (const T *)bytes;
        for (uint32_t x = 0; x < map->width; x++) {
            if (visible(row[x])) *seen_vis = true;
            if (transparent(row[x])) *seen_trans = true;
            // With both kinds seen the answer can no longer change, so the walk ends early.
            if (*seen_vis && *seen_trans) return false;
        }
        return true;
    });
}

void bitmap_analize(BITMAP *map)
{
    if (!map) return;
    int modified = map->modified;
    if (map->modified >= 2) map->modified = 1;
    // Both flags start cleared, and a graph with both kinds of pixel ends with neither.
    map->info_flags &= ~(BITMAP_NO_TRANSPARENT | BITMAP_ALL_TRANSPARENT);
    if (!map->data) return;
    bool vis = false, trans = false, done;
    int depth = map->format->depth;
    if (depth == 8) {
        done = scan_pixels<uint8_t>(
            map, [](uint8_t p) { return p != 0; }, [](uint8_t p) { return p == 0; }, &vis, &trans);
    } else if (depth_is_16(depth)) {
        done = scan_pixels<uint16_t>(
            map, [](uint16_t p) { return p != 0; }, [](uint16_t p) { return p == 0; }, &vis, &trans);
    } else if (depth == 32) {
        // The two tests overlap: 0x80FF0000 has colour and an alpha below 255, so it counts as
        // visible and as transparent, and alone it rules out both flags.
        done = scan_pixels<uint32_t>(
            map, [](uint32_t p) { return (p & 0x00FFFFFF) != 0; }, [](uint32_t p) { return p < 0xFF000000; },
            &vis, &trans);
    } else {
        return;
    }
    if (!done) {
        // The scan was cut short, so neither flag is set, and modified ends at 2 or at its higher
        // earlier value rather than at the 1 set above.
        map->modified = modified < 2 ? 2 : modified;
        return;
    }
    if (vis && !trans) map->info_flags |= BITMAP_NO_TRANSPARENT;
    if (trans && !vis) map->info_flags |= BITMAP_ALL_TRANSPARENT;
}

BITMAP *bitmap_new_syslib(int32_t width, int32_t height, int depth)
{
    if (!syslib) return nullptr;
    int32_t code = bitmap_next_code();
    if (code < 0) return nullptr;
    BITMAP *map = bitmap_new(code, width, height, depth);
    if (!map) {
        // No graph exists to carry the code, so its bit is given back here; in the failure below,
        // bitmap_destroy does that.
        gr_resources_lock();
        bits_clear(map_code_bmp, map_code_allocated, code - 1000);
        gr_resources_unlock();
        return nullptr;
    }
    if (grlib_add_map(0, map) < 0) {
        bitmap_destroy(map);
        return nullptr;
    }
    return map;
}
