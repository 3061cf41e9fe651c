// Hotkeys: callbacks that see a key press before the game does.
#include "engine/input/input.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/runtime_globals.h"

HOTKEY *hotkey_list = nullptr;
int hotkey_count = 0, hotkey_allocated = 0;

namespace
{
constexpr int HOTKEY_STEP = 5;
}

void hotkey_add(int32_t modifiers, int32_t key, HOTKEY_CALLBACK callback)
{
    if (hotkey_count == hotkey_allocated) {
        // Kept apart from hotkey_list because a failed realloc leaves the old block valid.
        HOTKEY *grown =
            (HOTKEY *)realloc(hotkey_list, sizeof(HOTKEY) * (size_t)(hotkey_allocated + HOTKEY_STEP));
        if (!grown) qnl_fatal(-1, stderr, "No memory for alloc hotkey\n");
        hotkey_list = grown;
        hotkey_allocated += HOTKEY_STEP;
    }
    // The row starts with the key, the reverse of the parameter order.
    hotkey_list[hotkey_count++] = HOTKEY{key, modifiers, callback};
}

void hotkey_clear(void)
{
    free(hotkey_list);
    // With the pointer and both counts cleared, the next hotkey_add allocates afresh, as realloc
    // of none does.
    hotkey_list = nullptr;
    hotkey_count = hotkey_allocated = 0;
}
