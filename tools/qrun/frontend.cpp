// The frontend: loads a core, answers its environment calls, runs frames.
#include "tools/qrun/qrun.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

// Runs a libretro core without a display and records what it does. qrun_start loads the core,
// hands it the callbacks defined here and loads the content; qrun_frame then advances one frame at
// a time, and qrun_finish unloads the game and writes the requested files. qrun_run does all three
// in a row. The libretro callbacks carry no user pointer, so they share one static state, and
// there can be only one run at a time. Between runs the core may move into kept, from where the
// next start takes it back.
struct qrun_core {
    void *handle;
    void (*set_environment)(retro_environment_t);
    void (*set_video_refresh)(retro_video_refresh_t);
    void (*set_audio_sample)(retro_audio_sample_t);
    void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
    void (*set_input_poll)(retro_input_poll_t);
    void (*set_input_state)(retro_input_state_t);
    void (*init)(void);
    void (*deinit)(void);
    unsigned (*api_version)(void);
    void (*get_system_info)(retro_system_info *);
    void (*get_system_av_info)(retro_system_av_info *);
    void (*run)(void);
    bool (*load_game)(const retro_game_info *);
    void (*unload_game)(void);
    void (*reset)(void);
};

// Everything that belongs to one run. qrun_start replaces it as a whole, so what must outlast a
// run belongs in qrun_kept_core.
struct qrun_state {
    qrun_config config;
    qrun_report report;
    qrun_core core;
    // started spans qrun_start to qrun_finish, even if the start fails; initialised tells whether
    // the core's init has run without a matching deinit.
    bool started, initialised;
    std::vector<qrun_script_step> script;
    size_t script_pos;
    qrun_input input;
    // Values by option key, kept apart from the declared options because they can be set before
    // the core declares anything.
    std::map<std::string, std::string> overrides;
    bool options_updated;
    int64_t clock_us;      // the fixed-step clock
    int64_t last_frame_us; // real clock at the previous frame
    retro_frame_time_callback frame_time;
    retro_audio_callback audio;
    // Set once the content is loaded and a callback is registered; qrun_frame calls the callback
    // only while this is true.
    bool audio_enabled;
    unsigned sample_rate;
    std::string directory;
    // Owns the bytes the core gets as game.data, so the pointer stays valid after qrun_start
    // returns.
    std::vector<uint8_t> content_data;
    // Remembers a failed picture or WAV file until qrun_finish turns it into the status; the
    // frames go on meanwhile.
    bool io_error;
    // The picture the core handed last (qrun_config::check_held): where it
    // is and a copy of its rows.
    const uint8_t *held;
    size_t held_row, held_pitch;
    unsigned held_height;
    std::vector<uint8_t> held_copy;
};

static qrun_state state;

// A core kept between runs (qrun_config::keep_core).
struct qrun_kept_core {
    qrun_core core;
    bool initialised;
    std::string path;
    // Saved along with the core because the next start begins with an empty state; a core that
    // does not register its callback again still has it.
    retro_audio_callback audio;
};
static qrun_kept_core kept;

static void message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void message(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("qrun: ", stderr);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// --- clock and performance interface ---

static int64_t real_clock_us(void)
{
    // The monotonic clock does not jump when the system time is set, so differences between two
    // reads stay usable.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// With a fixed step each read returns the clock and then moves it by read_step_us, so a core that
// waits for time to pass sees it move if that step is positive. With a step of 16667 and a read
// step of 10, and no reads before frame 1, its first two reads give 16667 and 16677, and frame 2
// starts at 33354.
static retro_time_t perf_get_time_usec(void)
{
    state.report.clock_reads++;
    if (state.config.time_step_us <= 0) return real_clock_us();
    int64_t now = state.clock_us;
    state.clock_us += state.config.read_step_us;
    return now;
}

// Ticks are microseconds. Reading them counts as a clock read and moves the fixed clock too, so a
// start and stop pair with no other read between adds exactly read_step_us to the total.
static retro_perf_tick_t perf_get_counter(void)
{
    return (retro_perf_tick_t)perf_get_time_usec();
}

static uint64_t perf_get_cpu_features(void)
{
    return 0;
}

static void perf_register(retro_perf_counter *counter)
{
    if (counter) counter->registered = true;
}

static void perf_start(retro_perf_counter *counter)
{
    if (counter) counter->start = perf_get_counter();
}

static void perf_stop(retro_perf_counter *counter)
{
    if (counter) {
        counter->total += perf_get_counter() - counter->start;
        counter->call_cnt++;
    }
}

static void perf_log(void) {}

// --- log ---

static void core_log(enum retro_log_level level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up ap just to measure the text, so the second pass needs its own
    // copy.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    // The length n + 1 lets the terminator land on the string's own closing null. If measuring
    // fails, n is negative and an empty entry is logged.
    if (n > 0) vsnprintf(text.data(), (size_t)n + 1, fmt, again);
    va_end(again);
    // quiet silences stderr only; the report still gets the line.
    if (!state.config.quiet) fputs(text.c_str(), stderr);
    state.report.log.push_back({(int)level, text});
}

// --- options ---

static void add_option(qrun_option option)
{
    // An override wins over the default and is not checked against the listed values.
    auto it = state.overrides.find(option.key);
    option.value = it != state.overrides.end() ? it->second : option.default_value;
    state.report.options.push_back(option);
}

// A new declaration replaces the earlier list, whichever form that had. The list ends at an entry
// with a null key; an option that names no default gets its first value.
static void declare_definitions(const retro_core_option_definition *d)
{
    state.report.options.clear();
    state.report.options_form = 1;
    for (; d->key; d++) {
        qrun_option o;
        o.key = d->key;
        o.desc = d->desc ? d->desc : "";
        for (int i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && d->values[i].value; i++)
            o.values.push_back(d->values[i].value);
        if (d->default_value)
            o.default_value = d->default_value;
        else if (!o.values.empty())
            o.default_value = o.values[0];
        add_option(o);
    }
}

// "Description; first|second|...": the first value is the default.
static void declare_variables(const retro_variable *v)
{
    state.report.options.clear();
    state.report.options_form = 0;
    for (; v->key; v++) {
        qrun_option o;
        o.key = v->key;
        std::string text = v->value ? v->value : "";
        size_t sep = text.find("; ");
        if (sep != std::string::npos) {
            o.desc = text.substr(0, sep);
            std::string list = text.substr(sep + 2);
            size_t start = 0;
            // The <= makes the loop run at least once, so an empty list still yields one empty
            // value and values[0] exists below. "a|" likewise gives "a" and an empty value.
            while (start <= list.size()) {
                size_t bar = list.find('|', start);
                if (bar == std::string::npos) bar = list.size();
                o.values.push_back(list.substr(start, bar - start));
                start = bar + 1;
            }
            o.default_value = o.values[0];
        } else {
            o.desc = text;
        }
        add_option(o);
    }
}

static bool get_variable(retro_variable *v)
{
    if (!v->key) return false;
    for (const qrun_option &o : state.report.options) {
        if (o.key == v->key) {
            // The core gets a pointer into the stored string, which holds until the option is
            // changed or the list is declared again.
            v->value = o.value.c_str();
            return true;
        }
    }
    // A key that was not declared in this run can still be answered from the overrides.
    auto it = state.overrides.find(v->key);
    if (it != state.overrides.end()) {
        v->value = it->second.c_str();
        return true;
    }
    v->value = nullptr;
    return false;
}

// Writes both places: the override, so that a later declaration picks the value up, and the
// declared option, which get_variable looks at first. The update flag goes up even if the value is
// the same as before.
void qrun_set_option(const char *key, const char *value)
{
    state.overrides[key] = value;
    for (qrun_option &o : state.report.options)
        if (o.key == key) o.value = value;
    state.options_updated = true;
}

// --- environment ---

static void note_sample_rate(double rate)
{
    // Rounds to the nearest integer. The bounds keep the conversion to unsigned defined, and a NaN
    // fails them too; a rejected rate leaves the previous one in place.
    if (rate > 0 && rate < 4294967295.0) state.sample_rate = (unsigned)(rate + 0.5);
}

static bool environment(unsigned cmd, void *data)
{
    // Counted before any refusal, so the report also shows calls that were turned down or are not
    // handled.
    state.report.env_calls[cmd]++;
    const qrun_config &cfg = state.config;
    if (std::find(cfg.refused.begin(), cfg.refused.end(), cmd) != cfg.refused.end()) return false;
    // Nearly all the calls below read or write through data; shutdown is the one that carries
    // none.
    if (!data && cmd != RETRO_ENVIRONMENT_SHUTDOWN) return false;

    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE: ((retro_log_callback *)data)->log = core_log; return true;
    case RETRO_ENVIRONMENT_GET_PERF_INTERFACE: {
        retro_perf_callback *p = (retro_perf_callback *)data;
        p->get_time_usec = perf_get_time_usec;
        p->get_cpu_features = perf_get_cpu_features;
        p->get_perf_counter = perf_get_counter;
        p->perf_register = perf_register;
        p->perf_start = perf_start;
        p->perf_stop = perf_stop;
        p->perf_log = perf_log;
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE: {
        retro_vfs_interface_info *info = (retro_vfs_interface_info *)data;
        // Accepts a core that asks for version 3 or lower and then reports 3, the version on
        // offer.
        if (!cfg.vfs || info->required_interface_version > 3) return false;
        info->required_interface_version = 3;
        info->iface = &qrun_vfs_interface;
        return true;
    }
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
        if (!cfg.can_dupe) return false;
        *(bool *)data = true;
        return true;
    case RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE: *(float *)data = cfg.refresh_rate; return true;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        // Version 0 stands for a frontend that knows just the older variables form, so
        // SET_CORE_OPTIONS is refused as well.
        if (cfg.options_version == 0) return false;
        *(unsigned *)data = cfg.options_version;
        return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
        if (cfg.options_version == 0) return false;
        declare_definitions((const retro_core_option_definition *)data);
        return true;
    case RETRO_ENVIRONMENT_SET_VARIABLES: declare_variables((const retro_variable *)data); return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: return get_variable((retro_variable *)data);
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *(bool *)data = state.options_updated;
        // Reading clears the flag, so several changes made between two queries are reported to the
        // core once.
        state.options_updated = false;
        return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: {
        int format = *(const int *)data;
        if (format < RETRO_PIXEL_FORMAT_0RGB1555 || format > RETRO_PIXEL_FORMAT_RGB565) return false;
        state.report.pixel_format = format;
        return true;
    }
    // Both directories are the content's own. The pointer lasts until the next qrun_start replaces
    // the state.
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY: *(const char **)data = state.directory.c_str(); return true;
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO: {
        state.report.controllers.clear();
        // The list ends where types is null and num_types is 0. An entry with just one of them set
        // still gets a slot, perhaps an empty one, so that positions in the report keep matching
        // the ports.
        for (const retro_controller_info *ci = (const retro_controller_info *)data;
             ci->types || ci->num_types; ci++) {
            std::vector<qrun_controller> types;
            for (unsigned i = 0; ci->types && i < ci->num_types; i++)
                types.push_back({ci->types[i].desc ? ci->types[i].desc : "", ci->types[i].id});
            state.report.controllers.push_back(types);
        }
        return true;
    }
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        state.report.descriptors.clear();
        for (const retro_input_descriptor *d = (const retro_input_descriptor *)data; d->description; d++)
            state.report.descriptors.push_back({d->port, d->device, d->index, d->id, d->description});
        return true;
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
        state.report.av_info = *(const retro_system_av_info *)data;
        state.report.av_info_calls++;
        note_sample_rate(state.report.av_info.timing.sample_rate);
        return true;
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
        // Replaces the geometry alone; the timing from the last full AV info stays.
        state.report.av_info.geometry = *(const retro_game_geometry *)data;
        state.report.geometry_calls++;
        return true;
    case RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK:
        if (!cfg.audio_callback) return false;
        // Only stored here. qrun_start switches audio on after loading the content, so a core has
        // to register by then for its callback to be used.
        state.audio = *(const retro_audio_callback *)data;
        return true;
    case RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK:
        state.frame_time = *(const retro_frame_time_callback *)data;
        return true;
    // Just raises a flag: the core is still inside its own call here and must be able to return.
    // qrun_frame reports the shutdown afterwards.
    case RETRO_ENVIRONMENT_SHUTDOWN: state.report.shutdown = true; return true;
    }
    return false;
}

// --- video, audio, input ---

// The picture the core handed last must still read as it did.
static void check_held(void)
{
    if (!state.config.check_held || !state.held) return;
    state.report.held_checks++;
    for (unsigned y = 0; y < state.held_height; y++)
        if (memcmp(state.held + y * state.held_pitch, state.held_copy.data() + y * state.held_row,
                   state.held_row) != 0) {
            state.report.held_changed++;
            return;
        }
}

static void hold(const void *data, unsigned width, unsigned height, size_t pitch)
{
    if (!state.config.check_held) return;
    size_t bytes = state.report.pixel_format == RETRO_PIXEL_FORMAT_XRGB8888 ? 4 : 2;
    state.held = (const uint8_t *)data;
    state.held_row = width * bytes;
    state.held_pitch = pitch;
    state.held_height = height;
    // The copy is packed without padding, so it is addressed by held_row while the core's picture
    // uses held_pitch.
    state.held_copy.resize(state.held_row * height);
    for (unsigned y = 0; y < height; y++)
        memcpy(state.held_copy.data() + y * state.held_row, state.held + y * pitch, state.held_row);
}

static void video_refresh(const void *data, unsigned width, unsigned height, size_t pitch)
{
    state.report.video_calls++;
    // Has to come before hold, which overwrites the copy being compared.
    check_held();
    // Leaves the RGB picture as it is, so a PNG wanted for such a frame shows the last real one.
    if (!data) { // the previous picture again
        state.report.dupes++;
        return;
    }
    hold(data, width, height, pitch);
    if (qrun_to_rgb(state.report.pixel_format, data, width, height, pitch, &state.report.rgb)) {
        state.report.width = width;
        state.report.height = height;
    }
}

static void audio_sample(int16_t left, int16_t right)
{
    state.report.audio.push_back(left);
    state.report.audio.push_back(right);
}

static size_t audio_sample_batch(const int16_t *data, size_t frames)
{
    state.report.audio_batch_calls++;
    if (!data) return 0;
    size_t n = frames;
    // Simulates a frontend that takes part of a batch; 0 means no limit. With a limit of 4, a
    // batch of 10 frames stores 8 values and returns 4, and the core has to offer the rest again.
    if (state.config.audio_accept > 0 && n > state.config.audio_accept) n = state.config.audio_accept;
    state.report.audio.insert(state.report.audio.end(), data, data + n * 2);
    return n;
}

static void input_poll(void)
{
    state.report.input_polls++;
}

// Answers from the current input without changing it. Mouse motion is therefore the same for each
// read and repeats in later frames until the input is replaced or edited.
static int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id)
{
    const qrun_input &in = state.input;
    if (port >= QRUN_PORTS) return 0;
    // The mask strips a device subclass down to its base type, so a core's special pads are
    // answered as well.
    switch (device & RETRO_DEVICE_MASK) {
    case RETRO_DEVICE_JOYPAD:
        if (id == RETRO_DEVICE_ID_JOYPAD_MASK) return (int16_t)in.pad[port];
        return id < 16 ? (in.pad[port] >> id) & 1 : 0;
    case RETRO_DEVICE_ANALOG:
        if (index < 2 && id < 2) return in.analog[port][index][id];
        // Pads are stored as on or off, so an analog button reads either 0 or full pressure.
        if (index == RETRO_DEVICE_INDEX_ANALOG_BUTTON && id < 16)
            return (in.pad[port] >> id) & 1 ? 0x7FFF : 0;
        return 0;
    case RETRO_DEVICE_MOUSE:
        if (port != 0 || index != 0) return 0;
        if (id == RETRO_DEVICE_ID_MOUSE_X) return in.mouse_x;
        if (id == RETRO_DEVICE_ID_MOUSE_Y) return in.mouse_y;
        // The bits follow the libretro mouse ids: the left button is id 2, so a value of 4 means
        // left held.
        return id < 16 ? (in.mouse_buttons >> id) & 1 : 0;
    case RETRO_DEVICE_KEYBOARD: return port == 0 && id < RETROK_LAST ? in.keys[id] : 0;
    }
    return 0;
}

// --- the run ---

// True when a step that comes into force asks for a reset.
static bool apply_script(int frame)
{
    bool reset = false;
    // Stops at the first step that lies ahead, so the steps must be in frame order. If several are
    // due, their option changes all apply in turn, the last one's input stays, and one reset among
    // them is enough.
    while (state.script_pos < state.script.size() && state.script[state.script_pos].frame <= frame) {
        const qrun_script_step &step = state.script[state.script_pos++];
        state.input = step.input;
        for (const qrun_option_change &c : step.options)
            qrun_set_option(c.key.c_str(), c.value.c_str());
        reset = reset || step.reset;
    }
    return reset;
}

static bool read_file(const std::string &path, std::string *text)
{
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) return false;
    char buf[65536];
    size_t n;
    text->clear();
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        text->append(buf, n);
    bool ok = !ferror(fp);
    fclose(fp);
    return ok;
}

static bool load_symbols(void)
{
    struct {
        const char *name;
        void **slot;
    } symbols[] = {
        {"retro_set_environment", (void **)&state.core.set_environment},
        {"retro_set_video_refresh", (void **)&state.core.set_video_refresh},
        {"retro_set_audio_sample", (void **)&state.core.set_audio_sample},
        {"retro_set_audio_sample_batch", (void **)&state.core.set_audio_sample_batch},
        {"retro_set_input_poll", (void **)&state.core.set_input_poll},
        {"retro_set_input_state", (void **)&state.core.set_input_state},
        {"retro_init", (void **)&state.core.init},
        {"retro_deinit", (void **)&state.core.deinit},
        {"retro_api_version", (void **)&state.core.api_version},
        {"retro_get_system_info", (void **)&state.core.get_system_info},
        {"retro_get_system_av_info", (void **)&state.core.get_system_av_info},
        {"retro_run", (void **)&state.core.run},
        {"retro_load_game", (void **)&state.core.load_game},
        {"retro_unload_game", (void **)&state.core.unload_game},
        {"retro_reset", (void **)&state.core.reset},
    };
    // Each function in the table is required; the first missing name fails the load, and the
    // caller then closes the core.
    for (auto &s : symbols) {
        *s.slot = dlsym(state.core.handle, s.name);
        if (!*s.slot) {
            message("%s: no %s\n", state.config.core_path.c_str(), s.name);
            return false;
        }
    }
    return true;
}

static void close_core(void)
{
    // deinit runs code inside the library, so it must come before dlclose. Clearing the table
    // afterwards leaves no pointers into the unloaded library.
    if (state.initialised) state.core.deinit();
    state.initialised = false;
    if (state.core.handle) dlclose(state.core.handle);
    state.core = {};
}

// After a game: closes the core, or keeps it for the next start.
static void put_core_away(void)
{
    int keep = state.config.keep_core;
    if (keep == QRUN_CLOSE_CORE) {
        close_core();
        return;
    }
    // A core kept merely loaded is deinitialised now and initialised again by the next start;
    // otherwise it stays initialised and that start skips init.
    if (keep == QRUN_KEEP_LOADED && state.initialised) {
        state.core.deinit();
        state.initialised = false;
    }
    // The handle moves to kept and is cleared in state, so exactly one of the two owns it and it
    // is closed once.
    kept = {state.core, state.initialised, state.config.core_path, state.audio};
    state.core = {};
    state.initialised = false;
}

void qrun_close_core(void)
{
    // Finishing first matters: it unloads the game and may itself put the core into kept, where
    // the lines below find it.
    if (state.started) qrun_finish();
    if (!kept.core.handle) return;
    if (kept.initialised) kept.core.deinit();
    dlclose(kept.core.handle);
    kept = {};
}

int qrun_start(const qrun_config &config)
{
    // Must come before the state is wiped, or the handle of a core still running would be lost.
    if (state.started) qrun_finish();
    state = qrun_state{};
    state.config = config;
    state.started = true;
    qrun_vfs_open_count = 0;
    qrun_report &report = state.report;

    if (!config.input_script.empty()) {
        std::string text, error;
        if (!read_file(config.input_script, &text)) {
            message("cannot read input script %s\n", config.input_script.c_str());
            return report.status = QRUN_IO_ERROR;
        }
        if (!qrun_parse_script(text, &state.script, &error)) {
            message("%s: %s\n", config.input_script.c_str(), error.c_str());
            return report.status = QRUN_IO_ERROR;
        }
    } else {
        state.script = config.script;
    }
    for (const qrun_option_change &c : config.options)
        state.overrides[c.key] = c.value;

    size_t slash = config.content_path.rfind('/');
    // "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".". Set before the core gets its
    // environment callback, since it may ask for the directory from then on.
    state.directory = slash == std::string::npos ? "." : config.content_path.substr(0, slash ? slash : 1);

    // Reused only if the path text matches exactly; otherwise the kept core is closed and a new
    // one opened.
    if (kept.core.handle && kept.path == config.core_path) {
        state.core = kept.core;
        state.initialised = kept.initialised;
        state.audio = kept.audio;
        kept = {};
    } else {
        qrun_close_core();
        // qrun_close_core sees a started run and ends it, which has no other effect as nothing is
        // loaded yet, so the flag has to be raised again.
        state.started = true;
    }
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a run; RTLD_LOCAL
    // keeps the core's symbols out of later lookups by other libraries.
    if (!state.core.handle) state.core.handle = dlopen(config.core_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!state.core.handle) {
        message("%s\n", dlerror());
        return report.status = QRUN_NO_CORE;
    }
    if (!load_symbols()) {
        close_core();
        return report.status = QRUN_NO_CORE;
    }
    if (state.core.api_version() != RETRO_API_VERSION) {
        message("%s: API version %u, not %d\n", config.core_path.c_str(), state.core.api_version(),
                RETRO_API_VERSION);
        close_core();
        return report.status = QRUN_NO_CORE;
    }

    // Handed over before init, because cores query the environment there.
    state.core.set_environment(environment);
    state.core.set_video_refresh(video_refresh);
    state.core.set_audio_sample(audio_sample);
    state.core.set_audio_sample_batch(audio_sample_batch);
    state.core.set_input_poll(input_poll);
    state.core.set_input_state(input_state);

    retro_system_info info = {};
    state.core.get_system_info(&info);
    report.library_name = info.library_name ? info.library_name : "";

    if (!state.initialised) state.core.init();
    state.initialised = true;

    // Steps for frame 0 take effect before the content loads, so the core can see their options
    // while loading.
    apply_script(0);
    retro_game_info game = {};
    if (!config.content_path.empty()) {
        game.path = config.content_path.c_str();
        // A core that wants a full path opens the file itself; others get the bytes as well as the
        // path.
        if (!info.need_fullpath) {
            std::string data;
            if (!read_file(config.content_path, &data)) {
                message("cannot read %s\n", config.content_path.c_str());
                close_core();
                return report.status = QRUN_NO_CONTENT;
            }
            state.content_data.assign(data.begin(), data.end());
            game.data = state.content_data.data();
            game.size = state.content_data.size();
        }
    }
    if (!state.core.load_game(&game)) {
        message("the core did not load the content\n");
        // A failed load closes the core whatever keep_core says, so the next start gets a fresh
        // one.
        close_core();
        return report.status = QRUN_NO_CONTENT;
    }
    report.content_loaded = true;
    report.vfs_opens = qrun_vfs_open_count;

    retro_system_av_info av = {};
    // Asked after loading, since size and timing can depend on the content.
    state.core.get_system_av_info(&av);
    report.av_info = av;
    note_sample_rate(av.timing.sample_rate);

    if (state.audio.callback) {
        state.audio_enabled = true;
        if (state.audio.set_state) state.audio.set_state(true);
    }
    state.last_frame_us = real_clock_us();
    return QRUN_OK;
}

static bool png_wanted(int frame)
{
    const std::vector<int> &f = state.config.png_frames;
    return !state.config.png_pattern.empty() && std::find(f.begin(), f.end(), frame) != f.end();
}

static void write_picture(int frame)
{
    std::string path = qrun_frame_path(state.config.png_pattern, frame);
    if (state.report.rgb.empty()) {
        message("no picture for frame %d\n", frame);
        // The run carries on; qrun_finish reports the error.
        state.io_error = true;
    } else if (!qrun_write_png(path.c_str(), state.report.width, state.report.height, state.report.rgb)) {
        message("cannot write %s\n", path.c_str());
        state.io_error = true;
    } else {
        state.report.written.push_back(path);
    }
}

// Frames count from 1, as in the script. Script steps come first, so their input, options and
// reset already apply to this frame, and the clock moves before the core can read it. A core that
// asks for shutdown still has this frame counted and its picture written; later calls return at
// once.
int qrun_frame(void)
{
    if (!state.report.content_loaded || !state.initialised)
        return state.report.status != QRUN_OK ? state.report.status : QRUN_NO_CONTENT;
    if (state.report.shutdown) return QRUN_SHUTDOWN;

    int frame = state.report.frames_run + 1;
    if (apply_script(frame)) qrun_reset();

    int64_t step = state.config.time_step_us;
    if (step > 0) state.clock_us += step;
    int64_t now = real_clock_us();
    if (state.frame_time.callback) {
        // A fixed step is passed as it is. On the real clock, frame 1 has no earlier frame to
        // measure from and uses the core's reference; later frames get the time since the previous
        // one.
        retro_usec_t dt = step > 0     ? step
                          : frame == 1 ? state.frame_time.reference
                                       : now - state.last_frame_us;
        state.frame_time.callback(dt);
    }
    state.last_frame_us = now;

    // Catches a picture changed between two runs; video_refresh checks again for changes made
    // during a run.
    check_held();
    state.core.run();
    state.report.frames_run = frame;

    if (state.audio_enabled) {
        state.report.audio_callback_calls++;
        state.audio.callback();
    }
    if (png_wanted(frame)) write_picture(frame);
    state.report.vfs_opens = qrun_vfs_open_count;
    return state.report.shutdown ? QRUN_SHUTDOWN : QRUN_OK;
}

void qrun_reset(void)
{
    if (!state.report.content_loaded || !state.initialised) return;
    state.report.resets++;
    state.core.reset();
}

// Points into the static state. Edits hold for later frames until a script step replaces the whole
// input or a new start clears it.
qrun_input *qrun_current_input(void)
{
    return &state.input;
}

int qrun_finish(void)
{
    if (!state.started) return state.report.status;
    state.started = false;
    qrun_report &report = state.report;
    // A failed start has already closed any core it opened, so just its status is left to return.
    if (!report.content_loaded) return report.status;

    // The core is told that audio stops while its game is still loaded, and the game is unloaded
    // before the core is closed or kept.
    if (state.audio_enabled && state.audio.set_state) state.audio.set_state(false);
    state.audio_enabled = false;
    state.core.unload_game();
    put_core_away();
    report.vfs_opens = qrun_vfs_open_count;

    // With a pattern but no listed frames, the last picture is written. The report holds its own
    // copies of picture and audio, so the core may be gone by now.
    if (!state.config.png_pattern.empty() && state.config.png_frames.empty() && report.frames_run > 0)
        write_picture(report.frames_run);
    if (!state.config.wav_path.empty()) {
        unsigned rate = state.sample_rate ? state.sample_rate : 44100;
        if (qrun_write_wav(state.config.wav_path.c_str(), rate, report.audio)) {
            report.written.push_back(state.config.wav_path);
        } else {
            message("cannot write %s\n", state.config.wav_path.c_str());
            state.io_error = true;
        }
    }

    // A file error outranks a shutdown, and a shutdown counts only if it cut the run short: of 10
    // frames, one asked for in frame 5 gives QRUN_SHUTDOWN, one in frame 10 gives QRUN_OK.
    if (state.io_error)
        report.status = QRUN_IO_ERROR;
    else if (report.shutdown && report.frames_run < state.config.frames)
        report.status = QRUN_SHUTDOWN;
    else
        report.status = QRUN_OK;
    return report.status;
}

// Refers to the live report: it changes as frames run, and the next qrun_start empties it.
const qrun_report &qrun_get_report(void)
{
    return state.report;
}

int qrun_run(const qrun_config &config, qrun_report *report)
{
    if (qrun_start(config) == QRUN_OK) {
        for (int i = 0; i < config.frames; i++)
            if (qrun_frame() != QRUN_OK) break;
    }
    // Called after a failed start too, where it returns the status that start recorded.
    int status = qrun_finish();
    if (report) *report = state.report;
    return status;
}
