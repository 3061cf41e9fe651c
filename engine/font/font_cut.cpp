// Fonts cut out of a graph of character cells, and the system font.
#include <cstring>

#include "engine/font/font.h"
#include "platform/log.h"
#include "runtime/work.h"

namespace
{

// Builds a font by cutting a graph into equal cells, one glyph per cell. cut_font takes a font
// slot and walks the grid, and cut_cell makes each glyph's graph, finds the blank left margin,
// copies the cell without it and measures the pen advance. If a cell fails or the work budget
// stops the cut, the whole font is destroyed. gr_font_newfrombitmap runs counted, while
// gr_font_systemfont wraps raw 1-bit data in a graph and runs uncounted under the resource lock.
bool bit_at(const uint8_t *row, uint32_t x)
{
    return row[x >> 3] & (0x80 >> (x & 7));
}

// Counts n units of a cut made under the budget; true when it must stop.
bool cut_stopped(bool counted, uint32_t n)
{
    // The cap keeps the cast to int32_t positive, and an uncounted cut never reaches work_done.
    return counted && work_done((int32_t)(n > (1u << 30) ? 1u << 30 : n));
}

// A 1-bit cell copied u pixels to the left; the caller's pixels stay as they are.
// False when the cut was stopped.
bool cut_mono(BITMAP *glyph, const BITMAP *map, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t u,
              bool counted)
{
    // This is the number of pixels a stored row can hold; anything past it reads as blank instead
    // of running beyond the row.
    uint32_t limit = map->widthb * 8;
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t *src = map->data + (size_t)(y0 + y) * map->pitch;
        uint8_t *dst = glyph->data + (size_t)y * glyph->pitch;
        // Only set bits are written, so the glyph must already be zeroed; its last u columns stay
        // blank.
        for (uint32_t x = 0; x + u < w; x++)
            if (x0 + x + u < limit && bit_at(src, x0 + x + u)) dst[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        if (cut_stopped(counted, w + 1)) return false;
    }
    return true;
}

// Here bpp means bytes per pixel, and x counts pixels, not bytes.
uint32_t pixel_at(const uint8_t *row, uint32_t x, int bpp)
{
    switch (bpp) {
    case 1: return row[x];
    case 2: return ((const uint16_t *)row)[x];
    default: return ((const uint32_t *)row)[x];
    }
}

// Makes glyph code from the cell at (x0, y0); false when its graph cannot be
// made or the cut was stopped (the glyph's graph is then the font's).
bool cut_cell(FONT *f, int code, const BITMAP *map, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
              int options, bool counted)
{
    int depth = map->format->depth;
    BITMAP *g = bitmap_new(code, (int32_t)w, (int32_t)h, depth);
    if (!g) return false;
    GLYPH &gl = f->glyph[code];
    // The graph is attached before any step that can stop, so that destroying the font also frees
    // a half-made glyph.
    gl.bitmap = g;
    for (uint32_t y = 0; y < h; y++) {
        memset(g->data + (size_t)y * g->pitch, 0, g->pitch);
        if (cut_stopped(counted, g->pitch / 64 + 1)) return false;
    }
    bitmap_add_cpoint(g, 0, 0);
    gl.xoffset = gl.yoffset = 0;
    if (depth == 1) {
        uint32_t u = 0;
        if (options != 1) {
            // Finds the leftmost inked column over all rows. Each row is searched only up to the
            // best so far: first pixels at 3, 5 and 2 leave u at 3, 3, then 2.
            u = w;
            for (uint32_t y = 0; y < h; y++) {
                const uint8_t *src = map->data + (size_t)(y0 + y) * map->pitch;
                for (uint32_t x = 0; x < u; x++)
                    if (x0 + x < map->widthb * 8 && bit_at(src, x0 + x)) {
                        u = x;
                        break;
                    }
                if (cut_stopped(counted, u + 1)) return false;
            }
            // A blank cell has no margin to remove, so it is copied unshifted.
            if (u == w) u = 0;
        }
        if (!cut_mono(g, map, x0, y0, w, h, u, counted)) return false;
        if (options == 1) {
            gl.xadvance = (int32_t)w + 1;
        } else {
            // Here t is the count of columns up to the last inked one, at least 4. Ink in columns
            // 2..6 is shifted to 0..4, giving t = 5 and an advance of 6; a blank cell advances 5.
            int32_t t = 0;
            for (uint32_t y = 0; y < h; y++) {
                const uint8_t *row = g->data + (size_t)y * g->pitch;
                for (uint32_t x = w; x > 0; x--)
                    if (bit_at(row, x - 1)) {
                        if ((int32_t)x > t) t = (int32_t)x;
                        break;
                    }
                if (cut_stopped(counted, w + 1)) return false;
            }
            if (t < 4) t = 4;
            gl.xadvance = t + 1;
        }
    } else {
        int bpp = map->format->bytes_per_pixel;
        uint32_t u = 0;
        if (options != 1) {
            u = w;
            for (uint32_t y = 0; y < h; y++) {
                const uint8_t *src = map->data + (size_t)(y0 + y) * map->pitch + (size_t)x0 * bpp;
                for (uint32_t x = 0; x < u; x++)
                    if (pixel_at(src, x, bpp)) {
                        u = x;
                        break;
                    }
                if (cut_stopped(counted, u + 1)) return false;
            }
            if (u == w) u = 0;
        }
        for (uint32_t y = 0; y < h; y++) {
            // Copying w - u pixels keeps the read inside the cell; the u columns on the right keep
            // the zeros set above.
            memcpy(g->data + (size_t)y * g->pitch,
                   map->data + (size_t)(y0 + y) * map->pitch + (size_t)(x0 + u) * bpp, (size_t)(w - u) * bpp);
            if (cut_stopped(counted, (w - u) * bpp / 64 + 1)) return false;
        }
        if (options == 1) {
            gl.xadvance = (int32_t)w + 1;
        } else {
            // Unlike the 1-bit case, t is the index of the last inked column: ink shifted to 0..4
            // gives t = 4 and an advance of 5. A blank cell, or ink one column wide, leaves 0 and
            // falls back to 65% of the width, so w = 10 advances 7.
            int32_t t = 0;
            for (uint32_t y = 0; y < h; y++) {
                const uint8_t *row = g->data + (size_t)y * g->pitch;
                for (uint32_t x = w; x > 0; x--)
                    if (pixel_at(row, x - 1, bpp)) {
                        if ((int32_t)x - 1 > t) t = (int32_t)x - 1;
                        break;
                    }
                if (cut_stopped(counted, w + 1)) return false;
            }
            if (t == 0) t = (int32_t)w * 65 / 100;
            gl.xadvance = t + 1;
        }
    }
    g->modified = 0;
    g->info_flags = 0;
    return true;
}

// The cut; counted, under the work budget (a stop destroys the font made).
int cut_font(BITMAP *map, int charset, int width, int height, int first, int last, int options, bool counted)
{
    if (!map || !map->data || width <= 0 || height <= 0 || first < 0) return -1;
    int depth = map->format->depth;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return -1;
    int id = gr_font_new(charset, depth);
    if (id < 0) return -1;
    FONT *f = fonts[id];
    uint32_t w = (uint32_t)width, h = (uint32_t)height;
    // Integer division drops partial cells at the right and bottom edges: a graph 100 wide with
    // cells of 8 has 12 per row.
    uint32_t rows = map->height / h, per_row = map->width / w;
    // 1-bit cells start on whole bytes.
    uint32_t step = depth == 1 ? (w / 8) * 8 : w;
    // last is tested only at the start of a row, so a row once begun is cut whole. With 16 cells
    // per row, first 0 and last 20, codes 0..31 are made.
    for (uint32_t r = 0; r < rows && first <= last && first <= 255; r++) {
        for (uint32_t l = 0; l < per_row; l++) {
            int code = first + (int)l;
            if (code > 255) break;
            if (!cut_cell(f, code, map, l * step, r * h, w, h, options, counted)) {
                gr_font_destroy(id);
                return -1;
            }
        }
        first += (int)per_row;
        if (!per_row) break;
    }
    // Set after the loop so that it replaces whatever advance the cut gave the space; a width of 8
    // gives 5.
    f->glyph[32].xadvance = width * 65 / 100;
    f->maxwidth = width;
    f->maxheight = height;
    return id;
}

} // namespace

int gr_font_newfrombitmap(BITMAP *map, int charset, int width, int height, int first, int last, int options)
{
    return cut_font(map, charset, width, height, first, last, options, true);
}

int gr_font_systemfont(const uint8_t *data)
{
    // The data is seen as one column of 256 cells, 8 pixels wide with one byte per row, so cell r
    // becomes character r.
    BITMAP *map = bitmap_new_ex(0, 8, 2048, 1, (void *)data, 1);
    if (!map) return -1;
    gr_resources_lock();
    gr_font_destroy(0);
    int32_t saved = font_count;
    // gr_font_new files a font in slot font_count, so the count is set to 0 for a moment to make
    // the new font number 0. The old font 0 has to be gone first, and the lock hides the temporary
    // count from the background loaders.
    font_count = 0;
    // Small, and made under the lock: not counted.
    int id = cut_font(map, 1, 8, 8, 0, 255, 0, false);
    // A nonzero count is put back whether or not the cut worked. If the table was empty, a
    // successful cut keeps the count it produced and a failed one returns to 0.
    if (saved)
        font_count = saved;
    else if (id < 0)
        font_count = 0;
    gr_resources_unlock();
    bitmap_destroy(map);
    if (id < 0) {
        log_cb(QNL_LOG_ERROR, "The system font could not be made\n");
        return -1;
    }
    return 1;
}
