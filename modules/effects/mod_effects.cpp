// The mod_effects module row, grey conversion and tinting by luminance.
#include "modules/effects/effects.h"

#include "modules/effects/effects_internal.h"
#include "runtime/sysfunc.h"
#include "runtime/work.h"

namespace
{

// Visits every pixel that is not 0 and not black; false when the call is
// stopped on the way.
template <class F> bool each_coloured(BITMAP *map, F f)
{
    for (uint32_t y = 0; y < map->height; y++)
        for (uint32_t x = 0; x < map->width; x++) {
            if (work_done()) return false;
            uint32_t p = fx_get_pixel(map, x, y);
            if (!p) continue;
            RGBA c = fx_unpack(map, p);
            if (!c.r && !c.g && !c.b) continue;
            fx_put_pixel(map, x, y, f(c));
        }
    return true;
}

int32_t grayscale(int32_t library, int32_t code, uint8_t method)
{
    BITMAP *map = effects_graph(library, code);
    if (!map) return 0;
    if (method > 6) return 1;
    // Which channels take the luminance: bit 0 red, 1 green, 2 blue.
    static const uint8_t channels[7] = {7, 1, 2, 4, 3, 5, 6};
    uint8_t m = channels[method];
    return each_coloured(map, [&](const RGBA &c) {
        int l = fx_luminance(c);
        return fx_pack(map, m & 1 ? l : 0, m & 2 ? l : 0, m & 4 ? l : 0, c.a);
    });
}

// A product cut to a channel: NaN and below 0 give 0, above 255 gives 255.
int channel(float v)
{
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : (int)v;
}

int32_t rgbscale(int32_t library, int32_t code, float r, float g, float b)
{
    BITMAP *map = effects_graph(library, code);
    if (!map) return 0;
    return each_coloured(map, [&](const RGBA &c) {
        float l = (float)fx_luminance(c);
        return fx_pack(map, channel(r * l), channel(g * l), channel(l * b), c.a);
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
