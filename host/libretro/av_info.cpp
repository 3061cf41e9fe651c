// The audio/video description announced to the frontend.
#include "host/libretro/host.h"

retro_system_av_info last_av_info = {};
