#include "modules/video/mod_video.h"

#include <SDL.h>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "runtime/alloc.h"

QNL_VAR_FIXUP_TABLE(mod_video_globals_fixup, MOD_VIDEO_GLOBALS, MV_COUNT);

const char *mod_video_modules_dependency[] = {"libgrbase", "libvideo", "librender", nullptr};

int32_t *available_modes = nullptr;

static int32_t *graph_mode(void)
{
    return (int32_t *)fixup_global(mod_video_globals_fixup[MV_GRAPH_MODE]);
}

// SET_MODE(mode): mode is width * 10000 + height.
int32_t modvideo_set_mode(INSTANCE *my, int32_t *params)
{
    return gr_set_mode(params[0] / 10000, params[0] % 10000);
}

// SET_MODE(width, height)
int32_t modvideo_set_mode_2(INSTANCE *my, int32_t *params)
{
    return gr_set_mode(params[0], params[1]);
}

// SET_MODE(width, height, depth): the mode flags of graph_mode stay.
int32_t modvideo_set_mode_3(INSTANCE *my, int32_t *params)
{
    if (int32_t *mode = graph_mode()) *mode = (*mode & 0xFF00) | params[2];
    return gr_set_mode(params[0], params[1]);
}

// SET_MODE(width, height, depth, flags)
int32_t modvideo_set_mode_4(INSTANCE *my, int32_t *params)
{
    if (int32_t *mode = graph_mode()) *mode = params[2] | params[3];
    return gr_set_mode(params[0], params[1]);
}

// SET_FPS(fps, maximum skipped frames): returns fps.
int32_t modvideo_set_fps(INSTANCE *my, int32_t *params)
{
    gr_set_fps(params[0], params[1]);
    return params[0];
}

// GET_MODES(depth, flags): -1 any size, 0 none, else the script pointer of
// the mode list; -2 when the list cannot be allocated.
int32_t modvideo_list_modes(INSTANCE *my, int32_t *params)
{
    SDL_PixelFormat format = {};
    SDL_PixelFormat *f = nullptr;
    if (params[0]) {
        if (params[0] < 1 || params[0] > 32) return 0;
        format.BitsPerPixel = (Uint8)params[0];
        format.BytesPerPixel = (Uint8)((params[0] + 7) / 8);
        f = &format;
    }
    SDL_Rect **modes = SDL_ListModes(f, gr_mode_sdl_flags(params[1]));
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
int32_t modvideo_mode_is_ok(INSTANCE *my, int32_t *params)
{
    int32_t depth = params[2], flags = params[3];
    if (!depth) depth = gr_mode_depth(flags);
    return SDL_VideoModeOK(params[0], params[1], depth, gr_mode_sdl_flags(flags));
}

FUNCTION_EXPORT mod_video_functions_exports[] = {
    {"SET_MODE", "I", 1, modvideo_set_mode},        {"SET_MODE", "II", 1, modvideo_set_mode_2},
    {"SET_MODE", "III", 1, modvideo_set_mode_3},    {"SET_MODE", "IIII", 1, modvideo_set_mode_4},
    {"SET_FPS", "II", 1, modvideo_set_fps},         {"GET_MODES", "II", 19, modvideo_list_modes},
    {"MODE_IS_OK", "IIII", 1, modvideo_mode_is_ok}, {nullptr, nullptr, 0, nullptr},
};
