// Hand-over of mixed audio to the frontend, pulled by the frame loop or by
// the frontend's audio callback. Frames the frontend does not take wait in
// the buffer and are offered again before anything new is mixed.
#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_backend.h"

#include <algorithm>

std::atomic<bool> use_audio_callback{false};

enum { AUDIO_CHUNK_FRAMES = 1024 };

struct audio_handover {
    int16_t buffer[AUDIO_CHUNK_FRAMES * 2];
    uint64_t chunk_frames;   // frames of the chunk last mixed
    uint64_t waiting_frames; // its last frames, not yet taken
};

// Each mode has its own buffer: the frontend may switch modes while the
// other thread is still handing over.
static audio_handover frame_audio;
static audio_handover callback_audio;

static uint64_t offer(const int16_t *frames, uint64_t count)
{
    size_t taken = audio_batch_cb(frames, (size_t)count);
    return std::min<uint64_t>(taken, count);
}

// True when nothing waits any more.
static bool resend_waiting(audio_handover &h)
{
    if (h.waiting_frames == 0) return true;
    const int16_t *start = h.buffer + (h.chunk_frames - h.waiting_frames) * 2;
    h.waiting_frames -= offer(start, h.waiting_frames);
    return h.waiting_frames == 0;
}

// True when the frontend took the whole chunk.
static bool mix_and_offer(audio_handover &h, uint64_t frames)
{
    sdl_libretro_runaudio(h.buffer, (int)(frames * 4));
    h.chunk_frames = frames;
    h.waiting_frames = frames - offer(h.buffer, frames);
    return h.waiting_frames == 0;
}

void sdl_libretro_upload_audio(uint64_t frames)
{
    if (!audio_batch_cb) return;
    if (!resend_waiting(frame_audio)) return;
    while (frames) {
        uint64_t chunk = std::min<uint64_t>(frames, AUDIO_CHUNK_FRAMES);
        frames -= chunk;
        // The part of the share not yet mixed is dropped.
        if (!mix_and_offer(frame_audio, chunk)) return;
    }
}

void retro_audio_callback(void)
{
    if (!audio_batch_cb) return;
    if (!resend_waiting(callback_audio)) return;
    mix_and_offer(callback_audio, AUDIO_CHUNK_FRAMES);
}

void sdl_libretro_reset_audio(void)
{
    frame_audio.chunk_frames = frame_audio.waiting_frames = 0;
    callback_audio.chunk_frames = callback_audio.waiting_frames = 0;
}

void retro_audio_set_state_callback(bool enabled)
{
    use_audio_callback.store(enabled);
}
