// The joystick library over the frontend's pads: counts, names, buttons,
// axes, hats and balls at the boundary indexes, with and without a selected
// joystick.
#include "tests/unit/input_fixture.h"

#include <climits>
#include <string>

#include "runtime/alloc.h"
#include "runtime/string_table.h"

using namespace input_test;

namespace
{

// Gives the mask for one joypad id in the layout scripted_input reads back with pad[port] >> id &
// 1, so id 3 gives 8. Ids must stay below 16, because the cast to uint16_t drops higher bits.
constexpr uint16_t pad_bit(unsigned id)
{
    return (uint16_t)(1u << id);
}

// Each test sets the global frontend state, runs the pump once with run_frame, then asks the
// joystick library what it sees. The pump is the only link between the two, so a change to
// frontend.pad or frontend.analog shows up only after the next run_frame.
class Joysticks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        quenlo_internal_string_init();
        // The frontend state is a global shared by the tests, so it is reset here, and the
        // callback is in place before the modules start.
        install_frontend();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        libsdlhandler_module_initialize();
        libjoy_module_initialize();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp. The joystick subsystem must already be down
        // once libjoy is finalized, while video, which the fixture itself started, is still up.
        libjoy_module_finalize();
        EXPECT_FALSE(SDL_WasInit(SDL_INIT_JOYSTICK));
        libsdlhandler_module_finalize();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        remove_frontend();
        qnl_malloc_cleanup();
    }
    // Port 0: every button, both sticks off centre, the d-pad up and right;
    // port 1: B and Left only.
    void hold_everything(void)
    {
        // Down and Left are left out because the hat would otherwise get opposite directions at
        // once; StateChangesFrameByFrame covers that case.
        frontend.pad[0] =
            0xFFFF & ~pad_bit(RETRO_DEVICE_ID_JOYPAD_DOWN) & ~pad_bit(RETRO_DEVICE_ID_JOYPAD_LEFT);
        frontend.analog[0][0][0] = 1000;
        frontend.analog[0][0][1] = -2000;
        frontend.analog[0][1][0] = 32767;
        frontend.analog[0][1][1] = -32768;
        frontend.pad[1] = pad_bit(RETRO_DEVICE_ID_JOYPAD_B) | pad_bit(RETRO_DEVICE_ID_JOYPAD_LEFT);
        // Neither hook is needed, since the pump alone reads the pads.
        run_frame(false, false);
    }
    std::string name(int index)
    {
        // The returned id carries one use that the caller must give back, so the text is copied
        // before the discard. An invalid id becomes "(none)" to keep it apart from a valid but
        // empty name.
        int id = libjoy_name(index);
        std::string s = string_valid(id) ? string_get(id) : "(none)";
        string_discard(id);
        return s;
    }
};

TEST_F(Joysticks, TheFrontendsPads)
{
    EXPECT_TRUE(SDL_WasInit(SDL_INIT_JOYSTICK));
    EXPECT_EQ(libjoy_num(), 32);
    EXPECT_EQ(name(0), "PAD00");
    // The number in the name is two hexadecimal digits, so index 10 reads 0A and index 31 reads
    // 1F.
    EXPECT_EQ(name(10), "PAD0A");
    EXPECT_EQ(name(31), "PAD1F");
    for (int j : {0, 17, 31}) {
        SCOPED_TRACE(j);
        EXPECT_EQ(libjoy_buttons_specific(j), 16);
        EXPECT_EQ(libjoy_axes_specific(j), 4);
        EXPECT_EQ(libjoy_hats_specific(j), 1);
        EXPECT_EQ(libjoy_balls_specific(j), 0);
    }
}

TEST_F(Joysticks, NamesOfIndexesWithoutAJoystickAreEmpty)
{
    for (int j : {-1, 32, 40, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(j);
        int id = libjoy_name(j);
        // A bad index still yields a valid string id with empty text, so callers can use and
        // discard it like any other name.
        ASSERT_TRUE(string_valid(id));
        EXPECT_STREQ(string_get(id), "");
        string_discard(id);
        EXPECT_FALSE(string_valid(id)) << "the caller held the one use";
    }
}

TEST_F(Joysticks, StateOfNamedJoysticksAtTheBoundaries)
{
    hold_everything();
    const int joysticks[] = {-1, 0, 1, 31, 32, 40, INT_MIN, INT_MAX};
    const int indexes[] = {-1, 0, 1, 2, 3, 4, 15, 16, 17, INT_MIN, INT_MAX};
    // Axes are numbered stick * 2 + axis: axis 3 is stick 1, axis 1, which hold_everything sets to
    // -32768.
    const int axes0[] = {1000, -2000, 32767, -32768};
    for (int j : joysticks)
        for (int i : indexes) {
            SCOPED_TRACE("joystick " + std::to_string(j) + " index " + std::to_string(i));
            bool pad0 = j == 0, pad1 = j == 1;
            int button = 0, axis = 0, hat = 0;
            // Buttons 13 and 14 are Down and Left, the two that port 0 does not hold. Port 1 holds
            // B and Left, so only its buttons 0 and 14 read 1.
            if (i >= 0 && i < 16) button = pad0 ? (i == 13 || i == 14 ? 0 : 1) : pad1 ? i == 0 || i == 14 : 0;
            if (i >= 0 && i < 4) axis = pad0 ? axes0[i] : 0;
            if (i == 0) hat = pad0 ? SDL_HAT_UP | SDL_HAT_RIGHT : pad1 ? SDL_HAT_LEFT : 0;
            EXPECT_EQ(libjoy_get_button_specific(j, i), button);
            EXPECT_EQ(libjoy_get_position_specific(j, i), axis);
            EXPECT_EQ(libjoy_get_hat_specific(j, i), hat);
            // Marker values: a failing call must leave its outputs alone, and must also accept
            // null pointers.
            int dx = 7, dy = 8;
            EXPECT_EQ(libjoy_get_ball_specific(j, i, &dx, &dy), -1);
            EXPECT_EQ(libjoy_get_ball_specific(j, i, nullptr, nullptr), -1);
            EXPECT_EQ(dx, 7);
            EXPECT_EQ(dy, 8);
            int x = 1, y = 2, z = 3;
            EXPECT_EQ(libjoy_get_accel_specific(j, &x, &y, &z), -1);
            // One sum checks all three markers: 1 + 20 + 300 = 321, so clearing z, for example,
            // would give 21.
            EXPECT_EQ(x + y * 10 + z * 100, 321);
        }
    for (int j : {-1, 32, 40, INT_MIN, INT_MAX}) {
        EXPECT_EQ(libjoy_buttons_specific(j), 0);
        EXPECT_EQ(libjoy_axes_specific(j), 0);
        EXPECT_EQ(libjoy_hats_specific(j), 0);
        EXPECT_EQ(libjoy_balls_specific(j), 0);
    }
}

TEST_F(Joysticks, TheSelectedJoystick)
{
    hold_everything();
    // What the calls must return while the selection names no joystick: zero for counts and
    // states, -1 for balls.
    auto all_zero = [](void) {
        EXPECT_EQ(libjoy_buttons(), 0);
        EXPECT_EQ(libjoy_axes(), 0);
        EXPECT_EQ(libjoy_hats(), 0);
        EXPECT_EQ(libjoy_balls(), 0);
        for (int i : {-1, 0, 1, 16}) {
            EXPECT_EQ(libjoy_get_button(i), 0);
            EXPECT_EQ(libjoy_get_position(i), 0);
            EXPECT_EQ(libjoy_get_hat(i), 0);
            EXPECT_EQ(libjoy_get_ball(i, nullptr, nullptr), -1);
        }
    };
    {
        SCOPED_TRACE("before any select");
        all_zero();
    }
    for (int j : {40, 32, -1, INT_MIN}) {
        SCOPED_TRACE(j);
        // The index is stored and returned even when it is out of range; the calls that use the
        // selection have to cope with it.
        EXPECT_EQ(libjoy_select(j), j);
        EXPECT_EQ(_selected_joystick, j);
        all_zero();
    }

    EXPECT_EQ(libjoy_select(1), 1);
    EXPECT_EQ(libjoy_buttons(), 16);
    EXPECT_EQ(libjoy_axes(), 4);
    EXPECT_EQ(libjoy_hats(), 1);
    EXPECT_EQ(libjoy_balls(), 0);
    EXPECT_EQ(libjoy_get_button(0), 1) << "B is the game's button 0";
    EXPECT_EQ(libjoy_get_button(1), 0);
    EXPECT_EQ(libjoy_get_button(14), 1) << "Left";
    EXPECT_EQ(libjoy_get_button(-1), 0);
    EXPECT_EQ(libjoy_get_button(16), 0);
    EXPECT_EQ(libjoy_get_hat(0), SDL_HAT_LEFT);
    EXPECT_EQ(libjoy_get_hat(1), 0);
    EXPECT_EQ(libjoy_get_hat(-1), 0);

    EXPECT_EQ(libjoy_select(0), 0);
    EXPECT_EQ(libjoy_get_position(0), 1000);
    EXPECT_EQ(libjoy_get_position(3), -32768);
    EXPECT_EQ(libjoy_get_position(-1), 0);
    EXPECT_EQ(libjoy_get_position(4), 0);
    EXPECT_EQ(libjoy_get_hat(0), SDL_HAT_UP | SDL_HAT_RIGHT);
    int dx = 5, dy = 6;
    EXPECT_EQ(libjoy_get_ball(0, &dx, &dy), -1);
    EXPECT_EQ(dx + dy, 11);
    // The third output may be null even though the first two are not.
    EXPECT_EQ(libjoy_get_accel(&dx, &dy, nullptr), -1);
    EXPECT_EQ(dx + dy, 11);
}

TEST_F(Joysticks, StateChangesFrameByFrame)
{
    libjoy_select(0);
    struct pad_frame {
        uint16_t held;
        int16_t stick_x;
        int button1, hat;
        int32_t axis0;
    };
    const uint16_t A = pad_bit(RETRO_DEVICE_ID_JOYPAD_A), UP = pad_bit(RETRO_DEVICE_ID_JOYPAD_UP),
                   DOWN = pad_bit(RETRO_DEVICE_ID_JOYPAD_DOWN), LEFT = pad_bit(RETRO_DEVICE_ID_JOYPAD_LEFT),
                   RIGHT = pad_bit(RETRO_DEVICE_ID_JOYPAD_RIGHT);
    // When opposite directions are held together, Up wins over Down and Left wins over Right, so
    // the third row gives only Up and the fourth only Left.
    const pad_frame frames[] = {
        {0, 0, 0, SDL_HAT_CENTERED, 0},
        {A, 0, 1, SDL_HAT_CENTERED, 0},
        {A | UP | DOWN, -300, 1, SDL_HAT_UP, -300},
        {LEFT | RIGHT, -300, 0, SDL_HAT_LEFT, -300},
        {DOWN | RIGHT, 12345, 0, SDL_HAT_RIGHTDOWN, 12345},
        {0, 0, 0, SDL_HAT_CENTERED, 0},
    };
    int k = 0;
    for (const pad_frame &f : frames) {
        SCOPED_TRACE(k++);
        frontend.pad[0] = f.held;
        frontend.analog[0][0][0] = f.stick_x;
        // The pump reads the pads.
        run_frame(false, false);
        EXPECT_EQ(libjoy_get_button(1), f.button1);
        EXPECT_EQ(libjoy_get_hat(0), f.hat);
        EXPECT_EQ(libjoy_get_position(0), f.axis0);
    }
}

} // namespace
