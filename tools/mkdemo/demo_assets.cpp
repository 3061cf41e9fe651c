// Asset files of the sprites demo: an 8-bit graphic library, an RGBA PNG
// image, a sound effect and a song, all made from integer formulas.
#include "tools/mkdemo/demo_assets.h"
#include "tools/mkdemo/flic_writer.h"

#include <array>
#include <cstdlib>

namespace
{

using bytes = std::vector<uint8_t>;

void put8(bytes &b, uint32_t v)
{
    b.push_back((uint8_t)v);
}

// Low byte first. Bits above the sixteenth are dropped by the cast in put8, so callers may pass a
// wider value such as ~n.
void put16(bytes &b, uint32_t v)
{
    put8(b, v), put8(b, v >> 8);
}

void put32(bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF), put16(b, v >> 16);
}

// High byte first, as PNG lengths and checksums and the closing zlib checksum need; the other
// formats here use put32.
void put32_be(bytes &b, uint32_t v)
{
    put8(b, v >> 24), put8(b, v >> 16), put8(b, v >> 8), put8(b, v);
}

// The length is explicit because text such as the FPG signature contains zero bytes, which would
// end a C string early. s must hold at least n bytes.
void put_text(bytes &b, const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        put8(b, s[i]);
}

// Rounds down by counting up, so 10 gives 3. A negative v gives 0. Its cost grows with the root,
// which suits the small distances used here.
int isqrt(int v)
{
    int r = 0;
    while ((r + 1) * (r + 1) <= v)
        r++;
    return r;
}

// ---- the graphic library ----

struct graph {
    int code;
    const char *name;
    int width, height;
    int cx, cy; // control point 0; -1, -1 for none
    // One palette index per pixel, row by row from the top. It must hold exactly width * height
    // entries, since make_fpg copies it without a check.
    bytes pixels;
};

// Pixel (x, y) measured from the graph's middle in half pixels: odd values
// from -(size - 1) to size - 1.
int half(int v, int size)
{
    // Doubling keeps the middle of an even size on whole numbers: for size 24, pixel 0 gives -23
    // and pixel 23 gives 23. Limits compared with these values are doubled too.
    return 2 * v + 1 - size;
}

graph make_ship(void)
{
    graph g{1, "ship", 32, 32, 16, 16, {}};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            int dy = std::abs(2 * y - 31), c = 0;
            if (x >= 4 && x <= 28) {
                // Half height of the hull, shrinking from 12 at x = 4 to 0 at x = 28, so the nose
                // points right. dy is odd, so the edge test catches the outer two pixels, 23 and
                // 25 when h is 12.
                int h = (28 - x) * 12 / 24;
                if (dy <= 2 * h + 1) c = (dy > 2 * h - 3 || x <= 5) ? DEMO_HULL_EDGE : DEMO_HULL;
            }
            int ex = 2 * x - 37;
            // Painted after the hull so that it covers it: a disc of radius 3 pixels centred on x
            // = 18.5.
            if (ex * ex + dy * dy <= 36) c = DEMO_COCKPIT;
            if (x <= 3 && dy <= 7) c = dy <= 3 ? DEMO_FLAME_CORE : DEMO_FLAME;
            g.pixels.push_back((uint8_t)c);
        }
    return g;
}

graph make_ball(void)
{
    graph g{2, "ball", 24, 24, -1, -1, {}};
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++) {
            int dx = half(x, 24), dy = half(y, 24), c = 0;
            if (dx * dx + dy * dy <= 24 * 24) {
                // Distance is taken from a highlight up and left of the middle, at pixel 7.5, 7.5.
                int hx = 2 * x - 15, hy = 2 * y - 15;
                // Scales distance to 16 shades. Next to the highlight isqrt(2) = 1 gives 0; at x =
                // 17, y = 22 the offsets 19 and 29 give isqrt(1202) = 34 and shade 15.
                int shade = isqrt(hx * hx + hy * hy) * 15 / 34;
                c = DEMO_BALL_FIRST + (shade > 15 ? 15 : shade);
            }
            g.pixels.push_back((uint8_t)c);
        }
    return g;
}

graph make_star(void)
{
    graph g{3, "star", 16, 16, -1, -1, {}};
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            int dx = std::abs(half(x, 16)), dy = std::abs(half(y, 16)), c = 0;
            // The two middle rows and columns form a cross reaching the border, laid over a
            // diamond. The smaller core comes next because it overwrites both.
            if (dy <= 1 || dx <= 1 || dx + dy <= 10) c = DEMO_STAR;
            if (dx + dy <= 4) c = DEMO_STAR_CORE;
            g.pixels.push_back((uint8_t)c);
        }
    return g;
}

graph make_block(void)
{
    graph g{4, "block", 40, 40, -1, -1, {}};
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
            bool edge = x < 3 || x >= 37 || y < 3 || y >= 37;
            g.pixels.push_back(edge ? DEMO_BLOCK_EDGE : DEMO_BLOCK);
        }
    return g;
}

graph make_ghost(void)
{
    graph g{5, "ghost", 48, 24, -1, -1, {}};
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 48; x++) {
            // Rounded corners of radius 6.
            int ox = x < 6 ? 6 - x : x > 41 ? x - 41 : 0;
            int oy = y < 6 ? 6 - y : y > 17 ? y - 17 : 0;
            // Along the straight sides one offset is 0 and the other at most 6, so 36 passes. At
            // the corner pixel 36 + 36 = 72 fails and leaves index 0.
            g.pixels.push_back(ox * ox + oy * oy <= 36 ? DEMO_GHOST : 0);
        }
    return g;
}

bytes make_fpg(void)
{
    bytes b;
    put_text(b, "fpg\x1a\x0d\x0a\x00\x00", 8);
    for (int i = 0; i < 256; i++) {
        demo_rgb c = demo_palette(i);
        // Palette components are stored in 6 bits, so 252 becomes 63. demo_palette returns
        // multiples of 4, which lose nothing here.
        put8(b, c.r >> 2), put8(b, c.g >> 2), put8(b, c.b >> 2);
    }
    b.insert(b.end(), 576, 0);
    for (const graph &g : {make_ship(), make_ball(), make_star(), make_block(), make_ghost()}) {
        put32(b, g.code);
        put32(b, 0);
        // Zero filled first, so the fixed 32-byte field is padded after a short name.
        char name[32] = {};
        for (int i = 0; g.name[i] && i < 32; i++)
            name[i] = g.name[i];
        put_text(b, name, 32);
        b.insert(b.end(), 12, 0);
        put32(b, g.width);
        put32(b, g.height);
        // The count of control points comes first, then their coordinates, then the pixels; a
        // negative cx means a count of 0 with no coordinates.
        if (g.cx < 0) {
            put32(b, 0);
        } else {
            put32(b, 1);
            put16(b, g.cx), put16(b, g.cy);
        }
        b.insert(b.end(), g.pixels.begin(), g.pixels.end());
    }
    return b;
}

// ---- the PNG image: stored deflate blocks, no compressor ----

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0)
{
    // The inversion here undoes the one at the end, so passing an earlier result as crc continues
    // that checksum over more data.
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t adler32(const bytes &data)
{
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void png_chunk(bytes &out, const char *type, const bytes &data)
{
    put32_be(out, (uint32_t)data.size());
    // Taken after the length is written, because the chunk's CRC covers the type and data but not
    // the length.
    size_t start = out.size();
    put_text(out, type, 4);
    out.insert(out.end(), data.begin(), data.end());
    put32_be(out, crc32(out.data() + start, out.size() - start));
}

bytes make_png(void)
{
    const int size = 48;
    bytes raw;
    for (int y = 0; y < size; y++) {
        put8(raw, 0); // filter: none
        for (int x = 0; x < size; x++) {
            // Both terms are odd, so m is even, and the outline is a diamond.
            int m = std::abs(half(x, size)) + std::abs(half(y, size));
            demo_rgb c{0, 0, 0};
            int alpha = 0;
            if (m <= 44) {
                c = m <= 12 ? DEMO_GEM_CORE
                            : demo_rgb{(uint8_t)(40 + x * 4), (uint8_t)(120 + y * 2), (uint8_t)252};
                alpha = 255;
            } else if (m <= 48) {
                c = demo_rgb{40, 120, 252};
                alpha = (48 - m) * 85; // 170 at the inner edge ring, then 0
            }
            put8(raw, c.r), put8(raw, c.g), put8(raw, c.b), put8(raw, alpha);
        }
    }
    bytes z;
    // The zlib header. Read as one number, 0x7801 is 30721 = 31 * 991, and the format requires a
    // multiple of 31.
    put8(z, 0x78), put8(z, 0x01);
    for (size_t at = 0; at < raw.size();) {
        // A stored block has a 16-bit length, hence the limit of 65535. This image has 48 * (1 +
        // 48 * 4) = 9264 raw bytes and fits in one block.
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        put8(z, at + n == raw.size() ? 1 : 0);
        put16(z, (uint32_t)n);
        // The complement of the length must follow it: 0x2430 is paired with 0xDBCF.
        put16(z, (uint32_t)~n & 0xFFFF);
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
    }
    // Computed over the raw rows, not over the block headers in z.
    put32_be(z, adler32(raw));

    bytes png;
    put_text(png, "\x89PNG\r\n\x1a\n", 8);
    bytes ihdr;
    put32_be(ihdr, size), put32_be(ihdr, size);
    put8(ihdr, 8), put8(ihdr, 6), put8(ihdr, 0), put8(ihdr, 0), put8(ihdr, 0);
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", z);
    png_chunk(png, "IEND", {});
    return png;
}

// ---- sounds ----

bytes wav_file(int rate, int bits, const bytes &data)
{
    int block = bits / 8;
    bytes b;
    put_text(b, "RIFF", 4);
    // The size counts everything after this field: 4 for WAVE, 24 for the format chunk, 8 for the
    // data header, then the samples. Both callers pass an even number of bytes, so no RIFF pad
    // byte is needed.
    put32(b, 36 + (uint32_t)data.size());
    put_text(b, "WAVEfmt ", 8);
    put32(b, 16);
    put16(b, 1); // PCM
    put16(b, 1); // mono
    put32(b, rate);
    put32(b, rate * block);
    put16(b, block);
    put16(b, bits);
    put_text(b, "data", 4);
    put32(b, (uint32_t)data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A triangle wave from a 32-bit phase: -32768 to 32766.
int triangle(uint32_t phase)
{
    int t = (int)(phase >> 16);
    return t < 32768 ? t * 2 - 32768 : (65535 - t) * 2 - 32768;
}

uint32_t phase_step(int hz, int rate)
{
    // A full cycle is 2^32, so unsigned overflow of the phase simply restarts the wave. The shift
    // needs 64 bits. A tone at a quarter of the rate would step by 2^30.
    return (uint32_t)(((uint64_t)hz << 32) / (uint64_t)rate);
}

// The bounce: 0.15 s at 22050 Hz, 16 bits, a triangle sweeping from 1400
// down to 500 Hz, fading out.
bytes make_blip(void)
{
    const int rate = 22050, n = 3300;
    bytes data;
    uint32_t phase = 0;
    for (int i = 0; i < n; i++) {
        int amp = 9000 * (n - i) / n;
        // Ramps up from 0 over the first 40 samples so that the sound does not start with a click.
        if (i < 40) amp = amp * i / 40;
        put16(data, (uint16_t)(int16_t)(triangle(phase) * amp / 32768));
        // Accumulating the phase keeps the wave continuous while the pitch falls; the last step
        // uses 1400 - 899 = 501 Hz.
        phase += phase_step(1400 - 900 * i / n, rate);
    }
    return wav_file(rate, 16, data);
}

// The song: a 3.2-second loop at 11025 Hz, 8 bits: sixteen 0.2-second
// steps of a triangle melody over a square-wave bass.
bytes make_song(void)
{
    const int rate = 11025, step = 2205;
    static const int melody[16] = {523, 659, 784, 1047, 784, 659, 523, 659,
                                   440, 523, 659, 880,  659, 523, 392, 494};
    static const int bass[16] = {131, 131, 131, 131, 131, 131, 131, 131, 110, 110, 110, 110, 98, 98, 98, 98};
    bytes data;
    uint32_t lead = 0, low = 0;
    for (int s = 0; s < 16; s++)
        for (int j = 0; j < step; j++) {
            int env = 44 * (step - j) / step;
            // Each note starts from 0 and has faded to 0 by its end, which hides the change of
            // pitch.
            if (j < 50) env = env * j / 50;
            int v = triangle(lead) * env / 32768;
            v += (low >> 31) ? 16 : -16;
            // 8-bit WAV samples are unsigned around 128. Lead and bass together stay within 44 +
            // 16 = 60, so the sum cannot wrap.
            put8(data, (uint8_t)(128 + v));
            lead += phase_step(melody[s], rate);
            low += phase_step(bass[s], rate);
        }
    return wav_file(rate, 8, data);
}

} // namespace

const demo_rgb DEMO_GEM_CORE = {240, 252, 252};

demo_rgb demo_palette(int index)
{
    if (index >= DEMO_BALL_FIRST && index < DEMO_BALL_FIRST + 16) {
        int k = index - DEMO_BALL_FIRST;
        // Clearing the low two bits matches the 6-bit palette of the library. For k = 7, red is
        // 252 - 70 = 182, stored as 180.
        return {(uint8_t)((252 - 152 * k / 15) & ~3), (uint8_t)((196 - 196 * k / 15) & ~3),
                (uint8_t)((188 - 188 * k / 15) & ~3)};
    }
    switch (index) {
    case DEMO_HULL: return {200, 208, 224};
    case DEMO_HULL_EDGE: return {112, 120, 152};
    case DEMO_COCKPIT: return {64, 160, 252};
    case DEMO_FLAME: return {252, 140, 0};
    case DEMO_FLAME_CORE: return {252, 236, 96};
    case DEMO_STAR: return {252, 220, 0};
    case DEMO_STAR_CORE: return {252, 252, 252};
    case DEMO_BLOCK: return {0, 200, 80};
    case DEMO_BLOCK_EDGE: return {0, 100, 40};
    case DEMO_GHOST: return {220, 60, 220};
    default: return {0, 0, 0};
    }
}

// spin.flc: 64 x 48, 24 frames at 40 ms of rings moving outwards, on a
// 32-entry ramp from deep blue to gold.
static std::vector<uint8_t> make_flc()
{
    using namespace flic_writer;
    const int w = FLIC_DEMO_WIDTH, h = FLIC_DEMO_HEIGHT, frames = FLIC_DEMO_FRAMES;
    bytes ramp;
    for (int i = 0; i < 32; i++) {
        // The ramp climbs to t = 15 and comes back down, so its two ends meet in the same colour.
        int t = i < 16 ? i : 31 - i;
        ramp.insert(ramp.end(), {(uint8_t)(16 + t * 15), (uint8_t)(8 + t * 12), (uint8_t)(96 - t * 5)});
    }
    std::vector<bytes> chunks;
    // Runs once more than frames: f % frames makes the last chunk repeat the first picture, giving
    // a player the step back to the start of the loop.
    for (int f = 0; f <= frames; f++) {
        bytes pixels((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int dx = 2 * x - w + 1, dy = 2 * y - h + 1;
                // Adding 64 keeps the value positive near the middle, where the frame number
                // exceeds the distance; the result is 1 to 31, never 0.
                pixels[(size_t)y * w + x] = (uint8_t)(1 + ((dx * dx + dy * dy) / 48 - f % frames + 64) % 31);
            }
        std::vector<bytes> subs;
        if (f == 0) subs.push_back(colors({{1, ramp}}));
        subs.push_back(byte_run(w, h, pixels));
        chunks.push_back(frame(subs));
    }
    return file(0xAF12, w, h, 40, frames, chunks);
}

// Builds all files afresh in memory on each call. Nothing is random or read from outside, so the
// bytes are the same every time.
std::vector<demo_asset> demo_assets(void)
{
    return {
        {"sprites.fpg", make_fpg()},
        {"gem.png", make_png()},
        {"blip.wav", make_blip()},
        {"song.wav", make_song()},
        {"spin.flc", make_flc()},
    };
}
