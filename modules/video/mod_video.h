// Script modules mod_video (video mode, frame rate and the media library's
// mode lists) and mod_wm (window functions; under the frontend there is no
// window, so most of them answer fixed values).
#pragma once

#include <cstdint>

#include "runtime/sysprocs.h"

// graph_mode, shared with the video library.
#define MOD_VIDEO_GLOBALS(X) X(MV_GRAPH_MODE, "graph_mode")
enum { MOD_VIDEO_GLOBALS(QNL_VAR_ID) MV_COUNT };
extern VAR_FIXUP mod_video_globals_fixup[MV_COUNT + 1];

extern const DL_MODULE mod_video_module;
extern const DL_MODULE mod_wm_module;

// The pairs {width, height} GET_MODES last returned, ending with {0, 0}.
extern int32_t *available_modes;
