/*
 * Turns scripted joypad and analog input into SDL joystick events and state, and checks both. The
 * fixture opens the first two joysticks, enables joystick events and empties the queue; a test
 * then sets inputs on the fake frontend, pumps, and reads the returned events or asks SDL for
 * buttons, hat and axes. Events stand for changes against the state SDL remembers from the
 * previous pump, so the order of presses and releases within a test matters. Device count, names
 * and restarting the subsystem are checked without any input.
 */
#include "platform/libretro_api.h"
#include "host/sdl_backend/sdl_internal.h"
#include "tests/sdl/fake_frontend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const unsigned PAD = RETRO_DEVICE_JOYPAD, STICK = RETRO_DEVICE_ANALOG;

struct JoystickTest : ::testing::Test {
    // Null means not open. TearDown relies on this when SetUp stopped early or a test has already
    // closed the joysticks.
    SDL_Joystick *pad0 = nullptr, *pad1 = nullptr;

    void SetUp() override
    {
        fake_input_reset();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        // With joystick events enabled, pumping the queue also updates the open joysticks, so no
        // test has to call SDL_JoystickUpdate.
        SDL_JoystickEventState(SDL_ENABLE);
        pad0 = SDL_JoystickOpen(0);
        pad1 = SDL_JoystickOpen(1);
        ASSERT_TRUE(pad0 && pad1);
        take_events();
    }
    void TearDown() override
    {
        if (pad0) SDL_JoystickClose(pad0);
        if (pad1) SDL_JoystickClose(pad1);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_VIDEO);
    }

    // Pumps once with only the given joypad buttons of port 0 pressed.
    std::vector<SDL_Event> press(std::initializer_list<unsigned> ids)
    {
        // Clearing first makes the list the complete state of the pad: press({}) releases
        // everything.
        fake_input_reset();
        for (unsigned id : ids)
            fake_input_set(0, PAD, 0, id, 1);
        return pump_events();
    }
};

TEST_F(JoystickTest, ThirtyTwoRetroPads)
{
    EXPECT_EQ(SDL_NumJoysticks(), 32);
    EXPECT_STREQ(SDL_JoystickName(0), "PAD00");
    // The number in the name is the index as two hexadecimal digits, so the last one, 31, ends in
    // 1F.
    EXPECT_STREQ(SDL_JoystickName(31), "PAD1F");
    // Two sticks with an X and a Y axis each. The D-pad is counted twice: as the one hat and as
    // four of the 16 buttons.
    EXPECT_EQ(SDL_JoystickNumAxes(pad0), 4);
    EXPECT_EQ(SDL_JoystickNumHats(pad0), 1);
    EXPECT_EQ(SDL_JoystickNumBalls(pad0), 0);
    EXPECT_EQ(SDL_JoystickNumButtons(pad0), 16);
}

TEST_F(JoystickTest, NameBeyondTheCountIsAnError)
{
    // 32 is the first index past the end. The driver function is called directly because
    // SDL_JoystickName checks the range itself and would set its own message.
    for (int index : {32, -1, 255}) {
        SDL_ClearError();
        EXPECT_EQ(SDL_SYS_JoystickName(index), nullptr);
        EXPECT_STREQ(SDL_GetError(), "No joystick available with that index");
    }
}

TEST_F(JoystickTest, QuitLeavesNoJoysticks)
{
    SDL_JoystickClose(pad0);
    SDL_JoystickClose(pad1);
    // Keeps TearDown from closing the same joysticks a second time.
    pad0 = pad1 = nullptr;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    EXPECT_EQ(SDL_numjoysticks, 0);
    // The count must come back after a restart, which also leaves a running subsystem for TearDown
    // to quit.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    EXPECT_EQ(SDL_NumJoysticks(), 32);
}

TEST_F(JoystickTest, BAndATogetherGiveButtonsZeroThenOneThenACentredHat)
{
    std::vector<SDL_Event> events = press({RETRO_DEVICE_ID_JOYPAD_B, RETRO_DEVICE_ID_JOYPAD_A});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, SDL_JOYBUTTONDOWN);
    EXPECT_EQ(events[0].jbutton.which, 0);
    EXPECT_EQ(events[0].jbutton.button, 0);
    EXPECT_EQ(events[1].type, SDL_JOYBUTTONDOWN);
    EXPECT_EQ(events[1].jbutton.button, 1);
    // The D-pad was not touched, yet a hat event with the centred value follows the button events,
    // so two presses make three events.
    EXPECT_EQ(events[2].type, SDL_JOYHATMOTION);
    EXPECT_EQ(events[2].jhat.value, SDL_HAT_CENTERED);

    // Unchanged buttons report nothing; releases do.
    EXPECT_TRUE(press({RETRO_DEVICE_ID_JOYPAD_B, RETRO_DEVICE_ID_JOYPAD_A}).empty());
    // Two releases are again expected with a third event behind them.
    events = press({});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, SDL_JOYBUTTONUP);
    EXPECT_EQ(events[1].type, SDL_JOYBUTTONUP);
}

TEST_F(JoystickTest, EachRetroPadButtonIsTheGamesButton)
{
    // The table pairs each libretro id with the SDL button number the game sees. The two
    // numberings differ, so the order of the rows follows the button column.
    struct mapping {
        unsigned retro_id;
        int button;
    };
    const mapping table[] = {
        {RETRO_DEVICE_ID_JOYPAD_B, 0},      {RETRO_DEVICE_ID_JOYPAD_A, 1},
        {RETRO_DEVICE_ID_JOYPAD_Y, 2},      {RETRO_DEVICE_ID_JOYPAD_X, 3},
        {RETRO_DEVICE_ID_JOYPAD_L, 4},      {RETRO_DEVICE_ID_JOYPAD_R, 5},
        {RETRO_DEVICE_ID_JOYPAD_SELECT, 6}, {RETRO_DEVICE_ID_JOYPAD_START, 7},
        {RETRO_DEVICE_ID_JOYPAD_L3, 8},     {RETRO_DEVICE_ID_JOYPAD_R3, 9},
        {RETRO_DEVICE_ID_JOYPAD_L2, 10},    {RETRO_DEVICE_ID_JOYPAD_R2, 11},
        {RETRO_DEVICE_ID_JOYPAD_UP, 12},    {RETRO_DEVICE_ID_JOYPAD_DOWN, 13},
        {RETRO_DEVICE_ID_JOYPAD_LEFT, 14},  {RETRO_DEVICE_ID_JOYPAD_RIGHT, 15},
    };
    for (const mapping &m : table) {
        SCOPED_TRACE("retro id " + std::to_string(m.retro_id));
        press({m.retro_id});
        // All 16 buttons are looked at, so an id that also presses a second button fails: L2 must
        // set button 10 and leave the other 15 at 0.
        for (int b = 0; b < 16; b++)
            EXPECT_EQ(SDL_JoystickGetButton(pad0, b), b == m.button) << "button " << b;
        press({});
    }
}

TEST_F(JoystickTest, HatFromTheDpadUpAndLeftWin)
{
    // SDL hat values are bit masks: up 1, right 2, down 4, left 8. Down with right gives 6, but
    // opposite directions are not combined: up with down gives 1, not 5.
    struct hat_case {
        std::initializer_list<unsigned> ids;
        Uint8 hat;
    };
    const hat_case cases[] = {
        {{RETRO_DEVICE_ID_JOYPAD_UP}, SDL_HAT_UP},
        {{RETRO_DEVICE_ID_JOYPAD_DOWN}, SDL_HAT_DOWN},
        {{RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_DOWN}, SDL_HAT_UP},
        {{RETRO_DEVICE_ID_JOYPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_RIGHT}, SDL_HAT_LEFT},
        {{RETRO_DEVICE_ID_JOYPAD_RIGHT}, SDL_HAT_RIGHT},
        {{RETRO_DEVICE_ID_JOYPAD_DOWN, RETRO_DEVICE_ID_JOYPAD_RIGHT}, SDL_HAT_RIGHTDOWN},
        {{RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_LEFT}, SDL_HAT_LEFTUP},
    };
    for (const hat_case &c : cases) {
        press(c.ids);
        EXPECT_EQ(SDL_JoystickGetHat(pad0, 0), c.hat);
        press({});
        EXPECT_EQ(SDL_JoystickGetHat(pad0, 0), SDL_HAT_CENTERED);
    }
}

TEST_F(JoystickTest, SticksReportOnlyChanges)
{
    fake_input_reset();
    // Each axis gets a different value so that swapped axes show up. The small 7 must arrive too,
    // so there is no dead zone, and both ends of the 16-bit range must pass unscaled.
    fake_input_set(0, STICK, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, 1000);
    fake_input_set(0, STICK, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, -32768);
    fake_input_set(0, STICK, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, 7);
    fake_input_set(0, STICK, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, 32767);
    std::vector<SDL_Event> events = pump_events();
    // Axis numbers run left X, left Y, right X, right Y.
    const Sint16 expect[4] = {1000, -32768, 7, 32767};
    ASSERT_EQ(events.size(), 4u);
    for (int axis = 0; axis < 4; axis++) {
        EXPECT_EQ(events[axis].type, SDL_JOYAXISMOTION);
        EXPECT_EQ(events[axis].jaxis.axis, axis);
        EXPECT_EQ(events[axis].jaxis.value, expect[axis]);
        EXPECT_EQ(SDL_JoystickGetAxis(pad0, axis), expect[axis]);
    }
    // A stick at rest reporting the same values: no events.
    EXPECT_TRUE(pump_events().empty());
}

TEST_F(JoystickTest, EachJoystickReadsItsOwnPort)
{
    fake_input_reset();
    // Only port 1 has START pressed, so button 7 must be down on the second joystick and up on the
    // first.
    fake_input_set(1, PAD, 0, RETRO_DEVICE_ID_JOYPAD_START, 1);
    pump_events();
    EXPECT_EQ(SDL_JoystickGetButton(pad0, 7), 0);
    EXPECT_EQ(SDL_JoystickGetButton(pad1, 7), 1);
    // Just joysticks 0 and 1 are open, and the ports of the other 30 must not be queried.
    for (const input_query &q : fake_input_queries())
        EXPECT_LT(q.port, 2u);
}

} // namespace
