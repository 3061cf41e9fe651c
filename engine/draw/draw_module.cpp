// The primitives library's row: its state goes back to the start with the game.
#include "engine/draw/draw.h"
#include "runtime/sysprocs.h"

extern const DL_MODULE libdraw_module = {
    .name = "libdraw",
    .module_finalize = draw_state_reset,
};
