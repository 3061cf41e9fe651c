#include "modules/video/mod_video.h"

#include <SDL.h>

#include <cstring>

#include "engine/video/video.h"
#include "runtime/alloc.h"
#include "runtime/host_services.h"
#include "runtime/sysfunc.h"

namespace
{

// An output variable; a pointer outside the script range is skipped.
using Out = qnl::Ptr<int32_t>;

// The size of the picture the frontend shows: the output surface, or the
// announced default before any mode.
void window_size(int32_t *w, int32_t *h)
{
    SDL_Surface *s = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetVideoSurface() : nullptr;
    *w = s ? s->w : host_services.base_width;
    *h = s ? s->h : host_services.base_height;
}

// SET_TITLE(title): the video library keeps its own copy.
int32_t modwm_set_title(qnl::Str title)
{
    gr_set_caption(title.c_str());
    return 1;
}

// SET_ICON(library, graph)
int32_t modwm_set_icon(int32_t library, int32_t graph)
{
    gr_set_icon(bitmap_get(library, graph));
    return 1;
}

// MINIMIZE(): the frontend's window cannot be iconified.
int32_t modwm_minimize()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    return SDL_WM_IconifyWindow();
}

// MOVE_WINDOW(x, y) and SET_WINDOW_POS(x, y): there is no window to move.
int32_t modwm_move_window(int32_t x, int32_t y)
{
    return 0;
}

// GET_WINDOW_POS(&x, &y): -1 in full screen, else 1; nothing is written.
int32_t modwm_get_window_pos(Out x, Out y)
{
    return full_screen ? -1 : 1;
}

// GET_WINDOW_SIZE(&width, &height, &client_width, &client_height): the
// window has no frame, so both sizes are the picture's.
int32_t modwm_get_window_size(Out width, Out height, Out client_width, Out client_height)
{
    int32_t w, h;
    window_size(&w, &h);
    width.store(w);
    height.store(h);
    client_width.store(w);
    client_height.store(h);
    return 1;
}

// GET_DESKTOP_SIZE(&width, &height): the frontend's picture is the desktop.
int32_t modwm_get_desktop_size(Out width, Out height)
{
    int32_t w, h;
    window_size(&w, &h);
    width.store(w);
    height.store(h);
    return 1;
}

using qnl::fn;

FUNCTION_EXPORT exports[] = {
    fn<&modwm_set_title>("SET_TITLE"),
    fn<&modwm_set_icon>("SET_ICON"),
    fn<&modwm_minimize>("MINIMIZE"),
    fn<&modwm_move_window>("MOVE_WINDOW"),
    fn<&modwm_move_window>("SET_WINDOW_POS"),
    fn<&modwm_get_window_pos>("GET_WINDOW_POS"),
    fn<&modwm_get_window_size>("GET_WINDOW_SIZE"),
    fn<&modwm_get_desktop_size>("GET_DESKTOP_SIZE"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libgrbase", "libvideo", "libwm", nullptr};

} // namespace

extern const DL_MODULE mod_wm_module = {
    .name = "mod_wm",
    .functions_exports = exports,
    .modules_dependency = dependency,
};
