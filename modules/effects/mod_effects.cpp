// The mod_effects module row, grey conversion and tinting by luminance.
#include "modules/effects/effects.h"

#include <array>

#include "modules/effects/effects_internal.h"
#include "runtime/sysfunc.h"

namespace
{

// The luminance of every 16-bit pixel value.
const uint8_t *luminance16()
{
    static const auto table = [] {
        std::array<uint8_t, 65536> t;
        for (uint32_t v = 0; v < 65536; v++) {
            chans c = px16::split(v);
            t[v] = (uint8_t)fx_luminance(chan_red(c), chan_green(c), chan_blue(c));
        }
        return t;
    }();
    return table.data();
}

template <class P> int luminance(uint32_t p, const uint8_t *table16)
{
    if constexpr (sizeof(typename P::word) == 2)
        return table16[p];
    else
        return fx_luminance(p >> 16 & 255, p >> 8 & 255, p & 255);
}

// Every pixel that is not 0 and not black becomes the colour of its
// luminance (the colour's alpha bits 0), with its own alpha; false when
// the call is stopped on the way.
template <class P> bool recolour_pixels(BITMAP *map, const uint32_t (&colour)[256])
{
    const uint8_t *table16 = sizeof(typename P::word) == 2 ? luminance16() : nullptr;
    uint32_t w = map->width, h = map->height;
    uint8_t *data = map->data;
    size_t pitch = map->pitch;
    for (uint32_t y = 0; y < h; y++) {
        uint8_t *row = data + (size_t)y * pitch;
        bool wrote = false;
        bool on = fx_spans(0, w, 1, [&](uint32_t x0, uint32_t x1) {
            for (uint32_t x = x0; x < x1; x++) {
                uint32_t p = fx_load<P>(row, x);
                if (!P::coloured(p)) continue;
                fx_store<P>(row, x, colour[luminance<P>(p, table16)] | P::alpha(p));
                wrote = true;
            }
        });
        if (wrote) map->modified = 2;
        if (!on) return false;
    }
    return true;
}

// The colours of the 256 luminances, made by f(l) into red, green, blue.
template <class F> bool recolour(BITMAP *map, F f)
{
    bool deep = map->format->depth == 32;
    uint32_t colour[256];
    for (int l = 0; l < 256; l++) {
        int r, g, b;
        f(l, r, g, b);
        colour[l] = deep ? px32::join(r, g, b, 0) : px16::join(r, g, b, 0);
    }
    return deep ? recolour_pixels<px32>(map, colour) : recolour_pixels<px16>(map, colour);
}

int32_t grayscale(int32_t library, int32_t code, uint8_t method)
{
    BITMAP *map = effects_graph(library, code);
    if (!map) return 0;
    if (method > 6) return 1;
    // Which channels take the luminance: bit 0 red, 1 green, 2 blue.
    static const uint8_t channels[7] = {7, 1, 2, 4, 3, 5, 6};
    uint8_t m = channels[method];
    return recolour(map, [m](int l, int &r, int &g, int &b) {
        r = m & 1 ? l : 0, g = m & 2 ? l : 0, b = m & 4 ? l : 0;
    });
}

int32_t rgbscale(int32_t library, int32_t code, float r, float g, float b)
{
    BITMAP *map = effects_graph(library, code);
    if (!map) return 0;
    return recolour(map, [=](int l, int &cr, int &cg, int &cb) {
        float fl = (float)l;
        cr = fx_channel(r * fl), cg = fx_channel(g * fl), cb = fx_channel(fl * b);
    });
}

int32_t blur(int32_t library, int32_t code, uint8_t mode)
{
    return effects_blur(library, code, mode);
}

// A kernel that is not whole in the script range is refused.
int32_t filter(int32_t library, int32_t code, qnl::Ptr<int32_t> kernel)
{
    return effects_filter(library, code, kernel.get(10));
}

using qnl::fn;

FUNCTION_EXPORT exports[] = {
    fn<&grayscale>("GRAYSCALE"),
    fn<&rgbscale>("RGBSCALE"),
    fn<&blur>("BLUR"),
    fn<&filter>("FILTER"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libgrbase", nullptr};

} // namespace

extern const DL_MODULE mod_effects_module = {
    .name = "mod_effects",
    .functions_exports = exports,
    .modules_dependency = dependency,
};
