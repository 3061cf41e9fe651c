// The frontend's callbacks and services as the core keeps them.
#pragma once

#include "platform/libretro_api.h"

#include <cstdint>

// Null until the matching retro_set_* call stores them.
extern retro_environment_t environ_cb;
extern retro_video_refresh_t video_cb;
extern retro_audio_sample_batch_t audio_batch_cb;
extern retro_input_poll_t input_poll_cb;
extern retro_input_state_t input_state_cb;

// Filled by GET_PERF_INTERFACE; only get_time_usec is used.
extern retro_perf_callback retro_perf_interface;

// The frontend's microsecond clock, or the host's monotonic one when the
// frontend offers no performance interface.
int64_t retro_get_microseconds(void);

// The one path by which the media library's drivers read the frontend's
// input; 0 while the frontend has set no input state callback.
int16_t libretro_input_state_cb(unsigned port, unsigned device, unsigned index, unsigned id);
