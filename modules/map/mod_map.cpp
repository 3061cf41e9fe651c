// The mod_map module row: its script functions and dependencies.
#include "modules/map/map.h"

enum { RET_INT = 1 };

FUNCTION_EXPORT mod_map_functions_exports[] = {
    // Graphs
    {"MAP_NEW", "III", RET_INT, modmap_new_map},
    {"NEW_MAP", "III", RET_INT, modmap_new_map},
    {"MAP_NEW", "IIII", RET_INT, modmap_new_map_extend},
    {"MAP_DEL", "II", RET_INT, modmap_unload_map},
    {"MAP_UNLOAD", "II", RET_INT, modmap_unload_map},
    {"UNLOAD_MAP", "II", RET_INT, modmap_unload_map},
    {"MAP_CLEAR", "III", RET_INT, modmap_map_clear},
    {"MAP_LOAD", "S", RET_INT, modmap_load_map},
    {"LOAD_MAP", "S", RET_INT, modmap_load_map},
    {"MAP_LOAD", "SP", RET_INT, modmap_bgload_map},
    {"LOAD_MAP", "SP", RET_INT, modmap_bgload_map},
    {"MAP_SAVE", "IIS", RET_INT, modmap_save_map},
    {"SAVE_MAP", "IIS", RET_INT, modmap_save_map},
    {"PNG_LOAD", "S", RET_INT, modmap_load_png},
    {"LOAD_PNG", "S", RET_INT, modmap_load_png},
    {"PNG_LOAD", "SP", RET_INT, modmap_bgload_png},
    {"LOAD_PNG", "SP", RET_INT, modmap_bgload_png},
    {"PCX_LOAD", "S", RET_INT, modmap_load_pcx},
    {"LOAD_PCX", "S", RET_INT, modmap_load_pcx},
    {"PCX_LOAD", "SP", RET_INT, modmap_bgload_pcx},
    {"LOAD_PCX", "SP", RET_INT, modmap_bgload_pcx},
    {"PNG_SAVE", "IIS", RET_INT, modmap_save_png},
    {"SAVE_PNG", "IIS", RET_INT, modmap_save_png},

    // Graphic libraries
    {"FPG_LOAD", "S", RET_INT, modmap_load_fpg},
    {"LOAD_FPG", "S", RET_INT, modmap_load_fpg},
    {"FPG_LOAD", "SP", RET_INT, modmap_bgload_fpg},
    {"LOAD_FPG", "SP", RET_INT, modmap_bgload_fpg},
    {"FPG_SAVE", "IS", RET_INT, modmap_save_fpg},
    {"SAVE_FPG", "IS", RET_INT, modmap_save_fpg},

    // Palettes
    {"PAL_SAVE", "S", RET_INT, modmap_save_system_pal},
    {"SAVE_PAL", "S", RET_INT, modmap_save_system_pal},
    {"PAL_SAVE", "SI", RET_INT, modmap_save_pal},
    {"SAVE_PAL", "SI", RET_INT, modmap_save_pal},
    {"PAL_LOAD", "S", RET_INT, modmap_load_pal},
    {"LOAD_PAL", "S", RET_INT, modmap_load_pal},
    {"PAL_LOAD", "SP", RET_INT, modmap_bgload_pal},
    {"LOAD_PAL", "SP", RET_INT, modmap_bgload_pal},

    {nullptr, nullptr, 0, nullptr},
};

const char *mod_map_modules_dependency[] = {"libgrbase", "libvideo", "libblit", "libfont", nullptr};
