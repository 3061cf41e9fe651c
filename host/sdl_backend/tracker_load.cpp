// Every module the tracker player loads (the mixer's music loader calls it
// through the wrapper below, see CMakeLists.txt) is made one the player can
// play without reading past its tables, or refused; and a load is bounded
// in memory.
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
// reads far past it, and is cut to 255. A sample that starts at its loop
// starts there even when the loop lies past its end: the loop's start is
// cut to the sample's length. An instrument's envelope is read at
// its sustain and loop points and one past the point it has reached: the
// points must lie among the envelope's, and the envelope leave its table a
// point to spare (loaders bound neither); an empty envelope gets one
// point, since an effect may switch any envelope on.
//
// A load may hold at most 64 MiB and 16 times the file's size of the
// player's memory (its allocations go through the wrappers below): loaders
// read a count from the file and allocate for it, and past the end of the
// file every count reads as its largest (a UNIMod file of 99 bytes asked for
// 4 GiB of tracks).
#include <malloc.h>
#include <mikmod.h>

#include <cstdio>
#include <cstring>

#include "host/sdl_backend/sdl_backend.h"

extern "C" {
MODULE *__real_Player_LoadGeneric(MREADER *reader, int maxchan, BOOL curious);
void *__real_MikMod_malloc(size_t size);
void *__real_MikMod_calloc(size_t count, size_t size);
void *__real_MikMod_realloc(void *p, size_t size);
void __real_MikMod_free(void *p);
}

MODULE *(*sdl_tracker_loader)(MREADER *, int, BOOL) = __real_Player_LoadGeneric;

namespace
{

// The player's memory this thread may still take while it loads a module
// (no bound while it loads none), and what it holds of it.
thread_local bool loading = false;
thread_local size_t load_budget = 0, load_held = 0;

bool allowed(size_t more)
{
    if (!loading || (more <= load_budget && load_held <= load_budget - more)) return true;
    MikMod_errno = MMERR_OUT_OF_MEMORY;
    return false;
}

void *taken(void *p)
{
    if (p && loading) load_held += malloc_usable_size(p);
    return p;
}

void given_back(void *p)
{
    if (!p || !loading) return;
    size_t n = malloc_usable_size(p);
    load_held = n < load_held ? load_held - n : 0;
}

size_t budget_for(MREADER *reader)
{
    constexpr size_t base = size_t(64) << 20, per_byte = 16;
    long at = reader->Tell(reader);
    reader->Seek(reader, 0, SEEK_END);
    long size = reader->Tell(reader);
    reader->Seek(reader, at, SEEK_SET);
    return size > 0 ? base + per_byte * (size_t)size : base;
}

// The player's end-of-song order.
constexpr UWORD end_of_song = 0xFFFF;
constexpr int padded_positions = 256 + 1;

// An envelope's flags: bit 0 on (the others sustain and loop).
constexpr UBYTE envelope_on = 1;

// An envelope of no points is off, and has one of the value the player
// takes without an envelope (an effect may switch it on).
void fit_envelope(UBYTE &flags, UBYTE &points, UBYTE &sustain_begin, UBYTE &sustain_end, UBYTE &loop_begin,
                  UBYTE &loop_end, ENVPT *envelope, SWORD neutral)
{
    if (points > ENVPOINTS - 1) points = ENVPOINTS - 1;
    if (!points) {
        flags &= (UBYTE)~envelope_on;
        points = 1;
        envelope[0] = ENVPT{0, neutral};
    }
    for (UBYTE *point : {&sustain_begin, &sustain_end, &loop_begin, &loop_end})
        if (*point >= points) *point = (UBYTE)(points - 1);
}

// False, with the player's error set, for a module the player cannot play.
bool make_playable(MODULE *m)
{
    if (m->flags & UF_INST)
        for (int n = 0; n < m->numins; n++) {
            INSTRUMENT &i = m->instruments[n];
            fit_envelope(i.volflg, i.volpts, i.volsusbeg, i.volsusend, i.volbeg, i.volend, i.volenv, 256);
            fit_envelope(i.panflg, i.panpts, i.pansusbeg, i.pansusend, i.panbeg, i.panend, i.panenv, PAN_CENTER);
            fit_envelope(i.pitflg, i.pitpts, i.pitsusbeg, i.pitsusend, i.pitbeg, i.pitend, i.pitenv, 32);
        }
    if (!(m->flags & UF_INST) && m->numins > m->numsmp) m->numins = m->numsmp;
    for (int i = 0; i < m->numsmp; i++) {
        SAMPLE &s = m->samples[i];
        if ((m->flags & (UF_XMPERIODS | UF_LINEAR)) == UF_XMPERIODS && s.speed > 255) s.speed = 255;
        // A sample may start at its loop (the mixer's load set the loop's
        // end within the sample, not its start).
        if (s.loopstart > s.length) s.loopstart = s.length;
    }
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

extern "C" {

void *__wrap_MikMod_malloc(size_t size)
{
    return allowed(size) ? taken(__real_MikMod_malloc(size)) : nullptr;
}

void *__wrap_MikMod_calloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size) return nullptr;
    return allowed(count * size) ? taken(__real_MikMod_calloc(count, size)) : nullptr;
}

void *__wrap_MikMod_realloc(void *p, size_t size)
{
    size_t was = p ? malloc_usable_size(p) : 0;
    if (size > was && !allowed(size - was)) return nullptr;
    given_back(p);
    void *q = __real_MikMod_realloc(p, size);
    // A failed realloc keeps the block; one to no bytes frees it.
    if (q || size) taken(q ? q : p);
    return q;
}

void __wrap_MikMod_free(void *p)
{
    given_back(p);
    __real_MikMod_free(p);
}

MODULE *__wrap_Player_LoadGeneric(MREADER *reader, int maxchan, BOOL curious)
{
    load_budget = budget_for(reader);
    load_held = 0;
    loading = true;
    MODULE *m = sdl_tracker_loader(reader, maxchan, curious);
    loading = false;
    if (m && !make_playable(m)) {
        Player_Free(m);
        return nullptr;
    }
    return m;
}

} // extern "C"
