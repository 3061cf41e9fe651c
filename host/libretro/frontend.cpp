/*
 * Keeps the callbacks and performance interface received from the frontend, and builds a
 * microsecond clock and the drivers' input query on them.
 */
#include "host/libretro/frontend.h"
#include "host/libretro/input.h"

#include <ctime>

retro_environment_t environ_cb = nullptr;
retro_video_refresh_t video_cb = nullptr;
retro_audio_sample_batch_t audio_batch_cb = nullptr;
retro_input_poll_t input_poll_cb = nullptr;
retro_input_state_t input_state_cb = nullptr;

retro_perf_callback retro_perf_interface = {};

int64_t retro_get_microseconds(void)
{
    if (retro_perf_interface.get_time_usec) return retro_perf_interface.get_time_usec();
    // No performance interface: the host's own monotonic clock.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The cast widens the seconds before multiplying, so the product is computed in 64 bits.
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int16_t libretro_input_state_cb(unsigned port, unsigned device, unsigned index, unsigned id)
{
    return input_mapping_state(port, device, index, id, input_state_cb);
}
