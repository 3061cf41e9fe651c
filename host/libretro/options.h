// Core options: the thirteen settings declared to the frontend, read back
// into globals at start-up and whenever the frontend reports a change.
#pragma once

#include "platform/libretro_api.h"

// A pad button that an option may name; id -1 means no button.
struct BUTTON_INPUT {
    const char *name;
    int id;
};

// One mouse button that pad buttons may emulate.
struct MOUSE_BUTTON_MAPPING {
    int mouse_id; // libretro mouse button id
    const char *key;
    const char *description;
    const char *info;
    int default_id; // RetroPad button id, -1 none
};

#define QNL_BUTTON_INPUT_COUNT 17
#define QNL_MOUSE_BUTTON_MAPPING_COUNT 7
#define QNL_CORE_OPTION_COUNT 13
#define QNL_MOUSE_ID_COUNT 11 // libretro mouse ids 0 to 10

extern const BUTTON_INPUT button_inputs[QNL_BUTTON_INPUT_COUNT];
extern const MOUSE_BUTTON_MAPPING mouse_button_mappings[QNL_MOUSE_BUTTON_MAPPING_COUNT];

// Option values, written only by update_variables.
extern bool force_frame_limiter;
extern int scale_override; // -1 none, else the video library's scaler number
extern bool case_insensitive_file_io;
extern int mouse_emulation;                              // -1 off, else the analog stick index
extern float deadzone;                                   // fraction of full deflection
extern float scale;                                      // pixels per query at full deflection
extern int mouse_emulation_mappings[QNL_MOUSE_ID_COUNT]; // RetroPad id or -1, per mouse id

// The definitions in declaration order, followed by an all-null one.
extern retro_core_option_definition core_option_definitions[QNL_CORE_OPTION_COUNT + 1];

// Fills core_option_definitions.
void build_option_definitions(void);
// The definition of one mouse button option.
void get_mouse_button_mapping(retro_core_option_definition *definition, const MOUSE_BUTTON_MAPPING *row);

// Builds the definitions, asks the frontend's options version and declares
// them in the version-1 form or the variables form. Returns that version.
unsigned declare_core_options(retro_environment_t env);
// Reads every option through GET_VARIABLE into the globals.
void update_variables(retro_environment_t env);
// GET_VARIABLE_UPDATE; on a reported change reads the options again and
// returns true.
bool check_variables_update(retro_environment_t env);
