// Writes small FLI and FLC animation files: sub-chunks, frame chunks and
// the 128-byte header. Used by the demo's assets and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace flic_writer
{

using bytes = std::vector<uint8_t>;

inline void put16(bytes &b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void put32(bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A sub-chunk: its 6-byte header, then data.
inline bytes sub(uint16_t type, const bytes &data)
{
    bytes b;
    put32(b, (uint32_t)(data.size() + 6));
    put16(b, type);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A frame chunk (type 0xF1FA, or 0xF100 for a prefix) of sub-chunks.
inline bytes frame(const std::vector<bytes> &subs, uint16_t type = 0xF1FA)
{
    bytes body;
    for (const bytes &s : subs)
        body.insert(body.end(), s.begin(), s.end());
    bytes b;
    put32(b, (uint32_t)(body.size() + 16));
    put16(b, type);
    put16(b, (uint16_t)subs.size());
    b.resize(16, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A whole file of type 0xAF11 (FLI) or 0xAF12 (FLC): frames is the header's
// count, which leaves out a ring frame the caller may add last.
inline bytes file(uint16_t type, int w, int h, uint32_t speed, int frames, const std::vector<bytes> &chunks)
{
    bytes b;
    put32(b, 0);
    put16(b, type);
    put16(b, (uint16_t)frames);
    put16(b, (uint16_t)w);
    put16(b, (uint16_t)h);
    put16(b, 8);
    put16(b, 0);
    put32(b, speed);
    b.resize(128, 0);
    if (type == 0xAF12) b[80] = 128;
    for (const bytes &c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    uint32_t size = (uint32_t)b.size();
    for (int i = 0; i < 4; i++)
        b[(size_t)i] = (uint8_t)(size >> (8 * i));
    return b;
}

// A COLOR_256 (or, with type 11, COLOR_64) chunk: packets of (skip, triples).
inline bytes colors(std::initializer_list<std::pair<int, bytes>> packets, uint16_t type = 4)
{
    bytes b;
    put16(b, (uint16_t)packets.size());
    for (auto &p : packets) {
        b.push_back((uint8_t)p.first);
        b.push_back((uint8_t)(p.second.size() / 3 == 256 ? 0 : p.second.size() / 3));
        b.insert(b.end(), p.second.begin(), p.second.end());
    }
    return sub(type, b);
}

// A FLI_COPY chunk of w x h pixels.
inline bytes copy(int w, int h, const bytes &pixels)
{
    bytes b(pixels.begin(), pixels.begin() + (ptrdiff_t)w * h);
    return sub(16, b);
}

// A BYTE_RUN chunk of w x h pixels: repeated bytes as runs, the rest as
// literal runs, at most 127 a run.
inline bytes byte_run(int w, int h, const bytes &pixels)
{
    bytes b;
    for (int y = 0; y < h; y++) {
        const uint8_t *row = pixels.data() + (size_t)y * w;
        b.push_back(0);
        int x = 0;
        while (x < w) {
            int n = 1;
            while (x + n < w && n < 127 && row[x + n] == row[x])
                n++;
            if (n >= 2) {
                b.push_back((uint8_t)n);
                b.push_back(row[x]);
            } else {
                n = 1;
                while (x + n < w && n < 127 && !(x + n + 1 < w && row[x + n] == row[x + n + 1]))
                    n++;
                b.push_back((uint8_t)-n);
                b.insert(b.end(), row + x, row + x + n);
            }
            x += n;
        }
    }
    return sub(15, b);
}

} // namespace flic_writer
