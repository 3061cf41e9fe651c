// What the engine asks of the program that hosts it: the one way from the
// runtime, the engine libraries and the modules up to the shell. The shell
// fills the record at start-up; until then (and in programs without a shell)
// the defaults stand: no hand-over, no exit request, fatal errors end the
// process, a long call's look at the clock only does the hand-back
// (host_hand_back), an allocation without room gets the waiting freed pages
// made usable (host_make_room), a 16-bit screen, no scaler choice, the frame
// limiter on.
#pragma once

#include <cstddef>

struct DL_MODULE;

struct HOST_SERVICES {
    // The frame is done: control to the frontend until it asks for the next.
    void (*hand_over)(void);
    // The game has ended (its processes have stopped, the module finalisers
    // are still to run): ask the frontend to shut down.
    void (*request_exit)(void);
    // A fatal runtime error with the message already formatted (null when the
    // caller has printed it). Returns when the host cannot take over; the
    // caller then ends the process.
    void (*fatal)(int status, const char *message);
    // A long call looks at the clock (work_pause, on the game's thread): the
    // host's hand-back. It gives back up to HAND_BACK_LOOK_BYTES of freed
    // blocks (no pages near the end of the time budget: the next frame starts
    // with them); past the time budget, control goes to the frontend until
    // its next frame, the waiting processes filed first. The caller may have
    // processes waiting to be filed. The default: host_hand_back.
    // True when the game is being closed and the call must stop. Null: no
    // budget.
    bool (*work_pause)(void);
    // An allocation found no room for a run of `bytes` while big freed
    // blocks wait to go back to the system: make room from them
    // (qnl_alloc_reuse_pending, qnl_alloc_discard_pending, which the
    // allocator never calls itself). Any thread that allocates, a background
    // loader's too, so nothing here may file processes or touch the
    // scheduler. Returns the bytes made usable; 0 while the waiting runs stay
    // where they are fails the allocation. Null: none is used.
    size_t (*make_room)(size_t bytes);

    // The built-in modules' records, null-ended, listed by the host; the
    // module table takes them on its first use (fake_dl_init). Null: the
    // table's rows keep only their names.
    const DL_MODULE *const *modules;

    bool frame_limiter; // the engine waits out each frame's share of time itself
    int depth;          // screen depth: 16, or 15 when the frontend refuses RGB565
    int scale_override; // scaler choice of the frontend's options, -1 none
    int base_width;     // picture size announced before the game chose one
    int base_height;
    // The game's mode size, stored by the video library when it sets a mode;
    // 0 x 0 until the first mode.
    int content_width;
    int content_height;
};

extern HOST_SERVICES host_services;

// What every hand-back does before the host may look at the engine, on the
// game's thread: the processes that wait to be filed are filed (the lists
// and the scheduler's state are whole), and big freed blocks that wait go
// back to the system: up to `bytes` of them, and whatever lies above the
// allocator's cap on them, up to `over_cap_bytes` a call.
// At most this much above the cap goes back in one call, which keeps it
// well under the frontend's frame.
constexpr size_t HAND_BACK_OVER_CAP_BYTES = size_t(128) << 20;
void host_hand_back(size_t bytes, size_t over_cap_bytes = HAND_BACK_OVER_CAP_BYTES);
// Its freed blocks alone, for a look at the clock after which nothing looks
// at the engine: the waiting processes stay as they are (a host that then
// hands over to the frontend files them first, instance_file_pending).
void host_give_back(size_t bytes, size_t over_cap_bytes = HAND_BACK_OVER_CAP_BYTES);
// What a look at the clock gives back, and a frame's hand-over.
constexpr size_t HAND_BACK_LOOK_BYTES = size_t(4) << 20;
constexpr size_t HAND_BACK_FRAME_BYTES = size_t(64) << 20;

// Room for a run of `bytes`, from any thread: a waiting block that holds it
// is cut and made usable with its pages kept; otherwise up to `bytes` of
// waiting blocks go back to the system. The bytes made usable.
size_t host_make_room(size_t bytes);

// The record as it is before any host fills it.
HOST_SERVICES host_services_defaults(void);
