// Shared pieces of the input library tests: a scripted frontend whose keys,
// pads, sticks and mouse are set per frame, and a frame that runs the event
// pump and the input hooks in their priority order.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "engine/input/event_pump.h"
#include "engine/input/input.h"
#include "host/libretro/frontend.h"
#include "runtime/sysprocs.h"

namespace input_test
{

// What the frontend reports while a frame is pumped.
struct frontend_state {
    std::set<unsigned> keys;       // libretro key codes held
    uint16_t pad[32] = {};         // bit n: joypad id n held, per port
    int16_t analog[32][2][2] = {}; // [port][stick][axis]
    int16_t mouse_dx = 0, mouse_dy = 0;
    uint16_t mouse_buttons = 0; // bit n: mouse id n held
};
inline frontend_state frontend;

inline int16_t scripted_input(unsigned port, unsigned device, unsigned index, unsigned id)
{
    switch (device) {
    case RETRO_DEVICE_KEYBOARD: return port == 0 && frontend.keys.count(id) ? 1 : 0;
    case RETRO_DEVICE_JOYPAD: return port < 32 && id < 16 && (frontend.pad[port] >> id & 1);
    case RETRO_DEVICE_ANALOG: return port < 32 && index < 2 && id < 2 ? frontend.analog[port][index][id] : 0;
    case RETRO_DEVICE_MOUSE:
        if (port != 0) return 0;
        if (id == RETRO_DEVICE_ID_MOUSE_X) return frontend.mouse_dx;
        if (id == RETRO_DEVICE_ID_MOUSE_Y) return frontend.mouse_dy;
        return id < 16 && (frontend.mouse_buttons >> id & 1);
    }
    return 0;
}

inline void install_frontend(void)
{
    frontend = frontend_state{};
    input_state_cb = scripted_input;
}

inline void remove_frontend(void)
{
    input_state_cb = nullptr;
    frontend = frontend_state{};
}

// One frame's input: the pump, then the keyboard and mouse hooks.
inline void run_frame(bool keyboard = true, bool mouse = true)
{
    dump_new_events();
    if (keyboard) process_key_events();
    if (mouse) do_mouse_events();
}

inline void bind(VAR_FIXUP &row, int32_t *var)
{
    row.data = var;
    row.size = 4;
    row.elements = 1;
}

inline void unbind(VAR_FIXUP &row)
{
    row.data = nullptr;
    row.size = row.elements = -1;
}

// Calls a module row by name and signature as the interpreter would.
inline int32_t call(const FUNCTION_EXPORT *table, const char *name, const char *sig,
                    std::initializer_list<int32_t> args)
{
    int32_t params[8] = {};
    int n = 0;
    for (int32_t a : args)
        params[n++] = a;
    for (const FUNCTION_EXPORT *f = table; f->name; f++)
        if (!strcmp(f->name, name) && !strcmp(f->paramtypes, sig)) return f->func(nullptr, params);
    ADD_FAILURE() << "no row " << name << " (" << sig << ")";
    return -12345;
}

} // namespace input_test
