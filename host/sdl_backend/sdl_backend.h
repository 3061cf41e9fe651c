// The media library run on the frontend: the host's side of the audio device.
// Video, events, joysticks, threads and the clock need no host calls: the
// drivers read the frontend through host/libretro/frontend.h.
#pragma once

#include <atomic>
#include <cstdint>

// Creates the audio lock (retro_init) and destroys it (retro_deinit).
void sdl_libretro_init_audio(void);
void sdl_libretro_cleanup_audio(void);

// Frees the media library's list of threads, made with its first thread
// and kept by the library for the process's life (retro_deinit, once every
// thread has been waited for).
void sdl_libretro_cleanup_threads(void);

// Drops the frames of the last game that wait for the frontend (game end);
// the callback drops its own at its next call.
void sdl_libretro_reset_audio(void);

// The open device's sample rate, 0 while no device is open.
int sdl_libretro_get_sample_rate(void);

// Fills buffer with silence, then lets the playing device's callback mix
// len bytes (signed 16-bit stereo) over it.
void sdl_libretro_runaudio(void *buffer, int len);

// The most frames the device mixes at a time.
enum { AUDIO_BLOCK_MAX_FRAMES = 1024 };

// The buffer size announced to the mixer at a sample rate: the longest of
// the device's mixing blocks, which last 10 ms on average (less where 10 ms
// exceed 1024 frames; 1024 frames below 1000 Hz).
int sdl_libretro_block_frames(int rate);

// Counts the opens of the device: blocks mixed before the last open are
// not handed over.
unsigned sdl_libretro_device_opens(void);

// Lets the device mix its next block into buffer (1024 frames of silence
// while no device is open); the frames mixed.
int sdl_libretro_runblock(int16_t *buffer);

// Frame-driven hand-over (retro_run): offers the frames the frontend did not
// take last time and, once it has taken them all, `frames` new ones in
// chunks of at most 1024, cut from the device's blocks; what the frontend
// refuses of a chunk waits for the next call, and the rest of the share is
// not mixed.
void sdl_libretro_upload_audio(uint64_t frames);

// The frontend's audio callback pair (SET_AUDIO_CALLBACK).
void retro_audio_callback(void);
void retro_audio_set_state_callback(bool enabled);

// Holds the callback's hand-over (true) while the frontend remakes its audio
// and video drivers for a new audio/video description: a frontend may call
// the callback from its new audio thread before the rest of the change is
// done (a recording restarted, say), when its sample batch callback is not
// safe. Returns once no hand-over is under way, or after a tenth of a second
// while one still is (a sample batch callback that waits for the frontend's
// main thread ends only after the change); what waits is offered after the
// release (false).
void sdl_libretro_hold_callback_audio(bool hold);

// True while the frontend drives audio through retro_audio_callback.
extern std::atomic<bool> use_audio_callback;

// The tracker player's load, which every tracker load of the mixer goes
// through; each module it gives back is then made safe to play. A test may
// put its own load here, one that calls the player's.
struct MREADER;
struct MODULE;
extern MODULE *(*sdl_tracker_loader)(MREADER *reader, int maxchan, int curious);
