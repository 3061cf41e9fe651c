// PCX images: 8 bits a pixel, one plane (palette indices, with the palette
// after the pixels) or three planes (red, green and blue lines).
#include "modules/map/map_internal.h"
#include "runtime/bgload.h"
#include "runtime/work.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int PCX_HEADER = 128;
// A run of two bytes gives at most 63 bytes.
constexpr uint64_t PCX_MAX_RATIO = 32;

struct pcx_input {
    FILE_HANDLE *fp;
    int pos, len;
    uint8_t buf[4096];
};

// The next byte, or -1 at the end of the file.
int next_byte(pcx_input *in)
{
    if (in->pos == in->len) {
        in->pos = 0;
        in->len = file_read(in->fp, in->buf, sizeof in->buf);
        if (in->len <= 0) {
            in->len = 0;
            return -1;
        }
    }
    return in->buf[in->pos++];
}

// Decodes count bytes of one plane's line. A run reaching past the line's
// end ends there. false when the file ends first.
bool decode_line(pcx_input *in, uint8_t *out, uint32_t count)
{
    uint32_t n = 0;
    while (n < count) {
        int c = next_byte(in);
        if (c < 0) return false;
        if ((c & 0xC0) != 0xC0) {
            out[n++] = (uint8_t)c;
            continue;
        }
        int value = next_byte(in);
        if (value < 0) return false;
        uint32_t run = (uint32_t)(c & 0x3F);
        if (run > count - n) run = count - n;
        memset(out + n, value, run);
        n += run;
    }
    return true;
}

// The trailing palette of a one-plane image: the byte 0C and 768 bytes of
// 8-bit components. None when it is missing or short.
PALETTE *read_trailer(pcx_input *in)
{
    if (next_byte(in) != 0x0C) return nullptr;
    uint8_t rgb[768];
    for (uint8_t &c : rgb) {
        int v = next_byte(in);
        if (v < 0) return nullptr;
        c = (uint8_t)v;
    }
    return pal_new_rgb(rgb);
}

// Reads the lines into the graph; line holds planes * bpl bytes.
bool read_pixels(pcx_input *in, BITMAP *map, int planes, uint32_t bpl, uint8_t *line)
{
    // Decoding costs four units for 64 bytes.
    const int32_t units = (int32_t)std::min<uint64_t>((uint64_t)planes * bpl / 16 + 1, WORK_UNITS);
    for (uint32_t y = 0; y < map->height; y++) {
        if (map_file_work(units)) return false;
        for (int p = 0; p < planes; p++)
            if (!decode_line(in, line + (size_t)p * bpl, bpl)) return false;
        uint8_t *row = map->data + (size_t)y * map->pitch;
        if (planes == 1) {
            memcpy(row, line, map->width); // bytes past the width are dropped
            continue;
        }
        const uint8_t *r = line, *g = line + bpl, *b = line + 2 * (size_t)bpl;
        if (map->format->depth == 16) {
            uint16_t *px = (uint16_t *)row;
            for (uint32_t x = 0; x < map->width; x++)
                px[x] = map_pixel16(r[x], g[x], b[x], 255);
        } else {
            uint32_t *px = (uint32_t *)row;
            for (uint32_t x = 0; x < map->width; x++)
                px[x] = map_pixel32(r[x], g[x], b[x], 255);
        }
    }
    return true;
}

} // namespace

BITMAP *gr_read_pcx(const char *path)
{
    if (!path) return nullptr;
    FILE_HANDLE *fp = file_open(path, "rb");
    if (!fp) return nullptr;
    int64_t size = file_size(fp);
    uint8_t h[PCX_HEADER];
    if (file_read(fp, h, PCX_HEADER) != PCX_HEADER) {
        file_close(fp);
        return nullptr;
    }
    int bpp = h[3], planes = h[65];
    int32_t width = (int32_t)(int16_t)get_le16(h + 8) - (int16_t)get_le16(h + 4) + 1;
    int32_t height = (int32_t)(int16_t)get_le16(h + 10) - (int16_t)get_le16(h + 6) + 1;
    uint32_t bpl = get_le16(h + 66);
    bool ok = bpp == 8 && (planes == 1 || planes == 3) && width > 0 && height > 0 &&
              (uint32_t)width <= MAP_MAX_SIDE && (uint32_t)height <= MAP_MAX_SIDE && bpl >= (uint32_t)width &&
              (uint64_t)height * planes * bpl <= (uint64_t)map_remaining(fp, size) * PCX_MAX_RATIO;
    BITMAP *map = ok ? bitmap_new(0, width, height, planes == 1 ? 8 : map_truecolor_depth()) : nullptr;
    uint8_t *line = map ? (uint8_t *)malloc((size_t)planes * bpl) : nullptr;
    pcx_input *in = line ? (pcx_input *)malloc(sizeof(pcx_input)) : nullptr;
    if (in) {
        in->fp = fp;
        in->pos = in->len = 0;
    }
    ok = in && read_pixels(in, map, planes, bpl, line);
    PALETTE *pal = ok && planes == 1 ? read_trailer(in) : nullptr;
    free(in);
    free(line);
    file_close(fp);
    if (!ok) {
        bitmap_destroy(map);
        return nullptr;
    }
    if (pal) {
        map->format->palette = pal;
        map_pal_first_system(pal);
    }
    map->modified = 0;
    bitmap_analize(map);
    return map;
}

int32_t gr_load_pcx(const char *path)
{
    return map_file_in_syslib(gr_read_pcx(path));
}
