/*
 * Converts 16-bit pixels in place between the 565 layout and that of gr_format16, through two
 * tables of 65536 entries. The tables are built at the first conversion and kept until
 * conversion_tables_reset, after which the next conversion builds them again.
 */
#include "engine/grbase/grbase_internal.h"

#include "runtime/alloc.h"

uint16_t *convert565ToScreen = nullptr;
uint16_t *convertScreenTo565 = nullptr;
uint8_t conversion_tables_ok = 0;

void init_conversion_tables(void)
{
    uint16_t *to_screen = (uint16_t *)qnl_malloc(65536 * sizeof(uint16_t));
    uint16_t *to_565 = to_screen ? (uint16_t *)qnl_malloc(65536 * sizeof(uint16_t)) : nullptr;
    // One test covers both allocations, as the second is tried only if the first succeeded. Tables
    // from an earlier call remain in place.
    if (!to_565) {
        qnl_free(to_screen);
        return;
    }
    const PIXEL_FORMAT *f = gr_format16();
    bool same = f->Rmask == 0xF800 && f->Gmask == 0x07E0 && f->Bmask == 0x001F;
    for (uint32_t i = 0; i < 65536; i++) {
        if (same) {
            to_screen[i] = to_565[i] = (uint16_t)i;
            continue;
        }
        // Each field is moved to the top of its byte: 0x07E0 gives a green of 0xFC, with red and
        // blue 0.
        to_screen[i] =
            (uint16_t)pack_rgb(f, (int)((i >> 8) & 0xF8), (int)((i >> 3) & 0xFC), (int)((i << 3) & 0xF8));
        to_565[i] =
            (uint16_t)((((uint32_t)chan_r(f, i) << 8) & 0xF800) | (((uint32_t)chan_g(f, i) << 3) & 0x07E0) |
                       (((uint32_t)chan_b(f, i) >> 3) & 0x001F));
    }
    qnl_free(convert565ToScreen);
    qnl_free(convertScreenTo565);
    convert565ToScreen = to_screen;
    convertScreenTo565 = to_565;
    conversion_tables_ok = 1;
}

// Takes the address of the table pointer, because the pointer itself may only be set by
// init_conversion_tables below.
static void convert(uint16_t *pixels, int count, uint16_t *const *table)
{
    if (!pixels || count <= 0) return;
    if (!conversion_tables_ok) init_conversion_tables();
    // Without tables the pixels are left as they were.
    if (!conversion_tables_ok) return;
    for (int i = 0; i < count; i++)
        pixels[i] = (*table)[pixels[i]];
}

void gr_convert16_565ToScreen(uint16_t *pixels, int count)
{
    convert(pixels, count, &convert565ToScreen);
}
void gr_convert16_ScreenTo565(uint16_t *pixels, int count)
{
    convert(pixels, count, &convertScreenTo565);
}

void conversion_tables_reset(void)
{
    qnl_free(convert565ToScreen);
    qnl_free(convertScreenTo565);
    convert565ToScreen = convertScreenTo565 = nullptr;
    conversion_tables_ok = 0;
}
