/*
 * Sets up and tears down the library's shared state and hands the module table its globals and
 * initializer. Start-up makes only what is still null, and the reset sets the pointers it frees
 * back to null, so start-up can run again after it.
 */
#include "engine/grbase/grbase_internal.h"

#include <cstdlib>

QNL_VAR_FIXUP_TABLE(libgrbase_globals_fixup, LIBGRBASE_GLOBALS, GG_COUNT);

int32_t gr_alpha_steps(void)
{
    const int32_t *steps = (const int32_t *)fixup_global(libgrbase_globals_fixup[GG_ALPHA_STEPS]);
    return steps ? *steps : 16;
}

void libgrbase_module_initialize(void)
{
    if (!std_pixel_format8) std_pixel_format8 = bitmap_create_format(8);
    if (!std_pixel_format16) std_pixel_format16 = bitmap_create_format(16);
    if (!std_pixel_format32) std_pixel_format32 = bitmap_create_format(32);
    grlib_init();
}

void libgrbase_reset(void)
{
    // Graphs go first, while the blend tables and palettes they may refer to still exist.
    grlibs_reset();
    bitmap_destroy(background);
    background = nullptr;
    bitmap_destroy(scrbitmap);
    scrbitmap = nullptr;
    blend_tables_reset();
    palettes_reset();
    free(sys_pixel_format);
    sys_pixel_format = nullptr;
    free(std_pixel_format8);
    free(std_pixel_format16);
    free(std_pixel_format32);
    std_pixel_format8 = std_pixel_format16 = std_pixel_format32 = nullptr;
    alpha_tables_reset();
    conversion_tables_reset();
    codes_reset();
}

extern const DL_MODULE libgrbase_module = {
    .name = "libgrbase",
    .globals_fixup = libgrbase_globals_fixup,
    .module_initialize = libgrbase_module_initialize,
};
