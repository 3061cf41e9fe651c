// qrun: a headless libretro frontend that loads a core with dlopen and
// drives it for a number of frames, with scripted input, options from the
// command line, and the pictures and sound it delivers written to files.
// One frontend per process: the libretro callbacks carry no context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/libretro_api.h"

// Exit statuses.
enum {
    QRUN_OK = 0,         // content loaded and every requested frame ran
    QRUN_USAGE = 1,      // bad command line
    QRUN_NO_CORE = 2,    // the core could not be loaded (dlopen, symbols, API version)
    QRUN_NO_CONTENT = 3, // retro_load_game returned false
    QRUN_IO_ERROR = 4,   // an input file of qrun's or an output could not be read or written
    QRUN_SHUTDOWN = 5,   // the core asked to shut down before every frame ran
};

#define QRUN_PORTS 32

// The input the frontend reports while one script step is in force.
struct qrun_input {
    uint16_t pad[QRUN_PORTS];         // bit n: joypad id n held
    int16_t analog[QRUN_PORTS][2][2]; // [port][stick][axis]
    int16_t mouse_x, mouse_y;         // motion reported in each frame
    uint16_t mouse_buttons;           // bit n: mouse id n held
    uint8_t keys[RETROK_LAST];        // 1 while the key is held
};

struct qrun_option_change {
    std::string key, value;
};

// From frame `frame` on, `input` is in force until the next step; the
// option changes (and the reset) are made once, before that frame runs.
struct qrun_script_step {
    int frame;
    qrun_input input;
    std::vector<qrun_option_change> options;
    bool reset = false;
};

// What qrun_finish does with the core after unloading the game.
enum {
    QRUN_CLOSE_CORE = 0,       // retro_deinit and dlclose
    QRUN_KEEP_LOADED = 1,      // retro_deinit; the next start of the same file calls retro_init
    QRUN_KEEP_INITIALISED = 2, // nothing; the next start of the same file only loads the game
};

struct qrun_config {
    std::string core_path;
    std::string content_path; // empty: no content path
    int frames = 60;          // retro_run calls
    std::vector<qrun_option_change> options;
    unsigned options_version = 1; // GET_CORE_OPTIONS_VERSION; 0 refuses it and SET_CORE_OPTIONS
    bool vfs = false;             // offer the file-system interface (version 3)
    int64_t time_step_us = 0;     // > 0: the clock advances this much per frame; 0: real clock
    int64_t read_step_us = 0;     // with time_step_us: the clock also advances this much after each read
    float refresh_rate = 60.0f;   // GET_TARGET_REFRESH_RATE
    std::string png_pattern;      // may hold one %d (frame number)
    std::vector<int> png_frames;  // empty: the last frame run
    std::string wav_path;
    size_t audio_accept = 0;              // > 0: accept at most this many frames per batch call
    bool audio_callback = true;           // accept SET_AUDIO_CALLBACK and drive it once per frame
    std::string input_script;             // path of an input script
    std::vector<qrun_script_step> script; // steps given directly (used when no path is given)
    bool can_dupe = false;                // GET_CAN_DUPE answers true: a null picture repeats the last
    bool check_held = false;              // compare the picture last handed with a copy of it (below)
    std::vector<unsigned> refused;        // environment commands answered false
    bool quiet = false;                   // keep the core's log off standard error
    int keep_core = QRUN_CLOSE_CORE;      // after qrun_finish
};

struct qrun_option {
    std::string key, desc;
    std::vector<std::string> values;
    std::string default_value;
    std::string value;
};

struct qrun_log_line {
    int level;
    std::string text;
};

struct qrun_controller {
    std::string desc;
    unsigned id;
};

struct qrun_descriptor {
    unsigned port, device, index, id;
    std::string description;
};

struct qrun_report {
    int status = QRUN_OK;
    bool content_loaded = false;
    bool shutdown = false;
    int frames_run = 0;
    std::string library_name;
    int options_form = -1; // 1: SET_CORE_OPTIONS, 0: SET_VARIABLES, -1: none
    std::vector<qrun_option> options;
    int pixel_format = RETRO_PIXEL_FORMAT_0RGB1555;
    retro_system_av_info av_info = {};
    int geometry_calls = 0, av_info_calls = 0;
    std::vector<std::vector<qrun_controller>> controllers; // per port
    std::vector<qrun_descriptor> descriptors;
    std::map<unsigned, int> env_calls; // every environment command asked, answered or not
    std::vector<qrun_log_line> log;
    int video_calls = 0;
    int dupes = 0; // of them, with no picture (the last one again)
    // With check_held: the picture last handed over, read again through its
    // pointer at each retro_run and each video call until another replaces
    // it, and the looks that found it changed.
    int held_checks = 0, held_changed = 0;
    unsigned width = 0, height = 0; // last picture, 8-bit RGB rows
    std::vector<uint8_t> rgb;
    std::vector<int16_t> audio; // accepted samples, interleaved stereo
    int audio_batch_calls = 0;
    int audio_callback_calls = 0;
    int input_polls = 0;
    int resets = 0; // retro_reset calls
    uint64_t clock_reads = 0; // reads of the performance clock
    int vfs_opens = 0;
    std::vector<std::string> written; // output files made
};

// Command line. Returns QRUN_OK, or QRUN_USAGE after a message on standard
// error; *help is set when the help text was asked for.
int qrun_parse_args(int argc, char **argv, qrun_config *config, bool *help);
const char *qrun_help_text(void);

// Input scripts. Each line: a frame number and the items in force from that
// frame on ("#" starts a comment). Returns false with a message on error.
bool qrun_parse_script(const std::string &text, std::vector<qrun_script_step> *steps, std::string *error);

// Driving a core step by step.
int qrun_start(const qrun_config &config); // dlopen, init, load; QRUN_OK or an error status
int qrun_frame(void);                      // one retro_run; QRUN_OK, or QRUN_SHUTDOWN once asked
void qrun_reset(void);                     // retro_reset, as a frontend's reset command
qrun_input *qrun_current_input(void);      // the input reported from now on
void qrun_set_option(const char *key, const char *value); // reported as changed
int qrun_finish(void);                                    // unload, deinit, outputs; the final status
void qrun_close_core(void); // finishes a run and closes a core that keep_core kept
const qrun_report &qrun_get_report(void);

// qrun_start, the configured frames and qrun_finish; the report is copied out.
int qrun_run(const qrun_config &config, qrun_report *report);

// Outputs.
bool qrun_to_rgb(int pixel_format, const void *data, unsigned width, unsigned height, size_t pitch,
                 std::vector<uint8_t> *rgb);
bool qrun_write_png(const char *path, unsigned width, unsigned height, const std::vector<uint8_t> &rgb);
bool qrun_write_wav(const char *path, unsigned sample_rate, const std::vector<int16_t> &samples);
// The pattern with its one %d (optionally %0Nd) replaced by frame; "%%" is "%".
std::string qrun_frame_path(const std::string &pattern, int frame);

// The file-system interface offered to the core, over the host's own calls.
extern retro_vfs_interface qrun_vfs_interface;
extern int qrun_vfs_open_count;
