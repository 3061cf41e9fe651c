// FPG graphic library files: a header, for 8-bit libraries a palette block,
// then one record a graph (code, name, size, control points, rows).
#include "modules/map/map_internal.h"

#include <cstring>

namespace
{

// Same order as map_file_depths, so the index of the magic found also gives the depth.
const char *const fpg_magics[MAP_FILE_KINDS] = {"f01", "fpg", "f16", "f32"};
// Code at byte 0, name at 8, width at 52, height at 56 and point count at 60. The reader ignores
// the bytes between; the writer leaves them zero.
constexpr int FPG_RECORD = 64;
// gr_save_fpg stops at 1000 slots to stay within this limit.
constexpr uint32_t FPG_MAX_CODE = 999;

// One record after its 64-byte header: a new graph, or none when the record
// is malformed or the file ends inside it.
BITMAP *read_record(FILE_HANDLE *fp, int64_t size, const uint8_t *chunk, int32_t code, int depth)
{
    uint32_t width = get_le32(chunk + 52), height = get_le32(chunk + 56), npoints = get_le32(chunk + 60);
    if (width == 0 || height == 0 || width > MAP_MAX_SIDE || height > MAP_MAX_SIDE) return nullptr;
    if (npoints > BITMAP_MAX_CPOINTS) return nullptr;
    uint32_t widthb, pitch;
    if (!bitmap_row_size((int32_t)width, (int32_t)height, depth, &widthb, &pitch)) return nullptr;
    // Byte rows come whole; a row of values needs one value at least.
    bool byte_rows = depth == 1 || depth == 8;
    // The least the record can take up, in 64 bits so that large sizes do not wrap. A 10 by 3
    // graph with 2 points needs 8 + 20 + 10 = 38 bytes at 8 bits, and 8 + 40 + 2 = 50 at 16 bits,
    // where the last row may be cut short. Tested before the graph is allocated.
    uint64_t need = (uint64_t)npoints * 4 + (uint64_t)(height - 1) * widthb +
                    (byte_rows ? widthb : map_value_bytes(depth));
    if (need > (uint64_t)map_remaining(fp, size)) return nullptr;

    BITMAP *map = bitmap_new(code, (int32_t)width, (int32_t)height, depth);
    if (!map) return nullptr;
    memcpy(map->name, chunk + 8, 32);
    // The field may be full without a terminator, so the last byte is given up for one.
    map->name[31] = 0;
    // Points come before rows in the file, so the order of the two calls matters. Whatever was
    // attached to the graph goes with it on failure.
    if (!map_read_points(fp, map, npoints) || !map_read_rows(fp, map, true)) {
        bitmap_destroy(map);
        return nullptr;
    }
    map->modified = 2;
    return map;
}

} // namespace

GRLIB *gr_read_fpg(const char *path)
{
    if (!path) return nullptr;
    FILE_HANDLE *fp = file_open(path, "rb");
    if (!fp) return nullptr;
    int64_t size = file_size(fp);
    // Filled out of everybody's sight; numbered once complete.
    GRLIB *lib = grlib_alloc();
    if (!lib) {
        file_close(fp);
        return nullptr;
    }
    PALETTE *pal = nullptr;
    uint8_t header[MAP_HEADER_SIZE];
    int kind = -1;
    if (file_read(fp, header, sizeof header) == (int)sizeof header)
        kind = map_header_match(header, fpg_magics, MAP_FILE_KINDS);
    bool failed = kind < 0;
    int depth = failed ? 0 : map_file_depths[kind];
    if (!failed && depth == 8) {
        pal = gr_read_pal_with_gamma(fp);
        failed = !pal;
    }
    // A record header cut short or a code above 999 ends the loop without failing, and the graphs
    // read so far are kept. A record that breaks after its header fails the whole library instead.
    while (!failed && map_remaining(fp, size) > 0) {
        uint8_t chunk[FPG_RECORD];
        if (file_read(fp, chunk, FPG_RECORD) != FPG_RECORD) break;
        uint32_t code = get_le32(chunk);
        if (code > FPG_MAX_CODE) break;
        BITMAP *map = read_record(fp, size, chunk, (int32_t)code, depth);
        if (!map) {
            failed = true;
            break;
        }
        // Code 0 would go to the system library, out of this library's
        // reach: the record is read over and dropped.
        if (code == 0) {
            bitmap_destroy(map);
            continue;
        }
        // All graphs share the file's one palette. Each takes a use of its own in place of the
        // palette it was made with, so the palette outlives the reader's pal_destroy below.
        if (depth == 8) {
            pal_use(pal);
            pal_destroy(map->format->palette);
            map->format->palette = pal;
            map->modified = 1;
        }
        // A graph the library did not take is not freed with it, so it is destroyed here.
        if (grlib_put_map(lib, map) < 0) {
            bitmap_destroy(map);
            failed = true;
            break;
        }
    }
    pal_destroy(pal);
    file_close(fp);
    if (failed) {
        grlib_release(lib);
        return nullptr;
    }
    return lib;
}

// Takes over the library: on -1 it has been released and must not be touched again. Only the first
// 8-bit graph with a palette, in code order, is offered for the system palette.
int32_t gr_install_fpg(GRLIB *lib)
{
    if (!lib) return -1;
    for (int32_t code = 0; code < lib->map_reserved; code++) {
        const BITMAP *map = lib->maps[code];
        if (map && map->format->depth == 8 && map->format->palette) {
            map_pal_first_system(map->format->palette);
            break;
        }
    }
    int32_t libid = grlib_install(lib);
    if (libid < 0) grlib_release(lib);
    return libid;
}

int32_t gr_load_fpg(const char *path)
{
    return gr_install_fpg(gr_read_fpg(path));
}

int gr_save_fpg(int libid, const char *path)
{
    GRLIB *lib = grlib_get(libid);
    if (!lib || lib->map_reserved <= 0 || !path) return 0;
    // Graphs in slots from 1000 up are left out, as the reader would stop at such a code.
    int32_t slots = lib->map_reserved < 1000 ? lib->map_reserved : 1000;
    int depth = 0;
    const PALETTE *pal = nullptr;
    // The whole library is checked before the file is created. The first graph sets the depth and
    // a graph of another depth refuses the save, because the magic names one depth for all. A
    // library without graphs leaves depth 0, for which map_file_kind gives -1.
    for (int32_t code = 0; code < slots; code++) {
        const BITMAP *map = lib->maps[code];
        if (!map) continue;
        int d = map->format->depth;
        if (!map->data) return 0;
        if (!depth) depth = d;
        if (d != depth) return 0;
        if (d == 8 && !pal) pal = map->format->palette;
    }
    int kind = map_file_kind(depth);
    if (kind < 0) return 0;

    FILE_HANDLE *fp = file_create(path, "wb");
    if (!fp) return 0;
    uint8_t header[MAP_HEADER_SIZE];
    map_header_make(header, fpg_magics[kind], 0);
    bool ok = map_write(fp, header, sizeof header);
    if (ok && depth == 8) ok = map_write_pal_block(fp, pal_colors(pal));
    for (int32_t code = 0; ok && code < slots; code++) {
        const BITMAP *map = lib->maps[code];
        if (!map) continue;
        uint8_t chunk[FPG_RECORD] = {};
        // The slot number is stored, not the code held in the graph.
        put_le32(chunk, (uint32_t)code);
        map_put_name(chunk + 8, map->name);
        put_le32(chunk + 52, map->width);
        put_le32(chunk + 56, map->height);
        put_le32(chunk + 60, map->ncpoints);
        // The order read_record expects: record header, points, rows. A failed write also ends the
        // loop.
        ok = map_write(fp, chunk, FPG_RECORD) && map_write_points(fp, map) && map_write_rows(fp, map);
    }
    ok = map_close_written(fp, ok);
    return ok ? 1 : 0;
}
