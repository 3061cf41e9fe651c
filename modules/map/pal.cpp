// Palette blocks, PAL files and the palettes of the other graphic files.
#include "modules/map/map_internal.h"

#include <cstring>

constexpr int PAL_COLORS = 768;
constexpr int PAL_GAMMA = 576;

PALETTE *gr_read_pal(FILE_HANDLE *fp)
{
    uint8_t rgb[PAL_COLORS];
    if (!fp || file_read(fp, rgb, PAL_COLORS) != PAL_COLORS) return nullptr;
    for (uint8_t &c : rgb)
        c = (uint8_t)(c << 2);
    PALETTE *pal = pal_new_rgb(rgb); // refreshed as made
    map_pal_first_system(pal);
    return pal;
}

PALETTE *gr_read_pal_with_gamma(FILE_HANDLE *fp)
{
    PALETTE *pal = gr_read_pal(fp);
    // Read and dropped: compressed files cannot seek relative to here.
    if (pal) map_skip(fp, PAL_GAMMA);
    return pal;
}

bool map_write_pal_block(FILE_HANDLE *fp, const uint8_t *rgb)
{
    uint8_t block[PAL_COLORS + PAL_GAMMA] = {};
    for (int i = 0; i < PAL_COLORS; i++)
        block[i] = rgb[i] >> 2;
    return map_write(fp, block, sizeof block);
}

int gr_save_pal(const char *path, const uint8_t *rgb)
{
    if (!path || !rgb) return 0;
    FILE_HANDLE *fp = file_create(path, "wb");
    if (!fp) return 0;
    uint8_t header[MAP_HEADER_SIZE];
    map_header_make(header, "pal", 0);
    bool ok = map_write(fp, header, sizeof header) && map_write_pal_block(fp, rgb);
    ok = map_close_written(fp, ok);
    return ok ? 1 : 0;
}

int gr_save_system_pal(const char *path)
{
    return gr_save_pal(path, pal_colors(nullptr));
}

PALETTE *gr_read_pal_file(const char *path)
{
    if (!path) return nullptr;
    FILE_HANDLE *fp = file_open(path, "rb");
    if (!fp) return nullptr;
    uint8_t header[MAP_HEADER_SIZE];
    if (file_read(fp, header, sizeof header) != (int)sizeof header) {
        file_close(fp);
        return nullptr;
    }
    static const char *const magics[] = {"map", "fpg", "fnt", "pal"};
    PALETTE *pal = nullptr;
    int kind = map_header_match(header, magics, 4);
    if (kind == 0) {
        // A MAP file's palette block starts at offset 48.
        if (map_skip(fp, 48 - MAP_HEADER_SIZE)) pal = gr_read_pal_with_gamma(fp);
    } else if (kind > 0) {
        pal = gr_read_pal_with_gamma(fp);
    } else if (!memcmp(header, "\x89PNG", 4)) {
        file_close(fp);
        fp = nullptr;
        BITMAP *map = gr_read_png(path);
        if (map) {
            pal = pal_new(map->format->palette);
            bitmap_destroy(map);
        }
    }
    file_close(fp);
    return pal;
}

int32_t gr_install_pal(PALETTE *pal)
{
    if (!pal) return 0;
    if (pal_system()) {
        PALETTE *copy = pal_new(pal);
        if (copy) pal_set_system(copy);
    } else {
        map_pal_first_system(pal);
    }
    return pal_handle(pal);
}

int32_t gr_load_pal(const char *path)
{
    // Reading the file makes its palette the system palette when there is
    // none; one there before is replaced by a copy.
    PALETTE *before = pal_system();
    PALETTE *pal = gr_read_pal_file(path);
    if (pal && before) {
        PALETTE *copy = pal_new(pal);
        if (copy) pal_set_system(copy);
    }
    return pal_handle(pal);
}
