// Script modules mod_video (video mode, frame rate and the media library's
// mode lists) and mod_wm (window functions; under the frontend there is no
// window, so most of them answer fixed values).
#pragma once

#include <cstdint>

#include "runtime/sysprocs.h"

// Script globals.
#define MOD_VIDEO_GLOBALS(X) X(MV_GRAPH_MODE, "graph_mode")
enum { MOD_VIDEO_GLOBALS(QNL_VAR_ID) MV_COUNT };
extern VAR_FIXUP mod_video_globals_fixup[MV_COUNT + 1];
extern FUNCTION_EXPORT mod_video_functions_exports[];
extern const char *mod_video_modules_dependency[];

extern FUNCTION_EXPORT mod_wm_functions_exports[];
extern const char *mod_wm_modules_dependency[];

// The pairs {width, height} GET_MODES last returned, ending with {0, 0}.
extern int32_t *available_modes;

int32_t modvideo_set_mode(INSTANCE *my, int32_t *params);
int32_t modvideo_set_mode_2(INSTANCE *my, int32_t *params);
int32_t modvideo_set_mode_3(INSTANCE *my, int32_t *params);
int32_t modvideo_set_mode_4(INSTANCE *my, int32_t *params);
int32_t modvideo_set_fps(INSTANCE *my, int32_t *params);
int32_t modvideo_list_modes(INSTANCE *my, int32_t *params);
int32_t modvideo_mode_is_ok(INSTANCE *my, int32_t *params);

int32_t modwm_set_title(INSTANCE *my, int32_t *params);
int32_t modwm_set_icon(INSTANCE *my, int32_t *params);
int32_t modwm_minimize(INSTANCE *my, int32_t *params);
int32_t modwm_move_window(INSTANCE *my, int32_t *params);
int32_t modwm_get_window_pos(INSTANCE *my, int32_t *params);
int32_t modwm_get_window_size(INSTANCE *my, int32_t *params);
int32_t modwm_get_desktop_size(INSTANCE *my, int32_t *params);
