// The mode state that the blitters prepare and the span drawers read.
#include "engine/blit/blit_internal.h"

const uint16_t *ghost1 = nullptr;
const uint16_t *ghost2 = nullptr;
const uint8_t *ghost8 = nullptr;
int32_t _factor = 128, _factor2 = 128;
BLEND_FUNC blend_func = nullptr;
const uint32_t *pcolorequiv = nullptr;
int32_t posx = 0;
uint16_t *blend8_memo = nullptr;
