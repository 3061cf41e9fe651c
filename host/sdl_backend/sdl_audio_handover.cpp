// Hand-over of mixed audio to the frontend, pulled by the frame loop or by
// the frontend's audio callback. The device mixes whole blocks of the size
// it announced to the mixer; chunks for the frontend are cut from them, so
// the mixer's count of blocks follows the audio delivered. Frames the
// frontend does not take wait in the buffer and are offered again before
// anything new is mixed.
#include "host/libretro/frontend.h"
#include "host/sdl_backend/sdl_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

std::atomic<bool> use_audio_callback{false};

enum { AUDIO_CHUNK_FRAMES = 1024 };

struct audio_handover {
    int16_t buffer[AUDIO_CHUNK_FRAMES * 2];
    uint64_t chunk_frames;   // frames of the chunk last offered
    uint64_t waiting_frames; // its last frames, not yet taken
    int16_t block[AUDIO_BLOCK_MAX_FRAMES * 2];
    uint64_t block_frames; // frames of the block last mixed
    uint64_t block_used;   // of them, those already cut into chunks
    unsigned block_opens;  // the device's opens when it was mixed
};

// Each mode has its own buffers: the frontend may switch modes while the
// other thread is still handing over. The frame-driven ones belong to the
// frontend's main thread, the callback's to the thread that calls it.
static audio_handover frame_audio;
static audio_handover callback_audio;

// The frontend's main thread never waits for a lock that the callback holds
// while it calls the frontend: a frontend whose sample batch callback waits
// for its own main loop (a ring the main loop drains) would hang with it.
// So the main thread touches none of the callback's buffers: a reset only
// counts, and the callback drops what waits when it sees a new count.
static std::atomic<unsigned> callback_resets{0};
static unsigned callback_resets_seen = 0; // the callback's own
// One hand-over at a time: a call made while another thread's is under way
// hands nothing over (a frontend that calls from two threads at once).
static std::atomic<bool> callback_turn{false};
// Set while the frontend remakes its drivers at the core's request.
static std::atomic<bool> callback_held{false};
// Set while the callback hands over. The hold waits for it to end, but
// only so long: a hand-over that waits for the frontend's main thread ends
// only after the change.
static std::atomic<bool> callback_busy{false};
static std::mutex busy_lock; // taken only to set or test callback_busy
static std::condition_variable busy_done;
static constexpr auto hold_wait = std::chrono::milliseconds(100);

// The next frames of the device's stream, mixing new blocks as needed.
static void cut_frames(audio_handover &h, int16_t *out, uint64_t frames)
{
    unsigned opens = sdl_libretro_device_opens();
    if (h.block_opens != opens) {
        h.block_used = h.block_frames;
        h.block_opens = opens;
    }
    while (frames) {
        if (h.block_used == h.block_frames) {
            h.block_frames = (uint64_t)sdl_libretro_runblock(h.block);
            h.block_used = 0;
        }
        uint64_t n = std::min(frames, h.block_frames - h.block_used);
        memcpy(out, h.block + h.block_used * 2, (size_t)n * 4);
        h.block_used += n;
        out += n * 2;
        frames -= n;
    }
}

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
    cut_frames(h, h.buffer, frames);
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

static void clear(audio_handover &h)
{
    h.chunk_frames = h.waiting_frames = h.block_frames = h.block_used = 0;
}

static void end_busy(void)
{
    {
        std::lock_guard<std::mutex> hold(busy_lock);
        callback_busy.store(false);
    }
    busy_done.notify_all();
}

void retro_audio_callback(void)
{
    if (callback_turn.exchange(true, std::memory_order_acquire)) return;
    // Busy before the look at the hold, as the hold sets itself before its
    // look at busy: one of the two sees the other.
    callback_busy.store(true);
    const bool held = callback_held.load();
    if (!held) {
        unsigned resets = callback_resets.load();
        if (resets != callback_resets_seen) {
            clear(callback_audio);
            callback_resets_seen = resets;
        }
        if (audio_batch_cb && resend_waiting(callback_audio)) mix_and_offer(callback_audio, AUDIO_CHUNK_FRAMES);
    }
    end_busy();
    callback_turn.store(false, std::memory_order_release);
    // Held, the frontend's audio thread calls again at once; a short pause
    // keeps it from spinning until the change is over.
    if (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void sdl_libretro_hold_callback_audio(bool hold)
{
    callback_held.store(hold);
    if (!hold) return;
    // A hand-over under way on the audio thread ends first, unless it waits
    // for this thread: then the change goes on without it.
    std::unique_lock<std::mutex> wait(busy_lock);
    busy_done.wait_for(wait, hold_wait, [] { return !callback_busy.load(); });
}

void sdl_libretro_reset_audio(void)
{
    clear(frame_audio);
    callback_resets++;
}

void retro_audio_set_state_callback(bool enabled)
{
    use_audio_callback.store(enabled);
}
