// The mod_ttf module row: the TrueType loading functions.
#include "modules/ttf/ttf.h"
#include "runtime/sysfunc.h"

namespace
{

// The path of a string id, none for an id that holds no string.
const char *path_of(const qnl::Str &s)
{
    return string_valid(s.id()) ? s.c_str() : nullptr;
}

// With depth 1 the loader builds no colour ramp and cuts coverage at 128, so the zero colours and
// the 31 passed here have no effect.
uint32_t load_ttf(qnl::Str path, int32_t height)
{
    const char *p = path_of(path);
    // An id without a string gives 0, but a failure inside the loader is -1, which the cast turns
    // into 0xFFFFFFFF.
    return p ? (uint32_t)gr_load_ttf(p, height, 1, 0, 0, 31) : 0;
}

// The threshold is fixed at 31, so above depth 1 coverage 0 to 30 becomes transparent; load_ttfx
// lets the script choose it.
uint32_t load_ttfaa(qnl::Str path, int32_t height, int32_t depth, int32_t fg, int32_t bg)
{
    const char *p = path_of(path);
    return p ? (uint32_t)gr_load_ttf(p, height, depth, fg, bg, 31) : 0;
}

uint32_t load_ttfx(qnl::Str path, int32_t height, int32_t depth, int32_t fg, int32_t bg, int32_t threshold)
{
    const char *p = path_of(path);
    return p ? (uint32_t)gr_load_ttf(p, height, depth, fg, bg, threshold) : 0;
}

using qnl::fn;

FUNCTION_EXPORT exports[] = {
    fn<&load_ttf>("TTF_LOAD"),     fn<&load_ttf>("LOAD_TTF"),   fn<&load_ttfaa>("TTF_LOADAA"),
    fn<&load_ttfaa>("LOAD_TTFAA"), fn<&load_ttfx>("TTF_LOADX"), qnl::end_of_exports(),
};

const char *dependency[] = {"libgrbase", "libfont", nullptr};

} // namespace

extern const DL_MODULE mod_ttf_module = {
    .name = "mod_ttf",
    .functions_exports = exports,
    .module_finalize = ttf_module_finalize,
    .modules_dependency = dependency,
};
