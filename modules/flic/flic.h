// FLI and FLC animations: a player decodes frames, in step with the clock,
// into an 8-bit graph of its own and shows it as a render object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/grbase/grbase.h"

struct FILE_HANDLE;

enum : uint16_t {
    FLIC_TYPE_FLI = 0xAF11,
    FLIC_TYPE_FLC = 0xAF12,
    FLIC_CHUNK_FRAME = 0xF1FA,
    FLIC_CHUNK_PREFIX = 0xF100,
};
enum {
    FLIC_COLOR_256 = 4,
    FLIC_DELTA_FLC = 7,
    FLIC_COLOR_64 = 11,
    FLIC_DELTA_FLI = 12,
    FLIC_BLACK = 13,
    FLIC_BYTE_RUN = 15,
    FLIC_COPY = 16,
    FLIC_PSTAMP = 18,
};
constexpr int FLIC_HEADER_SIZE = 128;
constexpr int FLIC_CHUNK_HEADER = 16;
constexpr int FLIC_SUBCHUNK_HEADER = 6;

// On the host heap; scripts hold a handle.
struct FLIC {
    uint8_t header[FLIC_HEADER_SIZE];
    uint16_t type, frames, width, height;
    uint32_t speed, first_frame;
    uint8_t *chunk; // the frame chunk buffer
    uint32_t chunk_size;
    BITMAP *bitmap; // 8-bit frame graph
    FILE_HANDLE *fp;
    int64_t file_size;
    uint32_t object; // render object
    int32_t current_frame;
    uint32_t frame_time; // milliseconds
    uint32_t last_tick;
    bool finished;
    int32_t x, y, z, angle, size, flags;
    int32_t shown[6]; // the display values last reported
};

// A new player with its render object at z 0, or none (nothing is left
// behind on failure).
FLIC *flic_open(const char *path);
// Closes the file, removes the render object, frees graph, buffer and player.
void flic_close(FLIC *flic);
// Back to before the first frame; not finished.
void flic_reset(FLIC *flic);
// Reads the next frame chunk and decodes it; true when the frame was decoded
// whole. False too for a frame chunk above twice the frame's pixels plus
// 64 KiB, or more than 16 prefix chunks in a row.
bool flic_read_frame(FLIC *flic);
// Decodes count sub-chunks of a frame chunk's data (the bytes after its
// 16-byte header) into graph; palette chunks go to flic_palette(graph).
// False when a sub-chunk is unknown, malformed or ends the frame early, or
// when the call is stopped: each sub-chunk counts its work (work.h).
bool flic_decode(BITMAP *graph, const uint8_t *data, size_t size, int count);
// The palette a colour chunk changes: the system palette on an 8-bit
// screen, else the graph's own (both made when missing).
PALETTE *flic_palette(BITMAP *graph);

// The render object's callbacks.
int info_fli(void *what, REGION *bbox, int *z, int *ready);
void draw_fli(void *what, REGION *clip);

// The clock the players run on (the media library's millisecond clock).
extern uint32_t (*flic_ticks)(void);
