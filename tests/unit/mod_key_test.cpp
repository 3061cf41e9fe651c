// KEY through the frontend's keyboard: every key of a scan code's chain
// makes it held.
#include "modules/key/mod_key.h"

#include "tests/unit/input_fixture.h"

#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/dcb.h"

using namespace input_test;

namespace
{

int32_t key(int32_t scan)
{
    // The test cases go through the module's exported row, the way a script reaches KEY.
    return call(mod_key_module.functions_exports, "KEY", "I", {scan});
}

// First, while no program has started the keyboard.
TEST(ModKeyRows, NoStateBeforeTheKeyboardStarts)
{
    EXPECT_STREQ(mod_key_module.modules_dependency[0], "libkey");
    // keystate is global to the test program. Once another test has started the keyboard, the null
    // state can no longer be seen, so the test skips instead of failing.
    if (keystate) GTEST_SKIP() << "the keyboard state is already taken";
    for (int32_t scan : {0, 1, 30, 126})
        EXPECT_EQ(key(scan), 0);
}

// The SDL handler is started before the keyboard library and finalized after it; the allocator is
// the first up and the last down.
class ModKey : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        install_frontend();
        libsdlhandler_module_initialize();
        libkey_module_initialize();
    }
    void TearDown() override
    {
        libkey_module_finalize();
        libsdlhandler_module_finalize();
        remove_frontend();
        qnl_malloc_cleanup();
    }
    // The scan codes KEY reports held while exactly these keys are held.
    std::vector<int32_t> held_with(std::set<unsigned> keys)
    {
        // The set is replaced, not added to, so keys from an earlier call are released by this
        // one.
        frontend.keys = std::move(keys);
        run_frame(true, false);
        std::vector<int32_t> held;
        // The range runs past both ends of the codes expected below, 1 to 99, so negative and too
        // large codes must read as not held. Codes are collected in ascending order, and the
        // expected lists have to be sorted the same way.
        for (int32_t scan = -2; scan <= 130; scan++)
            if (key(scan)) held.push_back(scan);
        return held;
    }
};

TEST_F(ModKey, ScanCodesOfHeldKeys)
{
    struct chain_case {
        unsigned key;
        std::vector<int32_t> scans;
    };
    // One key can hold several codes and one code can have several keys: left Ctrl gives 29 and
    // 96, while SDLK_1 and SDLK_KP1 both give 2. F13 has an empty list because it belongs to no
    // code.
    const chain_case cases[] = {
        {SDLK_ESCAPE, {1}},     {SDLK_1, {2}},          {SDLK_KP1, {2}},        {SDLK_0, {11}},
        {SDLK_KP0, {11}},       {SDLK_BACKSPACE, {14}}, {SDLK_TAB, {15}},       {SDLK_q, {16}},
        {SDLK_RETURN, {28}},    {SDLK_KP_ENTER, {28}},  {SDLK_a, {30}},         {SDLK_LSHIFT, {42}},
        {SDLK_z, {44}},         {SDLK_m, {50}},         {SDLK_KP_PERIOD, {52}}, {SDLK_KP_DIVIDE, {53}},
        {SDLK_RSHIFT, {54}},    {SDLK_SYSREQ, {55}},    {SDLK_SPACE, {57}},     {SDLK_CAPSLOCK, {58}},
        {SDLK_F1, {59}},        {SDLK_F10, {68}},       {SDLK_NUMLOCK, {69}},   {SDLK_SCROLLOCK, {70}},
        {SDLK_HOME, {71}},      {SDLK_UP, {72}},        {SDLK_PAGEUP, {73}},    {SDLK_KP_MINUS, {74}},
        {SDLK_LEFT, {75}},      {SDLK_RIGHT, {77}},     {SDLK_KP_PLUS, {78}},   {SDLK_END, {79}},
        {SDLK_DOWN, {80}},      {SDLK_PAGEDOWN, {81}},  {SDLK_INSERT, {82}},    {SDLK_DELETE, {83}},
        {SDLK_F11, {87}},       {SDLK_F12, {88}},       {SDLK_LESS, {89}},      {SDLK_PLUS, {90}},
        {SDLK_GREATER, {91}},   {SDLK_QUESTION, {92}},  {SDLK_CARET, {93}},     {SDLK_MENU, {97}},
        {SDLK_LSUPER, {98}},    {SDLK_RSUPER, {99}},    {SDLK_COMPOSE, {99}},   {SDLK_PAUSE, {95}},
        {SDLK_LCTRL, {29, 96}}, {SDLK_RCTRL, {29, 94}}, {SDLK_LALT, {56, 95}},  {SDLK_RALT, {56, 93}},
        {SDLK_MODE, {56, 93}},  {SDLK_RMETA, {56}},     {SDLK_LMETA, {56}},     {SDLK_F13, {}},
    };
    for (const chain_case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(held_with({c.key}), c.scans);
        // Released: caps and num lock toggle, their key state stays while on.
        std::vector<int32_t> after = held_with({});
        // The second press and release switch the lock off again. Without them 58 or 69 would stay
        // held and turn up in the next case's list.
        if (c.key == SDLK_CAPSLOCK || c.key == SDLK_NUMLOCK) {
            held_with({c.key});
            after = held_with({});
        }
        EXPECT_TRUE(after.empty());
    }
}

TEST_F(ModKey, EitherKeyOfAChain)
{
    EXPECT_EQ(held_with({SDLK_LSHIFT}), std::vector<int32_t>{42});
    // Code 29 is shared by both Ctrl keys, 96 is the left one's own and 94 the right one's. With
    // both down 29 is still listed once.
    EXPECT_EQ(held_with({SDLK_LCTRL, SDLK_RCTRL}), (std::vector<int32_t>{29, 94, 96}));
    // Letting go of the left key drops 96, but 29 stays because the right key still holds it.
    EXPECT_EQ(held_with({SDLK_RCTRL}), (std::vector<int32_t>{29, 94}));
    EXPECT_EQ(held_with({SDLK_UP, SDLK_LEFT}), (std::vector<int32_t>{72, 75}));
    EXPECT_EQ(held_with({}), std::vector<int32_t>{});
}

} // namespace
