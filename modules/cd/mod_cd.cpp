/*
 * Gives scripts control of CD drives through SDL. A call that needs a drive goes through
 * open_drive, which keeps one drive open between calls and closes it when another is asked for.
 * Disc details travel back through the fixup table into the script's cdinfo record. The module's
 * finalizer releases the drive and then the CD subsystem.
 */
#include "modules/cd/mod_cd.h"

#include <cstring>

#include "runtime/sysfunc.h"

QNL_VAR_FIXUP_TABLE(mod_cd_globals_fixup, MOD_CD_GLOBALS, CD_GLOBALS_COUNT);

namespace
{

// The one open drive and its number; the number is -1 whenever the pointer is null.
SDL_CD *sdl_cd = nullptr;
int sdl_cdnum = -1;

constexpr int FRAMES_PER_SECOND = CD_FPS; // 75

void put(int index, int32_t value)
{
    const VAR_FIXUP &f = mod_cd_globals_fixup[index];
    // A field that is unresolved or narrower than four bytes is skipped silently.
    if (fixup_resolved(f) && f.size >= 4) memcpy(fixup_global(f), &value, sizeof value);
}

// Frames as minutes, seconds and frames into three consecutive fields.
void put_time(int index, int64_t frames)
{
    // At 75 frames a second, 10000 frames give 2 minutes, 13 seconds and 25 frames. The index
    // steps rely on the field order in MOD_CD_GLOBALS.
    put(index, (int32_t)(frames / (60 * FRAMES_PER_SECOND)));
    put(index + 1, (int32_t)(frames / FRAMES_PER_SECOND % 60));
    put(index + 2, (int32_t)(frames % FRAMES_PER_SECOND));
}

bool drive_valid(int drive)
{
    return drive >= 0 && drive < SDL_CDNumDrives();
}

// Makes the drive the open one; null when it is no drive or cannot open.
SDL_CD *open_drive(int drive)
{
    if (!drive_valid(drive)) return nullptr;
    if (sdl_cd && sdl_cdnum == drive) return sdl_cd;
    // The old drive goes before the new one opens, so a failed open leaves none open.
    if (sdl_cd) SDL_CDClose(sdl_cd);
    sdl_cd = SDL_CDOpen(drive);
    sdl_cdnum = sdl_cd ? drive : -1;
    return sdl_cd;
}

int32_t modcd_drives()
{
    return SDL_CDNumDrives();
}

int32_t modcd_status(int32_t drive)
{
    // Asking about another drive closes the current one; 0 is also SDL's value for an empty tray.
    SDL_CD *cd = open_drive(drive);
    return cd ? (int32_t)SDL_CDStatus(cd) : 0;
}

// A new string always, "" when there is no such drive.
qnl::NewStr modcd_name(int32_t drive)
{
    const char *name = drive_valid(drive) ? SDL_CDName(drive) : nullptr;
    return qnl::new_str(name);
}

int32_t modcd_getinfo(int32_t drive)
{
    SDL_CD *cd = open_drive(drive);
    return cd ? cd_fill_info(cd) : 0;
}

int32_t play(int32_t drive, int32_t first, int32_t count)
{
    SDL_CD *cd = open_drive(drive);
    // Refuses an empty tray and a drive error, both below CD_STOPPED.
    if (!cd || SDL_CDStatus(cd) < CD_STOPPED) return 0;
    return SDL_CDPlayTracks(cd, first, 0, count, 0) == 0;
}

int32_t modcd_play(int32_t drive, int32_t track)
{
    return play(drive, track, 1);
}

int32_t modcd_play_tracks(int32_t drive, int32_t first, int32_t count)
{
    return play(drive, first, count);
}

// SDL reports success as 0, which becomes 1 for the script.
template <int (*action)(SDL_CD *)> int32_t drive_action(int32_t drive)
{
    SDL_CD *cd = open_drive(drive);
    return cd && action(cd) == 0;
}

void mod_cd_module_initialize(void)
{
    if (!SDL_WasInit(SDL_INIT_CDROM)) SDL_InitSubSystem(SDL_INIT_CDROM);
}

void mod_cd_module_finalize(void)
{
    // The drive must close while the CD subsystem is still running.
    if (sdl_cd) SDL_CDClose(sdl_cd);
    sdl_cd = nullptr;
    sdl_cdnum = -1;
    if (SDL_WasInit(SDL_INIT_CDROM)) SDL_QuitSubSystem(SDL_INIT_CDROM);
}

FUNCTION_EXPORT mod_cd_functions_exports[] = {
    qnl::fn<&modcd_drives>("CD_DRIVES"),
    qnl::fn<&modcd_status>("CD_STATUS"),
    qnl::fn<&modcd_name>("CD_NAME"),
    qnl::fn<&modcd_getinfo>("CD_GETINFO"),
    qnl::fn<&modcd_play>("CD_PLAY"),
    qnl::fn<&modcd_play_tracks>("CD_PLAY"),
    qnl::fn<&drive_action<SDL_CDStop>>("CD_STOP"),
    qnl::fn<&drive_action<SDL_CDPause>>("CD_PAUSE"),
    qnl::fn<&drive_action<SDL_CDResume>>("CD_RESUME"),
    qnl::fn<&drive_action<SDL_CDEject>>("CD_EJECT"),
    qnl::end_of_exports(),
};

} // namespace

int32_t cd_fill_info(const SDL_CD *cd)
{
    // Keeps the loop below inside SDL's fixed track array.
    int tracks = cd->numtracks < 0 ? 0 : cd->numtracks > SDL_MAX_TRACKS ? SDL_MAX_TRACKS : cd->numtracks;
    put(CD_TRACKS, tracks);
    put(CD_CURRENT_TRACK, cd->cur_track);
    put(CD_CURRENT_FRAME, cd->cur_frame);
    put_time(CD_MINUTE, cd->cur_frame);

    // Whole int32 fields, and no more entries than the script's array has.
    const VAR_FIXUP &t = mod_cd_globals_fixup[CD_TRACK];
    int room = fixup_resolved(t) && t.size >= 16 ? t.elements : 0;
    int64_t total = 0;
    for (int i = 0; i < tracks; i++) {
        const SDL_CDtrack &tr = cd->track[i];
        total += tr.length;
        // Goes on rather than stopping, so the total length also counts tracks beyond the script's
        // array.
        if (i >= room) continue;
        int32_t entry[4] = {tr.type == SDL_AUDIO_TRACK, (int32_t)(tr.length / (60 * FRAMES_PER_SECOND)),
                            (int32_t)(tr.length / FRAMES_PER_SECOND % 60), (int32_t)(tr.length % FRAMES_PER_SECOND)};
        // Steps by the script's own entry size; bytes after the first 16 of a larger entry stay
        // untouched.
        memcpy((uint8_t *)fixup_global(t) + (size_t)i * t.size, entry, sizeof entry);
    }
    put_time(CD_MINUTES, total);
    return 1;
}

extern const DL_MODULE mod_cd_module = {
    .name = "mod_cd",
    .globals_fixup = mod_cd_globals_fixup,
    .functions_exports = mod_cd_functions_exports,
    .module_initialize = mod_cd_module_initialize,
    .module_finalize = mod_cd_module_finalize,
};
