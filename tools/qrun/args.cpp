// The command line.
#include "tools/qrun/qrun.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>

// Holds "%d" and "%0Nd" as plain text, so it must be printed as a string and not used as a printf
// format. Keep it in step with long_options and the ranges checked in qrun_parse_args.
static const char help_text[] =
    "Usage: qrun [options] CORE [CONTENT]\n"
    "Loads the libretro core CORE (a shared library), loads CONTENT (none when left out)\n"
    "and runs frames without a window; the core's log goes to standard error.\n"
    "\n"
    "  -n, --frames N           retro_run calls to make (default 60)\n"
    "  -o, --option KEY=VALUE   core option value (repeatable); answered even when not declared\n"
    "      --options-version V  core options version offered: 1 (default) or 0; with 0,\n"
    "                           GET_CORE_OPTIONS_VERSION and SET_CORE_OPTIONS are refused\n"
    "      --vfs                offer the file-system interface (version 3)\n"
    "      --time-step USEC     the performance clock starts at 0 and advances USEC per frame,\n"
    "                           also passed to the frame-time callback (default: real clock)\n"
    "      --refresh-rate HZ    answer of GET_TARGET_REFRESH_RATE (default 60)\n"
    "      --png PATTERN        write the picture of chosen frames as PNG; one %d in PATTERN\n"
    "                           (or %0Nd) is the frame number\n"
    "      --png-frames LIST    comma-separated frame numbers (default: the last frame run)\n"
    "      --wav FILE           write all audio the core delivered as a 16-bit stereo WAV\n"
    "      --audio-accept N     accept at most N audio frames per batch call\n"
    "      --no-audio-callback  refuse SET_AUDIO_CALLBACK (audio is then frame-driven)\n"
    "      --input FILE         input script (below)\n"
    "      --refuse CMD         answer environment command CMD (a number or a name such as\n"
    "                           SET_PIXEL_FORMAT) with false (repeatable)\n"
    "  -q, --quiet              keep the core's log off standard error\n"
    "  -h, --help               this text\n"
    "\n"
    "Frames are numbered from 1 (the first retro_run); frame 0 is retro_load_game.\n"
    "The audio callback, when the core sets one, is called once after each retro_run.\n"
    "\n"
    "Input script: one line per change, \"FRAME ITEM...\"; the items of a line are in force\n"
    "from that frame until the next line (\"#\" starts a comment, double quotes group words):\n"
    "  key:K              keyboard key held: a libretro key code, a character, a name\n"
    "                     (return, escape, space, up, lalt, ...) or f1..f15\n"
    "  padP:B[+B...]      pad buttons held on port P: a b x y l r l2 r2 l3 r3 select start\n"
    "                     up down left right\n"
    "  analogP:S:X,Y      stick S (left or right) of port P at X,Y (-32768..32767)\n"
    "  mouse:DX,DY        mouse motion reported in each frame\n"
    "  mbutton:B          mouse button held: left right middle wheelup wheeldown hwheelup\n"
    "                     hwheeldown button4 button5\n"
    "  option:KEY=VALUE   core option changed once, before the frame runs\n"
    "  reset              retro_reset once, before the frame runs\n"
    "\n"
    "Exit status:\n"
    "  0  the content loaded and every frame ran\n"
    "  1  bad command line\n"
    "  2  the core could not be loaded (dlopen, missing entry points, API version)\n"
    "  3  the core did not load the content (retro_load_game returned false)\n"
    "  4  the input script could not be read, or an output could not be written\n"
    "     (a PNG for a frame with no picture included)\n"
    "  5  the core asked to shut down before every frame ran\n";

const char *qrun_help_text(void)
{
    return help_text;
}

// Names for --refuse, stored without the RETRO_ENVIRONMENT_ prefix because parse_command strips it
// before comparing. A command missing here can still be given by number.
static const struct {
    const char *name;
    unsigned cmd;
} command_names[] = {
    {"SHUTDOWN", RETRO_ENVIRONMENT_SHUTDOWN},
    {"GET_SYSTEM_DIRECTORY", RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY},
    {"SET_PIXEL_FORMAT", RETRO_ENVIRONMENT_SET_PIXEL_FORMAT},
    {"SET_INPUT_DESCRIPTORS", RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS},
    {"GET_VARIABLE", RETRO_ENVIRONMENT_GET_VARIABLE},
    {"SET_VARIABLES", RETRO_ENVIRONMENT_SET_VARIABLES},
    {"GET_VARIABLE_UPDATE", RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE},
    {"SET_FRAME_TIME_CALLBACK", RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK},
    {"SET_AUDIO_CALLBACK", RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK},
    {"GET_LOG_INTERFACE", RETRO_ENVIRONMENT_GET_LOG_INTERFACE},
    {"GET_PERF_INTERFACE", RETRO_ENVIRONMENT_GET_PERF_INTERFACE},
    {"GET_SAVE_DIRECTORY", RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY},
    {"SET_SYSTEM_AV_INFO", RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO},
    {"SET_CONTROLLER_INFO", RETRO_ENVIRONMENT_SET_CONTROLLER_INFO},
    {"SET_GEOMETRY", RETRO_ENVIRONMENT_SET_GEOMETRY},
    {"GET_VFS_INTERFACE", RETRO_ENVIRONMENT_GET_VFS_INTERFACE},
    {"GET_TARGET_REFRESH_RATE", RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE},
    {"GET_CORE_OPTIONS_VERSION", RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION},
    {"SET_CORE_OPTIONS", RETRO_ENVIRONMENT_SET_CORE_OPTIONS},
};

// Accepts a whole decimal string within lo..hi, both ends included, and leaves *value untouched on
// failure.
static bool parse_number(const char *text, long long lo, long long hi, long long *value)
{
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // Empty text needs its own test: strtoll then leaves end at the terminating zero, which looks
    // like a complete parse. "12x" fails because end stops at the x.
    if (!*text || *end || errno || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Tries a number first, then a name in any letter case, with or without the prefix: "set_geometry"
// and "RETRO_ENVIRONMENT_SET_GEOMETRY" give the same command. A number need not be in the table.
static bool parse_command(const char *text, unsigned *cmd)
{
    long long v;
    if (parse_number(text, 0, UINT_MAX, &v)) {
        *cmd = (unsigned)v;
        return true;
    }
    // 18 is the length of "RETRO_ENVIRONMENT_".
    const char *name = strncasecmp(text, "RETRO_ENVIRONMENT_", 18) == 0 ? text + 18 : text;
    for (const auto &c : command_names) {
        if (strcasecmp(c.name, name) == 0) {
            *cmd = c.cmd;
            return true;
        }
    }
    return false;
}

// Appends the numbers in the order given, without sorting or removing duplicates. Those before a
// bad item stay in the vector when it returns false.
static bool parse_frames(const char *text, std::vector<int> *frames)
{
    std::string list = text;
    size_t start = 0;
    // For "3,10" (size 4) start goes 0, 2, 5 and the loop ends. The <= gives "3," one more, empty
    // item at start 2, which parse_number rejects; an empty list is rejected the same way.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        long long v;
        if (!parse_number(list.substr(start, comma - start).c_str(), 0, INT_MAX, &v)) return false;
        frames->push_back((int)v);
        start = comma + 1;
    }
    return true;
}

// fmt must hold exactly one %s for arg; callers with a fixed message pass "%s" and the message.
// Returning QRUN_USAGE lets a caller report and leave in one statement.
static int usage(const char *fmt, const char *arg)
{
    fputs("qrun: ", stderr);
    fprintf(stderr, fmt, arg);
    fputs("\nTry 'qrun --help'.\n", stderr);
    return QRUN_USAGE;
}

// Writes only the settings named on the command line, so the defaults are whatever the caller put
// in config. On an error, config keeps what was stored before it.
int qrun_parse_args(int argc, char **argv, qrun_config *config, bool *help)
{
    enum {
        // Starts above the range of a character, so these codes cannot collide with the short
        // option letters or with the ':' and '?' that getopt_long returns.
        OPT_OPTIONS_VERSION = 256,
        OPT_VFS,
        OPT_TIME_STEP,
        OPT_REFRESH_RATE,
        OPT_PNG,
        OPT_PNG_FRAMES,
        OPT_WAV,
        OPT_AUDIO_ACCEPT,
        OPT_NO_AUDIO_CALLBACK,
        OPT_INPUT,
        OPT_REFUSE,
    };
    // With a null flag pointer, getopt_long returns the last field, so "--frames" and "-n" reach
    // the same case. The all-zero entry ends the table.
    static const option long_options[] = {
        {"frames", required_argument, nullptr, 'n'},
        {"option", required_argument, nullptr, 'o'},
        {"options-version", required_argument, nullptr, OPT_OPTIONS_VERSION},
        {"vfs", no_argument, nullptr, OPT_VFS},
        {"time-step", required_argument, nullptr, OPT_TIME_STEP},
        {"refresh-rate", required_argument, nullptr, OPT_REFRESH_RATE},
        {"png", required_argument, nullptr, OPT_PNG},
        {"png-frames", required_argument, nullptr, OPT_PNG_FRAMES},
        {"wav", required_argument, nullptr, OPT_WAV},
        {"audio-accept", required_argument, nullptr, OPT_AUDIO_ACCEPT},
        {"no-audio-callback", no_argument, nullptr, OPT_NO_AUDIO_CALLBACK},
        {"input", required_argument, nullptr, OPT_INPUT},
        {"refuse", required_argument, nullptr, OPT_REFUSE},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    *help = false;
    optind = 0; // full reset, so the parser can run more than once
    // Silences getopt's own messages; usage() reports the errors instead.
    opterr = 0;
    int c;
    long long v;
    // The leading ':' makes a missing value come back as ':' instead of '?', which gives it a
    // message of its own.
    while ((c = getopt_long(argc, argv, ":n:o:qh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'n':
            // Zero is allowed, so a run may make no retro_run calls.
            if (!parse_number(optarg, 0, INT_MAX, &v)) return usage("bad frame count '%s'", optarg);
            config->frames = (int)v;
            break;
        case 'o': {
            const char *eq = strchr(optarg, '=');
            // Splits at the first '=': "a=b=c" is key "a" with value "b=c", and "a=" has an empty
            // value. An empty key is refused. Repeated keys are all kept, in order.
            if (!eq || eq == optarg) return usage("option '%s' is not KEY=VALUE", optarg);
            config->options.push_back({std::string(optarg, eq - optarg), eq + 1});
            break;
        }
        case OPT_OPTIONS_VERSION:
            if (!parse_number(optarg, 0, 1, &v)) return usage("options version '%s' is not 0 or 1", optarg);
            config->options_version = (unsigned)v;
            break;
        case OPT_VFS: config->vfs = true; break;
        case OPT_TIME_STEP:
            if (!parse_number(optarg, 1, INT64_MAX / 4, &v)) return usage("bad time step '%s'", optarg);
            config->time_step_us = v;
            break;
        case OPT_REFRESH_RATE: {
            char *end;
            float hz = strtof(optarg, &end);
            // isfinite turns away "nan" and "inf", and also numbers too large for a float, which
            // strtof returns as infinity. Zero passes.
            if (!*optarg || *end || !std::isfinite(hz) || hz < 0)
                return usage("bad refresh rate '%s'", optarg);
            config->refresh_rate = hz;
            break;
        }
        case OPT_PNG: config->png_pattern = optarg; break;
        case OPT_PNG_FRAMES:
            // Repeating --png-frames adds to the list, while a second --png replaces the first
            // pattern.
            if (!parse_frames(optarg, &config->png_frames)) return usage("bad frame list '%s'", optarg);
            break;
        case OPT_WAV: config->wav_path = optarg; break;
        case OPT_AUDIO_ACCEPT:
            if (!parse_number(optarg, 1, INT_MAX, &v)) return usage("bad audio frame count '%s'", optarg);
            config->audio_accept = (size_t)v;
            break;
        case OPT_NO_AUDIO_CALLBACK: config->audio_callback = false; break;
        case OPT_INPUT: config->input_script = optarg; break;
        case OPT_REFUSE: {
            unsigned cmd;
            if (!parse_command(optarg, &cmd)) return usage("unknown environment command '%s'", optarg);
            config->refused.push_back(cmd);
            break;
        }
        case 'q': config->quiet = true; break;
        // Returns at once, so help needs no CORE and later arguments are not checked; an error in
        // an earlier option still wins.
        case 'h': *help = true; return QRUN_OK;
        // A value can only be missing when the option is the last argument, and getopt_long has by
        // then stepped past it, so it sits at optind - 1.
        case ':': return usage("'%s' needs a value", argv[optind - 1]);
        default: return usage("unknown option '%s'", argv[optind - 1]);
        }
    }
    // Once the loop ends, optind is the index of the first argument that is not an option. At most
    // two may follow, CORE and then CONTENT; without CONTENT, content_path is left as it was.
    if (optind >= argc) return usage("%s", "no core given");
    config->core_path = argv[optind++];
    if (optind < argc) config->content_path = argv[optind++];
    if (optind < argc) return usage("unexpected argument '%s'", argv[optind]);
    // Tested after the loop so that --png and --png-frames may come in either order. A pattern
    // without a list is accepted, and png_frames then stays empty.
    if (!config->png_frames.empty() && config->png_pattern.empty())
        return usage("%s", "--png-frames needs --png");
    return QRUN_OK;
}
