// MAP graph files: a header with size, code and name, for 8-bit graphs a
// palette block, the control points and the rows.
#include "modules/map/map_internal.h"

#include <cstring>

namespace
{

const char *const map_magics[MAP_FILE_KINDS] = {"m01", "map", "m16", "m32"};
constexpr int MAP_HEAD = 48; // header, size, code and name
constexpr uint32_t MAP_MAX_FIELD = 0xFFFF;

} // namespace

BITMAP *gr_read_map(const char *path)
{
    if (!path) return nullptr;
    FILE_HANDLE *fp = file_open(path, "rb");
    if (!fp) return nullptr;
    int64_t size = file_size(fp);
    uint8_t head[MAP_HEAD];
    int kind = -1;
    if (file_read(fp, head, 16) == 16) kind = map_header_match(head, map_magics, MAP_FILE_KINDS);
    if (kind < 0) {
        file_close(fp);
        return nullptr;
    }
    int depth = map_file_depths[kind];
    uint32_t width = get_le16(head + 8), height = get_le16(head + 10);
    uint32_t widthb, pitch;
    bool ok = bitmap_row_size((int32_t)width, (int32_t)height, depth, &widthb, &pitch);
    // The name, the palette block, the point count and a first byte of the
    // last row at least must follow.
    if (ok) {
        uint64_t need =
            32 + (depth == 8 ? 1344 : 0) + 2 + (uint64_t)(height - 1) * widthb + map_value_bytes(depth);
        ok = need <= (uint64_t)map_remaining(fp, size);
    }
    // The stored code plays no part: the graph gets a system code below.
    BITMAP *map = ok ? bitmap_new(0, (int32_t)width, (int32_t)height, depth) : nullptr;
    if (!map) {
        file_close(fp);
        return nullptr;
    }
    ok = file_read(fp, head + 16, 32) == 32;
    memcpy(map->name, head + 16, 32);
    map->name[31] = 0;
    PALETTE *pal = nullptr;
    if (ok && depth == 8) {
        pal = gr_read_pal_with_gamma(fp);
        ok = pal != nullptr;
    }
    map->format->palette = pal; // the graph takes over the reader's use
    uint8_t count_le[2];
    ok = ok && file_read(fp, count_le, 2) == 2;
    if (ok) {
        uint32_t npoints = get_le16(count_le);
        uint64_t rows_min = (uint64_t)(height - 1) * widthb + map_value_bytes(depth);
        ok = (uint64_t)npoints * 4 + rows_min <= (uint64_t)map_remaining(fp, size) &&
             map_read_points(fp, map, npoints) && map_read_rows(fp, map, false);
    }
    file_close(fp);
    if (!ok) {
        bitmap_destroy(map);
        return nullptr;
    }
    map->modified = 0;
    bitmap_analize(map);
    return map;
}

int32_t gr_load_map(const char *path)
{
    return gr_install_graph(gr_read_map(path));
}

int gr_save_map(BITMAP *map, const char *path)
{
    if (!map || !path || !map->data) return 0;
    int depth = map->format->depth, kind = map_file_kind(depth);
    if (kind < 0) return 0;
    // The format's 16-bit fields cannot hold more.
    if (map->width > MAP_MAX_FIELD || map->height > MAP_MAX_FIELD || map->ncpoints > MAP_MAX_FIELD) return 0;
    FILE_HANDLE *fp = file_create(path, "wb");
    if (!fp) return 0;

    uint8_t head[MAP_HEAD] = {};
    map_header_make(head, map_magics[kind], 0);
    put_le16(head + 8, map->width);
    put_le16(head + 10, map->height);
    put_le32(head + 12, (uint32_t)map->code);
    map_put_name(head + 16, map->name);
    bool ok = map_write(fp, head, sizeof head);
    if (ok && depth == 8) ok = map_write_pal_block(fp, pal_colors(map->format->palette));
    uint8_t count_le[2];
    put_le16(count_le, map->ncpoints);
    ok = ok && map_write(fp, count_le, 2) && map_write_points(fp, map) && map_write_rows(fp, map);
    ok = map_close_written(fp, ok);
    return ok ? 1 : 0;
}
