// Preparation shared by both blitters: transparency, tables, the mode and
// its drawer, colour equivalents of 8-bit sources.
#include "engine/blit/blit_internal.h"

#include <algorithm>

#include "runtime/alloc.h"
#include "runtime/work_bytes.h"

// Turns a blit's flags and its two graphs into a span drawer plus the global tables and weights
// that drawer reads. blit_prepare settles the flags first, then picks the mode and drawer, and
// last fills in what that mode needs. The globals describe one draw at a time, so the draw has to
// follow its own preparation before another blit is prepared. The remaining helpers serve the
// blitters around the draw: clipping bounds, the overlap test, the copy of source pixels and the
// marking of the destination.
int blit_depth(const BITMAP *map)
{
    if (!map || !map->format) return 0;
    int depth = map->format->depth;
    return depth == 15 ? 16 : depth;
}

BLIT_CHOICE blit_choose(int src_depth, int flags)
{
    if (src_depth == 1) return {SPAN_MONO, SPAN_OP_NONE};
    bool t = flags & BLIT_TRANSLUCENT, a = flags & BLIT_ADDITIVE, s = flags & BLIT_SUBTRACTIVE;
    // Additive wins when both blend flags are set.
    int op = a ? SPAN_OP_ADD : s ? SPAN_OP_SUB : SPAN_OP_NONE;
    if (op != SPAN_OP_NONE) return {t ? SPAN_TABLEND : SPAN_ABLEND, op};
    if (t) return {SPAN_TRANSLUCENT, SPAN_OP_NONE};
    return {flags & BLIT_NOCOLORKEY ? SPAN_NOCOLORKEY : SPAN_PLAIN, SPAN_OP_NONE};
}

static uint32_t colorequiv_own[256];

// Colours of an 8-bit source's palette in the destination's format. The
// palettes keep them in the screen's terms; into a destination of another
// depth they are packed here from the colours.
static const uint32_t *colors_for(const BITMAP *gr, int dst_depth)
{
    // A graph without its own palette takes the system one, and the default colours stand in when
    // there is neither.
    PALETTE *pal = gr->format->palette ? gr->format->palette : pal_system();
    int screen = sys_pixel_format ? sys_pixel_format->depth : 0;
    // A 16-bit destination can take the stored values from a 15-bit screen too, because
    // blit_prepare then picks the 5-5-5 drawers.
    bool screen_terms = dst_depth == 16 ? (screen == 15 || screen == 16) : screen == 32;
    if (screen_terms) return pal ? pal->colorequiv : default_colorequiv;
    const uint8_t *rgb = pal_colors(gr->format->palette);
    // The packing is 5-6-5 or opaque 32-bit: (255, 128, 0) becomes 0xFC00 or 0xFFFF8000. The next
    // call that packs overwrites the array, so the pointer serves one draw only.
    for (int i = 0; i < 256; i++) {
        uint32_t r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        colorequiv_own[i] =
            dst_depth == 16 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : 0xFF000000u | r << 16 | g << 8 | b;
    }
    return colorequiv_own;
}

static BLEND_FUNC blend_function(int dst_depth, int op)
{
    if (op == SPAN_OP_NONE) return nullptr;
    bool add = op == SPAN_OP_ADD;
    switch (dst_depth) {
    case 8: return add ? additive_blend8 : substractive_blend8;
    case 16: return add ? additive_blend16 : substractive_blend16;
    default: return add ? additive_blend32 : substractive_blend32;
    }
}

const SPAN_DRAWER *blit_prepare(BITMAP *dest, BITMAP *gr, int flags)
{
    if (!dest || !gr || !dest->data || !gr->data || !dest->format || !gr->format) return nullptr;
    // This has to come before info_flags is read. blit_mark_dest sets modified to 2, so a graph
    // that was drawn into is analysed again when it next serves as a source.
    if (gr->modified >= 2) bitmap_analize(gr);
    if (gr->info_flags & BITMAP_NO_TRANSPARENT) flags |= BLIT_NOCOLORKEY;

    int dd = blit_depth(dest), sd = blit_depth(gr);
    // 16-bit translucency at a fixed 50 %, computed from the pixel layout.
    bool half16 = false;
    if (gr->blend_table) {
        if (dd == 32) return nullptr;
        if (dd == 16) {
            ghost1 = gr->blend_table->source;
            ghost2 = gr->blend_table->destination;
        } else {
            // The table serves 16-bit destinations only; elsewhere the
            // graph is drawn at 50 %.
            ghost8 = &trans_table[0][0];
        }
        flags |= BLIT_TRANSLUCENT;
    } else if (flags & BLIT_ALPHA) {
        int a = (flags >> 8) & 255;
        // With both flags the level is halved: 200 becomes 100, and a ^ 255 leaves the destination
        // 155. The two weights add up to 255.
        if (flags & BLIT_TRANSLUCENT) a >>= 1;
        if (dd == 8) {
            ghost8 = gr_alpha8(a);
        } else if (dd == 16) {
            ghost1 = gr_alpha16(a);
            ghost2 = gr_alpha16(a ^ 255);
        } else {
            _factor = a;
            _factor2 = a ^ 255;
        }
        flags |= BLIT_TRANSLUCENT;
    } else if (flags & BLIT_TRANSLUCENT) {
        _factor = _factor2 = 128;
        // The 16-bit drawer computes this mix itself, so the tables are cleared and half16 exempts
        // them from the check further down.
        ghost1 = ghost2 = nullptr;
        half16 = true;
        ghost8 = &trans_table[0][0];
    }
    // Tested after the branches above, since a blend table or an alpha level also turns the
    // translucent flag on.
    if ((flags & BLIT_TRANSLUCENT) && !trans_table_updated) gr_make_trans_table();

    BLIT_CHOICE choice = blit_choose(sd, flags);
    // 16-bit pixels are 5-5-5 on a 15-bit screen, else 5-6-5.
    bool fmt555 = sys_pixel_format && sys_pixel_format->depth == 15;
    const SPAN_DRAWER *drawer = span_drawer_find(sd, dd, choice.mode, choice.op, half16, fmt555);
    if (!drawer) return nullptr;
    blend_func = blend_function(dd, choice.op);

    // Tables the drawer reads must exist.
    if (choice.mode == SPAN_TRANSLUCENT || choice.mode == SPAN_TABLEND) {
        if (dd == 8 && !ghost8) return nullptr;
        // The alpha tables may have failed to be made, and drawing nothing is then better than
        // reading through a null pointer.
        if (dd == 16 && !half16 && (!ghost1 || !ghost2)) return nullptr;
    }
    if (dd == 8 && choice.op != SPAN_OP_NONE) blend8_memo_prepare(choice.op);
    if (sd == 8 && dd != 8) pcolorequiv = colors_for(gr, dd);
    return drawer;
}

void blit_mark_dest(BITMAP *dest)
{
    // A value of 2 or more makes blit_prepare analyse the graph before reading from it.
    dest->modified = 2;
    dest->info_flags &= ~BITMAP_ALL_TRANSPARENT;
}

bool blit_overlaps(const BITMAP *a, const BITMAP *b)
{
    // The ranges are half-open, so graphs that merely touch do not overlap. Padding between rows
    // counts as part of a graph, so two views of different columns in one block may be reported as
    // overlapping.
    uintptr_t a0 = (uintptr_t)a->data, a1 = a0 + (uintptr_t)a->height * a->pitch;
    uintptr_t b0 = (uintptr_t)b->data, b1 = b0 + (uintptr_t)b->height * b->pitch;
    return a0 < b1 && b0 < a1;
}

BLIT_READ_COPY::~BLIT_READ_COPY()
{
    qnl_free(data);
}

bool blit_read_copy(const BITMAP *gr, int64_t c0, int64_t r0, int64_t c1, int64_t r1, BLIT_READ_COPY *copy)
{
    int64_t from, to; // bytes of a row, to exclusive
    if (blit_depth(gr) == 1) {
        // Starting on a whole byte keeps each pixel at its bit position within the byte: columns
        // 13 to 20 become bytes 1 and 2, with col 8.
        c0 &= ~int64_t(7);
        from = c0 >> 3, to = (c1 >> 3) + 1;
    } else {
        int64_t bpp = gr->format->bytes_per_pixel;
        from = c0 * bpp, to = (c1 + 1) * bpp;
    }
    const size_t bytes = (size_t)(to - from);
    copy->data = (uint8_t *)qnl_malloc(bytes * (size_t)(r1 - r0 + 1));
    // After a failure here or in the loop col, row and pitch stay unset, and the destructor
    // releases whatever block was obtained.
    if (!copy->data) return false;
    for (int64_t r = r0; r <= r1; r++)
        if (!work_memmove(copy->data + (size_t)(r - r0) * bytes, gr->data + (size_t)r * gr->pitch + (size_t)from,
                          bytes))
            return false;
    copy->col = c0, copy->row = r0, copy->pitch = (int64_t)bytes;
    return true;
}

BLIT_BOUNDS blit_bounds(const BITMAP *dest, const REGION *clip)
{
    // A clip wholly outside dest gives x1 > x2 or y1 > y2, which callers must treat as empty.
    BLIT_BOUNDS b = {0, 0, (int64_t)dest->width - 1, (int64_t)dest->height - 1};
    if (clip) {
        b.x1 = std::max<int64_t>(clip->x, 0);
        b.y1 = std::max<int64_t>(clip->y, 0);
        b.x2 = std::min<int64_t>(clip->x2, b.x2);
        b.y2 = std::min<int64_t>(clip->y2, b.y2);
    }
    return b;
}
