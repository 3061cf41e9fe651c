/*
 * Drives the core's option code against a fake libretro frontend and checks what is declared, what
 * is logged and which globals change. Tests fill the shared fake with versions, values or
 * refusals, pass its callback to the option functions, then compare the recorded requests or the
 * resulting globals with expected tables. The fixture's set-up must run before a case, because the
 * fake, the log and the globals under test outlive a single test. The starting globals are copied
 * during static initialisation, so they can be checked and restored whatever order the tests run
 * in.
 */
#include "host/libretro/options.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"

namespace
{

// A frontend environment that answers option requests from a table.
struct fake_frontend {
    // A key absent here makes the read fail, which is how a test stands for an option the frontend
    // does not know.
    std::map<std::string, std::string> values;
    // Checked ahead of the request itself, so a refused command neither writes to its data nor
    // changes anything recorded here.
    std::set<unsigned> refused;
    // When false, the version request fails and leaves the caller's variable unwritten, unlike a
    // version of 0, which is a successful answer.
    bool version_answered = true;
    unsigned version = 1;
    // One-shot: an answered update request reports it and clears it, while a refused one leaves it
    // set.
    bool updated = false;
    // The pointer the core passed, not a copy, so a test can check that it is the core's own
    // table.
    const retro_core_option_definition *definitions = nullptr;
    std::vector<std::pair<std::string, std::string>> variables;
    // True when the entry that ends the list has a null value as well as a null key.
    bool variables_terminated = false;
    int get_variable_calls = 0;
};

// Global because the environment callback receives just a command and a data pointer, with no room
// for a context.
fake_frontend fe;
std::vector<std::string> logged;

// The globals as the program starts, before any test changes them.
struct initial_values {
    // The :: is needed: inside the struct the plain name means the member being initialised, which
    // would then be read before it has a value.
    bool force_frame_limiter = ::force_frame_limiter;
    int scale_override = ::scale_override;
    bool case_insensitive_file_io = ::case_insensitive_file_io;
    int mouse_emulation = ::mouse_emulation;
    float deadzone = ::deadzone;
    float scale = ::scale;
    // Two pointers cannot become int elements, so the braces select the range constructor and copy
    // QNL_MOUSE_ID_COUNT mappings.
    std::vector<int> mappings{mouse_emulation_mappings, mouse_emulation_mappings + QNL_MOUSE_ID_COUNT};
};
const initial_values initial;

// Returns true for a request it answers and false for one that is refused, unknown or without a
// value, which is the failure the option code has to cope with.
bool fake_env(unsigned cmd, void *data)
{
    if (fe.refused.count(cmd)) return false;
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        if (!fe.version_answered) return false;
        *(unsigned *)data = fe.version;
        return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
        fe.definitions = (const retro_core_option_definition *)data;
        return true;
    case RETRO_ENVIRONMENT_SET_VARIABLES: {
        // The texts are only valid during the call: copy them.
        const retro_variable *v = (const retro_variable *)data;
        // The null key ends the walk and leaves v on the terminator, whose value is examined next.
        for (; v->key; v++)
            fe.variables.emplace_back(v->key, v->value);
        fe.variables_terminated = v->value == nullptr;
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        fe.get_variable_calls++;
        retro_variable *v = (retro_variable *)data;
        // The caller must clear value before asking. A failed read leaves the field alone, so an
        // earlier answer would otherwise pass for this option's.
        EXPECT_EQ(v->value, nullptr);
        // find rather than [], which would insert an empty string and turn a missing option into
        // an answered one.
        auto it = fe.values.find(v->key);
        if (it == fe.values.end()) return false;
        // Points into the map's string, so it holds until that entry is changed or the fake is
        // reset.
        v->value = it->second.c_str();
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *(bool *)data = fe.updated;
        fe.updated = false;
        return true;
    }
    return false;
}

// Keeps the level and the raw format text. The variable arguments are not expanded, so
// expectations must quote the format itself, as in "2:RETRO_ENVIRONMENT_SET_VARIABLES failed".
void capture_log(int level, const char *fmt, ...)
{
    logged.push_back(std::to_string(level) + ":" + fmt);
}

class Options : public testing::Test
{
  protected:
    // Also called by hand at the top of loops inside tests, so it must fully undo a previous round
    // and not rely on running once.
    void SetUp() override
    {
        fe = fake_frontend{};
        logged.clear();
        log_cb = capture_log;
        force_frame_limiter = initial.force_frame_limiter;
        scale_override = initial.scale_override;
        case_insensitive_file_io = initial.case_insensitive_file_io;
        mouse_emulation = initial.mouse_emulation;
        deadzone = initial.deadzone;
        scale = initial.scale;
        std::copy(initial.mappings.begin(), initial.mappings.end(), mouse_emulation_mappings);
    }
    void TearDown() override { log_cb = default_log; }
};

// Reads the saved copy rather than the live globals, which the set-up has already rewritten.
TEST_F(Options, InitialValues)
{
    EXPECT_FALSE(initial.force_frame_limiter);
    EXPECT_EQ(initial.scale_override, -1);
    EXPECT_TRUE(initial.case_insensitive_file_io);
    EXPECT_EQ(initial.mouse_emulation, -1);
    EXPECT_FLOAT_EQ(initial.deadzone, 0.1f);
    EXPECT_FLOAT_EQ(initial.scale, 10.0f);
    // The horizontal wheel has no option and must read the real mouse.
    EXPECT_EQ(initial.mappings, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0}));
}

// Counts up to the first null value. The bound is tested first because a list that fills the array
// has no null entry to stop at.
int value_count(const retro_core_option_definition &d)
{
    int n = 0;
    while (n < RETRO_NUM_CORE_OPTION_VALUES_MAX && d.values[n].value)
        n++;
    return n;
}

// What is expected of one option: its texts, its number of values, and the first and last of them
// as a sample of the list.
struct definition_row {
    const char *key;
    const char *desc;
    int values;
    // A null label means the definition must carry none, as with the button names, whose value
    // serves as the text.
    const char *first_value, *first_label;
    const char *last_value, *last_label;
    const char *default_value;
};

// Rows are matched to the core's table by index, so the order counts. An option added without a
// row here meets a zeroed one, and its key then fails the comparison.
const definition_row definition_table[QNL_CORE_OPTION_COUNT] = {
    {"quenlo_force_frame_limiter", "Frame limiter", 2, "true", "True", "false", "False", "false"},
    {"quenlo_override_scaling", "Override content scaling", 6, "off", "Off", "2xunfiltered", "2X Unfiltered",
     "off"},
    {"quenlo_case_insensitive_file_io", "Emulate case insensitive filesystem", 2, "true", "True", "false",
     "False", "true"},
    {"quenlo_mouse_emulation", "Mouse emulation", 3, "off", "off", "right analog", "right analog", "off"},
    {"quenlo_mouse_emulation_dead_zone", "Mouse emulation dead zone", 101, "0", "0%", "100", "100%", "10"},
    {"quenlo_mouse_emulation_scale", "Mouse emulation scaling", 101, "0", "0px", "100", "100px", "20"},
    {"quenlo_mouse_emulation_left", "Mouse left", 17, "---", nullptr, "Right", nullptr, "B"},
    {"quenlo_mouse_emulation_right", "Mouse right", 17, "---", nullptr, "Right", nullptr, "A"},
    {"quenlo_mouse_emulation_middle", "Mouse middle", 17, "---", nullptr, "Right", nullptr, "---"},
    {"quenlo_mouse_emulation_button4", "Mouse button 4", 17, "---", nullptr, "Right", nullptr, "---"},
    {"quenlo_mouse_emulation_button5", "Mouse button 5", 17, "---", nullptr, "Right", nullptr, "---"},
    {"quenlo_mouse_emulation_wheelup", "Mouse wheel up", 17, "---", nullptr, "Right", nullptr, "---"},
    {"quenlo_mouse_emulation_wheeldown", "Mouse wheel down", 17, "---", nullptr, "Right", nullptr, "---"},
};

void expect_label(const char *actual, const char *expected)
{
    if (expected)
        EXPECT_STREQ(actual, expected);
    else
        EXPECT_EQ(actual, nullptr);
}

TEST_F(Options, VersionOneDeclaresTheDefinitionTable)
{
    EXPECT_EQ(declare_core_options(fake_env), 1u);
    // Fatal on mismatch, since the loop below dereferences this pointer.
    ASSERT_EQ(fe.definitions, core_option_definitions);
    EXPECT_TRUE(fe.variables.empty());
    for (int i = 0; i < QNL_CORE_OPTION_COUNT; i++) {
        const definition_row &row = definition_table[i];
        const retro_core_option_definition &d = fe.definitions[i];
        SCOPED_TRACE(row.key);
        EXPECT_STREQ(d.key, row.key);
        EXPECT_STREQ(d.desc, row.desc);
        ASSERT_NE(d.info, nullptr);
        // Fatal as well: the count is used to index the last value.
        ASSERT_EQ(value_count(d), row.values);
        EXPECT_STREQ(d.values[0].value, row.first_value);
        expect_label(d.values[0].label, row.first_label);
        EXPECT_STREQ(d.values[row.values - 1].value, row.last_value);
        expect_label(d.values[row.values - 1].label, row.last_label);
        EXPECT_STREQ(d.default_value, row.default_value);
    }
    // The table needs one entry past the options, with a null key, to mark its end.
    EXPECT_EQ(fe.definitions[QNL_CORE_OPTION_COUNT].key, nullptr);
    // The numeric lists run from 0 to 100 in steps of one, so index and number agree: entry 10 is
    // "10%" and, in the next option, entry 20 is "20px".
    EXPECT_STREQ(fe.definitions[4].values[10].label, "10%");
    EXPECT_STREQ(fe.definitions[5].values[20].label, "20px");
    EXPECT_STREQ(fe.definitions[8].info, "Middle mouse button");
    EXPECT_STREQ(fe.definitions[9].info, "Forth mouse button");
    EXPECT_TRUE(logged.empty());
}

// Builds the expected number list with the default moved to the front and not repeated: 10 gives
// "10|0|1|...|9|11|...|100", still 101 entries.
std::string numbers_default_first(int def)
{
    std::string s = std::to_string(def);
    for (int n = 0; n <= 100; n++)
        if (n != def) s += "|" + std::to_string(n);
    return s;
}

TEST_F(Options, VariablesFormListsEachDefaultFirst)
{
    // A frontend without version-1 options either refuses the question or answers 0.
    for (bool answered : {false, true}) {
        // The fake appends the variables it receives, so without a fresh start the second round
        // would find 26 instead of 13.
        SetUp();
        fe.version_answered = answered;
        fe.version = 0;
        EXPECT_EQ(declare_core_options(fake_env), 0u);
        EXPECT_EQ(fe.definitions, nullptr);
        ASSERT_EQ(fe.variables.size(), (size_t)QNL_CORE_OPTION_COUNT);
        EXPECT_TRUE(fe.variables_terminated);

        // The 14 names shared by the button options. The three before them vary because the
        // default moves to the front and the rest keep their order: a default of B gives
        // "B|---|A", of A gives "A|---|B".
        const std::string buttons = "|X|Y|L|R|L2|R2|L3|R3|Select|Start|Up|Down|Left|Right";
        // This older form has no field for a default, so the first value after "; " is taken as
        // one. Labels are not sent.
        const std::pair<std::string, std::string> expected[QNL_CORE_OPTION_COUNT] = {
            {"quenlo_force_frame_limiter", "Frame limiter; false|true"},
            {"quenlo_override_scaling", "Override content scaling; off|1x|2x|2xhq|2xscanlines|2xunfiltered"},
            {"quenlo_case_insensitive_file_io", "Emulate case insensitive filesystem; true|false"},
            {"quenlo_mouse_emulation", "Mouse emulation; off|left analog|right analog"},
            {"quenlo_mouse_emulation_dead_zone", "Mouse emulation dead zone; " + numbers_default_first(10)},
            {"quenlo_mouse_emulation_scale", "Mouse emulation scaling; " + numbers_default_first(20)},
            {"quenlo_mouse_emulation_left", "Mouse left; B|---|A" + buttons},
            {"quenlo_mouse_emulation_right", "Mouse right; A|---|B" + buttons},
            {"quenlo_mouse_emulation_middle", "Mouse middle; ---|A|B" + buttons},
            {"quenlo_mouse_emulation_button4", "Mouse button 4; ---|A|B" + buttons},
            {"quenlo_mouse_emulation_button5", "Mouse button 5; ---|A|B" + buttons},
            {"quenlo_mouse_emulation_wheelup", "Mouse wheel up; ---|A|B" + buttons},
            {"quenlo_mouse_emulation_wheeldown", "Mouse wheel down; ---|A|B" + buttons},
        };
        for (int i = 0; i < QNL_CORE_OPTION_COUNT; i++)
            EXPECT_EQ(fe.variables[i], expected[i]);
    }
}

// One declaration per form, both refused. Exactly two messages also shows that a refused version-1
// table is not followed by an attempt with the variables form, which would log a third.
TEST_F(Options, RefusedDeclarationsAreLogged)
{
    fe.refused = {RETRO_ENVIRONMENT_SET_CORE_OPTIONS, RETRO_ENVIRONMENT_SET_VARIABLES};
    declare_core_options(fake_env);
    fe.version = 0;
    declare_core_options(fake_env);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "2:RETRO_ENVIRONMENT_SET_CORE_OPTIONS failed");
    EXPECT_EQ(logged[1], "2:RETRO_ENVIRONMENT_SET_VARIABLES failed");
}

TEST_F(Options, MissingValuesFallBack)
{
    // Values the core could read before: the refused reads must not keep them.
    force_frame_limiter = true;
    scale_override = 2;
    case_insensitive_file_io = false;
    mouse_emulation = 1;
    deadzone = 0.5f;
    scale = 7.0f;
    update_variables(fake_env);
    // As many reads as options: a failed read must not end the pass early.
    EXPECT_EQ(fe.get_variable_calls, QNL_CORE_OPTION_COUNT);
    EXPECT_FALSE(force_frame_limiter);
    EXPECT_EQ(scale_override, -1);
    EXPECT_TRUE(case_insensitive_file_io);
    EXPECT_EQ(mouse_emulation, -1);
    // The two numbers differ from the rest: with no value to read they stay as they were, here 0.5
    // and 7, instead of returning to 0.1 and 10.
    EXPECT_FLOAT_EQ(deadzone, 0.5f);
    EXPECT_FLOAT_EQ(scale, 7.0f);
    // Indexed by mouse id. The left button (2) falls back to B, joypad id 0, and the right (3) to
    // A, id 8; the others with an option become -1, unmapped. Ids 0, 1, 7 and 8 have no option and
    // keep their starting values.
    const int defaults[QNL_MOUSE_ID_COUNT] = {0, 0, 0, 8, -1, -1, -1, -1, -1, -1, -1};
    for (int id = 0; id < QNL_MOUSE_ID_COUNT; id++)
        EXPECT_EQ(mouse_emulation_mappings[id], defaults[id]) << "mouse id " << id;
}

struct value_case {
    const char *key;
    const char *value;
    // A lambda without captures converts to this pointer; it reads the globals when called, after
    // the update.
    bool (*check)();
};

// Covers matching without regard to case ("2X", "Left Analog") and unknown words: "3x" ends at -1
// like "off", while "yes" gives false for the limiter and "no" gives true for file names. The dead
// zone is a percentage, so "10" becomes 0.1, but the scale is used as it stands.
const value_case value_cases[] = {
    {"quenlo_force_frame_limiter", "true", [] { return force_frame_limiter; }},
    {"quenlo_force_frame_limiter", "TRUE", [] { return force_frame_limiter; }},
    {"quenlo_force_frame_limiter", "yes", [] { return !force_frame_limiter; }},
    {"quenlo_override_scaling", "off", [] { return scale_override == -1; }},
    {"quenlo_override_scaling", "1x", [] { return scale_override == 0; }},
    {"quenlo_override_scaling", "2X", [] { return scale_override == 1; }},
    {"quenlo_override_scaling", "2xhq", [] { return scale_override == 2; }},
    {"quenlo_override_scaling", "2xscanlines", [] { return scale_override == 3; }},
    {"quenlo_override_scaling", "2xunfiltered", [] { return scale_override == 4; }},
    {"quenlo_override_scaling", "3x", [] { return scale_override == -1; }},
    {"quenlo_case_insensitive_file_io", "FALSE", [] { return !case_insensitive_file_io; }},
    {"quenlo_case_insensitive_file_io", "no", [] { return case_insensitive_file_io; }},
    {"quenlo_mouse_emulation", "Left Analog", [] { return mouse_emulation == 0; }},
    {"quenlo_mouse_emulation", "right analog", [] { return mouse_emulation == 1; }},
    {"quenlo_mouse_emulation", "both", [] { return mouse_emulation == -1; }},
    {"quenlo_mouse_emulation_dead_zone", "10", [] { return deadzone == 0.1f; }},
    {"quenlo_mouse_emulation_dead_zone", "0", [] { return deadzone == 0.0f; }},
    {"quenlo_mouse_emulation_dead_zone", "abc", [] { return deadzone == 0.1f; }},
    {"quenlo_mouse_emulation_scale", "20", [] { return scale == 20.0f; }},
    {"quenlo_mouse_emulation_scale", "", [] { return scale == 10.0f; }},
    {"quenlo_mouse_emulation_left", "select", [] { return mouse_emulation_mappings[2] == 2; }},
    {"quenlo_mouse_emulation_left", "---", [] { return mouse_emulation_mappings[2] == -1; }},
    {"quenlo_mouse_emulation_left", "Turbo", [] { return mouse_emulation_mappings[2] == 0; }},
    {"quenlo_mouse_emulation_right", "r2", [] { return mouse_emulation_mappings[3] == 13; }},
    {"quenlo_mouse_emulation_middle", "Y", [] { return mouse_emulation_mappings[6] == 1; }},
    {"quenlo_mouse_emulation_button4", "L3", [] { return mouse_emulation_mappings[9] == 14; }},
    {"quenlo_mouse_emulation_button5", "Start", [] { return mouse_emulation_mappings[10] == 3; }},
    {"quenlo_mouse_emulation_wheelup", "Up", [] { return mouse_emulation_mappings[4] == 4; }},
    {"quenlo_mouse_emulation_wheeldown", "down", [] { return mouse_emulation_mappings[5] == 5; }},
};

TEST_F(Options, ValuesSetTheGlobals)
{
    for (const value_case &c : value_cases) {
        // Starts each case from the initial globals with one key answered, so a result cannot come
        // from the case before.
        SetUp();
        fe.values[c.key] = c.value;
        update_variables(fake_env);
        EXPECT_TRUE(c.check()) << c.key << " = \"" << c.value << "\"";
    }
}

TEST_F(Options, ChangesArePickedUpOnlyWhenReported)
{
    fe.values["quenlo_mouse_emulation"] = "off";
    update_variables(fake_env);
    EXPECT_EQ(mouse_emulation, -1);

    // New values alone must change nothing: the core asks whether there was an update first and
    // rereads on a yes.
    fe.values["quenlo_mouse_emulation"] = "right analog";
    fe.values["quenlo_mouse_emulation_scale"] = "55";
    EXPECT_FALSE(check_variables_update(fake_env));
    EXPECT_EQ(mouse_emulation, -1);

    fe.updated = true;
    EXPECT_TRUE(check_variables_update(fake_env));
    EXPECT_EQ(mouse_emulation, 1);
    EXPECT_FLOAT_EQ(scale, 55.0f);

    fe.updated = true;
    // The flag is still set, but the refusal hides it. A failed request has to count as no change,
    // so the new "off" is not read and the mode stays at 1.
    fe.refused = {RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE};
    fe.values["quenlo_mouse_emulation"] = "off";
    EXPECT_FALSE(check_variables_update(fake_env));
    EXPECT_EQ(mouse_emulation, 1);
}

} // namespace
