/*
 * Checks how mouse queries are answered from a gamepad, and which controllers and button names are
 * declared to the frontend. Queries go into input_mapping_state with fake_input as the frontend;
 * it records what it was asked, so a test can compare both the question passed on and the answer
 * returned. The emulation settings are globals, which the fixture sets again before each test. The
 * declaration tests use a fake environment callback that keeps the pointers it is handed, and a
 * log callback that stores messages.
 */
#include "host/libretro/input.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "host/libretro/options.h"

namespace
{

// The defaulted comparison covers all four fields, so a query sent to the wrong port or index
// fails as surely as a wrong button.
struct query {
    unsigned port, device, index, id;
    bool operator==(const query &) const = default;
};

// A frontend whose answers name the query, except for the analog sticks.
std::vector<query> queries;
int16_t stick[2][2]; // [index][axis]

// The answer encodes the query: the left mouse button on port 0 gives 2 * 100 + 2 = 202, while
// button B of the pad gives 100. A wrongly routed query therefore also shows in its answer.
int16_t fake_input(unsigned port, unsigned device, unsigned index, unsigned id)
{
    queries.push_back({port, device, index, id});
    if (device == RETRO_DEVICE_ANALOG && port == 0 && index < 2 && id < 2) return stick[index][id];
    return (int16_t)(port * 1000 + device * 100 + index * 10 + id);
}

class Input : public testing::Test
{
  protected:
    void SetUp() override
    {
        queries.clear();
        std::memset(stick, 0, sizeof stick);
        // -1 turns emulation off; 0 and 1 choose the left and the right stick. Tests that need
        // emulation set it themselves.
        mouse_emulation = -1;
        deadzone = 0.1f;
        scale = 20.0f;
        // Left on B, right on A, wheel up on R2, the others on the real mouse.
        const int mappings[QNL_MOUSE_ID_COUNT] = {0, 0, 0, 8, 13, -1, -1, -1, -1, -1, -1};
        // The table is indexed by the libretro mouse id and holds a pad button id, or -1 for no
        // mapping. The first two entries belong to X and Y, whose motion comes from the stick.
        std::memcpy(mouse_emulation_mappings, mappings, sizeof mappings);
    }
};

// The motion is value / 32768 * scale, cut toward zero: 32767 at scale 20 is 19.999 and gives 19.
// The dead zone is compared with the fraction before scaling: 3276 is just below 0.1 and gives 0,
// while 3277 gives 2. Motion is not rescaled from the edge of the dead zone, and a result too
// large for 32 bits is held at INT32_MAX.
TEST_F(Input, AnalogToMouse)
{
    struct row {
        float deadzone, scale;
        int value, motion;
    };
    const row rows[] = {
        {0.1f, 20, 16384, 10},   {0.1f, 20, 3000, 0},
        {0.1f, 20, -32768, -20}, {0.1f, 20, 32767, 19},
        {0.1f, 20, 3276, 0},     {0.1f, 20, 3277, 2},
        {0.1f, 20, -3277, -2},   {0.0f, 20, 0, 0},
        {0.0f, 10, 1638, 0},     {0.0f, 10, -1639, 0},
        {0.5f, 100, 16383, 0},   {0.5f, 100, 16384, 50},
        {1.0f, 20, 32767, 0},    {0.0f, 3e9f, 32767, INT32_MAX},
    };
    for (const row &r : rows) {
        deadzone = r.deadzone;
        scale = r.scale;
        EXPECT_EQ(analog_to_mouse(r.value), r.motion)
            << "dead zone " << r.deadzone << " scale " << r.scale << " value " << r.value;
    }
}

// Only the chosen stick and axis may be read, with a single query per call. The 3000 on the right
// stick lies inside the dead zone of 0.1 and gives no motion.
TEST_F(Input, StickMovesTheMouse)
{
    stick[0][0] = 16384;
    stick[0][1] = -32768;
    stick[1][0] = 3000;
    stick[1][1] = 32767;
    struct row {
        int emulation;
        unsigned id;
        int16_t motion;
        query asked;
    };
    const row rows[] = {
        {0, RETRO_DEVICE_ID_MOUSE_X, 10, {0, RETRO_DEVICE_ANALOG, 0, RETRO_DEVICE_ID_ANALOG_X}},
        {0, RETRO_DEVICE_ID_MOUSE_Y, -20, {0, RETRO_DEVICE_ANALOG, 0, RETRO_DEVICE_ID_ANALOG_Y}},
        {1, RETRO_DEVICE_ID_MOUSE_X, 0, {0, RETRO_DEVICE_ANALOG, 1, RETRO_DEVICE_ID_ANALOG_X}},
        {1, RETRO_DEVICE_ID_MOUSE_Y, 19, {0, RETRO_DEVICE_ANALOG, 1, RETRO_DEVICE_ID_ANALOG_Y}},
    };
    for (const row &r : rows) {
        queries.clear();
        mouse_emulation = r.emulation;
        EXPECT_EQ(input_mapping_state(0, RETRO_DEVICE_MOUSE, 0, r.id, fake_input), r.motion);
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0], r.asked) << "stick " << r.emulation << " id " << r.id;
    }
}

// Each query must reach the frontend exactly once, either unchanged or as the pad button that
// replaces it, and the answer must come back unaltered.
TEST_F(Input, QueriesAreRouted)
{
    struct row {
        int emulation;
        query in;
        query asked;
    };
    const query mouse_left = {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT};
    const row rows[] = {
        // Emulation off: every query goes through unchanged.
        {-1, {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X}, {0, RETRO_DEVICE_MOUSE, 0, 0}},
        {-1, mouse_left, mouse_left},
        // Pad buttons stand in for mapped mouse buttons.
        {0, mouse_left, {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B}},
        {1, {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_RIGHT}, {0, RETRO_DEVICE_JOYPAD, 0, 8}},
        {0, {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_WHEELUP}, {0, RETRO_DEVICE_JOYPAD, 0, 13}},
        // Unmapped buttons read the real mouse.
        {0, {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_MIDDLE}, {0, RETRO_DEVICE_MOUSE, 0, 6}},
        {0, {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_WHEELDOWN}, {0, RETRO_DEVICE_MOUSE, 0, 5}},
        {0, {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_HORIZ_WHEELUP}, {0, RETRO_DEVICE_MOUSE, 0, 7}},
        {0, {0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_BUTTON_5}, {0, RETRO_DEVICE_MOUSE, 0, 10}},
        // Never emulated: other ports, indexes, ids and devices.
        {0, {1, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT}, {1, RETRO_DEVICE_MOUSE, 0, 2}},
        {0, {0, RETRO_DEVICE_MOUSE, 1, RETRO_DEVICE_ID_MOUSE_X}, {0, RETRO_DEVICE_MOUSE, 1, 0}},
        {0, {0, RETRO_DEVICE_MOUSE, 0, 11}, {0, RETRO_DEVICE_MOUSE, 0, 11}},
        {0, {0, RETRO_DEVICE_KEYBOARD, 0, RETROK_SPACE}, {0, RETRO_DEVICE_KEYBOARD, 0, RETROK_SPACE}},
        {0, {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B}, {0, RETRO_DEVICE_JOYPAD, 0, 0}},
        {0, {2, RETRO_DEVICE_ANALOG, 1, RETRO_DEVICE_ID_ANALOG_Y}, {2, RETRO_DEVICE_ANALOG, 1, 1}},
    };
    for (const row &r : rows) {
        queries.clear();
        mouse_emulation = r.emulation;
        int16_t answer = input_mapping_state(r.in.port, r.in.device, r.in.index, r.in.id, fake_input);
        // Checked before the expected answer is computed, because that calls fake_input again and
        // adds a second record.
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0], r.asked) << "emulation " << r.emulation << " port " << r.in.port << " device "
                                       << r.in.device << " index " << r.in.index << " id " << r.in.id;
        EXPECT_EQ(answer, fake_input(r.asked.port, r.asked.device, r.asked.index, r.asked.id));
    }
}

// The first query would go to the pad and the second straight through, so both paths are tried
// without a callback.
TEST_F(Input, NoFrontendCallbackAnswersZero)
{
    mouse_emulation = 0;
    EXPECT_EQ(input_mapping_state(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT, nullptr), 0);
    EXPECT_EQ(input_mapping_state(0, RETRO_DEVICE_KEYBOARD, 0, RETROK_SPACE, nullptr), 0);
}

// Declarations as the frontend receives them.
const retro_controller_info *declared_info;
const retro_input_descriptor *declared_descriptors;
// A global that outlives the test, so the test that sets it also puts it back.
bool refuse_controller_info;
std::vector<std::string> logged;

bool declaring_env(unsigned cmd, void *data)
{
    if (cmd == RETRO_ENVIRONMENT_SET_CONTROLLER_INFO) {
        // Only the pointer is kept, and the tests read through it after declare_controllers has
        // returned. The tables must therefore outlive that call.
        declared_info = (const retro_controller_info *)data;
        return !refuse_controller_info;
    }
    if (cmd == RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS) {
        declared_descriptors = (const retro_input_descriptor *)data;
        return true;
    }
    return false;
}

void capture_log(int level, const char *fmt, ...)
{
    // Stores the format string as it is, without filling in its arguments, behind the level
    // number.
    logged.push_back(std::to_string(level) + ":" + fmt);
}

TEST_F(Input, ControllersAndDescriptorsAreDeclared)
{
    declare_controllers(declaring_env);
    ASSERT_NE(declared_info, nullptr);
    const char *const names[] = {"Retropad", "Keyboard", "Mouse", "Analog", "None"};
    const unsigned devices[] = {1, 3, 2, 5, 0};
    for (int port = 0; port < 32; port++) {
        ASSERT_EQ(declared_info[port].num_types, 5u);
        for (int t = 0; t < 5; t++) {
            EXPECT_STREQ(declared_info[port].types[t].desc, names[t]);
            EXPECT_EQ(declared_info[port].types[t].id, devices[t]);
        }
    }
    // An entry with no types ends the list after the 32 ports.
    EXPECT_EQ(declared_info[32].types, nullptr);
    EXPECT_EQ(declared_info[32].num_types, 0u);

    struct row {
        unsigned id;
        const char *description;
    };
    // Listed in the order of the joystick button numbers, each with its libretro pad id: Joy 0 is
    // id 8, button A, and Joy 1 is id 0, button B.
    const row port_rows[16] = {
        {8, "Joy 0"},  {0, "Joy 1"},    {9, "Joy 2"},    {1, "Joy 3"},     {10, "Joy 4"},  {11, "Joy 5"},
        {2, "Joy 6"},  {3, "Joy 7"},    {14, "Joy 8"},   {15, "Joy 9"},    {12, "Joy 10"}, {13, "Joy 11"},
        {4, "Hat Up"}, {5, "Hat Down"}, {6, "Hat Left"}, {7, "Hat Right"},
    };
    ASSERT_NE(declared_descriptors, nullptr);
    for (unsigned port = 0; port < 32; port++) {
        for (unsigned i = 0; i < 16; i++) {
            // The table is flat with 16 rows per port, so port 1 starts at row 16 and the closing
            // row with a null description is 32 * 16 = 512.
            const retro_input_descriptor &d = declared_descriptors[port * 16 + i];
            EXPECT_EQ(d.port, port);
            EXPECT_EQ(d.device, (unsigned)RETRO_DEVICE_JOYPAD);
            EXPECT_EQ(d.index, 0u);
            EXPECT_EQ(d.id, port_rows[i].id);
            EXPECT_STREQ(d.description, port_rows[i].description);
        }
    }
    EXPECT_EQ(declared_descriptors[512].description, nullptr);
}

TEST_F(Input, RefusedControllerInfoIsLoggedAndDescriptorsStillSent)
{
    // Cleared so that a pointer left by an earlier test cannot pass the last check.
    declared_descriptors = nullptr;
    refuse_controller_info = true;
    logged.clear();
    log_cb = capture_log;
    declare_controllers(declaring_env);
    // The log callback and the flag are restored before the first assertion, since a failing
    // ASSERT leaves the function at once and later tests would inherit them.
    log_cb = default_log;
    refuse_controller_info = false;
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "3:RETRO_ENVIRONMENT_SET_CONTROLLER_INFO failed\n");
    EXPECT_NE(declared_descriptors, nullptr);
}

} // namespace
