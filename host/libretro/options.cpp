/*
 * Defines the core options, announces them to the frontend and turns the chosen values into the
 * globals that the input mapping and other code read. declare_core_options builds the definition
 * table and sends it in the form the frontend supports; update_variables later asks for each key
 * and parses the answer. The keys and value texts therefore appear on both sides and must be
 * changed together. check_variables_update repeats the reading when the frontend reports a change.
 */
#include "host/libretro/options.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/log.h"

// The ids are the RETRO_DEVICE_ID_JOYPAD_* numbers. "---" carries -1, for no joypad button, and
// must stay first because get_mouse_button_mapping falls back on row 0.
const BUTTON_INPUT button_inputs[QNL_BUTTON_INPUT_COUNT] = {
    {"---", -1},  {"A", 8},   {"B", 0},    {"X", 9},    {"Y", 1},     {"L", 10},
    {"R", 11},    {"L2", 12}, {"R2", 13},  {"L3", 14},  {"R3", 15},   {"Select", 2},
    {"Start", 3}, {"Up", 4},  {"Down", 5}, {"Left", 6}, {"Right", 7},
};

// The last column is the default joypad id: left click sits on B (0), right click on A (8), and -1
// leaves the real mouse button in use.
const MOUSE_BUTTON_MAPPING mouse_button_mappings[QNL_MOUSE_BUTTON_MAPPING_COUNT] = {
    {RETRO_DEVICE_ID_MOUSE_LEFT, "quenlo_mouse_emulation_left", "Mouse left", "Left mouse button", 0},
    {RETRO_DEVICE_ID_MOUSE_RIGHT, "quenlo_mouse_emulation_right", "Mouse right", "Right mouse button", 8},
    {RETRO_DEVICE_ID_MOUSE_MIDDLE, "quenlo_mouse_emulation_middle", "Mouse middle", "Middle mouse button",
     -1},
    {RETRO_DEVICE_ID_MOUSE_BUTTON_4, "quenlo_mouse_emulation_button4", "Mouse button 4", "Forth mouse button",
     -1},
    {RETRO_DEVICE_ID_MOUSE_BUTTON_5, "quenlo_mouse_emulation_button5", "Mouse button 5", "Fifth mouse button",
     -1},
    {RETRO_DEVICE_ID_MOUSE_WHEELUP, "quenlo_mouse_emulation_wheelup", "Mouse wheel up",
     "Mouse wheel scroll up", -1},
    {RETRO_DEVICE_ID_MOUSE_WHEELDOWN, "quenlo_mouse_emulation_wheeldown", "Mouse wheel down",
     "Mouse wheel scroll down", -1},
};

bool force_frame_limiter = false;
// An index into the scalers list in update_variables, or -1 for no override.
int scale_override = -1;
bool case_insensitive_file_io = true;
// The index of the analog stick that moves the mouse, or -1 when emulation is off.
int mouse_emulation = -1;
// A fraction of full stick travel, not the percentage the option shows.
float deadzone = 0.1f;
// The mouse motion reported at full stick travel.
float scale = 10.0f;
// The horizontal wheel (ids 7 and 8) has no option: it always reads the real mouse.
int mouse_emulation_mappings[QNL_MOUSE_ID_COUNT] = {0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0};

// The extra entry stays zeroed and ends the list for the frontend.
retro_core_option_definition core_option_definitions[QNL_CORE_OPTION_COUNT + 1];

// "0" to "100" with their labels.
static char number_values[101][4];
// Sized for the longest text with its terminator: "100%" needs 5 bytes here and "100px" needs 6
// below.
static char percent_labels[101][5];
static char pixel_labels[101][6];

// The null pair after the last value ends the list, so the values given must leave one slot free.
static void set_values(retro_core_option_definition *d, std::initializer_list<retro_core_option_value> values)
{
    int i = 0;
    for (const retro_core_option_value &v : values)
        d->values[i++] = v;
    d->values[i] = {nullptr, nullptr};
}

// A template because the percent and pixel labels differ in row width. The definitions keep
// pointers into these static arrays, so the texts must not move or go away.
template <size_t N> static void set_number_values(retro_core_option_definition *d, char (&labels)[101][N])
{
    for (int n = 0; n <= 100; n++)
        d->values[n] = {number_values[n], labels[n]};
    d->values[101] = {nullptr, nullptr};
}

void get_mouse_button_mapping(retro_core_option_definition *definition, const MOUSE_BUTTON_MAPPING *row)
{
    *definition = {};
    definition->key = row->key;
    definition->desc = row->description;
    definition->info = row->info;
    // Without a label the frontend shows the value itself.
    for (int i = 0; i < QNL_BUTTON_INPUT_COUNT; i++)
        definition->values[i] = {button_inputs[i].name, nullptr};
    definition->values[QNL_BUTTON_INPUT_COUNT] = {nullptr, nullptr};
    // Stands when no button has the row's default id; otherwise the loop below replaces it, for
    // example with "A" for id 8.
    definition->default_value = button_inputs[0].name;
    for (int i = 0; i < QNL_BUTTON_INPUT_COUNT; i++) {
        if (button_inputs[i].id == row->default_id) {
            definition->default_value = button_inputs[i].name;
            break;
        }
    }
}

// Rebuilds the whole table from scratch, so calling it again is harmless.
void build_option_definitions(void)
{
    for (int n = 0; n <= 100; n++) {
        snprintf(number_values[n], sizeof number_values[n], "%d", n);
        snprintf(percent_labels[n], sizeof percent_labels[n], "%d%%", n);
        snprintf(pixel_labels[n], sizeof pixel_labels[n], "%dpx", n);
    }

    retro_core_option_definition *d = core_option_definitions;
    // Runs through the end marker as well, and clears fields that the assignments below leave
    // alone.
    for (int i = 0; i <= QNL_CORE_OPTION_COUNT; i++)
        d[i] = {};

    d[0].key = "quenlo_force_frame_limiter";
    d[0].desc = "Frame limiter";
    d[0].info = "Force internal frame limiter even if content and frontend frame rate matches";
    set_values(&d[0], {{"true", "True"}, {"false", "False"}});
    d[0].default_value = "false";

    d[1].key = "quenlo_override_scaling";
    d[1].desc = "Override content scaling";
    d[1].info = "Override internal scaler";
    // Apart from "off", each value must also stand in the scalers list of update_variables, or
    // choosing it would mean no override.
    set_values(&d[1], {{"off", "Off"},
                       {"1x", "1X"},
                       {"2x", "2X"},
                       {"2xhq", "2X HQ"},
                       {"2xscanlines", "2X Scanlines"},
                       {"2xunfiltered", "2X Unfiltered"}});
    d[1].default_value = "off";

    d[2].key = "quenlo_case_insensitive_file_io";
    d[2].desc = "Emulate case insensitive filesystem";
    d[2].info =
        "Emulate dealing with file names in a case insensitive way even though the underlying filesystem "
        "is case sensitive.\nChanges take affect when reloading content.\n";
    set_values(&d[2], {{"true", "True"}, {"false", "False"}});
    d[2].default_value = "true";

    d[3].key = "quenlo_mouse_emulation";
    d[3].desc = "Mouse emulation";
    d[3].info = "Mouse emulation mode";
    set_values(&d[3], {{"off", "off"}, {"left analog", "left analog"}, {"right analog", "right analog"}});
    d[3].default_value = "off";

    d[4].key = "quenlo_mouse_emulation_dead_zone";
    d[4].desc = "Mouse emulation dead zone";
    d[4].info = "Dead zone in percent";
    // The values are bare numbers such as "10"; the unit is only in the label, so read_int gets
    // plain digits.
    set_number_values(&d[4], percent_labels);
    d[4].default_value = "10";

    d[5].key = "quenlo_mouse_emulation_scale";
    d[5].desc = "Mouse emulation scaling";
    d[5].info = "Scaling in pixels";
    set_number_values(&d[5], pixel_labels);
    d[5].default_value = "20";

    // The mouse rows follow the six fixed options, so a new fixed option must shift this base and
    // raise QNL_CORE_OPTION_COUNT.
    for (int i = 0; i < QNL_MOUSE_BUTTON_MAPPING_COUNT; i++)
        get_mouse_button_mapping(&d[6 + i], &mouse_button_mappings[i]);
}

// "Description; default|other values...": the frontend takes the first value
// of the list as the default, so the definition's default goes first.
static std::string variable_text(const retro_core_option_definition *d)
{
    const char *first = d->default_value;
    if (!first) first = d->values[0].value;
    std::string text = std::string(d->desc) + "; " + (first ? first : "");
    for (int i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && d->values[i].value; i++) {
        // The default already leads the list and must not appear twice: the frame limiter becomes
        // "Frame limiter; false|true".
        if (first && strcmp(d->values[i].value, first) == 0) continue;
        text += "|";
        text += d->values[i].value;
    }
    return text;
}

// Returns the options version the frontend reported, or 0 when it reported none or env is null.
// Version 1 and up gets the full definitions; version 0 gets the older key and text pairs, which
// carry no labels or info.
unsigned declare_core_options(retro_environment_t env)
{
    // Comes before the null check, so the table is filled even without a frontend.
    build_option_definitions();
    if (!env) return 0;

    unsigned version = 0;
    if (!env(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version)) version = 0;

    if (version >= 1) {
        if (!env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS, core_option_definitions))
            log_cb(QNL_LOG_WARN, "RETRO_ENVIRONMENT_SET_CORE_OPTIONS failed");
        return version;
    }

    // These strings own the text that variables points into, so they must live until the
    // environment call below has returned.
    std::string texts[QNL_CORE_OPTION_COUNT];
    retro_variable variables[QNL_CORE_OPTION_COUNT + 1] = {};
    for (int i = 0; i < QNL_CORE_OPTION_COUNT; i++) {
        texts[i] = variable_text(&core_option_definitions[i]);
        variables[i] = {core_option_definitions[i].key, texts[i].c_str()};
    }
    if (!env(RETRO_ENVIRONMENT_SET_VARIABLES, variables))
        log_cb(QNL_LOG_WARN, "RETRO_ENVIRONMENT_SET_VARIABLES failed");
    return version;
}

// The option's value; null when refused or not given.
static const char *get_value(retro_environment_t env, const char *key)
{
    // Starts as null, so a call that succeeds without setting a value still reads as not given.
    retro_variable var = {key, nullptr};
    if (!env || !env(RETRO_ENVIRONMENT_GET_VARIABLE, &var)) return nullptr;
    return var.value;
}

static bool value_is(const char *value, const char *text)
{
    // The null test lets callers pass get_value's result directly; a missing value matches
    // nothing.
    return value && strcasecmp(value, text) == 0;
}

static bool read_int(const char *value, int *n)
{
    // On failure *n is not to be used; callers must check the result first.
    return value && sscanf(value, "%d", n) == 1;
}

// Options without a usable answer go back to a fixed default, except dead zone and scale, which
// keep their last value.
void update_variables(retro_environment_t env)
{
    const char *value = get_value(env, "quenlo_force_frame_limiter");
    force_frame_limiter = value_is(value, "true");

    // The position in this list is the number stored: "2xhq" gives 2, and "off" matches nothing
    // and leaves -1.
    static const char *const scalers[] = {"1x", "2x", "2xhq", "2xscanlines", "2xunfiltered"};
    value = get_value(env, "quenlo_override_scaling");
    scale_override = -1;
    for (int i = 0; i < 5; i++) {
        if (value_is(value, scalers[i])) {
            scale_override = i;
            break;
        }
    }

    value = get_value(env, "quenlo_case_insensitive_file_io");
    // Tested against "false" so that a missing answer leaves the emulation on.
    case_insensitive_file_io = !value_is(value, "false");

    value = get_value(env, "quenlo_mouse_emulation");
    if (value_is(value, "left analog"))
        mouse_emulation = RETRO_DEVICE_INDEX_ANALOG_LEFT;
    else if (value_is(value, "right analog"))
        mouse_emulation = RETRO_DEVICE_INDEX_ANALOG_RIGHT;
    else
        mouse_emulation = -1;

    int n;
    // Percent to fraction: "10" becomes 0.1.
    if (read_int(get_value(env, "quenlo_mouse_emulation_dead_zone"), &n)) deadzone = n / 100.0f;
    if (read_int(get_value(env, "quenlo_mouse_emulation_scale"), &n)) scale = (float)n;

    for (const MOUSE_BUTTON_MAPPING &row : mouse_button_mappings) {
        // Holds when the option is missing or names an unknown button. An explicit "---" is a
        // match and sets -1, even for left and right, which have joypad defaults.
        int id = row.default_id;
        value = get_value(env, row.key);
        if (value) {
            for (const BUTTON_INPUT &b : button_inputs) {
                if (strcasecmp(value, b.name) == 0) {
                    id = b.id;
                    break;
                }
            }
        }
        // Indexed by the libretro mouse id, not by the row's position.
        mouse_emulation_mappings[row.mouse_id] = id;
    }
}

bool check_variables_update(retro_environment_t env)
{
    bool updated = false;
    // Both the call's result and the flag must be true; the flag starts false in case the frontend
    // leaves it untouched.
    if (!env || !env(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) || !updated) return false;
    update_variables(env);
    return true;
}
