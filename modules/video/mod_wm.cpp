#include "modules/video/mod_video.h"

#include <SDL.h>

#include <cstring>

#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/string_table.h"

const char *mod_wm_modules_dependency[] = {"libgrbase", "libvideo", "libwm", nullptr};

namespace
{

// Writes value into the script's int variable at script pointer sp; a
// pointer outside the allocator range is skipped.
void put_int(int32_t sp, int32_t value)
{
    if (void *v = qnl_sp_to_ptr_checked((uint32_t)sp, sizeof value)) memcpy(v, &value, sizeof value);
}

// The size of the picture the frontend shows: the output surface, or the
// announced default before any mode.
void window_size(int32_t *w, int32_t *h)
{
    SDL_Surface *s = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetVideoSurface() : nullptr;
    *w = s ? s->w : host_services.base_width;
    *h = s ? s->h : host_services.base_height;
}

} // namespace

// SET_TITLE(title): the video library keeps its own copy.
int32_t modwm_set_title(INSTANCE *my, int32_t *params)
{
    gr_set_caption(string_get(params[0]));
    string_discard(params[0]);
    return 1;
}

// SET_ICON(library, graph)
int32_t modwm_set_icon(INSTANCE *my, int32_t *params)
{
    gr_set_icon(bitmap_get(params[0], params[1]));
    return 1;
}

// MINIMIZE(): the frontend's window cannot be iconified.
int32_t modwm_minimize(INSTANCE *my, int32_t *params)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    return SDL_WM_IconifyWindow();
}

// MOVE_WINDOW(x, y) and SET_WINDOW_POS(x, y): there is no window to move.
int32_t modwm_move_window(INSTANCE *my, int32_t *params)
{
    return 0;
}

// GET_WINDOW_POS(&x, &y): -1 in full screen, else 1; nothing is written.
int32_t modwm_get_window_pos(INSTANCE *my, int32_t *params)
{
    return full_screen ? -1 : 1;
}

// GET_WINDOW_SIZE(&width, &height, &client_width, &client_height): the
// window has no frame, so both sizes are the picture's.
int32_t modwm_get_window_size(INSTANCE *my, int32_t *params)
{
    int32_t w, h;
    window_size(&w, &h);
    put_int(params[0], w);
    put_int(params[1], h);
    put_int(params[2], w);
    put_int(params[3], h);
    return 1;
}

// GET_DESKTOP_SIZE(&width, &height): the frontend's picture is the desktop.
int32_t modwm_get_desktop_size(INSTANCE *my, int32_t *params)
{
    int32_t w, h;
    window_size(&w, &h);
    put_int(params[0], w);
    put_int(params[1], h);
    return 1;
}

FUNCTION_EXPORT mod_wm_functions_exports[] = {
    {"SET_TITLE", "S", 1, modwm_set_title},
    {"SET_ICON", "II", 1, modwm_set_icon},
    {"MINIMIZE", "", 1, modwm_minimize},
    {"MOVE_WINDOW", "II", 1, modwm_move_window},
    {"SET_WINDOW_POS", "II", 1, modwm_move_window},
    {"GET_WINDOW_POS", "PP", 1, modwm_get_window_pos},
    {"GET_WINDOW_SIZE", "PPPP", 1, modwm_get_window_size},
    {"GET_DESKTOP_SIZE", "PP", 1, modwm_get_desktop_size},
    {nullptr, nullptr, 0, nullptr},
};
