// The mode state that the blitters prepare and the span drawers read.
#include "engine/blit/blit_internal.h"

// Holds the tables, factors and bit offset that ctx_load copies at the start of each drawer call,
// so they must be set before drawing.
const uint16_t *ghost1 = nullptr;
const uint16_t *ghost2 = nullptr;
const uint8_t *ghost8 = nullptr;
int32_t _factor = 128, _factor2 = 128;
BLEND_FUNC blend_func = nullptr;
const uint32_t *pcolorequiv = nullptr;
int32_t posx = 0;
uint16_t *blend8_memo = nullptr;

static int simd_detect()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // This runs during static initialisation, so the CPU data is set up before the query.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 2;
#endif
#if defined(__SSE2__) || (defined(__ARM_NEON) && defined(__aarch64__))
    return 1;
#else
    return 0;
#endif
}

int blit_simd_level = simd_detect();
