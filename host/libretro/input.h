// Input mapping: the controllers and button names declared to the frontend,
// and the mouse emulation on the path by which the drivers read input.
#pragma once

#include <array>
#include <cstdint>

#include "platform/libretro_api.h"

#define QNL_CONTROLLER_PORTS 32
#define QNL_CONTROLLER_TYPES 5
#define QNL_PORT_DESCRIPTORS 16

extern const retro_controller_description controller_descriptions[QNL_CONTROLLER_TYPES];
// One entry per port, followed by an all-zero entry.
extern const std::array<retro_controller_info, QNL_CONTROLLER_PORTS + 1> controller_info;
// Sixteen joypad rows per port, followed by an all-zero row.
extern const std::array<retro_input_descriptor, QNL_CONTROLLER_PORTS * QNL_PORT_DESCRIPTORS + 1>
    input_descriptors;

// SET_CONTROLLER_INFO, then SET_INPUT_DESCRIPTORS.
void declare_controllers(retro_environment_t env);

// Stick position (signed 16 bits) to mouse motion, after the dead zone and scale.
int analog_to_mouse(int value);

// One input query as the drivers make it: the emulated mouse when the mouse
// emulation options say so, else the frontend's answer; 0 without frontend_cb.
int16_t input_mapping_state(unsigned port, unsigned device, unsigned index, unsigned id,
                            retro_input_state_t frontend_cb);
