/*
 * Matches and builds file headers, moves control points and pixel rows between files and graphs,
 * and files finished graphs in the system library. Readers match the header first, which gives the
 * depth, then read points and rows in file order; writers go the same way and end with
 * map_close_written, which keeps or discards the file. The row functions walk the graph row by row
 * and leave out padding. Shared state is touched when a graph is installed: the system palette,
 * under the resource lock, and the system library. The screen format decides how true-colour
 * pixels are packed.
 */
#include "modules/map/map_internal.h"

#include "runtime/alloc.h"
#include "runtime/bgload.h"
#include "runtime/work.h"

#include <cstdlib>
#include <cstring>

static const uint8_t header_tail[4] = {0x1A, 0x0D, 0x0A, 0x00};

// Compares bytes 0 to 6 only; byte 7 is left to the caller, as fonts keep their depth there. The
// header must hold at least 7 bytes.
int map_header_match(const uint8_t *header, const char *const *magics, int count)
{
    if (memcmp(header + 3, header_tail, 4)) return -1;
    for (int i = 0; i < count; i++)
        if (!memcmp(header, magics[i], 3)) return i;
    return -1;
}

void map_header_make(uint8_t *header, const char *magic, uint8_t version)
{
    memcpy(header, magic, 3);
    memcpy(header + 3, header_tail, 4);
    header[7] = version;
}

// The index is the file kind, so the magic lists of FPG and MAP must keep this order.
const int map_file_depths[MAP_FILE_KINDS] = {1, 8, 16, 32};

int map_file_kind(int depth)
{
    for (int i = 0; i < MAP_FILE_KINDS; i++)
        if (map_file_depths[i] == depth) return i;
    return -1;
}

// A position past the given size counts as nothing left, so callers can turn the result into an
// unsigned value.
int64_t map_remaining(FILE_HANDLE *fp, int64_t size)
{
    int64_t left = size - file_pos(fp);
    return left < 0 ? 0 : left;
}

// Reads instead of seeking, so a file that ends early is noticed. 1344 bytes go as 576, 576 and
// 192.
bool map_skip(FILE_HANDLE *fp, int n)
{
    uint8_t piece[576];
    while (n > 0) {
        int want = n < (int)sizeof piece ? n : (int)sizeof piece;
        if (file_read(fp, piece, want) != want) return false;
        n -= want;
    }
    return true;
}

// An empty piece counts as written without calling file_write.
bool map_write(FILE_HANDLE *fp, const void *data, int len)
{
    return len == 0 || file_write(fp, data, len) == len;
}

bool map_close_written(FILE_HANDLE *fp, bool written)
{
    if (written) return file_commit(fp) == 1;
    file_discard(fp);
    return false;
}

void map_pal_first_system(PALETTE *pal)
{
    // A background load does this when it is installed.
    if (!pal || bgload_on_loader_thread()) return;
    // The test and the setting share one lock, so two callers cannot both find the system palette
    // missing.
    gr_resources_lock();
    if (sys_pixel_format && !pal_system()) {
        // A copy, so the system palette does not change or end with the graph it came from.
        PALETTE *copy = pal_new(pal);
        if (copy) pal_set_system(copy);
    }
    gr_resources_unlock();
}

// Accepts null and then gives 0, which lets gr_load_map pass on a failed read directly. The
// palette is offered first because filing may destroy the graph.
int32_t gr_install_graph(BITMAP *map)
{
    if (map && map->format->depth == 8) map_pal_first_system(map->format->palette);
    return map_file_in_syslib(map);
}

int32_t map_file_in_syslib(BITMAP *map)
{
    if (!map) return 0;
    int32_t code = bitmap_next_code();
    if (code < 0) {
        bitmap_destroy(map);
        return 0;
    }
    // Set before the graph is added to library 0, the system library.
    map->code = code;
    if (grlib_add_map(0, map) < 0) {
        bitmap_destroy(map); // gives the code back
        return 0;
    }
    return code;
}

int map_truecolor_depth(void)
{
    // Without a screen format the answer is 32.
    return sys_pixel_format && (sys_pixel_format->depth == 16 || sys_pixel_format->depth == 15) ? 16 : 32;
}

uint16_t map_pixel16(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    if (a < 128) return 0;
    uint16_t v;
    if (sys_pixel_format && sys_pixel_format->depth == 15)
        v = (uint16_t)((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    else
        v = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    // Value 0 means transparent, so an opaque colour that packs to 0 becomes 1. That covers black
    // and also very dark colours: red 7, green 3, blue 7 loses all its bits in the shifts.
    return v ? v : 1;
}

uint32_t map_value_bytes(int depth)
{
    return depth == 16 ? 2 : depth == 32 ? 4 : 1;
}

bool map_read_points(FILE_HANDLE *fp, BITMAP *map, uint32_t count)
{
    if (!count) return true;
    if (count > BITMAP_MAX_CPOINTS) return false;
    CPOINT *points = (CPOINT *)malloc((size_t)count * sizeof(CPOINT));
    if (!points) return false;
    // Attached before the read, so a caller that destroys the graph after a failure frees the
    // points too.
    map->cpoints = points;
    map->ncpoints = count;
    uint8_t *raw = (uint8_t *)points; // converted in place, 4 bytes a point
    if (file_read(fp, raw, (int)(count * 4)) != (int)(count * 4)) return false;
    for (uint32_t i = 0; i < count; i++) {
        // Both halves are fetched before either is stored, since the result overwrites the same
        // bytes.
        uint16_t x = get_le16(raw + i * 4), y = get_le16(raw + i * 4 + 2);
        // Only the pair marks an undefined point; a single FFFF stays the coordinate -1.
        if (x == 0xFFFF && y == 0xFFFF) x = y = (uint16_t)CPOINT_UNDEFINED;
        points[i].x = (int16_t)x;
        points[i].y = (int16_t)y;
    }
    return true;
}

bool map_read_rows(FILE_HANDLE *fp, BITMAP *map, bool whole_bytes)
{
    int depth = map->format->depth;
    bool ok = true;
    bool on = bitmap_walk_rows(map, [&](uint8_t *row, uint32_t) {
        int got;
        if (depth == 16) {
            got = file_readUint16A(fp, (uint16_t *)row, (int)map->width) * 2;
        } else if (depth == 32) {
            got = file_readUint32A(fp, (uint32_t *)row, (int)map->width) * 4;
        } else {
            got = file_read(fp, row, (int)map->widthb);
            // With whole_bytes a short row counts as nothing read and fails below.
            if (whole_bytes && got != (int)map->widthb) got = 0;
        }
        if (got <= 0) return ok = false;
        // If 6 of 10 values arrive at 16 bits, got is 12 and the last 8 of 20 bytes are zeroed.
        // The next row then usually finds nothing to read and fails.
        memset(row + got, 0, map->widthb - (uint32_t)got);
        return true;
    });
    return on && ok;
}

// Converts up to 256 points at a time on the stack: 600 points go out as 256, 256 and 88. No
// points means no write and true.
bool map_write_points(FILE_HANDLE *fp, const BITMAP *map)
{
    uint8_t piece[256 * 4];
    uint32_t i = 0;
    while (i < map->ncpoints) {
        uint32_t n = 0;
        for (; n < 256 && i < map->ncpoints; n++, i++) {
            put_le16(piece + n * 4, (uint16_t)map->cpoints[i].x);
            put_le16(piece + n * 4 + 2, (uint16_t)map->cpoints[i].y);
        }
        if (!map_write(fp, piece, (int)(n * 4))) return false;
    }
    return true;
}

// The 16- and 32-bit writers count values, map_write counts bytes. Returning ok from the walk
// stops it at the first failed row.
bool map_write_rows(FILE_HANDLE *fp, const BITMAP *map)
{
    int depth = map->format->depth;
    bool ok = true;
    bool on = bitmap_walk_rows(map, [&](const uint8_t *row, uint32_t) {
        if (depth == 32)
            ok = file_writeUint32A(fp, (const uint32_t *)row, (int)map->width) == (int)map->width;
        else if (depth == 16)
            ok = file_writeUint16A(fp, (const uint16_t *)row, (int)map->width) == (int)map->width;
        else
            ok = map_write(fp, row, (int)map->widthb);
        return ok;
    });
    return on && ok;
}
