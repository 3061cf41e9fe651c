// Every module the tracker player loads (the mixer's music loader calls it
// through this wrapper, see CMakeLists.txt) gets an order table the player
// cannot read past.
//
// A position jump sets the song position from its byte, up to 255, and a
// pattern break later in the same row looks that position up in the order
// table before the row ends; past the table it reads the heap, and the
// pattern it finds there indexes the row counts. The table is therefore
// padded to 256 positions (and one, for the player's look at the next)
// with the end-of-song order, which ends the song just as a position past
// the table does. An end-of-song order inside the table (older UNIMod files
// keep them) is not stepped over by the player when it does not wrap: it
// reads the pattern of that order. The song ends there instead.
//
// Every order must name one of the patterns (or the empty one the loader
// adds after them); a module with another is refused. Without instruments a
// note's instrument number picks a sample, checked against the instrument
// count only: the count is cut to the samples there are. With Amiga periods
// of the Extended Module's kind a sample's speed is its finetune (0 to 255),
// whose high bits index a table: a greater speed (UNIMod files store any)
// reads far past it, and is cut to 255.
#include <mikmod.h>

#include <cstring>

#include "host/sdl_backend/sdl_backend.h"

extern "C" MODULE *__real_Player_LoadGeneric(MREADER *reader, int maxchan, BOOL curious);

MODULE *(*sdl_tracker_loader)(MREADER *, int, BOOL) = __real_Player_LoadGeneric;

namespace
{

// The player's end-of-song order.
constexpr UWORD end_of_song = 0xFFFF;
constexpr int padded_positions = 256 + 1;

// False, with the player's error set, for a module the player cannot play.
bool make_playable(MODULE *m)
{
    if (!(m->flags & UF_INST) && m->numins > m->numsmp) m->numins = m->numsmp;
    if ((m->flags & (UF_XMPERIODS | UF_LINEAR)) == UF_XMPERIODS)
        for (int i = 0; i < m->numsmp; i++)
            if (m->samples[i].speed > 255) m->samples[i].speed = 255;
    int count = 0;
    while (count < m->numpos && m->positions[count] != end_of_song) {
        if (m->positions[count] > m->numpat) {
            MikMod_errno = MMERR_LOADING_PATTERN;
            return false;
        }
        count++;
    }
    m->numpos = (UWORD)count;
    if (count >= padded_positions) return true;
    // The player frees the table with MikMod_free.
    UWORD *table = (UWORD *)MikMod_calloc(padded_positions, sizeof(UWORD));
    if (!table) {
        MikMod_errno = MMERR_OUT_OF_MEMORY;
        return false;
    }
    if (count) memcpy(table, m->positions, count * sizeof(UWORD));
    for (int i = count; i < padded_positions; i++)
        table[i] = end_of_song;
    MikMod_free(m->positions);
    m->positions = table;
    return true;
}

} // namespace

extern "C" MODULE *__wrap_Player_LoadGeneric(MREADER *reader, int maxchan, BOOL curious)
{
    MODULE *m = sdl_tracker_loader(reader, maxchan, curious);
    if (m && !make_playable(m)) {
        Player_Free(m);
        return nullptr;
    }
    return m;
}
