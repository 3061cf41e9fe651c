#include "modules/video/mod_video.h"

#include <SDL.h>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/sysfunc.h"

QNL_VAR_FIXUP_TABLE(mod_video_globals_fixup, MOD_VIDEO_GLOBALS, MV_COUNT);

int32_t *available_modes = nullptr;

namespace
{

int32_t *graph_mode(void)
{
    return (int32_t *)fixup_global(mod_video_globals_fixup[MV_GRAPH_MODE]);
}

// SET_MODE(mode): mode is width * 10000 + height.
int32_t modvideo_set_mode(int32_t mode)
{
    return gr_set_mode(mode / 10000, mode % 10000);
}

// SET_MODE(width, height)
int32_t modvideo_set_mode_2(int32_t width, int32_t height)
{
    return gr_set_mode(width, height);
}

// SET_MODE(width, height, depth): the mode flags of graph_mode stay.
int32_t modvideo_set_mode_3(int32_t width, int32_t height, int32_t depth)
{
    if (int32_t *mode = graph_mode()) *mode = (*mode & 0xFF00) | depth;
    return gr_set_mode(width, height);
}

// SET_MODE(width, height, depth, flags)
int32_t modvideo_set_mode_4(int32_t width, int32_t height, int32_t depth, int32_t flags)
{
    if (int32_t *mode = graph_mode()) *mode = depth | flags;
    return gr_set_mode(width, height);
}

// SET_FPS(fps, maximum skipped frames): returns fps.
int32_t modvideo_set_fps(int32_t fps, int32_t max_skip)
{
    gr_set_fps(fps, max_skip);
    return fps;
}

// GET_MODES(depth, flags): -1 any size, 0 none, else the script pointer of
// the mode list; -2 when the list cannot be allocated.
int32_t modvideo_list_modes(int32_t depth, int32_t flags)
{
    SDL_PixelFormat format = {};
    SDL_PixelFormat *f = nullptr;
    if (depth) {
        if (depth < 1 || depth > 32) return 0;
        format.BitsPerPixel = (Uint8)depth;
        format.BytesPerPixel = (Uint8)((depth + 7) / 8);
        f = &format;
    }
    SDL_Rect **modes = SDL_ListModes(f, gr_mode_sdl_flags(flags));
    if (modes == (SDL_Rect **)-1) return -1;
    if (!modes) return 0;
    size_t n = 0;
    while (modes[n])
        n++;
    int32_t *list = (int32_t *)qnl_realloc(available_modes, (n + 1) * 2 * sizeof(int32_t));
    if (!list) return -2;
    available_modes = list;
    for (size_t i = 0; i < n; i++) {
        list[2 * i] = modes[i]->w;
        list[2 * i + 1] = modes[i]->h;
    }
    list[2 * n] = list[2 * n + 1] = 0;
    return (int32_t)qnl_ptr_to_sp(list);
}

// MODE_IS_OK(width, height, depth, flags): the depth the media library
// would use, 0 when the mode is impossible.
int32_t modvideo_mode_is_ok(int32_t width, int32_t height, int32_t depth, int32_t flags)
{
    if (!depth) depth = gr_mode_depth(flags);
    return SDL_VideoModeOK(width, height, depth, gr_mode_sdl_flags(flags));
}

using qnl::fn;

FUNCTION_EXPORT exports[] = {
    fn<&modvideo_set_mode>("SET_MODE"),
    fn<&modvideo_set_mode_2>("SET_MODE"),
    fn<&modvideo_set_mode_3>("SET_MODE"),
    fn<&modvideo_set_mode_4>("SET_MODE"),
    fn<&modvideo_set_fps>("SET_FPS"),
    fn<&modvideo_list_modes>("GET_MODES", TYPE_POINTER), // -1, 0 and -2 besides the list
    fn<&modvideo_mode_is_ok>("MODE_IS_OK"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libgrbase", "libvideo", "librender", nullptr};

} // namespace

extern const DL_MODULE mod_video_module = {
    .name = "mod_video",
    .globals_fixup = mod_video_globals_fixup,
    .functions_exports = exports,
    .modules_dependency = dependency,
};
