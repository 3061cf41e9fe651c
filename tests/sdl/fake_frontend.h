// A scripted frontend for the media driver tests: input answers from a
// table, a settable microsecond clock, and event and WAV helpers.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

// Clears every answer and installs the scripted input state callback.
void fake_input_reset(void);
void fake_input_set(unsigned port, unsigned device, unsigned index, unsigned id, int16_t value);
// Every query made since the last reset, in order.
struct input_query {
    unsigned port, device, index, id;
};
const std::vector<input_query> &fake_input_queries(void);

// Installs a performance interface whose clock reads `us`.
void fake_clock_install(int64_t us);
void fake_clock_set(int64_t us);
void fake_clock_remove(void);

// Pumps events once and takes every queued event.
std::vector<SDL_Event> pump_events(void);
// Takes every queued event without pumping.
std::vector<SDL_Event> take_events(void);

// A RIFF WAVE file of signed 16-bit samples.
std::vector<uint8_t> make_wav(int rate, int channels, const std::vector<int16_t> &samples);
