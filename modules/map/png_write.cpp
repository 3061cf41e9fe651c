// PNG images written through libpng over the runtime file layer: 1-bit
// graphs as 1-bit grey, 8-bit graphs as palette images, 16- and 32-bit
// graphs as 8-bit RGBA.
#include "modules/map/map_internal.h"
#include "modules/map/png_log.h"
#include "runtime/work.h"

#include <csetjmp>
#include <cstdlib>
#include <png.h>

namespace
{

// gr_save_png checks the graph, creates the file and the libpng structs, then passes them in one
// record to write_image, which sets up the header and feeds the rows from top to bottom. libpng
// hands the encoded bytes to user_write_data as it goes. An error during this jumps back to the
// setjmp in write_image, so whatever needs releasing hangs off the heap record, and gr_save_png
// frees it after success and failure alike.
struct png_output {
    FILE_HANDLE *fp;
    png_structp png;
    png_infop info;
    uint8_t *line; // one RGBA row of a true-colour graph
};

void user_write_data(png_structp png, png_bytep data, size_t length)
{
    FILE_HANDLE *fp = (FILE_HANDLE *)png_get_io_ptr(png);
    while (length > 0) {
        // Pieces of at most 1 << 30 bytes keep the count within an int. A short write is an error,
        // and png_error does not return.
        int want = length > (1u << 30) ? 1 << 30 : (int)length;
        if (file_write(fp, data, want) != want) png_error(png, "write failed");
        data += want;
        length -= (size_t)want;
    }
}

void user_flush_data(png_structp png)
{
    if (file_flush((FILE_HANDLE *)png_get_io_ptr(png)) != 0) png_error(png, "write failed");
}

// One row of a 16- or 32-bit graph as red, green, blue, alpha bytes.
void rgba_row(const BITMAP *map, const uint8_t *row, uint8_t *out)
{
    bool opaque = map->info_flags & BITMAP_NO_TRANSPARENT;
    for (uint32_t x = 0; x < map->width; x++, out += 4) {
        uint32_t p;
        if (map->format->depth == 16) {
            p = ((const uint16_t *)row)[x];
            // Components are shifted up with their low bits left zero: 0xF800 gives red 248, not
            // 255.
            out[0] = (uint8_t)((p >> 11) << 3);
            out[1] = (uint8_t)(((p >> 5) & 63) << 2);
            out[2] = (uint8_t)((p & 31) << 3);
            // Pixel value 0 is the transparent one unless the graph is flagged opaque; 16-bit
            // pixels have no other alpha.
            out[3] = p == 0 && !opaque ? 0 : 255;
        } else {
            p = ((const uint32_t *)row)[x];
            out[0] = (uint8_t)(p >> 16);
            out[1] = (uint8_t)(p >> 8);
            out[2] = (uint8_t)p;
            out[3] = (uint8_t)(p >> 24);
        }
    }
}

bool write_image(png_output *out, const BITMAP *map)
{
    if (setjmp(png_jmpbuf(out->png))) return false;
    png_structp png = out->png;
    png_infop info = out->info;
    png_set_write_fn(png, out->fp, user_write_data, user_flush_data);
    int depth = map->format->depth;
    if (depth == 1) {
        png_set_IHDR(png, info, map->width, map->height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    } else if (depth == 8) {
        png_set_IHDR(png, info, map->width, map->height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // A null palette makes the same call that gr_save_system_pal uses for the system palette.
        const uint8_t *rgb = pal_colors(map->format->palette);
        png_color plte[256];
        for (int i = 0; i < 256; i++) {
            plte[i].red = rgb[i * 3];
            plte[i].green = rgb[i * 3 + 1];
            plte[i].blue = rgb[i * 3 + 2];
        }
        png_set_PLTE(png, info, plte, 256);
        if (!(map->info_flags & BITMAP_NO_TRANSPARENT)) {
            // One entry covers index 0 only; PNG treats the indices after it as opaque.
            png_byte alpha[1] = {1};
            png_set_tRNS(png, info, alpha, 1, nullptr);
        }
    } else {
        png_set_IHDR(png, info, map->width, map->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Kept in the record, not in a local, so that it can still be freed after a jump.
        out->line = (uint8_t *)malloc((size_t)map->width * 4);
        if (!out->line) return false;
    }
    png_write_info(png, info);
    // Compression costs more than a copy: four units for 64 bytes.
    const int32_t row_units = (int32_t)(map->widthb / 16 + 1);
    for (uint32_t y = 0; y < map->height; y++) {
        // A 2560-byte row counts as 161 units. A true result abandons the image and the save
        // returns 0.
        if (work_done(row_units)) return false;
        const uint8_t *row = map->data + (size_t)y * map->pitch;
        // Only true-colour graphs have a line buffer; 1- and 8-bit rows go to libpng straight from
        // the graph.
        if (out->line) {
            rgba_row(map, row, out->line);
            row = out->line;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

int gr_save_png(BITMAP *map, const char *path)
{
    if (!map || !map->data || !path) return 0;
    int depth = map->format->depth;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return 0;
    // Zeroed, so the cleanup can tell by null what was never made.
    png_output *out = (png_output *)calloc(1, sizeof(png_output));
    if (!out) return 0;
    out->fp = file_create(path, "wb0");
    bool ok = out->fp != nullptr;
    if (ok) {
        out->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, map_png_error, map_png_warning);
        if (out->png) out->info = png_create_info_struct(out->png);
        ok = out->info && write_image(out, map);
    }
    if (out->png) png_destroy_write_struct(&out->png, out->info ? &out->info : nullptr);
    // The close has the last word: its result replaces ok.
    if (out->fp) ok = map_close_written(out->fp, ok);
    free(out->line);
    free(out);
    return ok ? 1 : 0;
}
