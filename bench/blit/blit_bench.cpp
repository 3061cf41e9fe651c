// Blitter benchmark: megapixels per second of our blits for 16-bit sprites of
// 16 x 16, 64 x 64 and 256 x 256 beside SDL 1.2's SDL_BlitSurface, SDL_gfx's
// rotozoomer, pixman's compositor and memcpy of the same rows, all on the
// same sprite and destination pixels. Pixels counted are destination pixels
// of the unrotated shape (size squared times the scale squared). The keyed
// and translucent rows end with ours divided by SDL's run-length path; the
// ring rows draw a sprite that is two thirds transparent.
#include "engine/blit/blit.h"
#include "engine/blit/blit_internal.h"

#include "runtime/alloc.h"
#include "runtime/fixed.h"

#include <SDL.h>
#ifdef QNL_BENCH_SDL_GFX
#include <SDL_rotozoom.h>
#endif
#ifdef QNL_BENCH_PIXMAN
#include <pixman.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

// The largest shape drawn is 384 pixels a side (256 at 150 %), so everything centred here stays
// inside the destination and no case is timed with clipping.
constexpr int DW = 512, DH = 512;

// One block of pixels seen through each library's own handle. The handles refer to the caller's
// memory, so the pixel vector must outlive them and must not be resized while they are in use.
struct target {
    SDL_Surface *sdl;
    BITMAP *map;
#ifdef QNL_BENCH_PIXMAN
    pixman_image_t *pix;
#endif
};

// A graph, a surface and a pixman image over one block of 5-6-5 pixels.
target make_target(int w, int h, uint16_t *pixels)
{
    target t;
    // The pitch is in bytes, two for each pixel. The masks spell out 5-6-5, and the last one, 0,
    // means there is no alpha channel.
    t.sdl = SDL_CreateRGBSurfaceFrom(pixels, w, h, 16, w * 2, 0xF800, 0x07E0, 0x001F, 0);
    t.map = bitmap_new_ex(0, w, h, 16, pixels, w * 2);
#ifdef QNL_BENCH_PIXMAN
    // pixman wants a row stride that is a multiple of 4 bytes; w * 2 meets that because each width
    // used here is even.
    t.pix = pixman_image_create_bits(PIXMAN_r5g6b5, w, h, (uint32_t *)pixels, w * 2);
#endif
    return t;
}

// Best megapixels per second of each operation (none: 0) over rounds of
// at least 20 ms each. The operations take turns round by round, so that a
// change in the machine's load reaches all of them alike.
std::vector<double> rates(const std::vector<std::function<void()>> &ops, double pixels)
{
    using clock = std::chrono::steady_clock;
    // An entry stays 0 when its operation is empty, and cell() prints that as a dash.
    std::vector<double> best(ops.size(), 0);
    // One untimed call each before the clock starts. SDL 1.2 encodes a run-length surface at its
    // first blit, so without this the first round would pay for the encoding.
    for (const auto &op : ops)
        if (op) op();
    for (int round = 0; round < 7; round++) {
        for (size_t k = 0; k < ops.size(); k++) {
            if (!ops[k]) continue;
            long calls = 0;
            auto start = clock::now();
            double secs;
            do {
                // Sixteen calls go between two looks at the clock, so that reading it weighs
                // little against a 16 x 16 blit, which may take well under a microsecond.
                for (int i = 0; i < 16; i++)
                    ops[k]();
                calls += 16;
                secs = std::chrono::duration<double>(clock::now() - start).count();
            } while (secs < 0.02);
            // For example, 160000 calls of 256 pixels in 0.02 s are 40.96 million pixels, or 2048
            // megapixels per second. The highest of the seven rounds is kept, as the one least
            // disturbed by other load.
            best[k] = std::max(best[k], calls * pixels / secs / 1e6);
        }
    }
    return best;
}

std::string cell(double v)
{
    // Eight spaces and a dash make the same nine characters as the number format below, which
    // keeps the columns aligned.
    if (v <= 0) return "        -";
    char buf[32];
    snprintf(buf, sizeof buf, "%9.0f", v);
    return buf;
}

} // namespace

// With an argument, only the cases whose name starts with it ("keyed",
// "translucent") are run.
int main(int argc, char **argv)
{
    // Compared as a prefix, so "keyed" picks both "keyed" and "keyed ring".
    const char *only = argc > 1 ? argv[1] : nullptr;
    // BLIT_SIMD=1 limits our row walks to SSE2, 0 to none.
    if (const char *level = getenv("BLIT_SIMD")) blit_simd_level = std::min(blit_simd_level, atoi(level));
    if (!qnl_malloc_initialize()) return 1;
    libgrbase_module_initialize();
    init_cos_tables();
    sys_pixel_format = bitmap_create_format(16);
    pal_refresh(nullptr);

    // scratch is the source of the memcpy rows. It has the destination's row length, so that
    // walking its rows has the same stride as walking the destination's.
    std::vector<uint16_t> dest_pixels((size_t)DW * DH), scratch((size_t)DW * DH, 0x1234);
    // A fixed seed, so each run draws the same pixels and results of separate runs can be
    // compared.
    std::mt19937 rng(7);
    for (auto &p : dest_pixels)
        p = (uint16_t)rng();
    target dest = make_target(DW, DH, dest_pixels.data());

    printf("Megapixels per second, 16-bit sprites into a 16-bit destination (%dx%d).\n", DW, DH);
    printf("The last column is ours divided by SDL's run-length (RLE) path.\n");
    printf("%-22s %9s %9s %9s %9s %9s %9s %9s\n", "case", "ours", "SDL", "SDL RLE", "SDL_gfx", "pixman",
           "memcpy", "ours/RLE");

    // The sizes are even, which makes n / 2 and n * 3 / 2 below exact: 16, 64 and 256 scale to 24,
    // 96 and 384.
    for (int n : {16, 64, 256}) {
        // Sprite: a disc of random colours; the corners are colour 0.
        std::vector<uint16_t> sprite_pixels((size_t)n * n);
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++) {
                // Distances are taken from pixel centres. For n = 16 the corner has dx = dy =
                // -7.5, and 112.5 is more than 64 (the radius 8 squared), so it is transparent.
                double dx = x - n / 2.0 + 0.5, dy = y - n / 2.0 + 0.5;
                // The lowest bit is forced on so that no pixel inside the disc comes out as 0,
                // which is the colour key.
                uint16_t v = (uint16_t)(rng() | 1);
                sprite_pixels[(size_t)y * n + x] = dx * dx + dy * dy <= n * n / 4.0 ? v : 0;
            }
        }
        // Sprite with more transparent pixels: a ring an eighth of the side
        // wide (two thirds of the square is colour 0).
        std::vector<uint16_t> ring_pixels((size_t)n * n);
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++) {
                double dx = x - n / 2.0 + 0.5, dy = y - n / 2.0 + 0.5, r2 = dx * dx + dy * dy;
                uint16_t v = (uint16_t)(rng() | 1);
                // 9/64 of n squared is the square of 3/8 n, so the ring runs from 3/8 n to n / 2.
                // For n = 64 that is radius 24 to 32, and about 34 % of the square is opaque.
                ring_pixels[(size_t)y * n + x] = r2 <= n * n / 4.0 && r2 > n * n * 9 / 64.0 ? v : 0;
            }
        }
        target spr = make_target(n, n, sprite_pixels.data());
        BITMAP *ring = bitmap_new_ex(0, n, n, 16, ring_pixels.data(), n * 2);
        // Key, alpha and run-length flags belong to a surface, so each combination measured needs
        // a surface of its own, though they share the same pixels.
        SDL_Surface *ring_rle =
            SDL_CreateRGBSurfaceFrom(ring_pixels.data(), n, n, 16, n * 2, 0xF800, 0x07E0, 0x001F, 0);
        SDL_SetColorKey(ring_rle, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0);
        SDL_Surface *ring_half_rle =
            SDL_CreateRGBSurfaceFrom(ring_pixels.data(), n, n, 16, n * 2, 0xF800, 0x07E0, 0x001F, 0);
        SDL_SetColorKey(ring_half_rle, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0);
        SDL_SetAlpha(ring_half_rle, SDL_SRCALPHA | SDL_RLEACCEL, 128);
        SDL_Surface *keyed =
            SDL_CreateRGBSurfaceFrom(sprite_pixels.data(), n, n, 16, n * 2, 0xF800, 0x07E0, 0x001F, 0);
        // No SDL_RLEACCEL here: this surface measures SDL's ordinary keyed blit, and rle below the
        // encoded one.
        SDL_SetColorKey(keyed, SDL_SRCCOLORKEY, 0);
        SDL_Surface *rle =
            SDL_CreateRGBSurfaceFrom(sprite_pixels.data(), n, n, 16, n * 2, 0xF800, 0x07E0, 0x001F, 0);
        SDL_SetColorKey(rle, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0);
        SDL_Surface *half =
            SDL_CreateRGBSurfaceFrom(sprite_pixels.data(), n, n, 16, n * 2, 0xF800, 0x07E0, 0x001F, 0);
        SDL_SetColorKey(half, SDL_SRCCOLORKEY, 0);
        SDL_SetAlpha(half, SDL_SRCALPHA, 128);
        SDL_Surface *half_rle =
            SDL_CreateRGBSurfaceFrom(sprite_pixels.data(), n, n, 16, n * 2, 0xF800, 0x07E0, 0x001F, 0);
        SDL_SetColorKey(half_rle, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0);
        SDL_SetAlpha(half_rle, SDL_SRCALPHA | SDL_RLEACCEL, 128);

        int cx = DW / 2, cy = DH / 2;
        // The top left corner of a centred square: for n = 64 it is 256 - 32 = 224 both ways. SDL
        // ignores the width and height of a destination rectangle.
        SDL_Rect at = {(Sint16)(cx - n / 2), (Sint16)(cy - n / 2), 0, 0};
        auto sdl_blit = [&](SDL_Surface *s) {
            // s is captured by value because the parameter is gone once the outer lambda returns;
            // dest and at outlive the returned closure's use.
            return [&, s] {
                // SDL_BlitSurface writes the clipped rectangle back through this pointer, so each
                // call gets a fresh copy of at.
                SDL_Rect r = at;
                SDL_BlitSurface(s, nullptr, dest.sdl, &r);
            };
        };
        // memcpy of rows of the drawn width, as many pixels as the case draws.
        auto copy_rows = [&](int side) {
            // side is copied for the same reason as s above. With side 384 the rows and columns
            // written are 64 to 447.
            return [&, side] {
                for (int y = 0; y < side; y++)
                    memcpy(&dest_pixels[(size_t)(cy - side / 2 + y) * DW + cx - side / 2],
                           &scratch[(size_t)y * DW], (size_t)side * 2);
            };
        };
        double px = (double)n * n;
        int side15 = n * 3 / 2;
        double px15 = (double)side15 * side15;
        struct row {
            const char *what;
            double pixels;
            // An empty function marks a library with no counterpart for the case; rates() skips
            // it.
            std::function<void()> ours, sdl, sdl_rle, gfx, pix, mem;
        };
        // The order of these rows matters: the SDL_gfx and pixman operations are added further
        // down by index, so a row put in before the ring rows shifts those indexes.
        std::vector<row> rows;
        // spr.sdl has no colour key set, so SDL too copies the whole square here, as does our call
        // with BLIT_NOCOLORKEY.
        rows.push_back({"plain", px, [&] { gr_blit(dest.map, nullptr, cx, cy, BLIT_NOCOLORKEY, spr.map); },
                        sdl_blit(spr.sdl), nullptr, nullptr, nullptr, copy_rows(n)});
        rows.push_back({"keyed", px, [&] { gr_blit(dest.map, nullptr, cx, cy, 0, spr.map); }, sdl_blit(keyed),
                        sdl_blit(rle), nullptr, nullptr, copy_rows(n)});
        // The angle is in thousandths of a degree and the scales are per cent: 45000 and 100 stand
        // beside SDL_gfx's 45.0 and 1.0.
        rows.push_back({"rotated 45", px,
                        [&] { gr_rotated_blit(dest.map, nullptr, cx, cy, 0, 45000, 100, 100, spr.map); },
                        nullptr, nullptr, nullptr, nullptr, copy_rows(n)});
        rows.push_back({"scaled 150%", px15,
                        [&] { gr_rotated_blit(dest.map, nullptr, cx, cy, 0, 0, 150, 150, spr.map); }, nullptr,
                        nullptr, nullptr, nullptr, copy_rows(side15)});
        rows.push_back({"translucent 50%", px,
                        [&] { gr_blit(dest.map, nullptr, cx, cy, BLIT_TRANSLUCENT, spr.map); },
                        sdl_blit(half), sdl_blit(half_rle), nullptr, nullptr, copy_rows(n)});
        rows.push_back({"additive", px, [&] { gr_blit(dest.map, nullptr, cx, cy, BLIT_ADDITIVE, spr.map); },
                        nullptr, nullptr, nullptr, nullptr, copy_rows(n)});
        // px is still the whole square although only about a third of it is drawn, so the rate
        // also counts the pixels skipped.
        rows.push_back({"keyed ring", px, [&] { gr_blit(dest.map, nullptr, cx, cy, 0, ring); }, nullptr,
                        sdl_blit(ring_rle), nullptr, nullptr, nullptr});
        rows.push_back({"translucent ring", px,
                        [&] { gr_blit(dest.map, nullptr, cx, cy, BLIT_TRANSLUCENT, ring); }, nullptr,
                        sdl_blit(ring_half_rle), nullptr, nullptr, nullptr});
#ifdef QNL_BENCH_SDL_GFX
        // SDL_gfx returns a new surface on each call. Its figure therefore includes making and
        // freeing that surface, but no blit into the destination.
        rows[2].gfx = [&] { SDL_FreeSurface(rotozoomSurface(keyed, 45.0, 1.0, SMOOTHING_OFF)); };
        rows[3].gfx = [&] { SDL_FreeSurface(zoomSurface(keyed, 1.5, 1.5, SMOOTHING_OFF)); };
#endif
#ifdef QNL_BENCH_PIXMAN
        // 0x8000 of 0xFFFF is one half, the counterpart of alpha 128 on the SDL surfaces. The
        // solid mask applies it to each source pixel.
        pixman_color_t half_alpha = {0, 0, 0, 0x8000};
        pixman_image_t *mask = pixman_image_create_solid_fill(&half_alpha);
        rows[0].pix = [&] {
            pixman_image_composite32(PIXMAN_OP_SRC, spr.pix, nullptr, dest.pix, 0, 0, 0, 0, at.x, at.y, n, n);
        };
        // pixman has no colour key: the translucent and additive cases
        // compose the whole square.
        rows[4].pix = [&] {
            pixman_image_composite32(PIXMAN_OP_OVER, spr.pix, mask, dest.pix, 0, 0, 0, 0, at.x, at.y, n, n);
        };
        rows[5].pix = [&] {
            pixman_image_composite32(PIXMAN_OP_ADD, spr.pix, nullptr, dest.pix, 0, 0, 0, 0, at.x, at.y, n, n);
        };
        // Rotated and scaled: nearest filter, the transformed square over the
        // destination (outside the sprite nothing is drawn).
        pixman_image_t *rot =
            pixman_image_create_bits(PIXMAN_r5g6b5, n, n, (uint32_t *)sprite_pixels.data(), n * 2);
        // A transform belongs to the image, so the rotated and scaled cases have images of their
        // own and spr.pix stays untransformed for the other rows.
        pixman_image_t *zoom =
            pixman_image_create_bits(PIXMAN_r5g6b5, n, n, (uint32_t *)sprite_pixels.data(), n * 2);
        // The side of the smallest whole square that holds the sprite turned by 45 degrees: 16
        // gives 22.6 and so 23, 256 gives 362.04 and so 363.
        int box = (int)std::ceil(n * std::sqrt(2.0));
        {
            // pixman's transform leads from destination to source, and each step applies after
            // those before it: the middle of the box goes to the origin, is turned there, then
            // moves to the middle of the sprite. For n = 16, (11, 11) goes to (0, 0) and then to
            // (8, 8). Another order would turn the sprite about the wrong point.
            pixman_transform_t t;
            pixman_transform_init_identity(&t);
            pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-box / 2),
                                       pixman_int_to_fixed(-box / 2));
            pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(M_PI / 4)),
                                    pixman_double_to_fixed(std::sin(M_PI / 4)));
            pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(n / 2), pixman_int_to_fixed(n / 2));
            pixman_image_set_transform(rot, &t);
            pixman_image_set_filter(rot, PIXMAN_FILTER_NEAREST, nullptr, 0);
            // The inverse of the drawn scale, since the mapping is from destination to source: 24
            // across the destination is 16 across the sprite. The image keeps its own copy of the
            // transform, so t can be used again.
            pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
            pixman_image_set_transform(zoom, &t);
            pixman_image_set_filter(zoom, PIXMAN_FILTER_NEAREST, nullptr, 0);
        }
        // pixman walks the whole box, 363 x 363 for n = 256, while the rate counts only the 256 x
        // 256 of the unrotated shape.
        rows[2].pix = [&, box] {
            pixman_image_composite32(PIXMAN_OP_OVER, rot, nullptr, dest.pix, 0, 0, 0, 0, cx - box / 2,
                                     cy - box / 2, box, box);
        };
        rows[3].pix = [&] {
            pixman_image_composite32(PIXMAN_OP_SRC, zoom, nullptr, dest.pix, 0, 0, 0, 0, cx - side15 / 2,
                                     cy - side15 / 2, side15, side15);
        };
#endif
        for (const row &r : rows) {
            if (only && strncmp(r.what, only, strlen(only)) != 0) continue;
            std::string name = std::string(r.what) + " " + std::to_string(n);
            // This order fixes the indexes read below: 0 ours, 1 SDL, 2 SDL RLE, 3 SDL_gfx, 4
            // pixman, 5 memcpy.
            std::vector<double> v = rates({r.ours, r.sdl, r.sdl_rle, r.gfx, r.pix, r.mem}, r.pixels);
            std::string ratio = "        -";
            // The ratio exists only where an RLE operation ran. 2.00x means ours draws twice the
            // pixels in the same time.
            if (v[2] > 0) {
                char buf[32];
                snprintf(buf, sizeof buf, "%8.2fx", v[0] / v[2]);
                ratio = buf;
            }
            printf("%-22s %s %s %s %s %s %s %s\n", name.c_str(), cell(v[0]).c_str(), cell(v[1]).c_str(),
                   cell(v[2]).c_str(), cell(v[3]).c_str(), cell(v[4]).c_str(), cell(v[5]).c_str(),
                   ratio.c_str());
            // Each row shows as soon as it is measured, even when the output goes to a pipe or a
            // file.
            fflush(stdout);
        }
#ifdef QNL_BENCH_PIXMAN
        // The images and surfaces only refer to the sprite vectors, which end with this pass of
        // the loop, so they are released here, after the last call of the closures that use them.
        pixman_image_unref(rot);
        pixman_image_unref(zoom);
        pixman_image_unref(mask);
        pixman_image_unref(spr.pix);
#endif
        SDL_FreeSurface(keyed);
        SDL_FreeSurface(rle);
        SDL_FreeSurface(half);
        SDL_FreeSurface(half_rle);
        SDL_FreeSurface(spr.sdl);
        SDL_FreeSurface(ring_rle);
        SDL_FreeSurface(ring_half_rle);
        bitmap_destroy(spr.map);
        bitmap_destroy(ring);
    }
    return 0;
}
