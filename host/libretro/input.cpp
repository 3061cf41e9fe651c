/*
 * Supplies the controller and button tables announced to the frontend, and answers the drivers'
 * input queries. A mouse query on port 0 is turned into stick or joypad reads while emulation is
 * on; other queries go to the frontend unchanged. The emulation settings are globals that
 * update_variables in options.cpp rewrites, so a change takes effect at the next query.
 */
#include "host/libretro/input.h"

#include <cmath>
#include <cstdint>

#include "platform/log.h"
#include "host/libretro/options.h"

const retro_controller_description controller_descriptions[QNL_CONTROLLER_TYPES] = {
    {"Retropad", RETRO_DEVICE_JOYPAD}, {"Keyboard", RETRO_DEVICE_KEYBOARD}, {"Mouse", RETRO_DEVICE_MOUSE},
    {"Analog", RETRO_DEVICE_ANALOG},   {"None", RETRO_DEVICE_NONE},
};

static constexpr std::array<retro_controller_info, QNL_CONTROLLER_PORTS + 1> make_controller_info()
{
    // Starts zeroed; the loop below stops one entry short, which leaves the end marker in place.
    std::array<retro_controller_info, QNL_CONTROLLER_PORTS + 1> info = {};
    for (int i = 0; i < QNL_CONTROLLER_PORTS; i++)
        info[i] = {controller_descriptions, QNL_CONTROLLER_TYPES};
    return info;
}

const std::array<retro_controller_info, QNL_CONTROLLER_PORTS + 1> controller_info = make_controller_info();

// The rows of one port; "Joy 0" to "Joy 3" sit on A, B, X and Y in that order.
static constexpr struct {
    unsigned id;
    const char *description;
} port_buttons[QNL_PORT_DESCRIPTORS] = {
    {RETRO_DEVICE_ID_JOYPAD_A, "Joy 0"},       {RETRO_DEVICE_ID_JOYPAD_B, "Joy 1"},
    {RETRO_DEVICE_ID_JOYPAD_X, "Joy 2"},       {RETRO_DEVICE_ID_JOYPAD_Y, "Joy 3"},
    {RETRO_DEVICE_ID_JOYPAD_L, "Joy 4"},       {RETRO_DEVICE_ID_JOYPAD_R, "Joy 5"},
    {RETRO_DEVICE_ID_JOYPAD_SELECT, "Joy 6"},  {RETRO_DEVICE_ID_JOYPAD_START, "Joy 7"},
    {RETRO_DEVICE_ID_JOYPAD_L3, "Joy 8"},      {RETRO_DEVICE_ID_JOYPAD_R3, "Joy 9"},
    {RETRO_DEVICE_ID_JOYPAD_L2, "Joy 10"},     {RETRO_DEVICE_ID_JOYPAD_R2, "Joy 11"},
    {RETRO_DEVICE_ID_JOYPAD_UP, "Hat Up"},     {RETRO_DEVICE_ID_JOYPAD_DOWN, "Hat Down"},
    {RETRO_DEVICE_ID_JOYPAD_LEFT, "Hat Left"}, {RETRO_DEVICE_ID_JOYPAD_RIGHT, "Hat Right"},
};

static constexpr std::array<retro_input_descriptor, QNL_CONTROLLER_PORTS * QNL_PORT_DESCRIPTORS + 1>
make_input_descriptors()
{
    // Rows are grouped by port: port 1, button 2 lands in row 1 * 16 + 2 = 18, and the zeroed row
    // 512 ends the list.
    std::array<retro_input_descriptor, QNL_CONTROLLER_PORTS *QNL_PORT_DESCRIPTORS + 1> rows = {};
    for (unsigned port = 0; port < QNL_CONTROLLER_PORTS; port++)
        for (unsigned i = 0; i < QNL_PORT_DESCRIPTORS; i++)
            rows[port * QNL_PORT_DESCRIPTORS + i] = {port, RETRO_DEVICE_JOYPAD, 0, port_buttons[i].id,
                                                     port_buttons[i].description};
    return rows;
}

const std::array<retro_input_descriptor, QNL_CONTROLLER_PORTS *QNL_PORT_DESCRIPTORS + 1> input_descriptors =
    make_input_descriptors();

void declare_controllers(retro_environment_t env)
{
    if (!env) return;
    // A refusal is only logged; the button names are still sent afterwards.
    if (!env(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, (void *)controller_info.data()))
        log_cb(QNL_LOG_ERROR, "RETRO_ENVIRONMENT_SET_CONTROLLER_INFO failed\n");
    env(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, (void *)input_descriptors.data());
}

int analog_to_mouse(int value)
{
    float v = (float)value * (1.0f / 32768.0f);
    // A position exactly on the dead zone counts as movement. With dead zone 0.1 and scale 10,
    // 3000 gives about 0.09 and so 0, while 16384 gives 0.5 and so 5.
    if (deadzone > std::fabs(v)) return 0;
    float motion = v * scale;
    // Saturate instead of overflowing the conversion when the scale is huge.
    if (motion <= -2147483648.0f) return INT32_MIN;
    // INT32_MAX has no exact float, so the test uses 2^31, the first value that no longer fits.
    if (motion >= 2147483648.0f) return INT32_MAX;
    // Truncates towards zero, so a motion below one pixel is lost.
    return (int)motion;
}

int16_t input_mapping_state(unsigned port, unsigned device, unsigned index, unsigned id,
                            retro_input_state_t frontend_cb)
{
    if (!frontend_cb) return 0;
    // The bound on id also keeps the lookup in mouse_emulation_mappings inside the table.
    if (port == 0 && device == RETRO_DEVICE_MOUSE && index == 0 && mouse_emulation != -1 &&
        id <= RETRO_DEVICE_ID_MOUSE_BUTTON_5) {
        if (id == RETRO_DEVICE_ID_MOUSE_X || id == RETRO_DEVICE_ID_MOUSE_Y) {
            unsigned axis =
                id == RETRO_DEVICE_ID_MOUSE_X ? RETRO_DEVICE_ID_ANALOG_X : RETRO_DEVICE_ID_ANALOG_Y;
            // mouse_emulation holds the stick's index itself, so it is passed straight on as the
            // index of the analog query.
            return (int16_t)analog_to_mouse(
                frontend_cb(0, RETRO_DEVICE_ANALOG, (unsigned)mouse_emulation, axis));
        }
        int m = mouse_emulation_mappings[id];
        // A negative mapping means no joypad button stands in, and the query falls through to the
        // real mouse.
        if (m >= 0) return frontend_cb(0, RETRO_DEVICE_JOYPAD, 0, (unsigned)m);
    }
    return frontend_cb(port, device, index, id);
}
