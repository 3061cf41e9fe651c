/*
 * Stands in for the frontend by pointing its input and clock hooks at functions that read static
 * tables and values set by the test. Input queries are logged before they are answered, and a
 * reset empties both answers and log, so it has to come before the answers are set. The event
 * helpers drain SDL's queue, and the WAV helper builds a file in memory.
 */
#include "tests/sdl/fake_frontend.h"

#include "host/libretro/frontend.h"

#include <cstring>
#include <map>
#include <tuple>

static std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, int16_t> answers;
static std::vector<input_query> queries;
static int64_t clock_us = 0;

static int16_t scripted_input_state(unsigned port, unsigned device, unsigned index, unsigned id)
{
    queries.push_back({port, device, index, id});
    auto it = answers.find({port, device, index, id});
    // A query without a scripted answer reads 0, as a released button does.
    return it == answers.end() ? 0 : it->second;
}

void fake_input_reset(void)
{
    answers.clear();
    queries.clear();
    input_state_cb = scripted_input_state;
}

void fake_input_set(unsigned port, unsigned device, unsigned index, unsigned id, int16_t value)
{
    answers[{port, device, index, id}] = value;
}

const std::vector<input_query> &fake_input_queries(void)
{
    return queries;
}

static retro_time_t fake_time_usec(void)
{
    return clock_us;
}

void fake_clock_install(int64_t us)
{
    clock_us = us;
    // Clears the other members too, so the clock is the one service offered.
    retro_perf_interface = {};
    retro_perf_interface.get_time_usec = fake_time_usec;
}

void fake_clock_set(int64_t us)
{
    clock_us = us;
}

void fake_clock_remove(void)
{
    retro_perf_interface = {};
}

std::vector<SDL_Event> take_events(void)
{
    std::vector<SDL_Event> events;
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) == 1)
        events.push_back(e);
    return events;
}

std::vector<SDL_Event> pump_events(void)
{
    SDL_PumpEvents();
    return take_events();
}

static void put_le(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
    // Low byte first on any host: 0x0102 in 2 bytes gives 02 01.
    for (int i = 0; i < bytes; i++)
        out.push_back((uint8_t)(value >> (8 * i)));
}

std::vector<uint8_t> make_wav(int rate, int channels, const std::vector<int16_t> &samples)
{
    uint32_t data_bytes = (uint32_t)(samples.size() * 2);
    std::vector<uint8_t> wav;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes: 44 header bytes less 8 is 36.
    put_le(wav, 36 + data_bytes, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(wav, 16, 4);
    put_le(wav, 1, 2); // PCM
    put_le(wav, (uint32_t)channels, 2);
    put_le(wav, (uint32_t)rate, 4);
    put_le(wav, (uint32_t)(rate * channels * 2), 4);
    put_le(wav, (uint32_t)(channels * 2), 2);
    put_le(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put_le(wav, data_bytes, 4);
    for (int16_t s : samples)
        put_le(wav, (uint16_t)s, 2);
    return wav;
}
