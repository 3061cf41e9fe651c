// PNG images read through libpng over the runtime file layer.
//
// Palette images give 8-bit graphs with the file's palette; grey images of
// depth 1 a 1-bit graph, of other depths an 8-bit graph with a grey ramp;
// grey with alpha, RGB and RGBA images a true-colour graph.
//
// libpng reports errors by longjmp: everything that must be released is
// held in a png_input record, and the functions that set a recovery point
// keep no objects of their own.
#include "modules/map/map_internal.h"
#include "modules/map/png_log.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace
{

// Decoded bytes that n bytes of deflate data can give at most.
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

struct png_input {
    FILE_HANDLE *fp;
    int64_t size;
    png_structp png;
    png_infop info, end;
    BITMAP *map;
    PALETTE *pal;    // the palette of a palette image
    uint8_t *pixels; // blue, green, red, alpha rows for a 16-bit graph
    png_bytep *rows;
};

void user_read_data(png_structp png, png_bytep buffer, size_t length)
{
    FILE_HANDLE *fp = (FILE_HANDLE *)png_get_io_ptr(png);
    while (length > 0) {
        int want = length > (1u << 30) ? 1 << 30 : (int)length;
        if (file_read(fp, buffer, want) != want) png_error(png, "file ends early");
        buffer += want;
        length -= (size_t)want;
    }
}

// A row of blue, green, red, alpha bytes into a true-colour graph's row (in
// place for 32-bit graphs). With keyed alpha, an alpha of 0 marks the
// image's transparent colour and gives 0.
void convert_row(const uint8_t *bgra, uint8_t *row, uint32_t width, int depth, bool keyed)
{
    if (depth == 16) {
        uint16_t *px = (uint16_t *)row;
        for (uint32_t x = 0; x < width; x++, bgra += 4)
            px[x] = keyed && bgra[3] == 0 ? 0 : map_pixel16(bgra[2], bgra[1], bgra[0], bgra[3]);
    } else {
        uint32_t *px = (uint32_t *)row;
        for (uint32_t x = 0; x < width; x++, bgra += 4) {
            uint32_t v = map_pixel32(bgra[2], bgra[1], bgra[0], bgra[3]);
            px[x] = keyed && bgra[3] == 0 ? 0 : v;
        }
    }
}

// Every pass over the rows, as png_read_image reads them, each row counted
// as work on the engine thread (decoding costs more than a copy: four units
// for 64 bytes); false when the game is being closed.
bool read_rows(png_structp png, png_bytep *rows, uint32_t height, int passes, uint32_t row_bytes)
{
    const int32_t units = (int32_t)(row_bytes / 16 + 1);
    for (int pass = 0; pass < passes; pass++)
        for (uint32_t y = 0; y < height; y++) {
            if (map_file_work(units)) return false;
            png_read_row(png, rows[y], nullptr);
        }
    return true;
}

// Everything up to the last row; false after a libpng error or a refused
// image.
bool read_image(png_input *in)
{
    if (setjmp(png_jmpbuf(in->png))) return false;
    png_structp png = in->png;
    png_infop info = in->info;
    png_set_read_fn(png, in->fp, user_read_data);
    png_set_user_limits(png, MAP_MAX_SIDE, MAP_MAX_SIDE);
    png_read_info(png, info);

    png_uint_32 width, height;
    int bit_depth, color_type, interlace;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
    // The pixel data cannot be larger than its compressed form allows.
    uint64_t bits = (uint64_t)width * height * png_get_channels(png, info) * (uint64_t)bit_depth;
    if (bits / 8 > (uint64_t)map_remaining(in->fp, in->size) * DEFLATE_MAX_RATIO) return false;

    bool truecolor = false, keyed = false;
    int depth = 8;
    switch (color_type) {
    case PNG_COLOR_TYPE_PALETTE:
        if (bit_depth < 8) png_set_packing(png);
        break;
    case PNG_COLOR_TYPE_GRAY:
        if (bit_depth == 1)
            depth = 1;
        else if (bit_depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        truecolor = true;
        break;
    case PNG_COLOR_TYPE_RGB:
        // libpng compares the transparent colour at the samples' own depth.
        keyed = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (keyed)
            png_set_tRNS_to_alpha(png);
        else
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        truecolor = true;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA: truecolor = true; break;
    default: return false;
    }
    if (bit_depth == 16) png_set_strip_16(png);
    if (truecolor) {
        png_set_bgr(png);
        depth = map_truecolor_depth();
    }
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowbytes = png_get_rowbytes(png, info);
    size_t expected = truecolor ? (size_t)width * 4 : depth == 1 ? ((size_t)width + 7) / 8 : width;
    if (rowbytes != expected) return false;

    BITMAP *map = bitmap_new(0, (int32_t)width, (int32_t)height, depth);
    if (!map) return false;
    in->map = map;
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int count = 0;
        uint8_t rgb[768] = {}; // entries past the file's palette are black
        if (png_get_PLTE(png, info, &plte, &count) && plte) {
            for (int i = 0; i < count && i < 256; i++) {
                rgb[i * 3] = plte[i].red;
                rgb[i * 3 + 1] = plte[i].green;
                rgb[i * 3 + 2] = plte[i].blue;
            }
        }
        in->pal = pal_new_rgb(rgb);
        if (!in->pal) return false;
        pal_use(in->pal);
        map->format->palette = in->pal;
    } else if (depth == 8 && !truecolor) {
        uint8_t ramp[768];
        for (int i = 0; i < 768; i++)
            ramp[i] = (uint8_t)(i / 3);
        map->format->palette = pal_new_rgb(ramp);
        if (!map->format->palette) return false;
    }

    in->rows = (png_bytep *)malloc((size_t)height * sizeof(png_bytep));
    if (!in->rows) return false;
    if (depth != 16) {
        // Straight into the graph's rows; a 32-bit graph converts in place.
        // libpng keeps the padding bits of a 1-bit row's last byte.
        if (!work_memset(map->data, 0, (size_t)height * map->pitch)) return false;
        for (uint32_t y = 0; y < height; y++)
            in->rows[y] = map->data + (size_t)y * map->pitch;
        if (!read_rows(png, in->rows, height, passes, map->widthb)) return false;
        if (truecolor) {
            for (uint32_t y = 0; y < height; y++) {
                if (map_file_work((int32_t)(map->widthb / 64 + 1))) return false;
                convert_row(in->rows[y], in->rows[y], width, 32, keyed);
            }
        }
        return true;
    }
    // 16-bit graphs: whole images when interlaced (the passes fill them in
    // turn), else one row at a time.
    uint32_t held = passes > 1 ? height : 1;
    in->pixels = (uint8_t *)malloc((size_t)held * rowbytes);
    if (!in->pixels) return false;
    if (passes > 1) {
        for (uint32_t y = 0; y < height; y++)
            in->rows[y] = in->pixels + (size_t)y * rowbytes;
        if (!read_rows(png, in->rows, height, passes, (uint32_t)rowbytes)) return false;
        for (uint32_t y = 0; y < height; y++)
            convert_row(in->rows[y], map->data + (size_t)y * map->pitch, width, 16, keyed);
        return true;
    }
    for (uint32_t y = 0; y < height; y++) {
        if (!read_rows(png, &in->pixels, 1, 1, (uint32_t)rowbytes)) return false;
        convert_row(in->pixels, map->data + (size_t)y * map->pitch, width, 16, keyed);
    }
    return true;
}

// What follows the image; an error there is ignored.
void read_end(png_input *in)
{
    if (setjmp(png_jmpbuf(in->png))) return;
    png_read_end(in->png, in->end);
}

} // namespace

BITMAP *gr_read_png(const char *path)
{
    if (!path) return nullptr;
    png_input *in = (png_input *)calloc(1, sizeof(png_input));
    if (!in) return nullptr;
    in->fp = file_open(path, "rb");
    bool ok = in->fp != nullptr;
    if (ok) {
        in->size = file_size(in->fp);
        in->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, map_png_error, map_png_warning);
        if (in->png) in->info = png_create_info_struct(in->png);
        if (in->info) in->end = png_create_info_struct(in->png);
        ok = in->end && read_image(in);
    }
    if (ok) read_end(in);
    if (in->png)
        png_destroy_read_struct(&in->png, in->info ? &in->info : nullptr, in->end ? &in->end : nullptr);
    file_close(in->fp);
    BITMAP *map = in->map;
    PALETTE *pal = in->pal;
    free(in->pixels);
    free(in->rows);
    free(in);
    if (!ok) {
        bitmap_destroy(map);
        pal_destroy(pal);
        return nullptr;
    }
    if (pal) {
        map_pal_first_system(pal);
        pal_destroy(pal);
    }
    map->modified = 1;
    return map;
}

int32_t gr_load_png(const char *path)
{
    return map_file_in_syslib(gr_read_png(path));
}
