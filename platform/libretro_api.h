// Our declarations of the libretro API: the entry points a core exports,
// the callbacks and records the frontend hands it, and the constants used.
#pragma once

#include <cstddef>
#include <cstdint>

// The value a core returns from retro_api_version; a frontend compares it with its own before it
// relies on any other entry point.
#define RETRO_API_VERSION 1

// Input devices and their ids.
#define RETRO_DEVICE_TYPE_SHIFT 8
// Low eight bits, 255: the base device type. Anding a subclassed device with this mask gives back
// its RETRO_DEVICE_* base.
#define RETRO_DEVICE_MASK ((1 << RETRO_DEVICE_TYPE_SHIFT) - 1)
// The id is raised by one so that subclass 0 still differs from its plain base:
// RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_JOYPAD, 0) is (1 << 8) | 1 = 257, and 257 & 255 is 1 again.
#define RETRO_DEVICE_SUBCLASS(base, id) ((((id) + 1) << RETRO_DEVICE_TYPE_SHIFT) | (base))

#define RETRO_DEVICE_NONE 0
#define RETRO_DEVICE_JOYPAD 1
#define RETRO_DEVICE_MOUSE 2
#define RETRO_DEVICE_KEYBOARD 3
#define RETRO_DEVICE_LIGHTGUN 4
#define RETRO_DEVICE_ANALOG 5
#define RETRO_DEVICE_POINTER 6

// Button ids double as bit numbers in the mask form below, so they must stay within 0 to 15.
#define RETRO_DEVICE_ID_JOYPAD_B 0
#define RETRO_DEVICE_ID_JOYPAD_Y 1
#define RETRO_DEVICE_ID_JOYPAD_SELECT 2
#define RETRO_DEVICE_ID_JOYPAD_START 3
#define RETRO_DEVICE_ID_JOYPAD_UP 4
#define RETRO_DEVICE_ID_JOYPAD_DOWN 5
#define RETRO_DEVICE_ID_JOYPAD_LEFT 6
#define RETRO_DEVICE_ID_JOYPAD_RIGHT 7
#define RETRO_DEVICE_ID_JOYPAD_A 8
#define RETRO_DEVICE_ID_JOYPAD_X 9
#define RETRO_DEVICE_ID_JOYPAD_L 10
#define RETRO_DEVICE_ID_JOYPAD_R 11
#define RETRO_DEVICE_ID_JOYPAD_L2 12
#define RETRO_DEVICE_ID_JOYPAD_R2 13
#define RETRO_DEVICE_ID_JOYPAD_L3 14
#define RETRO_DEVICE_ID_JOYPAD_R3 15
// Not a button: asks for all buttons in one call, bit n standing for id n. A (8) arrives as 256,
// and R3 (15) lands in the sign bit of the int16_t result, so test bits rather than the sign.
#define RETRO_DEVICE_ID_JOYPAD_MASK 256

// Goes in the index argument of the input callback, with the axis as the id; for ANALOG_BUTTON the
// id is a joypad button instead.
#define RETRO_DEVICE_INDEX_ANALOG_LEFT 0
#define RETRO_DEVICE_INDEX_ANALOG_RIGHT 1
#define RETRO_DEVICE_INDEX_ANALOG_BUTTON 2
#define RETRO_DEVICE_ID_ANALOG_X 0
#define RETRO_DEVICE_ID_ANALOG_Y 1

// X and Y are relative movement, not a position, so a cursor has to be summed up by the core.
#define RETRO_DEVICE_ID_MOUSE_X 0
#define RETRO_DEVICE_ID_MOUSE_Y 1
#define RETRO_DEVICE_ID_MOUSE_LEFT 2
#define RETRO_DEVICE_ID_MOUSE_RIGHT 3
#define RETRO_DEVICE_ID_MOUSE_WHEELUP 4
#define RETRO_DEVICE_ID_MOUSE_WHEELDOWN 5
#define RETRO_DEVICE_ID_MOUSE_MIDDLE 6
#define RETRO_DEVICE_ID_MOUSE_HORIZ_WHEELUP 7
#define RETRO_DEVICE_ID_MOUSE_HORIZ_WHEELDOWN 8
#define RETRO_DEVICE_ID_MOUSE_BUTTON_4 9
#define RETRO_DEVICE_ID_MOUSE_BUTTON_5 10

// X and Y are absolute, scaled from -0x7fff to 0x7fff across the picture whatever its resolution,
// so they must be mapped to game pixels.
#define RETRO_DEVICE_ID_POINTER_X 0
#define RETRO_DEVICE_ID_POINTER_Y 1
#define RETRO_DEVICE_ID_POINTER_PRESSED 2

#define RETRO_REGION_NTSC 0
#define RETRO_REGION_PAL 1

#define RETRO_MEMORY_SAVE_RAM 0
#define RETRO_MEMORY_RTC 1
#define RETRO_MEMORY_SYSTEM_RAM 2
#define RETRO_MEMORY_VIDEO_RAM 3

// Environment commands.
#define RETRO_ENVIRONMENT_EXPERIMENTAL 0x10000
#define RETRO_ENVIRONMENT_SET_ROTATION 1
#define RETRO_ENVIRONMENT_GET_OVERSCAN 2
// Fills a bool. Only when it comes back true may the core pass null to the video callback to
// repeat the previous frame.
#define RETRO_ENVIRONMENT_GET_CAN_DUPE 3
#define RETRO_ENVIRONMENT_SET_MESSAGE 6
#define RETRO_ENVIRONMENT_SHUTDOWN 7
#define RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL 8
#define RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY 9
// When the frontend refuses the format, the core must go on in a format it accepted or in the
// default 0RGB1555.
#define RETRO_ENVIRONMENT_SET_PIXEL_FORMAT 10
#define RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS 11
#define RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK 12
// Takes a retro_variable whose key the core has set; the frontend fills in the value, which is
// null when it does not know the key.
#define RETRO_ENVIRONMENT_GET_VARIABLE 15
#define RETRO_ENVIRONMENT_SET_VARIABLES 16
// Fills a bool that tells whether options changed since they were last read, which saves reading
// each one every frame.
#define RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE 17
#define RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME 18
#define RETRO_ENVIRONMENT_GET_LIBRETRO_PATH 19
#define RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK 21
#define RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK 22
#define RETRO_ENVIRONMENT_GET_LOG_INTERFACE 27
#define RETRO_ENVIRONMENT_GET_PERF_INTERFACE 28
#define RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY 31
// Can make the frontend restart its video and audio drivers, so it is costly; for a change of
// picture size or aspect alone use SET_GEOMETRY.
#define RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO 32
#define RETRO_ENVIRONMENT_SET_CONTROLLER_INFO 35
// Changes the base size and aspect only; the picture must stay within the max_width and max_height
// announced before.
#define RETRO_ENVIRONMENT_SET_GEOMETRY 37
// The experimental bit is part of the number sent: 45 | 0x10000 is 65581, and plain 45 would be
// another command.
#define RETRO_ENVIRONMENT_GET_VFS_INTERFACE (45 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE (50 | RETRO_ENVIRONMENT_EXPERIMENTAL)
// Asked before SET_CORE_OPTIONS: a frontend that does not answer with at least 1 needs the older
// SET_VARIABLES list.
#define RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION 52
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS 53

// Keyboard key codes (the values of the media library's key symbols).
enum retro_key {
    RETROK_UNKNOWN = 0,
    RETROK_FIRST = 0,
    RETROK_BACKSPACE = 8,
    RETROK_TAB = 9,
    RETROK_CLEAR = 12,
    RETROK_RETURN = 13,
    RETROK_PAUSE = 19,
    RETROK_ESCAPE = 27,
    RETROK_SPACE = 32,
    RETROK_DELETE = 127,
    // Codes from here on lie outside ASCII. The keypad digits run in order, so digit n is
    // RETROK_KP0 + n: 9 gives 265, just before RETROK_KP_PERIOD.
    RETROK_KP0 = 256,
    RETROK_KP_PERIOD = 266,
    RETROK_KP_DIVIDE = 267,
    RETROK_KP_MULTIPLY = 268,
    RETROK_KP_MINUS = 269,
    RETROK_KP_PLUS = 270,
    RETROK_KP_ENTER = 271,
    RETROK_KP_EQUALS = 272,
    RETROK_UP = 273,
    RETROK_DOWN = 274,
    RETROK_RIGHT = 275,
    RETROK_LEFT = 276,
    RETROK_INSERT = 277,
    RETROK_HOME = 278,
    RETROK_END = 279,
    RETROK_PAGEUP = 280,
    RETROK_PAGEDOWN = 281,
    // The function keys below are consecutive too: Fn is RETROK_F1 + n - 1, so F15 is 282 + 14 =
    // 296.
    RETROK_F1 = 282,
    RETROK_F15 = 296,
    RETROK_NUMLOCK = 300,
    RETROK_CAPSLOCK = 301,
    RETROK_SCROLLOCK = 302,
    RETROK_RSHIFT = 303,
    RETROK_LSHIFT = 304,
    RETROK_RCTRL = 305,
    RETROK_LCTRL = 306,
    RETROK_RALT = 307,
    RETROK_LALT = 308,
    RETROK_RMETA = 309,
    RETROK_LMETA = 310,
    RETROK_LSUPER = 311,
    RETROK_RSUPER = 312,
    RETROK_MODE = 313,
    RETROK_COMPOSE = 314,
    RETROK_HELP = 315,
    RETROK_PRINT = 316,
    RETROK_SYSREQ = 317,
    RETROK_BREAK = 318,
    RETROK_MENU = 319,
    RETROK_POWER = 320,
    RETROK_EURO = 321,
    RETROK_UNDO = 322,
    RETROK_OEM_102 = 323,
    // One past the highest code, 324, which suits it as the length of a table indexed by key code.
    RETROK_LAST
};

// XRGB8888 takes four bytes a pixel and the other two formats take two, which matters when the
// pitch is worked out.
enum retro_pixel_format {
    RETRO_PIXEL_FORMAT_0RGB1555 = 0,
    RETRO_PIXEL_FORMAT_XRGB8888 = 1,
    RETRO_PIXEL_FORMAT_RGB565 = 2
};

// The levels have the same numbers, 0 to 3, as QNL_LOG_DEBUG to QNL_LOG_ERROR in platform/log.h;
// keep both in step.
enum retro_log_level { RETRO_LOG_DEBUG = 0, RETRO_LOG_INFO, RETRO_LOG_WARN, RETRO_LOG_ERROR };

typedef void (*retro_log_printf_t)(enum retro_log_level level, const char *fmt, ...);
struct retro_log_callback {
    retro_log_printf_t log;
};

// The type behind data depends on cmd. False means the command is unknown or refused, so each
// caller needs a fallback.
typedef bool (*retro_environment_t)(unsigned cmd, void *data);
// The pitch is in bytes from one row to the next and may exceed width times the pixel size.
typedef void (*retro_video_refresh_t)(const void *data, unsigned width, unsigned height, size_t pitch);
typedef void (*retro_audio_sample_t)(int16_t left, int16_t right);
// One frame is a left and right pair, so data holds 2 * frames values: 735 frames are 1470
// int16_t.
typedef size_t (*retro_audio_sample_batch_t)(const int16_t *data, size_t frames);
typedef void (*retro_input_poll_t)(void);
// Reports the state as of the last call of the poll callback, so poll first in each retro_run.
typedef int16_t (*retro_input_state_t)(unsigned port, unsigned device, unsigned index, unsigned id);

// The frontend keeps these string pointers, so they must point to storage that lasts, such as
// literals.
struct retro_system_info {
    const char *library_name;
    const char *library_version;
    // Extensions without dots, separated by "|".
    const char *valid_extensions;
    // When true the frontend passes only a path and leaves retro_game_info's data null, so the
    // core opens the file itself.
    bool need_fullpath;
    bool block_extract;
};

struct retro_game_geometry {
    unsigned base_width;
    unsigned base_height;
    // Upper bounds for any frame sent later; the frontend may size its buffers from them.
    unsigned max_width;
    unsigned max_height;
    // Zero or less makes the frontend use base_width / base_height: 640 by 480 gives about 1.33.
    float aspect_ratio;
};

// Together these set the audio due per frame: 44100 Hz at 60 fps is 735 audio frames for each
// retro_run.
struct retro_system_timing {
    double fps;
    double sample_rate;
};

struct retro_system_av_info {
    struct retro_game_geometry geometry;
    struct retro_system_timing timing;
};

struct retro_game_info {
    const char *path;
    const void *data;
    size_t size;
    const char *meta;
};

// Used both ways: a query for one key, or an array for SET_VARIABLES that ends with a null key and
// packs description and choices into the value.
struct retro_variable {
    const char *key;
    const char *value;
};

// The list ends with a null value, so at most 127 real choices fit. The size is part of the binary
// layout.
#define RETRO_NUM_CORE_OPTION_VALUES_MAX 128
struct retro_core_option_value {
    const char *value;
    const char *label;
};
struct retro_core_option_definition {
    const char *key;
    const char *desc;
    const char *info;
    struct retro_core_option_value values[RETRO_NUM_CORE_OPTION_VALUES_MAX];
    // Should equal one of the value strings above, not a label.
    const char *default_value;
};

// The first four fields match the arguments of retro_input_state_t in order; an array of these
// ends with a null description.
struct retro_input_descriptor {
    unsigned port;
    unsigned device;
    unsigned index;
    unsigned id;
    const char *description;
};

struct retro_controller_description {
    const char *desc;
    unsigned id;
};
// One entry per port; the id of the chosen type comes back through
// retro_set_controller_port_device.
struct retro_controller_info {
    const struct retro_controller_description *types;
    unsigned num_types;
};

typedef void (*retro_audio_callback_t)(void);
typedef void (*retro_audio_set_state_callback_t)(bool enabled);
// The frontend may run these on a thread of its own, so state shared with retro_run needs a lock.
struct retro_audio_callback {
    retro_audio_callback_t callback;
    retro_audio_set_state_callback_t set_state;
};

typedef int64_t retro_usec_t;
typedef void (*retro_frame_time_callback_t)(retro_usec_t usec);
struct retro_frame_time_callback {
    retro_frame_time_callback_t callback;
    // The ideal length of a frame in microseconds, about 16667 at 60 fps, given in place of
    // measured time when the frontend does not run at real speed.
    retro_usec_t reference;
};

// Performance interface.
typedef int64_t retro_time_t;
typedef uint64_t retro_perf_tick_t;
// Each start and stop pair adds to total and call_cnt, so the mean cost is total / call_cnt.
struct retro_perf_counter {
    const char *ident;
    retro_perf_tick_t start;
    retro_perf_tick_t total;
    retro_perf_tick_t call_cnt;
    bool registered;
};
typedef retro_time_t (*retro_perf_get_time_usec_t)(void);
typedef retro_perf_tick_t (*retro_perf_get_counter_t)(void);
typedef uint64_t (*retro_get_cpu_features_t)(void);
typedef void (*retro_perf_log_t)(void);
typedef void (*retro_perf_register_t)(struct retro_perf_counter *counter);
typedef void (*retro_perf_start_t)(struct retro_perf_counter *counter);
typedef void (*retro_perf_stop_t)(struct retro_perf_counter *counter);
// The frontend fills this by position, so the member order is fixed; it differs from the order of
// the typedefs above.
struct retro_perf_callback {
    retro_perf_get_time_usec_t get_time_usec;
    retro_get_cpu_features_t get_cpu_features;
    retro_perf_get_counter_t get_perf_counter;
    retro_perf_register_t perf_register;
    retro_perf_start_t perf_start;
    retro_perf_stop_t perf_stop;
    retro_perf_log_t perf_log;
};

// File-system interface (versions 1 to 3).
#define RETRO_VFS_FILE_ACCESS_READ (1 << 0)
#define RETRO_VFS_FILE_ACCESS_WRITE (1 << 1)
#define RETRO_VFS_FILE_ACCESS_READ_WRITE (RETRO_VFS_FILE_ACCESS_READ | RETRO_VFS_FILE_ACCESS_WRITE)
// Without this flag, opening for write discards the old contents.
#define RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING (1 << 2)
#define RETRO_VFS_FILE_ACCESS_HINT_NONE 0
#define RETRO_VFS_FILE_ACCESS_HINT_FREQUENT_ACCESS (1 << 0)
#define RETRO_VFS_SEEK_POSITION_START 0
#define RETRO_VFS_SEEK_POSITION_CURRENT 1
#define RETRO_VFS_SEEK_POSITION_END 2
// Flags combine: a directory reports 1 | 2 = 3, and 0 means the path was not found.
#define RETRO_VFS_STAT_IS_VALID (1 << 0)
#define RETRO_VFS_STAT_IS_DIRECTORY (1 << 1)
#define RETRO_VFS_STAT_IS_CHARACTER_SPECIAL (1 << 2)

struct retro_vfs_file_handle;
struct retro_vfs_dir_handle;

typedef const char *(*retro_vfs_get_path_t)(struct retro_vfs_file_handle *stream);
typedef struct retro_vfs_file_handle *(*retro_vfs_open_t)(const char *path, unsigned mode, unsigned hints);
typedef int (*retro_vfs_close_t)(struct retro_vfs_file_handle *stream);
typedef int64_t (*retro_vfs_size_t)(struct retro_vfs_file_handle *stream);
typedef int64_t (*retro_vfs_tell_t)(struct retro_vfs_file_handle *stream);
typedef int64_t (*retro_vfs_seek_t)(struct retro_vfs_file_handle *stream, int64_t offset, int seek_position);
typedef int64_t (*retro_vfs_read_t)(struct retro_vfs_file_handle *stream, void *s, uint64_t len);
typedef int64_t (*retro_vfs_write_t)(struct retro_vfs_file_handle *stream, const void *s, uint64_t len);
typedef int (*retro_vfs_flush_t)(struct retro_vfs_file_handle *stream);
typedef int (*retro_vfs_remove_t)(const char *path);
typedef int (*retro_vfs_rename_t)(const char *old_path, const char *new_path);
typedef int64_t (*retro_vfs_truncate_t)(struct retro_vfs_file_handle *stream, int64_t length);
// The size is only 32 bits wide, and size may be null when just the flags are wanted.
typedef int (*retro_vfs_stat_t)(const char *path, int32_t *size);
// Returns 0 when made, -2 when the directory already exists and -1 for other failures;
// make_one_dir relies on the first two.
typedef int (*retro_vfs_mkdir_t)(const char *dir);
typedef struct retro_vfs_dir_handle *(*retro_vfs_opendir_t)(const char *dir, bool include_hidden);
typedef bool (*retro_vfs_readdir_t)(struct retro_vfs_dir_handle *dirstream);
typedef const char *(*retro_vfs_dirent_get_name_t)(struct retro_vfs_dir_handle *dirstream);
typedef bool (*retro_vfs_dirent_is_dir_t)(struct retro_vfs_dir_handle *dirstream);
typedef int (*retro_vfs_closedir_t)(struct retro_vfs_dir_handle *dirstream);

// Members are only ever appended, version by version. An older frontend's table may end early, so
// check the version before touching a later member.
struct retro_vfs_interface {
    // version 1
    retro_vfs_get_path_t get_path;
    retro_vfs_open_t open;
    retro_vfs_close_t close;
    retro_vfs_size_t size;
    retro_vfs_tell_t tell;
    retro_vfs_seek_t seek;
    retro_vfs_read_t read;
    retro_vfs_write_t write;
    retro_vfs_flush_t flush;
    retro_vfs_remove_t remove;
    retro_vfs_rename_t rename;
    // version 2
    retro_vfs_truncate_t truncate;
    // version 3
    retro_vfs_stat_t stat;
    retro_vfs_mkdir_t mkdir;
    retro_vfs_opendir_t opendir;
    retro_vfs_readdir_t readdir;
    retro_vfs_dirent_get_name_t dirent_get_name;
    retro_vfs_dirent_is_dir_t dirent_is_dir;
    retro_vfs_closedir_t closedir;
};

struct retro_vfs_interface_info {
    // The core writes the version it needs before the call; afterwards path_vfs_init reads it as
    // the version on offer.
    uint32_t required_interface_version;
    struct retro_vfs_interface *iface;
};

// The entry points a core exports.
#define RETRO_API extern "C" __attribute__((visibility("default")))

// C linkage keeps the names unmangled, since the frontend looks them up by name. This one is
// called before retro_init.
RETRO_API void retro_set_environment(retro_environment_t cb);
RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb);
RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb);
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb);
RETRO_API void retro_set_input_poll(retro_input_poll_t cb);
RETRO_API void retro_set_input_state(retro_input_state_t cb);
RETRO_API void retro_init(void);
RETRO_API void retro_deinit(void);
RETRO_API unsigned retro_api_version(void);
RETRO_API void retro_get_system_info(struct retro_system_info *info);
// The geometry and timing can depend on the game, so the frontend asks after retro_load_game has
// succeeded.
RETRO_API void retro_get_system_av_info(struct retro_system_av_info *info);
RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device);
RETRO_API void retro_reset(void);
// Advances one video frame and returns; the video, audio and input callbacks are meant to be
// called from within it.
RETRO_API void retro_run(void);
// The frontend allocates its state buffer from this, so the result must not grow while a game is
// loaded.
RETRO_API size_t retro_serialize_size(void);
RETRO_API bool retro_serialize(void *data, size_t size);
RETRO_API bool retro_unserialize(const void *data, size_t size);
RETRO_API void retro_cheat_reset(void);
RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char *code);
// The game pointer may be null when the core announced SET_SUPPORT_NO_GAME.
RETRO_API bool retro_load_game(const struct retro_game_info *game);
RETRO_API bool retro_load_game_special(unsigned game_type, const struct retro_game_info *info, size_t num_info);
RETRO_API void retro_unload_game(void);
RETRO_API unsigned retro_get_region(void);
RETRO_API void *retro_get_memory_data(unsigned id);
RETRO_API size_t retro_get_memory_size(unsigned id);
