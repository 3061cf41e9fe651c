// The mod_map module row: its script functions and dependencies.
#include "modules/map/map.h"

namespace
{

using qnl::bgload_row;
using qnl::fn;

// Script names on the right, functions on the left. One function may stand under several names, as
// MAP_DEL, MAP_UNLOAD and UNLOAD_MAP do, and one name may stand for several functions that differ
// in their parameters: FNT_NEW has forms with one, two and eight. A bgload_row repeats the name of
// the plain loader but is given a BGLOAD_KIND, which for fonts holds the read, install and drop
// steps. Keep end_of_exports as the last row, since the array carries no count of its own.
FUNCTION_EXPORT exports[] = {
    // Graphs
    fn<&modmap_new_map>("MAP_NEW"),
    fn<&modmap_new_map>("NEW_MAP"),
    fn<&modmap_new_map_extend>("MAP_NEW"),
    fn<&modmap_unload_map>("MAP_DEL"),
    fn<&modmap_unload_map>("MAP_UNLOAD"),
    fn<&modmap_unload_map>("UNLOAD_MAP"),
    fn<&modmap_map_clear>("MAP_CLEAR"),
    fn<&modmap_load_map>("MAP_LOAD"),
    fn<&modmap_load_map>("LOAD_MAP"),
    bgload_row<&map_bgload_map>("MAP_LOAD"),
    bgload_row<&map_bgload_map>("LOAD_MAP"),
    fn<&modmap_save_map>("MAP_SAVE"),
    fn<&modmap_save_map>("SAVE_MAP"),
    fn<&modmap_load_png>("PNG_LOAD"),
    fn<&modmap_load_png>("LOAD_PNG"),
    bgload_row<&map_bgload_png>("PNG_LOAD"),
    bgload_row<&map_bgload_png>("LOAD_PNG"),
    fn<&modmap_load_pcx>("PCX_LOAD"),
    fn<&modmap_load_pcx>("LOAD_PCX"),
    bgload_row<&map_bgload_pcx>("PCX_LOAD"),
    bgload_row<&map_bgload_pcx>("LOAD_PCX"),
    fn<&modmap_save_png>("PNG_SAVE"),
    fn<&modmap_save_png>("SAVE_PNG"),

    // Graphic libraries
    fn<&modmap_load_fpg>("FPG_LOAD"),
    fn<&modmap_load_fpg>("LOAD_FPG"),
    bgload_row<&map_bgload_fpg>("FPG_LOAD"),
    bgload_row<&map_bgload_fpg>("LOAD_FPG"),
    fn<&modmap_save_fpg>("FPG_SAVE"),
    fn<&modmap_save_fpg>("SAVE_FPG"),

    // Palettes
    fn<&modmap_save_system_pal>("PAL_SAVE"),
    fn<&modmap_save_system_pal>("SAVE_PAL"),
    fn<&modmap_save_pal>("PAL_SAVE"),
    fn<&modmap_save_pal>("SAVE_PAL"),
    fn<&modmap_load_pal>("PAL_LOAD"),
    fn<&modmap_load_pal>("LOAD_PAL"),
    bgload_row<&map_bgload_pal>("PAL_LOAD"),
    bgload_row<&map_bgload_pal>("LOAD_PAL"),

    // Fonts
    fn<&modmap_fnt_new>("FNT_NEW"),
    fn<&modmap_fnt_new>("NEW_FNT"),
    fn<&modmap_fnt_new_charset>("FNT_NEW"),
    fn<&modmap_fnt_new_charset>("NEW_FNT"),
    fn<&modmap_fnt_new_from_graph>("FNT_NEW"),
    fn<&modmap_fnt_new_from_graph>("NEW_FNT"),
    fn<&modmap_load_fnt>("FNT_LOAD"),
    fn<&modmap_load_fnt>("LOAD_FNT"),
    bgload_row<&map_bgload_fnt>("FNT_LOAD"),
    bgload_row<&map_bgload_fnt>("LOAD_FNT"),
    fn<&modmap_load_bdf>("BDF_LOAD"),
    fn<&modmap_load_bdf>("LOAD_BDF"),
    bgload_row<&map_bgload_bdf>("BDF_LOAD"),
    bgload_row<&map_bgload_bdf>("LOAD_BDF"),
    fn<&modmap_save_fnt>("FNT_SAVE"),
    fn<&modmap_save_fnt>("SAVE_FNT"),
    fn<&modmap_unload_fnt>("FNT_UNLOAD"),
    fn<&modmap_unload_fnt>("UNLOAD_FNT"),

    qnl::end_of_exports(),
};

// The list carries no count, so the closing nullptr marks its end and new names go before it.
const char *dependency[] = {"libgrbase", "libvideo", "libblit", "libfont", nullptr};

} // namespace

// Both tables above are local to this source file and are reached from outside through these
// pointers. A const object at namespace scope is local by default too, so extern gives this one
// external linkage. Fields not named here are zero or take their defaults.
extern const DL_MODULE mod_map_module = {
    .name = "mod_map",
    .functions_exports = exports,
    .modules_dependency = dependency,
};
