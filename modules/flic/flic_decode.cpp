// Decoding of a frame's sub-chunks. Every read is bounded by the bytes of
// its sub-chunk and every write by the frame graph.
#include <algorithm>
#include <cstring>

#include "modules/flic/flic.h"
#include "runtime/work.h"

namespace
{

// A bounded reader over one sub-chunk's data.
struct reader {
    const uint8_t *p, *end;
    // Once false it stays false, so a loop may test it once a round: reads after a failure give 0
    // or null and do not move.
    bool ok = true;

    // Compares with the bytes left instead of forming p + n, which could point past the data.
    bool has(size_t n)
    {
        if ((size_t)(end - p) < n) ok = false;
        return ok;
    }
    uint8_t u8()
    {
        return has(1) ? *p++ : 0;
    }
    int8_t s8()
    {
        return (int8_t)u8();
    }
    // Low byte first; a single byte left over is not consumed and gives 0.
    uint16_t u16()
    {
        if (!has(2)) return 0;
        uint16_t v = (uint16_t)(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    // The result points into the sub-chunk's own bytes, not at a copy; null when fewer than n are
    // left.
    const uint8_t *take(size_t n)
    {
        if (!has(n)) return nullptr;
        const uint8_t *at = p;
        p += n;
        return at;
    }
};

// Null for a line outside the graph: the delta decoders still read such a line's packets to stay
// in step, and the writers skip it.
uint8_t *row(BITMAP *g, int64_t y)
{
    return y >= 0 && y < (int64_t)g->height ? g->data + (size_t)y * g->pitch : nullptr;
}

// Bytes at column x of a row, the part inside the graph only.
void put_bytes(BITMAP *g, uint8_t *line, int64_t x, const uint8_t *src, int64_t n)
{
    if (!line) return;
    // At width 320, 5 bytes for x 318 give from 318 and to 320, so only the first 2 are copied.
    int64_t from = std::max<int64_t>(x, 0), to = std::min<int64_t>(x + n, g->width);
    if (from < to) memcpy(line + from, src + (from - x), (size_t)(to - from));
}

void fill_bytes(BITMAP *g, uint8_t *line, int64_t x, uint8_t v, int64_t n)
{
    if (!line) return;
    int64_t from = std::max<int64_t>(x, 0), to = std::min<int64_t>(x + n, g->width);
    if (from < to) memset(line + from, v, (size_t)(to - from));
}

// Colours are gathered in a copy of the palette, so a packet cut short returns before the palette
// is touched. The shift widens 6-bit channels: 63 << 2 is 252.
bool color_chunk(BITMAP *g, reader &r, int shift)
{
    uint16_t packets = r.u16();
    uint8_t rgb[768];
    PALETTE *pal = flic_palette(g);
    if (!pal) return false;
    memcpy(rgb, pal->rgb, sizeof rgb);
    int index = 0;
    for (int i = 0; i < packets && r.ok; i++) {
        // The skip counts from the end of the packet before: skip 2, count 3 sets entries 2 to 4,
        // then skip 1 goes on at 6.
        index += r.u8();
        int count = r.u8();
        // A byte cannot hold 256, so 0 stands for the whole palette.
        if (!count) count = 256;
        const uint8_t *c = r.take((size_t)count * 3);
        if (!c) return false;
        for (int k = 0; k < count; k++, index++)
            if (index < 256)
                for (int ch = 0; ch < 3; ch++)
                    rgb[index * 3 + ch] = (uint8_t)(c[k * 3 + ch] << shift);
    }
    memcpy(pal->rgb, rgb, sizeof rgb);
    pal_refresh(pal);
    return r.ok;
}

bool delta_fli(BITMAP *g, reader &r)
{
    int64_t y = r.u16();
    int lines = r.u16();
    for (int l = 0; l < lines && r.ok; l++, y++) {
        uint8_t *line = row(g, y);
        int packets = r.u8();
        int64_t x = 0;
        for (int k = 0; k < packets && r.ok; k++) {
            x += r.u8();
            int size = r.s8();
            // Above 0, that many bytes are copied; below 0, one byte is repeated, so -5 writes it
            // 5 times. 0 only keeps the column skip.
            if (size > 0) {
                const uint8_t *src = r.take((size_t)size);
                if (src) put_bytes(g, line, x, src, size);
                x += size;
            } else if (size < 0) {
                uint8_t v = r.u8();
                fill_bytes(g, line, x, v, -size);
                x += -size;
            }
        }
    }
    return r.ok;
}

// The line count takes in only lines that carry packets; words that skip lines or set a last pixel
// come before a line's packet count and do not use it up.
bool delta_flc(BITMAP *g, reader &r)
{
    int lines = r.u16();
    int64_t y = 0;
    for (int l = 0; l < lines && r.ok; l++) {
        uint16_t word;
        for (;;) {
            word = r.u16();
            if (!r.ok) return false;
            // The top two bits choose the meaning. With both set the word is a negative line skip:
            // 0xFFFB is -5, so y moves down 5.
            if ((word & 0xC000) == 0xC000) {
                y += -(int64_t)(int16_t)word;
            } else if ((word & 0xC000) == 0x8000) {
                // The low byte is the last pixel of the line, which pairs alone cannot reach when
                // the width is odd.
                if (uint8_t *line = row(g, y)) line[g->width - 1] = (uint8_t)word;
            } else if ((word & 0xC000) == 0x4000) {
                return false; // ends the frame here
            } else {
                break;
            }
        }
        uint8_t *line = row(g, y);
        int64_t x = 0;
        for (int k = 0; k < word && r.ok; k++) {
            x += r.u8();
            int size = r.s8();
            // Sizes count pairs of bytes here: 3 copies 6 bytes, -3 writes one pair three times,
            // and x moves by 6 either way.
            if (size > 0) {
                const uint8_t *src = r.take((size_t)size * 2);
                if (src) put_bytes(g, line, x, src, 2 * (int64_t)size);
                x += 2 * (int64_t)size;
            } else if (size < 0) {
                const uint8_t *pair = r.take(2);
                for (int i = 0; pair && i < -size; i++, x += 2)
                    put_bytes(g, line, x, pair, 2);
            }
        }
        y++;
    }
    return r.ok;
}

bool byte_run(BITMAP *g, reader &r)
{
    for (uint32_t y = 0; y < g->height && r.ok; y++) {
        uint8_t *line = row(g, y);
        r.u8(); // packet count, not used
        int64_t x = 0;
        // The line ends when its width is filled. A count of 0 moves nothing but uses up a byte,
        // so the loop still ends with the data.
        while (x < g->width && r.ok) {
            int count = r.s8();
            // The signs are the reverse of the delta chunks: below 0 copies bytes, above 0 repeats
            // one.
            if (count < 0) {
                const uint8_t *src = r.take((size_t)-count);
                if (src) put_bytes(g, line, x, src, -count);
                x += -count;
            } else if (count > 0) {
                uint8_t v = r.u8();
                fill_bytes(g, line, x, v, count);
                x += count;
            }
        }
    }
    return r.ok;
}

bool copy(BITMAP *g, reader &r)
{
    for (uint32_t y = 0; y < g->height; y++) {
        // Source lines are packed at the graph's width, while the graph's own lines lie pitch
        // bytes apart.
        const uint8_t *src = r.take(g->width);
        if (!src) return false;
        memcpy(row(g, y), src, g->width);
    }
    return true;
}

} // namespace

PALETTE *flic_palette(BITMAP *graph)
{
    if (sys_pixel_format && sys_pixel_format->depth == 8) {
        if (PALETTE *pal = pal_system()) return pal;
        PALETTE *pal = pal_new(nullptr);
        if (pal) pal_set_system(pal);
        return pal_system();
    }
    if (!graph->format->palette) {
        graph->format->palette = pal_new(nullptr);
        palette_changed = 1;
    }
    return graph->format->palette;
}

// A sub-chunk counts its bytes and what a few bytes of it stand for: the
// whole graph a clear writes, the palette a colour sub-chunk refreshes.
bool flic_decode(BITMAP *graph, const uint8_t *data, size_t size, int count)
{
    // One unit for each 64 pixels of a line and one more: 320 by 200 gives 6 * 200 = 1200. The cap
    // leaves room to add the other units within 32 bits.
    const int32_t clear_units =
        (int32_t)std::min<uint64_t>((uint64_t)graph->height * (graph->width / 64 + 1), 1 << 30);
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        // Cannot wrap: the length check below keeps at within size.
        if (size - at < FLIC_SUBCHUNK_HEADER) return false;
        const uint8_t *h = data + at;
        uint32_t len = (uint32_t)h[0] | (uint32_t)h[1] << 8 | (uint32_t)h[2] << 16 | (uint32_t)h[3] << 24;
        uint16_t type = (uint16_t)(h[4] | h[5] << 8);
        // A sub-chunk must hold its own header and lie inside its frame.
        if (len < FLIC_SUBCHUNK_HEADER || len > size - at) return false;
        // The reader ends with this sub-chunk, so a decoder cannot run into the next one, and
        // bytes it leaves unread are passed over.
        reader r{h + FLIC_SUBCHUNK_HEADER, h + len};
        bool ok;
        switch (type) {
        case FLIC_COLOR_256: ok = color_chunk(graph, r, 0); break;
        case FLIC_COLOR_64: ok = color_chunk(graph, r, 2); break;
        case FLIC_DELTA_FLI: ok = delta_fli(graph, r); break;
        case FLIC_DELTA_FLC: ok = delta_flc(graph, r); break;
        case FLIC_BLACK:
            for (uint32_t y = 0; y < graph->height; y++)
                memset(graph->data + (size_t)y * graph->pitch, 0, graph->width);
            ok = true;
            break;
        case FLIC_BYTE_RUN: ok = byte_run(graph, r); break;
        case FLIC_COPY: ok = copy(graph, r); break;
        case FLIC_PSTAMP: ok = true; break;
        default: ok = false;
        }
        // What earlier sub-chunks drew stays in the graph when a later one fails.
        if (!ok) return false;
        int32_t units = (int32_t)(len / 16) + 1;
        if (type == FLIC_BLACK) units += clear_units;
        if (type == FLIC_COLOR_256 || type == FLIC_COLOR_64) units += 256;
        if (work_done(units)) return false;
        // Steps by the stated length, not by what the decoder read.
        at += len;
    }
    graph->modified = 1;
    return true;
}
