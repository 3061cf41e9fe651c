// The animation functions: one current animation (START_FLI and friends)
// and animations by handle (FLI_START and friends).
#include "modules/flic/flic.h"
#include "runtime/handles.h"
#include "runtime/sysfunc.h"

namespace
{

// Owned here and not entered in players, so it has no handle; null means no current animation.
FLIC *current_fli = nullptr;
// Animations playing at once.
HANDLE_TABLE<FLIC, 16, 256> players;

// Returns null when flic_open fails; the position is written only to an animation that did open,
// and the caller takes over closing it.
FLIC *open_at(const char *path, int32_t x, int32_t y)
{
    FLIC *f = flic_open(path);
    if (f) f->x = x, f->y = y;
    return f;
}

int32_t modflic_start_fli(qnl::Str path, int32_t x, int32_t y)
{
    // The previous animation is closed before the new path is tried, so a failed open leaves no
    // current animation and the call returns 0.
    flic_close(current_fli);
    current_fli = open_at(path.c_str(), x, y);
    return current_fli ? current_fli->frames : 0;
}

int32_t modflic_end_fli()
{
    flic_close(current_fli);
    // Cleared so that later frame, reset and end calls don't reach the closed animation.
    current_fli = nullptr;
    return 1;
}

// A result of 0 covers three cases: no animation, a finished one, and one whose current_frame is
// 0.
int32_t frame_of(const FLIC *f)
{
    return f && !f->finished ? f->current_frame : 0;
}

int32_t modflic_frame_fli()
{
    return frame_of(current_fli);
}

int32_t modflic_reset_fli()
{
    if (current_fli) flic_reset(current_fli);
    return 1;
}

// Takes ownership of f: it ends up in the table or, when no handle could be given, is closed here.
// Callers must not touch f afterwards; 0 means failure either way.
int32_t add_player(FLIC *f)
{
    if (!f) return 0;
    int32_t handle = players.add(f);
    if (!handle) flic_close(f);
    return handle;
}

int32_t modflic_start(qnl::Str path, int32_t x, int32_t y)
{
    return add_player(open_at(path.c_str(), x, y));
}

int32_t modflic_start_ex(qnl::Str path, int32_t x, int32_t y, int32_t z, int32_t angle, int32_t size, int32_t flags)
{
    FLIC *f = open_at(path.c_str(), x, y);
    // Set before add_player, which may close f.
    if (f) f->z = z, f->angle = angle, f->size = size, f->flags = flags;
    return add_player(f);
}

int32_t modflic_end(int32_t handle)
{
    // Removing the entry first means the handle no longer leads to the animation being closed.
    flic_close(players.remove(handle));
    return 1;
}

int32_t modflic_frame(int32_t handle)
{
    return frame_of(players.get(handle));
}

int32_t modflic_reset(int32_t handle)
{
    if (FLIC *f = players.get(handle)) flic_reset(f);
    return 1;
}

int32_t modflic_params(int32_t handle, int32_t x, int32_t y, int32_t z, int32_t angle, int32_t size, int32_t flags)
{
    if (FLIC *f = players.get(handle)) f->x = x, f->y = y, f->z = z, f->angle = angle, f->size = size, f->flags = flags;
    return 1;
}

int32_t modflic_move(int32_t handle, int32_t x, int32_t y)
{
    if (FLIC *f = players.get(handle)) f->x = x, f->y = y;
    return 1;
}

// The field is a template argument, so each instantiation is a separate function that can be
// exported under its own name.
template <int32_t FLIC::*field> int32_t set_field(int32_t handle, int32_t value)
{
    if (FLIC *f = players.get(handle)) f->*field = value;
    return 1;
}

// An unknown handle leaves the outputs untouched yet still returns 1, so the result doesn't tell
// whether they were filled.
int32_t modflic_getinfo(int32_t handle, qnl::Ptr<int32_t> x, qnl::Ptr<int32_t> y, qnl::Ptr<int32_t> z,
                        qnl::Ptr<int32_t> angle, qnl::Ptr<int32_t> size, qnl::Ptr<int32_t> flags,
                        qnl::Ptr<int32_t> frames, qnl::Ptr<int32_t> width, qnl::Ptr<int32_t> height)
{
    FLIC *f = players.get(handle);
    if (!f) return 1;
    const struct {
        qnl::Ptr<int32_t> out;
        int32_t value;
    } rows[] = {{x, f->x},         {y, f->y},           {z, f->z},          {angle, f->angle},   {size, f->size},
                {flags, f->flags}, {frames, f->frames}, {width, f->width}, {height, f->height}};
    // Null outputs are skipped, so a script can ask for only some values.
    for (const auto &r : rows)
        if (!r.out.null()) r.out.store(r.value);
    return 1;
}

void mod_flic_module_finalize(void)
{
    // The current animation is not in the table, so clearing players would miss it.
    modflic_end_fli();
    players.clear(flic_close);
}

// FLI_START appears twice, with three parameters and with seven. The end_of_exports entry must
// stay last.
FUNCTION_EXPORT mod_flic_functions_exports[] = {
    qnl::fn<&modflic_start_fli>("START_FLI"),
    qnl::fn<&modflic_end_fli>("END_FLI"),
    qnl::fn<&modflic_frame_fli>("FRAME_FLI"),
    qnl::fn<&modflic_reset_fli>("RESET_FLI"),
    qnl::fn<&modflic_start>("FLI_START"),
    qnl::fn<&modflic_start_ex>("FLI_START"),
    qnl::fn<&modflic_end>("FLI_END"),
    qnl::fn<&modflic_frame>("FLI_FRAME"),
    qnl::fn<&modflic_reset>("FLI_RESET"),
    qnl::fn<&modflic_params>("FLI_PARAMS"),
    qnl::fn<&modflic_move>("FLI_MOVE"),
    qnl::fn<&set_field<&FLIC::angle>>("FLI_ANGLE"),
    qnl::fn<&set_field<&FLIC::size>>("FLI_SIZE"),
    qnl::fn<&set_field<&FLIC::flags>>("FLI_FLAGS"),
    qnl::fn<&set_field<&FLIC::z>>("FLI_Z"),
    qnl::fn<&modflic_getinfo>("FLI_GETINFO"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_flic_module = {
    .name = "mod_flic",
    .functions_exports = mod_flic_functions_exports,
    .module_finalize = mod_flic_module_finalize,
};
