// Default drawing colours, for builds without the primitives library, which
// defines them itself (its definitions take precedence over these).
#include "engine/blit/blit.h"

__attribute__((weak)) int32_t pixel_color8 = 15;
__attribute__((weak)) uint16_t pixel_color16 = 0xFFFF;
__attribute__((weak)) uint32_t pixel_color32 = 0xFFFFFFFF;
