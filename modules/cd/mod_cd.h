// Audio CD functions over the media library's CD-ROM interface, and the
// script record cdinfo.
#pragma once

#include <SDL.h>

#include "runtime/sysprocs.h"

// cdinfo's fields, in the order of the record.
#define MOD_CD_GLOBALS(X)                                                                                             \
    X(CD_CURRENT_TRACK, "cdinfo.current_track")                                                                       \
    X(CD_CURRENT_FRAME, "cdinfo.current_frame")                                                                       \
    X(CD_TRACKS, "cdinfo.tracks")                                                                                     \
    X(CD_MINUTE, "cdinfo.minute")                                                                                     \
    X(CD_SECOND, "cdinfo.second")                                                                                     \
    X(CD_SUBFRAME, "cdinfo.subframe")                                                                                 \
    X(CD_MINUTES, "cdinfo.minutes")                                                                                   \
    X(CD_SECONDS, "cdinfo.seconds")                                                                                   \
    X(CD_SUBFRAMES, "cdinfo.subframes")                                                                               \
    X(CD_TRACK, "cdinfo.track")

enum { MOD_CD_GLOBALS(QNL_VAR_ID) CD_GLOBALS_COUNT };

extern VAR_FIXUP mod_cd_globals_fixup[CD_GLOBALS_COUNT + 1];

// Fills cdinfo from a drive's record: tracks, position and the track table
// (as many entries as the script's array holds), total length. 1.
int32_t cd_fill_info(const SDL_CD *cd);
