// Helpers shared by the video library's own files.
#pragma once

#include "engine/video/video.h"

// The script's variable of a libvideo_globals_fixup row; none when the
// program does not declare it.
inline int32_t *video_global(int index)
{
    return (int32_t *)fixup_global(libvideo_globals_fixup[index]);
}

// Sets the kept icon on the window again (after a mode change).
void video_icon_reapply(void);
// Frees the kept icon surface.
void video_icon_release(void);
// Frees the surfaces and tables the mode made; screen and scale_screen
// become none.
void video_mode_release(void);
