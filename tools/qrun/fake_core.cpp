// A tiny libretro core for testing qrun and the host's option and input code:
// it draws a known pattern, emits a counting audio signal, logs the input and
// options it reads, and takes its behaviour from a small content file:
//   size W H          picture size (default 32 x 24)
//   format N          pixel format asked for (default 2, RGB565)
//   audio N           audio frames per retro_run or per audio callback (default 0)
//   audio_callback    deliver audio from the audio callback once enabled
//   shutdown F        ask to shut down in frame F
//   resize F W H      new picture size from frame F
//   fail              refuse the content
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/libretro/input.h"
#include "platform/libretro_api.h"
#include "platform/log.h"
#include "host/libretro/options.h"

// Plays the core's side of the libretro interface with output a test can predict. The frontend
// first hands over its callbacks, kept in these statics; retro_init then resets the shared state
// in fake and declares the options, and retro_load_game fills that state from the lines of the
// content. After that each retro_run polls and logs input, applies a resize that is due, draws one
// picture and, unless the audio callback is switched on, sends audio. The environment callback
// must be set before retro_init, which calls it without a check.
static retro_environment_t env_cb;
static retro_video_refresh_t video_cb;
static retro_audio_sample_batch_t audio_batch_cb;
static retro_input_poll_t input_poll_cb;
static retro_input_state_t input_state_cb;

static struct {
    retro_log_printf_t frontend_log;
    retro_perf_callback perf;
    bool have_perf;
    retro_vfs_interface *vfs;
    // The maximum is never below the current size: a size line sets both together, and a resize
    // can only raise the maximum.
    unsigned width, height, max_width, max_height;
    int format;
    unsigned audio_frames;
    bool audio_callback, audio_enabled;
    // Frames count from 1, so 0 here and in resize_at means that the event is off.
    int shutdown_at;
    int resize_at;
    unsigned resize_width, resize_height;
    int frame;
    retro_usec_t last_dt;
    unsigned sample;
} fake;

static std::vector<int16_t> pending; // audio not yet taken by the frontend
// Counts int16_t values, not frames. Two values make one stereo frame, so it stays even.
static size_t pending_pos;
// Outlives draw, so the pointer given to video_cb can still be read until the next draw rewrites
// the buffer.
static std::vector<uint8_t> pixels;

// Formats the text here and passes it on through "%s", so that a percent sign in the result is not
// taken for a format again. Text beyond 1023 bytes is cut off.
static void fake_log(int level, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (fake.frontend_log)
        fake.frontend_log((retro_log_level)level, "%s", text);
    else
        fputs(text, stderr);
}

static void log_options(void)
{
    fake_log(QNL_LOG_INFO,
             "options limiter=%d scaler=%d case=%d emulation=%d deadzone=%.2f scale=%.0f left=%d right=%d "
             "middle=%d\n",
             force_frame_limiter, scale_override, case_insensitive_file_io, mouse_emulation, deadzone, scale,
             mouse_emulation_mappings[RETRO_DEVICE_ID_MOUSE_LEFT],
             mouse_emulation_mappings[RETRO_DEVICE_ID_MOUSE_RIGHT],
             mouse_emulation_mappings[RETRO_DEVICE_ID_MOUSE_MIDDLE]);
}

void retro_set_environment(retro_environment_t cb)
{
    env_cb = cb;
}
void retro_set_video_refresh(retro_video_refresh_t cb)
{
    video_cb = cb;
}
void retro_set_audio_sample(retro_audio_sample_t cb) {}
void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb)
{
    audio_batch_cb = cb;
}
void retro_set_input_poll(retro_input_poll_t cb)
{
    input_poll_cb = cb;
}
void retro_set_input_state(retro_input_state_t cb)
{
    input_state_cb = cb;
}

unsigned retro_api_version(void)
{
    return RETRO_API_VERSION;
}

// The fourth field, need_fullpath, is true: retro_load_game gets a path and opens it through
// read_content, and never looks at the data pointer.
void retro_get_system_info(retro_system_info *info)
{
    *info = {"QrunFake", "1", "txt", true, false};
}

// Takes the sizes from fake, so the answer follows the content's size line and any resize;
// retro_run calls it again after raising the maximum. An aspect ratio of 0 leaves it to width /
// height.
void retro_get_system_av_info(retro_system_av_info *info)
{
    *info = {};
    info->geometry = {fake.width, fake.height, fake.max_width, fake.max_height, 0.0f};
    info->timing = {60.0, 44100.0};
}

void retro_init(void)
{
    // Frame count, sample counter and events begin anew here. The callbacks live outside fake and
    // survive, which matters because env_cb is used a few lines below.
    fake = {};
    fake.width = fake.max_width = 32;
    fake.height = fake.max_height = 24;
    fake.format = RETRO_PIXEL_FORMAT_RGB565;
    pending.clear();
    pending_pos = 0;

    retro_log_callback logging;
    if (env_cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging)) fake.frontend_log = logging.log;
    // Set before the option and controller calls, so that anything they log through log_cb goes
    // the same way as the core's own lines.
    log_cb = fake_log;

    unsigned version = declare_core_options(env_cb);
    fake_log(QNL_LOG_INFO, "options version %u\n", version);
    update_variables(env_cb);
    log_options();
    declare_controllers(env_cb);

    float refresh = 0.0f;
    if (env_cb(RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE, &refresh))
        fake_log(QNL_LOG_INFO, "refresh rate %.2f\n", refresh);
    // Both conditions are needed: a frontend may accept the call and still leave the clock
    // function null.
    fake.have_perf = env_cb(RETRO_ENVIRONMENT_GET_PERF_INTERFACE, &fake.perf) && fake.perf.get_time_usec;
    // Version 3 is the one that brought stat and opendir, which read_content uses.
    retro_vfs_interface_info vfs_info = {3, nullptr};
    if (env_cb(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &vfs_info)) fake.vfs = vfs_info.iface;
}

void retro_deinit(void)
{
    fake_log(QNL_LOG_INFO, "deinit\n");
    // Comes after the last line logged here; from now on log_cb no longer points at fake_log.
    log_cb = default_log;
    pending.clear();
    pixels.clear();
}

// Uses the frontend's VFS if there is one, else stdio. Over the VFS the content counts as read
// only if the bytes received add up to the size reported after opening. The directory test and the
// entry count go to the log and do not affect the result.
static bool read_content(const char *path, std::string *text)
{
    char buf[4096];
    if (fake.vfs) {
        retro_vfs_file_handle *h = fake.vfs->open(path, RETRO_VFS_FILE_ACCESS_READ, 0);
        if (!h) return false;
        int64_t size = fake.vfs->size(h), n;
        while ((n = fake.vfs->read(h, buf, sizeof buf)) > 0)
            text->append(buf, (size_t)n);
        fake.vfs->close(h);

        std::string dir = path;
        // "dir/a.txt" gives "dir"; "a.txt" has no slash and gives an empty string, which the calls
        // below turn into ".".
        dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        int entries = 0;
        bool directory =
            (fake.vfs->stat(dir.empty() ? "." : dir.c_str(), nullptr) & RETRO_VFS_STAT_IS_DIRECTORY) != 0;
        if (retro_vfs_dir_handle *d = fake.vfs->opendir(dir.empty() ? "." : dir.c_str(), true)) {
            while (fake.vfs->readdir(d))
                entries++;
            fake.vfs->closedir(d);
        }
        fake_log(QNL_LOG_INFO, "vfs size %lld directory %d entries %d\n", (long long)size, directory,
                 entries);
        return (int64_t)text->size() == size;
    }
    FILE *fp = fopen(path, "rb");
    if (!fp) return false;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        text->append(buf, n);
    fclose(fp);
    return true;
}

static void frame_time(retro_usec_t usec)
{
    fake.last_dt = usec;
}

static void produce_audio(void);

static void audio_callback(void)
{
    // retro_run tests the same flag the other way round, so audio comes from one of the two places
    // and never from both.
    if (fake.audio_enabled) produce_audio();
}

static void audio_set_state(bool enabled)
{
    fake.audio_enabled = enabled;
    fake_log(QNL_LOG_INFO, "audio callback %s\n", enabled ? "on" : "off");
}

// Takes the content line by line: a later line overrides an earlier one, unknown words are ignored
// and missing numbers count as 0. A fail line returns at once, before the pixel format and the
// callbacks are set up.
bool retro_load_game(const retro_game_info *game)
{
    std::string text;
    if (!game || !game->path || !read_content(game->path, &text)) return false;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then lands past the end
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        char word[32] = "";
        unsigned a = 0, b = 0, c = 0;
        // The width 31 leaves room for the terminator in word. A blank line yields no word and is
        // skipped.
        if (sscanf(line.c_str(), "%31s %u %u %u", word, &a, &b, &c) < 1) continue;
        if (!strcmp(word, "size") && a && b) {
            fake.width = fake.max_width = a;
            fake.height = fake.max_height = b;
        } else if (!strcmp(word, "format")) {
            fake.format = (int)a;
        } else if (!strcmp(word, "audio")) {
            fake.audio_frames = a;
        } else if (!strcmp(word, "audio_callback")) {
            fake.audio_callback = true;
        } else if (!strcmp(word, "shutdown")) {
            fake.shutdown_at = (int)a;
        } else if (!strcmp(word, "resize") && b && c) {
            fake.resize_at = (int)a;
            fake.resize_width = b;
            fake.resize_height = c;
        } else if (!strcmp(word, "fail")) {
            return false;
        }
    }

    retro_pixel_format format = (retro_pixel_format)fake.format;
    // 0RGB1555 is what libretro assumes when no format was agreed, so draw has to fall back to it
    // after a refusal.
    if (!env_cb(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) fake.format = RETRO_PIXEL_FORMAT_0RGB1555;
    fake_log(QNL_LOG_INFO, "pixel format %d\n", fake.format);

    // 16667 microseconds is one frame at the 60 Hz given in the timing.
    retro_frame_time_callback ft = {frame_time, 16667};
    env_cb(RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK, &ft);
    if (fake.audio_callback) {
        retro_audio_callback cb = {audio_callback, audio_set_state};
        // After a refusal audio_enabled stays false, so retro_run goes on sending the audio
        // itself.
        if (!env_cb(RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK, &cb))
            fake_log(QNL_LOG_WARN, "audio callback refused\n");
    }
    return true;
}

bool retro_load_game_special(unsigned game_type, const retro_game_info *info, size_t num_info)
{
    return false;
}

void retro_unload_game(void)
{
    fake_log(QNL_LOG_INFO, "unload\n");
}

// Counting samples; a batch the frontend does not take whole is sent again
// first next time, and nothing new is made until it is gone.
static void produce_audio(void)
{
    // With "audio 10" and a frontend that takes 4 frames a call, the first call leaves pending_pos
    // at 8. The second offers 6 frames and moves it to 16, the third offers 2 and reaches 20; only
    // then are 10 new frames made.
    size_t left = (pending.size() - pending_pos) / 2;
    if (left) {
        size_t took = audio_batch_cb(&pending[pending_pos], left);
        // Clamped, so that a frontend claiming more than it was offered cannot push pending_pos
        // past the end.
        pending_pos += (took < left ? took : left) * 2;
        if (pending_pos < pending.size()) return;
    }
    pending.clear();
    pending_pos = 0;
    if (!fake.audio_frames) return;
    for (unsigned i = 0; i < fake.audio_frames; i++, fake.sample++) {
        // The mask keeps the value within 0 to 32767, so its negation for the right channel always
        // fits in 16 bits.
        int16_t v = (int16_t)(fake.sample & 0x7FFF);
        pending.push_back(v);
        pending.push_back((int16_t)-v);
    }
    size_t took = audio_batch_cb(pending.data(), fake.audio_frames);
    pending_pos = (took < fake.audio_frames ? took : fake.audio_frames) * 2;
}

static void draw(void)
{
    unsigned bpp = fake.format == RETRO_PIXEL_FORMAT_XRGB8888 ? 4 : 2;
    // Eight extra bytes a row, filled with 0xEE, show up if a reader takes the rows as adjacent. A
    // 32 pixel wide RGB565 picture has a pitch of 72, not 64.
    size_t pitch = fake.width * bpp + 8;
    pixels.assign(pitch * fake.height, 0xEE);
    unsigned f = (unsigned)fake.frame;
    for (unsigned y = 0; y < fake.height; y++) {
        uint8_t *row = pixels.data() + y * pitch;
        for (unsigned x = 0; x < fake.width; x++) {
            if (bpp == 4) {
                // Column, row and frame number each fill one channel: x = 3, y = 2 in frame 5
                // gives 0x00030205.
                uint32_t p = ((x & 255) << 16) | ((y & 255) << 8) | (f & 255);
                memcpy(row + x * 4, &p, 4);
                continue;
            }
            // The same pixel gives 0x1845 in RGB565 and 0x0C45 in 0RGB1555, where green has one
            // bit less and red sits one bit lower.
            uint16_t p = fake.format == RETRO_PIXEL_FORMAT_RGB565
                             ? (uint16_t)(((x & 31) << 11) | ((y & 63) << 5) | (f & 31))
                             : (uint16_t)(((x & 31) << 10) | ((y & 31) << 5) | (f & 31));
            memcpy(row + x * 2, &p, 2);
        }
    }
    video_cb(pixels.data(), fake.width, fake.height, pitch);
}

void retro_run(void)
{
    input_poll_cb();
    if (check_variables_update(env_cb)) log_options();
    // Incremented before use, so the first run is frame 1, as the content's frame numbers expect.
    fake.frame++;

    long long usec = fake.have_perf ? (long long)fake.perf.get_time_usec() : -1;
    fake_log(QNL_LOG_DEBUG, "run %d usec %lld dt %lld\n", fake.frame, usec, (long long)fake.last_dt);

    int mx = input_mapping_state(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X, input_state_cb);
    int my = input_mapping_state(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y, input_state_cb);
    int ml = input_mapping_state(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT, input_state_cb);
    int mr = input_mapping_state(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_RIGHT, input_state_cb);
    int mm = input_mapping_state(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_MIDDLE, input_state_cb);
    unsigned pad = 0;
    // One bit per button id: ids 0 and 8 held together log as 0101.
    for (unsigned id = 0; id < 16; id++)
        if (input_state_cb(0, RETRO_DEVICE_JOYPAD, 0, id)) pad |= 1u << id;
    int k_return = input_state_cb(0, RETRO_DEVICE_KEYBOARD, 0, RETROK_RETURN);
    int k_a = input_state_cb(0, RETRO_DEVICE_KEYBOARD, 0, 'a');
    int stick =
        input_state_cb(1, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y);
    fake_log(QNL_LOG_DEBUG, "input %d mouse %d,%d buttons %d%d%d pad %04x keys %d%d stick1 %d\n", fake.frame,
             mx, my, ml, mr, mm, pad, k_return, k_a, stick);

    if (fake.resize_at && fake.frame == fake.resize_at) {
        fake.width = fake.resize_width;
        fake.height = fake.resize_height;
        // Growing past the announced maximum needs the full AV info call; a picture that still
        // fits needs just the geometry call. From 32 x 24, "resize 5 64 16" takes the first path
        // and raises the maximum to 64 x 24.
        if (fake.width > fake.max_width || fake.height > fake.max_height) {
            fake.max_width = fake.width > fake.max_width ? fake.width : fake.max_width;
            fake.max_height = fake.height > fake.max_height ? fake.height : fake.max_height;
            retro_system_av_info av;
            retro_get_system_av_info(&av);
            env_cb(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &av);
        } else {
            retro_game_geometry g = {fake.width, fake.height, fake.max_width, fake.max_height, 0.0f};
            env_cb(RETRO_ENVIRONMENT_SET_GEOMETRY, &g);
        }
    }
    draw();
    if (!fake.audio_enabled) produce_audio();
    // Asked for after drawing, so frame F still delivers its picture.
    if (fake.shutdown_at && fake.frame == fake.shutdown_at) env_cb(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
}

void retro_set_controller_port_device(unsigned port, unsigned device) {}
void retro_reset(void) {}
// A size of 0 tells the frontend that there are no save states, in line with the two refusals
// below.
size_t retro_serialize_size(void)
{
    return 0;
}
bool retro_serialize(void *data, size_t size)
{
    return false;
}
bool retro_unserialize(const void *data, size_t size)
{
    return false;
}
void retro_cheat_reset(void) {}
void retro_cheat_set(unsigned index, bool enabled, const char *code) {}
unsigned retro_get_region(void)
{
    return RETRO_REGION_NTSC;
}
void *retro_get_memory_data(unsigned id)
{
    return nullptr;
}
size_t retro_get_memory_size(unsigned id)
{
    return 0;
}
