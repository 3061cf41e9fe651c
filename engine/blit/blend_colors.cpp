// The additive and subtractive colour functions, and the memo that spares
// the 8-bit ones a palette search per pixel.
#include "engine/blit/span_pixel.h"

#include <cstring>

// Mixes a source and a destination colour into one of the destination's depth. The 8-bit functions
// add up palette colours and search for the nearest index, while the deeper ones hand over to the
// span helpers, the 16-bit pair picking its pixel layout from the screen's depth on each call.
// blend8_memo_prepare has to run before a draw that reads blend8_memo, as it points that shared
// variable at the chosen function's table.
static bool screen_is_555(void)
{
    return sys_pixel_format && sys_pixel_format->depth == 15;
}

static uint32_t blend8(uint32_t src, uint32_t dst, bool add)
{
    const uint8_t *rgb = pal_colors(nullptr);
    const uint8_t *s = rgb + (src & 255) * 3, *d = rgb + (dst & 255) * 3;
    int c[3];
    for (int i = 0; i < 3; i++) {
        int v = s[i] + d[i];
        // Subtracting is the sum less 256, held at 0: 200 and 100 give 44, where adding gives 255.
        c[i] = add ? (v > 255 ? 255 : v) : (v > 256 ? v - 256 : 0);
    }
    return (uint32_t)gr_find_nearest_color(c[0], c[1], c[2]);
}

uint32_t additive_blend8(uint32_t src, uint32_t dst)
{
    return blend8(src, dst, true);
}

uint32_t substractive_blend8(uint32_t src, uint32_t dst)
{
    return blend8(src, dst, false);
}

uint32_t additive_blend16(uint32_t src, uint32_t dst)
{
    return screen_is_555() ? span::add16<span::fmt555>(src, dst) : span::add16<span::fmt565>(src, dst);
}

uint32_t substractive_blend16(uint32_t src, uint32_t dst)
{
    return screen_is_555() ? span::sub16<span::fmt555>(src, dst) : span::sub16<span::fmt565>(src, dst);
}

uint32_t additive_blend32(uint32_t src, uint32_t dst)
{
    return span::add32(src, dst);
}

uint32_t substractive_blend32(uint32_t src, uint32_t dst)
{
    return span::sub32(src, dst);
}

// One memo per function, valid for the palette colours it was filled under.
static uint16_t memo[2][65536];
static uint8_t memo_colors[2][768];
static bool memo_valid[2];

void blend8_memo_prepare(int op)
{
    int m = op == SPAN_OP_SUB ? 1 : 0;
    const uint8_t *rgb = pal_colors(nullptr);
    // Without the flag, an all-black palette would match the zeroed memo_colors on first use, and
    // the zeroed memo would pass for known results of index 0.
    if (!memo_valid[m] || memcmp(memo_colors[m], rgb, 768) != 0) {
        memcpy(memo_colors[m], rgb, 768);
        memset(memo[m], 0xFF, sizeof memo[m]);
        memo_valid[m] = true;
    }
    blend8_memo = memo[m];
}
