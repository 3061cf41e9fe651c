// The keyboard library through the frontend driver and the media library's
// event queue: scan codes frame by frame, the key ring, modifiers, hotkeys.
#include "tests/unit/input_fixture.h"

#include <vector>

#include "runtime/alloc.h"
#include "runtime/chartables.h"

using namespace input_test;

namespace
{

// Drives the keyboard library in two ways: frame() sets the held keys and runs pump and hook,
// while push_key() puts a hand-made event in the queue. The library reports through three game
// variables, which are bound here to members of the fixture so that tests can read and write them
// directly.
class Keyboard : public ::testing::Test
{
  protected:
    int32_t shift_status = 0, ascii = 0, scan_code = 0;

    void SetUp() override
    {
        ASSERT_EQ(qnl_malloc_initialize(), 1);
        init_c_type();
        install_frontend();
        bind(libkey_globals_fixup[KG_SHIFT_STATUS], &shift_status);
        bind(libkey_globals_fixup[KG_ASCII], &ascii);
        bind(libkey_globals_fixup[KG_SCAN_CODE], &scan_code);
        libsdlhandler_module_initialize();
        libkey_module_initialize();
        ASSERT_TRUE(SDL_WasInit(SDL_INIT_VIDEO));
        // One frame with no keys held, so each test starts after a completed pump and hook.
        run_frame(true, false);
    }
    void TearDown() override
    {
        libkey_module_finalize();
        libsdlhandler_module_finalize();
        // The rows are globals and would otherwise keep pointing at members of a destroyed
        // fixture. This waits until the modules are finalized.
        for (int i = 0; i <= KG_SCAN_CODE; i++)
            unbind(libkey_globals_fixup[i]);
        remove_frontend();
        qnl_malloc_cleanup();
    }
    // Holds exactly these keys for one frame; returns scan_code.
    int32_t frame(std::set<unsigned> keys)
    {
        // Replaces the whole set, so a key missing from the new set counts as released in this
        // frame.
        frontend.keys = std::move(keys);
        run_frame(true, false);
        return scan_code;
    }
    // Bypasses the frontend to build events the driver does not send, with a character or an
    // arbitrary symbol. The symbol is copied as bytes because converting an out-of-range int to
    // the enum is not defined in C++.
    void push_key(int sym, int mod, int unicode)
    {
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        memcpy(&e.key.keysym.sym, &sym, sizeof sym); // any value, in range or not
        e.key.keysym.mod = (SDLMod)mod;
        e.key.keysym.unicode = (Uint16)unicode;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
};

TEST_F(Keyboard, HeldKeyKeepsItsScanCodeUntilReleased)
{
    EXPECT_EQ(frame({SDLK_a}), 30);
    EXPECT_EQ(frame({SDLK_a}), 30);
    EXPECT_EQ(frame({SDLK_a}), 30);
    EXPECT_EQ(frame({}), 0);
    EXPECT_EQ(ascii, 0) << "the driver's key events carry no character";
    // A key without a scan code reports 0.
    EXPECT_EQ(frame({SDLK_F13}), 0);
    EXPECT_EQ(frame({}), 0);
}

TEST_F(Keyboard, KeysOfOneFrameComeOneAFrame)
{
    // The first key becomes current at once and the other two wait in the ring. They are delivered
    // one per frame although they are no longer held.
    EXPECT_EQ(frame({SDLK_a, SDLK_b, SDLK_c}), 30);
    EXPECT_EQ(frame({}), 48);
    EXPECT_EQ(frame({}), 46);
    EXPECT_EQ(frame({}), 0);

    // A new key takes precedence over the ring, which waits.
    EXPECT_EQ(frame({SDLK_a, SDLK_b, SDLK_c}), 30);
    EXPECT_EQ(frame({SDLK_z}), 44);
    EXPECT_EQ(frame({}), 48);
    EXPECT_EQ(frame({}), 46);
    EXPECT_EQ(frame({}), 0);
}

TEST_F(Keyboard, FullRingKeepsItsKeysAndDropsNewOnes)
{
    // 70 keys with scan codes in one frame: the first is current, the ring
    // holds the next 63 and the last 6 are lost.
    std::vector<unsigned> keys;
    // Ascending order matters: the pump presses keys in that order, so keys[i] is the key expected
    // in frame i. The KEY_SYMBOLS test keeps the lookup inside sdl_equiv.
    for (unsigned k = 1; k < 322 && keys.size() < 70; k++)
        if (k < KEY_SYMBOLS && sdl_equiv[k]) keys.push_back(k);
    ASSERT_EQ(keys.size(), 70u);
    std::set<unsigned> all(keys.begin(), keys.end());
    EXPECT_EQ(frame(all), sdl_equiv[keys[0]]);
    for (int i = 1; i < KEYRING_SIZE; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frame({}), sdl_equiv[keys[i]]);
    }
    EXPECT_EQ(frame({}), 0);
    // Equal start and tail mean an empty ring.
    EXPECT_EQ(keyring_start, keyring_tail);
}

TEST_F(Keyboard, KeySymbolsReportTheirLaterScanCode)
{
    struct press {
        unsigned key;
        int32_t scan;
    };
    const press presses[] = {
        {SDLK_LCTRL, 96},  {SDLK_RCTRL, 94},   {SDLK_LALT, 95},  {SDLK_RALT, 93},   {SDLK_MODE, 93},
        {SDLK_LSHIFT, 42}, {SDLK_RSHIFT, 54},  {SDLK_KP1, 2},    {SDLK_RETURN, 28}, {SDLK_KP_ENTER, 28},
        {SDLK_UP, 72},     {SDLK_LEFT, 75},    {SDLK_RIGHT, 77}, {SDLK_DOWN, 80},   {SDLK_ESCAPE, 1},
        {SDLK_F12, 88},    {SDLK_COMPOSE, 99}, {SDLK_PAUSE, 95},
    };
    for (const press &p : presses) {
        SCOPED_TRACE(p.key);
        EXPECT_EQ(frame({p.key}), p.scan);
        // Releases the key, so that the next row is a fresh press and does not wait behind a
        // current key.
        frame({});
    }
}

TEST_F(Keyboard, ShiftStatusFollowsTheModifiersAFrameLater)
{
    struct modifier_case {
        std::set<unsigned> keys;
        int32_t pressing; // the modifiers held before the last key pressed
        int32_t status;
    };
    // One pump presses keys in ascending key code order.
    const modifier_case cases[] = {
        {{SDLK_LSHIFT}, 0, 2 | 1024},
        {{SDLK_RSHIFT}, 0, 1 | 1024},
        {{SDLK_LSHIFT, SDLK_RSHIFT}, 1 | 1024, 1 | 2 | 1024},
        {{SDLK_LCTRL}, 0, 4 | 32},
        {{SDLK_RCTRL}, 0, 4 | 16},
        {{SDLK_LALT}, 0, 8 | 128},
        {{SDLK_RALT}, 0, 8 | 64},
        {{SDLK_LCTRL, SDLK_RALT, SDLK_RSHIFT}, 1 | 1024 | 4 | 32, 4 | 32 | 8 | 64 | 1 | 1024},
    };
    // The first frame shows the state before the last press, the second the full state. In the
    // last row right Shift and left Ctrl come before right Alt, so the status is 1 + 1024 + 4 + 32
    // = 1061 at first, then 1133 with Alt's 8 + 64.
    for (const modifier_case &c : cases) {
        SCOPED_TRACE(c.status);
        frame(c.keys);
        EXPECT_EQ(shift_status, c.pressing);
        frame(c.keys);
        EXPECT_EQ(shift_status, c.status);
        frame({});
        EXPECT_EQ(shift_status, 0);
    }

    // The locks toggle on a press; their state is reported at once.
    frame({SDLK_CAPSLOCK});
    EXPECT_EQ(shift_status, 512);
    frame({});
    EXPECT_EQ(shift_status, 512);
    frame({SDLK_NUMLOCK});
    EXPECT_EQ(shift_status, 512 | 256);
    frame({});
    // A lock changes only on a new press, so each is pressed a second time, with a release before
    // it, to get back to 0.
    frame({SDLK_CAPSLOCK});
    frame({});
    frame({SDLK_NUMLOCK});
    frame({});
    EXPECT_EQ(shift_status, 0);
}

TEST_F(Keyboard, CharactersOfKeyEventsThatCarryThem)
{
    struct char_case {
        int unicode, mod;
        bool caps;
        int32_t ascii;
    };
    // Shift and Caps Lock raise letters only, so '1' stays '1'. Other characters go through
    // win_to_dos by their low byte, which is why 0x1E9 and 0xE9 give the same result.
    const char_case cases[] = {
        {'a', 0, false, 'a'},
        {'a', KMOD_LSHIFT, false, 'A'},
        {'a', KMOD_RSHIFT, false, 'A'},
        {'a', 0, true, 'A'},
        {'1', KMOD_LSHIFT, false, '1'},
        {0xE9, 0, false, win_to_dos[0xE9]},
        {0x1E9, 0, false, win_to_dos[0xE9]},
        {0, KMOD_LSHIFT, false, 0},
    };
    for (const char_case &c : cases) {
        SCOPED_TRACE(c.unicode);
        if (c.caps) frame({SDLK_CAPSLOCK});
        frame({});
        push_key(SDLK_a, c.mod, c.unicode);
        // The hook is called without a pump, so it works on the pushed event alone. The scan code
        // comes from the symbol and stays 30 whatever the character is.
        process_key_events();
        EXPECT_EQ(scan_code, 30);
        EXPECT_EQ(ascii, c.ascii);
        // A second press switches Caps Lock off again for the next case.
        if (c.caps) frame({SDLK_CAPSLOCK});
        frame({});
    }
}

TEST_F(Keyboard, OutOfRangeSymbolsAndScanCodesAreRefused)
{
    // Key events from elsewhere may carry any symbol.
    const int symbols[] = {KEY_SYMBOLS, 400, 0xFFFF, -1};
    for (int sym : symbols) {
        SCOPED_TRACE(sym);
        frame({});
        push_key(sym, 0, 0);
        process_key_events();
        EXPECT_EQ(scan_code, 0);
    }
    // A game may write scan_code: outside 0 to 126 it counts as released.
    for (int32_t written : {127, 100000, -1, INT32_MIN}) {
        SCOPED_TRACE(written);
        scan_code = written;
        // A marker that shows the character is cleared together with the scan code.
        ascii = 5;
        frame({});
        EXPECT_EQ(scan_code, 0);
        EXPECT_EQ(ascii, 0);
    }
    EXPECT_EQ(key_scan_held(127), 0);
    EXPECT_EQ(key_scan_held(-1), 0);
}

// ---- hotkeys ----

std::vector<std::pair<int, int>> hotkey_calls; // (hotkey number, key symbol)
int hotkey_result[16];

// A callback receives only the key, so its number is compiled in: each N is a separate function
// that logs itself and returns a result the test can change between frames.
template <int N> int hotkey_cb(SDL_keysym *key)
{
    hotkey_calls.push_back({N, key->sym});
    return hotkey_result[N];
}

// Adds hotkeys 2 to 11 on its first call; they see the same key.
int adding_cb(SDL_keysym *key)
{
    hotkey_calls.push_back({1, key->sym});
    // The count is 1 only while this is the sole hotkey. Later calls find 11 and add nothing, so
    // the list does not grow with every key.
    if (hotkey_count == 1) {
        static const HOTKEY_CALLBACK more[] = {hotkey_cb<2>,  hotkey_cb<3>, hotkey_cb<4>, hotkey_cb<5>,
                                               hotkey_cb<6>,  hotkey_cb<7>, hotkey_cb<8>, hotkey_cb<9>,
                                               hotkey_cb<10>, hotkey_cb<11>};
        for (HOTKEY_CALLBACK cb : more)
            hotkey_add(0, 0, cb);
    }
    return 0;
}

// Clears the call log and results, which are globals that outlive a test. The hotkey list itself
// has to come up empty from the module setup in Keyboard, as adding_cb depends on the count.
class Hotkeys : public Keyboard
{
  protected:
    void SetUp() override
    {
        Keyboard::SetUp();
        hotkey_calls.clear();
        memset(hotkey_result, 0, sizeof hotkey_result);
    }
};

TEST_F(Hotkeys, CatchAllSeesEveryKeyAndConsumesWhatItAccepts)
{
    // Modifier 0 and key 0 match every key press. A nonzero result consumes the key, and zero lets
    // it through to scan_code.
    hotkey_add(0, 0, hotkey_cb<0>);
    hotkey_result[0] = 1;
    EXPECT_EQ(frame({SDLK_a}), 0) << "the game never sees a consumed key";
    frame({});
    hotkey_result[0] = 0;
    EXPECT_EQ(frame({SDLK_b}), 48);
    frame({});
    const std::vector<std::pair<int, int>> want = {{0, SDLK_a}, {0, SDLK_b}};
    EXPECT_EQ(hotkey_calls, want);
}

TEST_F(Hotkeys, KeyAndModifierMustMatch)
{
    hotkey_add(KMOD_LALT, SDLK_x, hotkey_cb<0>);
    hotkey_result[0] = 1;
    EXPECT_EQ(frame({SDLK_x}), 45);
    frame({});
    // Alt is held a frame early because one pump presses keys in ascending code order, and x would
    // otherwise arrive before Alt.
    frame({SDLK_LALT});
    EXPECT_EQ(frame({SDLK_LALT, SDLK_c}), 46) << "another key with left Alt";
    EXPECT_EQ(frame({SDLK_LALT, SDLK_c, SDLK_x}), 46) << "consumed: the held c stays current";
    frame({SDLK_RALT});
    EXPECT_EQ(frame({SDLK_RALT, SDLK_x}), 45) << "right Alt is not left Alt";
    frame({});
    // Only the press of x with left Alt reached the callback; the other presses did not call it at
    // all.
    const std::vector<std::pair<int, int>> want = {{0, SDLK_x}};
    EXPECT_EQ(hotkey_calls, want);
}

TEST_F(Hotkeys, TheLastCallbackCalledDecides)
{
    hotkey_add(KMOD_LALT, SDLK_x, hotkey_cb<0>);
    hotkey_add(0, 0, hotkey_cb<1>);
    hotkey_result[0] = 1;
    hotkey_result[1] = 0;
    frame({SDLK_LALT});
    // Both hotkeys match x and are called in the order they were added. The 1 from the first is
    // overridden by the 0 from the second.
    EXPECT_EQ(frame({SDLK_LALT, SDLK_x}), 45) << "the catch-all after it let the key through";
    frame({});
    hotkey_result[1] = 1;
    hotkey_result[0] = 0;
    // Only the catch-all matches y, so its 1 decides and the 0 of the other hotkey plays no part.
    EXPECT_EQ(frame({SDLK_y}), 0);
    frame({});
    const std::vector<std::pair<int, int>> want = {{1, SDLK_LALT}, {0, SDLK_x}, {1, SDLK_x}, {1, SDLK_y}};
    EXPECT_EQ(hotkey_calls, want);
}

TEST_F(Hotkeys, ACallbackMayAddHotkeysThatSeeTheSameKey)
{
    hotkey_add(0, 0, adding_cb);
    hotkey_result[11] = 1;
    // The ten hotkeys added during the walk are called in the same pass, in order, so number 11 is
    // last and its 1 decides.
    EXPECT_EQ(frame({SDLK_a}), 0) << "the last added hotkey consumed the key";
    EXPECT_EQ(hotkey_count, 11);
    EXPECT_GE(hotkey_allocated, 11);
    ASSERT_EQ(hotkey_calls.size(), 11u);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(hotkey_calls[i], std::make_pair(i + 1, (int)SDLK_a));
    hotkey_calls.clear();
    hotkey_result[11] = 0;
    EXPECT_EQ(frame({}), 0);
    EXPECT_EQ(frame({SDLK_b}), 48);
    // Still eleven calls for the second key: the additions happened once.
    EXPECT_EQ(hotkey_calls.size(), 11u);
}

} // namespace
