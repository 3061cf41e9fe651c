/*
 * Gathers the video settings and carries the module through start, stop and reset. Configuration
 * lines fill the config_ globals, and environment variables read at initialisation overwrite what
 * was stored there before. Initialisation then makes sure SDL video runs, copies the title and
 * sets the first graphics mode from the resulting size. Finalising releases the screen bitmap,
 * mode and icon before it quits SDL video, while libvideo_reset returns the title, flags and
 * settings to fixed start values.
 */
#include "engine/video/video_internal.h"

#include <SDL.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/config.h"
#include "runtime/host_services.h"

QNL_VAR_FIXUP_TABLE(libvideo_globals_fixup, LIBVIDEO_GLOBALS, VG_COUNT);

const char *libvideo_modules_dependency[] = {"libgrbase", nullptr};

int32_t config_scale_resolution = -1, config_scale_resolution_aspectratio = -1,
        config_scale_resolution_orientation = -1, config_full_screen = 0;

namespace
{

// A decimal integer cut to 32 bits; false when the text holds none.
bool parse_int(const char *text, int32_t *out, const char **end = nullptr)
{
    char *stop;
    // strtoll saturates at the long long limits, so the two tests below also hold for longer
    // numbers: 99999999999 ends as 2147483647, not as its low 32 bits.
    long long v = strtoll(text, &stop, 10);
    if (stop == text) return false;
    if (v < INT32_MIN) v = INT32_MIN;
    if (v > INT32_MAX) v = INT32_MAX;
    *out = (int32_t)v;
    if (end) *end = stop;
    return true;
}

int32_t int_or_zero(const char *text)
{
    int32_t v = 0;
    parse_int(text, &v);
    return v;
}

// "<width>x<height>" as width * 10000 + height; false unless both numbers
// are there. A size that is not positive or does not fit the form is 0
// (off).
bool parse_resolution(const char *text, int32_t *out)
{
    int32_t w, h;
    const char *p;
    // Text after the second number is ignored, and a false return leaves *out as it was, so a
    // malformed line keeps the earlier setting.
    if (!parse_int(text, &w, &p) || *p != 'x' || !parse_int(p + 1, &h)) return false;
    // 320x240 becomes 3200240. The height must stay under 10000 or it would run into the width's
    // digits; dividing the limit, rather than multiplying w, keeps the test itself from
    // overflowing.
    if (w <= 0 || h <= 0 || h >= 10000 || w > (INT32_MAX - h) / 10000)
        *out = 0;
    else
        *out = w * 10000 + h;
    return true;
}

void env_int(const char *name, int32_t *setting)
{
    const char *v = getenv(name);
    // An unset variable keeps the setting, but one that is set without a number, even to nothing,
    // makes it 0.
    if (v) *setting = int_or_zero(v);
}

} // namespace

void libvideo_module_config(int line, const char *section, const char *key, const char *value)
{
    if (!section || !key || !value || strcmp(section, "quenlo") != 0) return;
    if (!strcmp(key, "video.mode")) return;
    if (!strcmp(key, "video.fullscreen"))
        config_full_screen = int_or_zero(value);
    else if (!strcmp(key, "video.scale_resolution"))
        parse_resolution(value, &config_scale_resolution);
    else if (!strcmp(key, "video.scale_resolution_aspectratio"))
        config_scale_resolution_aspectratio = int_or_zero(value);
    else if (!strcmp(key, "video.scale_resolution_orientation"))
        config_scale_resolution_orientation = int_or_zero(value);
}

void libvideo_module_initialize(void)
{
    if (int32_t *v = video_global(VG_SCALE_RESOLUTION)) *v = -1;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) SDL_InitSubSystem(SDL_INIT_VIDEO);
    qnl_free(apptitle);
    apptitle = qnl_strdup(appname ? appname : "");

    int32_t width = host_services.base_width, height = host_services.base_height;
    // Taken as a plain integer, so the variable needs the packed form (3200240), not the "320x240"
    // that the configuration accepts.
    env_int("SCALE_RESOLUTION", &config_scale_resolution);
    env_int("SCALE_RESOLUTION_ASPECTRATIO", &config_scale_resolution_aspectratio);
    env_int("SCALE_RESOLUTION_ORIENTATION", &config_scale_resolution_orientation);
    env_int("VIDEO_WIDTH", &width);
    env_int("VIDEO_HEIGHT", &height);
    env_int("VIDEO_FULLSCREEN", &config_full_screen);

    if (int32_t *v = video_global(VG_GRAPH_MODE)) *v = config_full_screen ? MODE_FULLSCREEN : 0;
    gr_set_mode(width, height);
}

void libvideo_module_finalize(void)
{
    bitmap_destroy(scrbitmap);
    // The global outlives the bitmap and must not keep its old address.
    scrbitmap = nullptr;
    video_mode_release();
    video_icon_release();
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void libvideo_reset(void)
{
    video_mode_release();
    video_icon_release();
    qnl_free(apptitle);
    apptitle = nullptr;
    // Only the pointer is dropped; the bitmap is not freed here, and the surface made from it went
    // with video_icon_release.
    icon = nullptr;
    scr_width = scr_height = 0;
    enable_scale = full_screen = double_buffer = hardware_scr = grab_input = frameless = waitvsync = 0;
    scale_mode = 0;
    scale_resolution_aspectratio = scale_resolution_orientation = 0;
    config_scale_resolution = config_scale_resolution_aspectratio = config_scale_resolution_orientation = -1;
    config_full_screen = 0;
    for (REGION &r : regions)
        r = {0, 0, 0, 0};
}

// A const object at namespace scope is local to its file unless declared extern, and other files
// need to name this record.
extern const DL_MODULE libvideo_module = {
    .name = "libvideo",
    .globals_fixup = libvideo_globals_fixup,
    .module_initialize = libvideo_module_initialize,
    .module_finalize = libvideo_module_finalize,
    .modules_dependency = libvideo_modules_dependency,
    .module_config = libvideo_module_config,
};
