// The effects over a 320 x 240 graph of 16 and of 32 bits, each beside the
// anchor of its depth: a plain 3 x 3 box blur of the same graph.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/grbase/grbase.h"
#include "modules/effects/effects.h"
#include "modules/effects/effects_internal.h"

namespace
{

using clock_type = std::chrono::steady_clock;

// Random opaque pixels.
void paint(BITMAP *map, uint32_t seed)
{
    // Seeded anew on each call, so every round and every effect works on the same pixels.
    std::mt19937 r(seed);
    for (uint32_t y = 0; y < map->height; y++)
        for (uint32_t x = 0; x < map->width; x++) {
            uint32_t v = r() | 0xFF000000u;
            // A 16-bit pixel keeps only the low half of v, so the alpha bits set above matter at
            // 32 bits alone.
            if (map->format->depth == 16)
                ((uint16_t *)(map->data + (size_t)y * map->pitch))[x] = (uint16_t)v;
            else
                ((uint32_t *)(map->data + (size_t)y * map->pitch))[x] = v;
        }
}

// A channel's 8-bit value and back, at either depth.
template <class T> struct channels;
template <> struct channels<uint32_t> {
    static void get(uint32_t p, uint32_t &r, uint32_t &g, uint32_t &b) { r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255; }
    // The top byte comes out 0: the anchor averages three channels and leaves alpha out.
    static uint32_t put(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
};
template <> struct channels<uint16_t> {
    static void get(uint32_t p, uint32_t &r, uint32_t &g, uint32_t &b)
    {
        // Each channel is shifted up with zeros in its low bits, so full white reads as 248, 252,
        // 248. put() shifts the same bits away, and an unchanged pixel survives the round trip
        // exactly.
        r = (p >> 11) << 3, g = (p >> 5 & 63) << 2, b = (p & 31) << 3;
    }
    static uint32_t put(uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3; }
};

// The anchor: a 3 x 3 box blur of the pixels into out.
template <class T> void box_blur(const BITMAP *map, std::vector<uint32_t> &out)
{
    uint32_t w = map->width, h = map->height;
    // out is kept between rounds, so only the first has to allocate; with more than one round the
    // best time is free of that cost.
    out.resize((size_t)w * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t r = 0, g = 0, b = 0, n = 0;
            // Signed 64-bit counters let the row and column before the first be -1; in uint32_t
            // they would wrap to a huge value.
            for (int64_t j = (int64_t)y - 1; j <= y + 1; j++)
                for (int64_t i = (int64_t)x - 1; i <= x + 1; i++)
                    if (i >= 0 && j >= 0 && i < w && j < h) {
                        uint32_t pr, pg, pb;
                        channels<T>::get(((const T *)(map->data + (size_t)j * map->pitch))[i], pr, pg, pb);
                        r += pr, g += pg, b += pb, n++;
                    }
            // n counts only the neighbours inside the graph: 4 at a corner, 6 along an edge, 9
            // elsewhere, and never 0 as the pixel itself counts. The result goes to out, so later
            // pixels still read unblurred neighbours.
            out[(size_t)y * w + x] = channels<T>::put(r / n, g / n, b / n);
        }
}

// The best time of the rounds, the graph painted again before each.
template <class F> double best_ms(int rounds, BITMAP *map, F f)
{
    double best = 1e30;
    for (int i = 0; i < rounds; i++) {
        // Painting happens before the clock starts, so its cost is not in the result.
        paint(map, 1);
        auto t0 = clock_type::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        if (ms < best) best = ms;
    }
    // Without a round this would still be 1e30; the benchmark's main passes at least 1.
    return best;
}

int32_t row(const char *name, std::vector<int32_t> args)
{
    for (const FUNCTION_EXPORT *r = mod_effects_module.functions_exports; r->name; r++)
        if (!strcmp(r->name, name)) return r->func(nullptr, args.data());
    return -1;
}

} // namespace

void effects_rows(int rounds)
{
    static const int32_t kernel[10] = {1, 2, 1, 2, 4, 2, 1, 2, 1, 16};
    float f[3] = {1.2f, 0.8f, 0.3f};
    int32_t fw[3];
    // The scales pass through integer arguments as raw float bits, so they are copied and not
    // converted.
    memcpy(fw, f, sizeof fw);
    for (int depth : {16, 32}) {
        BITMAP *map = bitmap_new_syslib(320, 240, depth);
        int32_t code = map->code;
        std::vector<uint32_t> out;
        // Measured once for each depth, since the 16-bit blur also has to unpack and repack its
        // channels.
        double anchor = best_ms(rounds, map, [&] {
            if (depth == 16)
                box_blur<uint16_t>(map, out);
            else
                box_blur<uint32_t>(map, out);
        });
        std::string size = ", 320x240x" + std::to_string(depth);
        auto print = [&](const std::string &name, double ms) {
            // Above 1 the effect takes longer than the plain blur: 3 ms beside an anchor of 2 ms
            // prints 1.50x.
            printf("%-34s %10.3f %10.3f %7.2fx\n", (name + size).c_str(), ms, anchor, ms / anchor);
        };
        for (int mode = 0; mode < 4; mode++)
            print("BLUR " + std::to_string(mode),
                  best_ms(rounds, map, [&] { effects_blur(0, code, (uint8_t)mode); }));
        print("FILTER", best_ms(rounds, map, [&] { effects_filter(0, code, kernel); }));
        print("GRAYSCALE", best_ms(rounds, map, [&] { row("GRAYSCALE", {0, code, 0}); }));
        print("RGBSCALE", best_ms(rounds, map, [&] { row("RGBSCALE", {0, code, fw[0], fw[1], fw[2]}); }));
        grlib_unload_map(0, code);
    }
}
