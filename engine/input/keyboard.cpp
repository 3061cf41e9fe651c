// The keyboard library: key presses into shift_status, ascii and scan_code,
// one key a frame, with a ring for keys pressed in the same frame.
#include "engine/input/input_internal.h"

#include <SDL.h>

#include <cstring>

#include "runtime/chartables.h"

QNL_VAR_FIXUP_TABLE(libkey_globals_fixup, LIBKEY_GLOBALS, KG_COUNT);

HANDLER_HOOK libkey_handler_hooks[] = {
    {4900, process_key_events},
    {0, nullptr},
};

const char *libkey_modules_dependency[] = {"libsdlhandler", nullptr};

uint8_t *keystate = nullptr;
KEYRING_ENTRY keyring[KEYRING_SIZE];
int keyring_start = 0, keyring_tail = 0;

namespace
{

int32_t absent_globals[KG_COUNT];

int32_t &key_global(int index)
{
    return input_global(libkey_globals_fixup[index], absent_globals[index]);
}

int ring_next(int i)
{
    return (i + 1) % KEYRING_SIZE;
}

// A full ring keeps the keys it holds and drops the new one.
void ring_push(int32_t ascii, int32_t scan)
{
    if (ring_next(keyring_tail) == keyring_start) return;
    keyring[keyring_tail] = KEYRING_ENTRY{ascii, scan};
    keyring_tail = ring_next(keyring_tail);
}

// The key symbol as stored, whatever its value.
int32_t key_symbol(const SDL_keysym *key)
{
    static_assert(sizeof key->sym == sizeof(int32_t));
    int32_t sym;
    memcpy(&sym, &key->sym, sizeof sym);
    return sym;
}

// Every matching hotkey is called; the last one called decides. The list is
// read again after each call, so a callback may add hotkeys.
bool hotkeys_consume(SDL_keysym *key)
{
    int result = 0;
    for (int i = 0; i < hotkey_count; i++) {
        HOTKEY h = hotkey_list[i];
        if ((key->mod & h.modifiers) != h.modifiers) continue;
        if (h.key != 0 && h.key != key_symbol(key)) continue;
        if (h.callback) result = h.callback(key);
    }
    return result != 0;
}

int32_t key_character(uint16_t unicode, int32_t mod)
{
    if (!unicode) return 0;
    int32_t c = win_to_dos[unicode & 0xFF];
    bool caps = keystate && keystate[SDLK_CAPSLOCK];
    if (c >= 'a' && c <= 'z' && ((mod & KMOD_SHIFT) || caps)) c -= 32;
    return c;
}

} // namespace

int32_t key_shift_status(int32_t m)
{
    int32_t s = 0;
    if (m & KMOD_RSHIFT) s |= 1;
    if (m & KMOD_LSHIFT) s |= 2;
    if (m & KMOD_CTRL) s |= 4;
    if (m & KMOD_ALT) s |= 8;
    if (m & KMOD_RCTRL) s |= 16;
    if (m & KMOD_LCTRL) s |= 32;
    if (m & KMOD_RALT) s |= 64;
    if (m & KMOD_LALT) s |= 128;
    if (m & KMOD_NUM) s |= 256;
    if (m & KMOD_CAPS) s |= 512;
    if (m & KMOD_SHIFT) s |= 1024;
    return s;
}

void libkey_reset(void)
{
    keyring_start = keyring_tail = 0;
}

void libkey_module_initialize(void)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) SDL_InitSubSystem(SDL_INIT_VIDEO);
    key_tables_build();
    libkey_reset();
    if (!keystate) keystate = SDL_GetKeyState(nullptr);
    SDL_EnableUNICODE(1);
}

void libkey_module_finalize(void)
{
    key_tables_free();
    // The list lives in the allocator's range, which ends with the program.
    hotkey_clear();
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void process_key_events(void)
{
    int32_t &shift_status = key_global(KG_SHIFT_STATUS);
    int32_t &ascii = key_global(KG_ASCII);
    int32_t &scan_code = key_global(KG_SCAN_CODE);

    int32_t m = SDL_GetModState();
    // Last frame's key stays while it is held.
    if (!scan_code || !key_scan_held(scan_code)) {
        scan_code = 0;
        ascii = 0;
    }

    bool first = true;
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_KEYEVENTMASK) > 0) {
        if (e.type != SDL_KEYDOWN) continue;
        if (hotkeys_consume(&e.key.keysym)) continue;
        int32_t sym = key_symbol(&e.key.keysym);
        int32_t scan = sym >= 0 && sym < KEY_SYMBOLS ? sdl_equiv[sym] : 0;
        m = e.key.keysym.mod;
        int32_t c = key_character(e.key.keysym.unicode, m);
        if (first) {
            scan_code = scan;
            ascii = c;
            first = false;
        } else {
            ring_push(c, scan);
        }
    }

    if (first && keyring_start != keyring_tail) {
        ascii = keyring[keyring_start].ascii;
        scan_code = keyring[keyring_start].scancode;
        keyring_start = ring_next(keyring_start);
    }
    shift_status = key_shift_status(m);
}

extern const DL_MODULE libkey_module = {
    .name = "libkey",
    .globals_fixup = libkey_globals_fixup,
    .module_initialize = libkey_module_initialize,
    .module_finalize = libkey_module_finalize,
    .handler_hooks = libkey_handler_hooks,
    .modules_dependency = libkey_modules_dependency,
};
