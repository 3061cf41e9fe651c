// The audio/video description shared by the entry points and the video library.
#include "host/libretro/host.h"

int libretro_width = 320;
int libretro_height = 200;
int libretro_depth = 16;
int libretro_scale_override = -1;
bool retro_enable_frame_limiter = true;
int quenlo_content_width = 0;
int quenlo_content_height = 0;
retro_system_av_info last_av_info = {};
