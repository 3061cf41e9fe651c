// FNT and KQT font files: a header, for 8-bit fonts a palette block, the
// character set, 256 glyph records and the glyph pixels at the offsets the
// records name. Fonts are always written as KQT.
#include <cstdlib>

#include "engine/font/font.h"
#include "modules/map/map_internal.h"

namespace
{

// An FNT record is four 32-bit values, a KQT record seven. record_of reads exactly these many
// bytes, so a size changed here must be changed there too.
constexpr int FNT_RECORD = 16;
constexpr int KQT_RECORD = 28;
// Largest glyph side a file may give.
constexpr int32_t FONT_MAX_SIDE = 4096;
// 768 bytes of colours and 576 of gamma data; gr_font_save needs the sum to work out where the
// pixels start.
constexpr int64_t PAL_BLOCK = 1344;

// The position counts: gr_font_read takes index 1 for KQT.
const char *const font_magics[2] = {"fnt", "kqt"};

// Values above 0x7FFFFFFF come out negative, which read_glyph refuses for sizes and offsets.
int32_t le32s(const uint8_t *p)
{
    return (int32_t)get_le32(p);
}

// One form for both record layouts, so the code after record_of need not know which file it came
// from.
struct glyph_record {
    int32_t width, height, xadvance, yadvance, xoffset, yoffset, offset;
};

// An FNT record holds no advances: the width serves as xadvance and height plus yoffset as
// yadvance, so height 12 with yoffset 3 gives 15. The sum is made unsigned because a signed
// overflow from wild file values would be undefined.
glyph_record record_of(const uint8_t *p, bool kqt)
{
    if (kqt)
        return {le32s(p),      le32s(p + 4),  le32s(p + 8), le32s(p + 12),
                le32s(p + 16), le32s(p + 20), le32s(p + 24)};
    int32_t w = le32s(p), h = le32s(p + 4), yoff = le32s(p + 8);
    return {w, h, w, (int32_t)((uint32_t)h + (uint32_t)yoff), 0, yoff, le32s(p + 12)};
}

// Reads the glyph's rows from its offset; the rows past a short read are
// zero. False when the load fails or must stop.
bool read_glyph(FILE_HANDLE *fp, int64_t size, FONT *f, int code, const glyph_record &r, PALETTE *pal)
{
    if (r.width < 0 || r.height < 0 || r.offset < 0 || r.width > FONT_MAX_SIDE || r.height > FONT_MAX_SIDE)
        return false;
    uint32_t widthb, pitch;
    if (!bitmap_row_size(r.width, r.height, f->bpp, &widthb, &pitch)) return false;
    // Done before bitmap_new, so a tiny file cannot ask for a huge glyph. Only the whole file size
    // is compared, not what follows the offset: a glyph that runs past the end is still accepted
    // and gets zero rows.
    if ((int64_t)r.offset > size || (int64_t)widthb * r.height > size) return false;
    if (file_seek(fp, r.offset, 0) < 0) return false;
    BITMAP *g = bitmap_new(code, r.width, r.height, f->bpp);
    if (!g) return false;
    bitmap_add_cpoint(g, 0, 0);
    // The glyph takes its own use of the shared palette, since gr_font_read gives up the reader's
    // use at its end.
    if (pal) {
        g->format->palette = pal;
        pal_use(pal);
    }
    // Attached before the rows are read, so after a failed walk the bitmap belongs to the font and
    // the caller has only the font to free.
    f->glyph[code].bitmap = g;
    g->modified = 1;
    bool cut = false;
    return bitmap_walk_rows(g, [&](uint8_t *row, uint32_t) {
        // Clears the padding up to pitch as well. Once cut is set, this is all that the remaining
        // rows get.
        memset(row, 0, g->pitch);
        if (cut) return true;
        // The 16- and 32-bit readers count values, so their results are turned into bytes to
        // compare with widthb.
        int got = f->bpp == 16   ? file_readUint16A(fp, (uint16_t *)row, r.width) * 2
                  : f->bpp == 32 ? file_readUint32A(fp, (uint32_t *)row, r.width) * 4
                                 : file_read(fp, row, (int)widthb);
        // A partly read row is blanked whole instead of keeping its first pixels, and nothing more
        // is read for this glyph.
        if (got != (int)widthb) {
            memset(row, 0, widthb);
            cut = true;
        }
        return true;
    });
}

} // namespace

FONT *gr_font_read(const char *path)
{
    if (!path) return nullptr;
    FILE_HANDLE *fp = file_open(path, "rb");
    if (!fp) return nullptr;
    int64_t size = file_size(fp);
    // Zeroed because header[7] is looked at below even when the read came back short.
    uint8_t header[MAP_HEADER_SIZE] = {};
    int kind = -1;
    if (file_read(fp, header, sizeof header) == (int)sizeof header)
        kind = map_header_match(header, font_magics, 2);
    bool kqt = kind == 1;
    int depth = header[7];
    // An FNT file may give depth 0, which is treated like 8 and also has a palette block; a KQT
    // file must name its depth.
    bool depth_ok = depth == 1 || depth == 8 || depth == 16 || depth == 32 || (!kqt && depth == 0);
    if (kind < 0 || !depth_ok) {
        file_close(fp);
        return nullptr;
    }
    PALETTE *pal = nullptr;
    if (depth == 0 || depth == 8) {
        pal = gr_read_pal_with_gamma(fp);
        if (!pal) {
            file_close(fp);
            return nullptr;
        }
    }
    int32_t charset;
    const int record = kqt ? KQT_RECORD : FNT_RECORD;
    static_assert(KQT_RECORD >= FNT_RECORD);
    // Sized for the larger record, so one buffer serves both kinds.
    uint8_t *table = (uint8_t *)malloc(256 * KQT_RECORD);
    FONT *f = nullptr;
    // The charset is read for both kinds because the table follows it, but only a KQT font takes
    // it; an FNT font gets 1.
    if (table && file_readSint32(fp, &charset) == 4 && file_read(fp, table, 256 * record) == 256 * record)
        f = kqt ? gr_font_make(charset, depth) : gr_font_make(1, 8);
    if (f) {
        for (int c = 0; c < 256; c++) {
            glyph_record r = record_of(table + c * record, kqt);
            // Advances are set before the test for an empty glyph, so a character without pixels,
            // such as a space, still moves the text on.
            f->glyph[c].xadvance = r.xadvance;
            f->glyph[c].yadvance = r.yadvance;
            if (!r.width || !r.height || !r.offset) continue;
            f->glyph[c].xoffset = r.xoffset;
            f->glyph[c].yoffset = r.yoffset;
            // One bad glyph gives up the whole font. Clearing f also keeps the step after the loop
            // from touching freed memory.
            if (!read_glyph(fp, size, f, c, r, pal)) {
                gr_font_free(f);
                f = nullptr;
                break;
            }
        }
        // A space without an advance would glue words together, so it borrows that of 'j'.
        if (f && !f->glyph[32].xadvance) f->glyph[32].xadvance = f->glyph['j'].xadvance;
    }
    free(table);
    pal_destroy(pal);
    file_close(fp);
    return f;
}

// Takes over the font: it is freed when no slot is found, so the caller must not use it after -1.
// The first palette found on a glyph is offered as the system palette, which gets a copy and so
// does not depend on the font.
int32_t gr_font_install(FONT *font)
{
    if (!font) return -1;
    for (const GLYPH &g : font->glyph)
        if (g.bitmap && g.bitmap->format->palette) {
            map_pal_first_system(g.bitmap->format->palette);
            break;
        }
    int id = gr_font_add(font);
    if (id < 0) gr_font_free(font);
    return id;
}

int gr_font_load(const char *path)
{
    return gr_font_install(gr_font_read(path));
}

int gr_font_save(int fontid, const char *path)
{
    const FONT *f = gr_font_get(fontid);
    if (!f || !path) return 0;
    int depth = f->bpp;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return 0;
    const PALETTE *pal = nullptr;
    // All glyphs are checked before the file is created, so a refused font leaves the target
    // alone. The header names one depth for the whole file, hence a glyph of another depth cannot
    // be stored. The first palette found stands for all glyphs.
    for (const GLYPH &g : f->glyph) {
        if (!g.bitmap) continue;
        if (g.bitmap->format->depth != depth || !g.bitmap->data) return 0;
        if (!pal) pal = g.bitmap->format->palette;
    }
    FILE_HANDLE *fp = file_create(path, "wb0");
    if (!fp) return 0;
    uint8_t header[MAP_HEADER_SIZE];
    map_header_make(header, "kqt", (uint8_t)depth);
    bool ok = map_write(fp, header, sizeof header);
    if (ok && depth == 8) ok = map_write_pal_block(fp, pal_colors(pal));
    // Zeroed so that a character without a bitmap keeps size and offset 0, which gr_font_read
    // takes as no glyph.
    uint8_t *table = (uint8_t *)calloc(256, KQT_RECORD);
    ok = ok && table;
    // The first glyph starts after header, charset, table and palette block: 8 + 4 + 7168 = 7180,
    // or 8524 in an 8-bit font.
    int64_t offset = MAP_HEADER_SIZE + 4 + 256 * KQT_RECORD + (depth == 8 ? PAL_BLOCK : 0);
    for (int c = 0; ok && c < 256; c++) {
        const GLYPH &g = f->glyph[c];
        uint8_t *p = table + c * KQT_RECORD;
        put_le32(p + 8, (uint32_t)g.xadvance);
        put_le32(p + 12, (uint32_t)g.yadvance);
        if (!g.bitmap) continue;
        // The reader takes offsets as signed 32-bit values, so a glyph starting beyond that range
        // fails the save before the table is written.
        if (offset > INT32_MAX) ok = false;
        put_le32(p, g.bitmap->width);
        put_le32(p + 4, g.bitmap->height);
        put_le32(p + 16, (uint32_t)g.xoffset);
        put_le32(p + 20, (uint32_t)g.yoffset);
        put_le32(p + 24, (uint32_t)offset);
        // Counts widthb, not pitch, because map_write_rows leaves the padding out.
        offset += (int64_t)g.bitmap->height * g.bitmap->widthb;
    }
    int32_t charset = f->charset;
    ok = ok && file_writeSint32(fp, &charset) == 4 && map_write(fp, table, 256 * KQT_RECORD);
    free(table);
    // Must go through the characters in the same order as the loop above, or the offsets in the
    // table would point at the wrong pixels.
    for (int c = 0; ok && c < 256; c++)
        if (f->glyph[c].bitmap) ok = map_write_rows(fp, f->glyph[c].bitmap);
    ok = map_close_written(fp, ok);
    return ok ? 1 : 0;
}
