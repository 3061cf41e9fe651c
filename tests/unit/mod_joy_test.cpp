// mod_joy: its functions over the frontend's pads, output variables
// included.
#include "modules/joy/mod_joy.h"

#include "tests/unit/input_fixture.h"

#include <string>

#include "runtime/alloc.h"
#include "runtime/dcb.h"
#include "runtime/string_table.h"

using namespace input_test;

namespace
{

TEST(ModJoyRows, NameIsAStringAndTheJoystickLibraryComesFirst)
{
    // The table has no stored length; an entry with a null name ends it.
    for (const FUNCTION_EXPORT *f = mod_joy_module.functions_exports; f->name; f++)
        EXPECT_EQ(f->type, std::string(f->name) == "JOY_NAME" ? TYPE_STRING : TYPE_INT) << f->name;
    // The index is part of the check: libjoy has to stand in the first slot, not merely be listed.
    EXPECT_STREQ(mod_joy_module.modules_dependency[0], "libjoy");
}

// SetUp goes from the allocator up to the joystick library and TearDown undoes it in the opposite
// order, so each library is finalized while what it was started on is still there.
class ModJoy : public ::testing::Test
{
  protected:
    int32_t *vars = nullptr; // script variables for the output pointers

    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        quenlo_internal_string_init();
        install_frontend();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        libsdlhandler_module_initialize();
        libjoy_module_initialize();
        vars = (int32_t *)qnl_malloc(4 * sizeof(int32_t));
        // The block comes from qnl_malloc because sp() turns its addresses into script pointers,
        // which reach only the allocator's range.
        ASSERT_NE(vars, nullptr);
        // -7 is neither 0 nor the -1 these calls return, so a stray write shows up.
        for (int i = 0; i < 4; i++)
            vars[i] = -7;
    }
    void TearDown() override
    {
        libjoy_module_finalize();
        libsdlhandler_module_finalize();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        remove_frontend();
        qnl_malloc_cleanup();
    }
    int32_t sp(int i) { return (int32_t)qnl_ptr_to_sp(&vars[i]); }
    int32_t joy(const char *name, const char *sig, std::initializer_list<int32_t> args = {})
    {
        // The signature picks the row as well as the name: JOY_GETBUTTON has one row for "I" and
        // another for "II".
        return call(mod_joy_module.functions_exports, name, sig, args);
    }
};

TEST_F(ModJoy, CountsAndNames)
{
    for (const char *name : {"JOY_NUMBER", "JOY_NUMJOYSTICKS", "NUMBER_JOY"})
        EXPECT_EQ(joy(name, ""), 32) << name;
    int id = joy("JOY_NAME", "I", {0});
    EXPECT_STREQ(string_get(id), "PAD00");
    string_discard(id);
    // A number past the last joystick still yields a valid string id, an empty one, which the
    // caller has to discard like any other.
    id = joy("JOY_NAME", "I", {99});
    EXPECT_TRUE(string_valid(id));
    EXPECT_STREQ(string_get(id), "");
    string_discard(id);
    EXPECT_EQ(joy("JOY_NUMBUTTONS", "I", {0}), 16);
    EXPECT_EQ(joy("JOY_BUTTONS", "I", {31}), 16);
    EXPECT_EQ(joy("JOY_NUMAXES", "I", {0}), 4);
    // The 32 joysticks are 0 to 31, so 32 is the first number refused.
    EXPECT_EQ(joy("JOY_AXES", "I", {32}), 0);
    EXPECT_EQ(joy("JOY_NUMHATS", "I", {0}), 1);
    EXPECT_EQ(joy("JOY_NUMBALLS", "I", {0}), 0);
}

TEST_F(ModJoy, SelectedJoystickFollowsItsPort)
{
    const uint16_t A = 1 << RETRO_DEVICE_ID_JOYPAD_A;
    frontend.pad[0] = A;
    // This value comes back below as axis 3 of joystick 0, and the A bit as button 1.
    frontend.analog[0][1][1] = -4321;
    // The new pad state is looked at only after a frame has run; the release further down needs
    // its own frame too.
    run_frame(false, false);
    EXPECT_EQ(joy("JOY_GETBUTTON", "I", {1}), 0) << "nothing selected yet";
    EXPECT_EQ(joy("JOY_NUMBUTTONS", ""), 0);
    EXPECT_EQ(joy("JOY_SELECT", "I", {0}), 0);
    for (const char *name : {"JOY_GETBUTTON", "GET_JOY_BUTTON"}) {
        EXPECT_EQ(joy(name, "I", {1}), 1) << name;
        EXPECT_EQ(joy(name, "I", {0}), 0) << name;
        EXPECT_EQ(joy(name, "II", {0, 1}), 1) << name;
        EXPECT_EQ(joy(name, "II", {1, 1}), 0) << name;
    }
    for (const char *name : {"JOY_GETAXIS", "JOY_GETPOSITION", "GET_JOY_POSITION"}) {
        EXPECT_EQ(joy(name, "I", {3}), -4321) << name;
        EXPECT_EQ(joy(name, "II", {0, 3}), -4321) << name;
        EXPECT_EQ(joy(name, "II", {0, -1}), 0) << name;
    }
    EXPECT_EQ(joy("JOY_NUMBUTTONS", ""), 16);
    frontend.pad[0] = 0;
    run_frame(false, false);
    EXPECT_EQ(joy("JOY_GETBUTTON", "I", {1}), 0);
    // Selecting answers with the number selected, here 5 and above 0, so 0 is no sign of failure.
    EXPECT_EQ(joy("SELECT_JOY", "I", {5}), 5);
    EXPECT_EQ(_selected_joystick, 5);
}

TEST_F(ModJoy, OutputVariablesAreLeftAlone)
{
    EXPECT_EQ(joy("JOY_GETBALL", "IIPP", {0, 0, sp(0), sp(1)}), -1);
    joy("JOY_SELECT", "I", {0});
    EXPECT_EQ(joy("JOY_GETBALL", "IPP", {0, sp(0), sp(1)}), -1);
    EXPECT_EQ(joy("JOY_GETACCEL", "PPP", {sp(0), sp(1), sp(2)}), -1);
    EXPECT_EQ(joy("JOY_GETACCEL", "IPPP", {0, sp(0), sp(1), sp(2)}), -1);
    // No variables at all, or pointers outside the allocator's range.
    EXPECT_EQ(joy("JOY_GETBALL", "IPP", {0, 0, 0}), -1);
    EXPECT_EQ(joy("JOY_GETBALL", "IIPP", {0, 0, 0, -1}), -1);
    EXPECT_EQ(joy("JOY_GETACCEL", "IPPP", {0, 0, 0, 0}), -1);
    // Checked once at the end, so it covers all the calls above, with and without a selected
    // joystick.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(vars[i], -7);
}

} // namespace
