// Rendering a face's codes 0 to 255 through FreeType into a bitmap font.
#include <cstdlib>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/font/font.h"
#include "modules/ttf/ttf.h"
#include "runtime/alloc.h"
#include "runtime/files.h"
#include "runtime/work.h"

namespace
{

FT_Library freetype = nullptr;
bool freetype_initialized = false;
// One face is cached at a time. face, facename and facedata are set and cleared together;
// open_face compares facename to decide on reuse.
FT_Face face = nullptr;
char *facename = nullptr; // the resolved path of the cached face
// FreeType does not copy a memory face's data, so these bytes must outlive the face.
uint8_t *facedata = nullptr;

// Pixel value for each coverage 0 to 255, rebuilt by build_ramp on every load deeper than 1 bit
// and read by render_glyph.
uint32_t equiv[256];

// The face is closed before its bytes are freed because it still refers to them. The two buffers
// come from different allocators: the bytes from malloc, the path from the runtime's.
void forget_face(void)
{
    if (face) FT_Done_Face(face);
    face = nullptr;
    free(facedata);
    facedata = nullptr;
    qnl_free(facename);
    facename = nullptr;
}

int ramp(int c0, int c1, int c)
{
    // Dividing by 256 rather than 255 rounds down: from 0 to 255, coverage 128 gives 127 and 255
    // gives 254, while from 255 down to 0, coverage 255 gives 0.
    return c0 + (((c1 - c0) * c) >> 8);
}

void build_ramp(int depth, int fg, int bg)
{
    // One-bit glyphs are cut at half coverage in render_glyph and never read the table.
    if (depth <= 1) return;
    // The alpha outputs are left alone without a 32-bit screen: opaque.
    int r0, g0, b0, a0 = 255, r1, g1, b1, a1 = 255;
    if (depth <= 16) {
        gr_get_rgb((uint32_t)bg, &r0, &g0, &b0);
        gr_get_rgb((uint32_t)fg, &r1, &g1, &b1);
    } else {
        gr_get_rgba((uint32_t)bg, &r0, &g0, &b0, &a0);
        gr_get_rgba((uint32_t)fg, &r1, &g1, &b1, &a1);
    }
    for (int c = 0; c < 256; c++) {
        int r = ramp(r0, r1, c), g = ramp(g0, g1, c), b = ramp(b0, b1, c);
        if (depth <= 8)
            equiv[c] = (uint32_t)gr_find_nearest_color(r, g, b);
        else if (depth <= 16)
            equiv[c] = gr_rgb16(r, g, b);
        else
            equiv[c] = (uint32_t)(ramp(a0, a1, c) & 0xFF) << 24 | (uint32_t)(r & 0xFF) << 16 |
                       (uint32_t)(g & 0xFF) << 8 | (uint32_t)(b & 0xFF);
    }
}

// Bounds of what a game's font makes the host hold: the file's bytes and
// the pixel height FreeType renders at (one glyph's bitmap at a time).
constexpr size_t max_font_file = 64 << 20;
constexpr int max_height = 1024;

// The whole file in a buffer from the C allocator, or none (also for a file
// above max_font_file).
uint8_t *read_whole(const char *path, size_t *size)
{
    FILE_HANDLE *fp = file_open(path, "rb");
    if (!fp) return nullptr;
    size_t room = 4096, used = 0;
    uint8_t *buf = (uint8_t *)malloc(room);
    while (buf) {
        int want = (int)(room - used > (1u << 30) ? (1u << 30) : room - used);
        int got = file_read(fp, buf + used, want);
        used += (size_t)got;
        // A short read ends the file. A full one may have more behind it, so the buffer doubles
        // and the loop goes on.
        if (got < want) break;
        // Doubling from 4096 reaches 64 MiB after 14 steps; a file that fills even that buffer is
        // refused.
        if (room >= max_font_file) {
            free(buf);
            buf = nullptr;
            break;
        }
        uint8_t *grown = (uint8_t *)realloc(buf, room * 2);
        // A failed realloc leaves the old buffer allocated, so it has to be freed here.
        if (!grown) {
            free(buf);
            buf = nullptr;
            break;
        }
        buf = grown;
        room *= 2;
    }
    file_close(fp);
    *size = used;
    return buf;
}

// The face of the path, from the cache when it is the cached one.
FT_Face open_face(const char *path)
{
    size_t size;
    // The file is read before the cache is consulted, so a path that can no longer be read fails
    // even if its face is cached. On a cache hit the new bytes are dropped and the face keeps its
    // old ones.
    uint8_t *data = read_whole(path, &size);
    if (!data) return nullptr;
    if (!freetype_initialized) {
        if (FT_Init_FreeType(&freetype)) {
            free(data);
            return nullptr;
        }
        freetype_initialized = true;
    }
    char *resolved = getfullpath(path);
    if (face && resolved && facename && !strcmp(resolved, facename)) {
        qnl_free(resolved);
        free(data);
        return face;
    }
    // The old face goes before the new one is opened, so a failure below leaves the cache empty
    // rather than holding the previous font.
    forget_face();
    if (!resolved || FT_New_Memory_Face(freetype, data, (FT_Long)size, 0, &face)) {
        face = nullptr;
        qnl_free(resolved);
        free(data);
        return nullptr;
    }
    // From here the cache owns both the path and the bytes, and forget_face releases them.
    facename = resolved;
    facedata = data;
    return face;
}

// FT_Select_Charmap returns 0 on success, so the first encoding that the face has wins. Latin-1
// and Unicode agree on codes 0 to 255; a face with none of the three falls back to its first map.
void choose_charmap(FT_Face f)
{
    if (!FT_Select_Charmap(f, FT_ENCODING_ADOBE_LATIN_1)) return;
    if (!FT_Select_Charmap(f, FT_ENCODING_UNICODE)) return;
    if (!FT_Select_Charmap(f, FT_ENCODING_NONE)) return;
    if (f->num_charmaps > 0) FT_Set_Charmap(f, f->charmaps[0]);
}

// Coverage 0-255 of a rendered pixel, by the bitmap's own pixel mode.
int coverage(const FT_Bitmap &b, const uint8_t *row, unsigned x)
{
    // Monochrome rows hold eight pixels a byte, leftmost in the high bit: x = 10 tests bit 0x20 of
    // byte 1.
    if (b.pixel_mode == FT_PIXEL_MODE_MONO) return row[x >> 3] & (0x80 >> (x & 7)) ? 255 : 0;
    // Scales to 0-255 whatever the number of grays: with 5 grays, pixel 2 gives 2 * 255 / 4 = 127.
    // A count of 0 or 1 is taken as 256, which also avoids dividing by zero.
    int levels = b.num_grays > 1 ? b.num_grays - 1 : 255;
    return row[x] * 255 / levels;
}

BITMAP *render_glyph(int code, const FT_Bitmap &b, int bpp, int threshold)
{
    if (!b.width || !b.rows) return nullptr;
    if (b.pixel_mode != FT_PIXEL_MODE_MONO && b.pixel_mode != FT_PIXEL_MODE_GRAY) return nullptr;
    // A glyph without ink (a space: the monochrome renderer gives it one
    // clear pixel) has no graph.
    unsigned pitch = (unsigned)(b.pitch < 0 ? -b.pitch : b.pitch);
    bool ink = false;
    // Rows are visited in memory order whatever the sign of the pitch, since only the presence of
    // ink matters.
    for (unsigned y = 0; y < b.rows && !ink; y++)
        for (unsigned x = 0; x < b.width && !ink; x++)
            ink = coverage(b, b.buffer + (size_t)y * pitch, x) > 0;
    if (!ink) return nullptr;
    BITMAP *g = bitmap_new(code, (int32_t)b.width, (int32_t)b.rows, bpp);
    if (!g) return nullptr;
    bitmap_add_cpoint(g, 0, 0);
    for (unsigned y = 0; y < b.rows; y++) {
        // A negative pitch means the rows are stored bottom up: with 10 rows, output row 0 is read
        // from stored row 9.
        const uint8_t *src = b.buffer + (size_t)(b.pitch < 0 ? b.rows - 1 - y : y) * pitch;
        uint8_t *dst = g->data + (size_t)y * g->pitch;
        // One-bit pixels are only ORed in, so the row must start clear.
        memset(dst, 0, g->pitch);
        for (unsigned x = 0; x < b.width; x++) {
            int c = coverage(b, src, x);
            if (bpp == 1) {
                if (c >= 128) dst[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
                continue;
            }
            // 0 is the transparent pixel: with a threshold of 31, coverage 30 is dropped and 31
            // takes its colour from the table.
            uint32_t v = c < threshold ? 0 : equiv[c];
            if (bpp == 8)
                dst[x] = (uint8_t)v;
            else if (bpp == 16)
                ((uint16_t *)dst)[x] = (uint16_t)v;
            else
                ((uint32_t *)dst)[x] = v;
        }
    }
    g->modified = 1;
    return g;
}

} // namespace

uint32_t gr_rgb16(int r, int g, int b)
{
    uint32_t v =
        (uint32_t)((r & 0xFF) >> 3) << 11 | (uint32_t)((g & 0xFF) >> 2) << 5 | (uint32_t)((b & 0xFF) >> 3);
    // Black would pack to 0, which is transparent, so it becomes 1, the darkest blue.
    return v ? v : 1;
}

uint32_t gr_rgba16(int r, int g, int b)
{
    return gr_rgb16(r, g, b);
}

uint32_t gr_rgb32(int r, int g, int b)
{
    return 0xFF000000u | (uint32_t)(r & 0xFF) << 16 | (uint32_t)(g & 0xFF) << 8 | (uint32_t)(b & 0xFF);
}

uint32_t gr_rgba32(int r, int g, int b, int a)
{
    return (uint32_t)(a & 0xFF) << 24 | (uint32_t)(r & 0xFF) << 16 | (uint32_t)(g & 0xFF) << 8 |
           (uint32_t)(b & 0xFF);
}

// Builds the colour table, opens the face, then renders each code into a new font. Once
// gr_font_new has succeeded, every failing exit must destroy that font; the face stays cached
// either way.
int gr_load_ttf(const char *path, int height, int depth, int fg, int bg, int threshold)
{
    if (!path || height > max_height) return -1;
    build_ramp(depth, fg, bg);
    if (threshold < 0) threshold = 0;
    FT_Face f = open_face(path);
    if (!f) return -1;
    int bpp = depth <= 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
    int id = gr_font_new(0, bpp);
    if (id < 0) return -1;
    if (height <= 0 || FT_Set_Pixel_Sizes(f, 0, (FT_UInt)height)) {
        gr_font_destroy(id);
        return -1;
    }
    choose_charmap(f);
    FONT *font = fonts[id];
    bool any = false;
    int top = 0;
    for (int c = 0; c < 256; c++) {
        FT_UInt index = FT_Get_Char_Index(f, (FT_ULong)c);
        // Index 0 means the face has no glyph for the code, so its entry is left as gr_font_new
        // made it.
        if (!index) continue;
        FT_Int32 flags = FT_LOAD_RENDER | (bpp == 1 ? FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO : 0);
        if (FT_Load_Glyph(f, index, flags)) continue;
        // The slot belongs to the face and the next FT_Load_Glyph overwrites it, so its bitmap and
        // metrics are copied out within this pass.
        FT_GlyphSlot slot = f->glyph;
        // Rendering and filling cost about a unit a pixel.
        if (work_done((int32_t)(slot->bitmap.width * slot->bitmap.rows / 2 + 1))) {
            gr_font_destroy(id);
            return -1;
        }
        GLYPH &g = font->glyph[c];
        g.bitmap = render_glyph(c, slot->bitmap, bpp, threshold);
        g.xoffset = slot->bitmap_left;
        g.yoffset = slot->bitmap_top;
        // Advances are in 1/64 pixel: 640 becomes 10.
        g.xadvance = (int32_t)(slot->advance.x >> 6);
        g.yadvance = (int32_t)(slot->advance.y >> 6);
        if (!any || slot->bitmap_top > top) top = slot->bitmap_top;
        any = true;
    }
    // FreeType measures a glyph's top upwards from the baseline; this turns it into a distance
    // down from the tallest glyph's top. With top 20, a glyph at 14 gets 6. It needs the final
    // top, hence the second pass.
    for (GLYPH &g : font->glyph)
        if (g.bitmap) g.yoffset = top - g.yoffset;
    return id;
}

void ttf_module_finalize(void)
{
    // The face must be closed while the library still exists. Clearing the flag lets a later
    // open_face start FreeType again.
    forget_face();
    if (freetype_initialized) FT_Done_FreeType(freetype);
    freetype = nullptr;
    freetype_initialized = false;
}
