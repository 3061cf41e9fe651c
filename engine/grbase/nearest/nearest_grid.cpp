#include "engine/grbase/nearest/nearest.h"
#include "engine/grbase/grbase_internal.h"

#include "runtime/alloc.h"
#include "runtime/work.h"

#include <cstring>

namespace
{

// A cube of colours, corners inclusive.
struct CUBE {
    int lo[3], hi[3];
};

inline int sq(int v)
{
    return v * v;
}

// The cube of octant o of the cube from lo of side 2 half.
CUBE octant_cube(const int *lo, int half, int o)
{
    CUBE sub;
    for (int ch = 0; ch < 3; ch++) {
        sub.lo[ch] = lo[ch] + ((o >> (2 - ch)) & 1) * half;
        sub.hi[ch] = sub.lo[ch] + half - 1;
    }
    return sub;
}

bool list_room(NEAREST_LIST *list, int n)
{
    if (list->used + n <= list->allocated) return true;
    int32_t size = list->allocated ? list->allocated * 2 : 1 << 16;
    while (size < list->used + n)
        size *= 2;
    uint8_t *at = (uint8_t *)(list->at ? qnl_realloc(list->at, (size_t)size) : qnl_malloc((size_t)size));
    if (!at) return false;
    list->at = at;
    list->allocated = size;
    return true;
}

// The cell of n > 2 candidates: a place in list.
bool make_list_cell(NEAREST_LIST *list, const uint8_t *cand, int n, NEAREST_CELL *cell)
{
    if (!list_room(list, n)) return false;
    cell->step[0] = NEAREST_MANY;
    cell->step[1] = (int16_t)(list->used & 0xFFFF);
    cell->step[2] = (int16_t)(list->used >> 16);
    cell->a = (uint8_t)(n - 1), cell->b = 0;
    memcpy(list->at + list->used, cand, (size_t)n);
    list->used += n;
    return true;
}

// The cell of n candidates: a pair (one entry twice), or a place in list.
inline bool make_cell(NEAREST_GRID *grid, NEAREST_LIST *list, const uint8_t *cand, int n, NEAREST_CELL *cell)
{
    if (n > 2) return make_list_cell(list, cand, n, cell);
    // Of two, the second is nearer where 2 p.(b - a) > |b|^2 - |a|^2.
    int a = cand[0], b = cand[n - 1];
    for (int ch = 0; ch < 3; ch++)
        cell->step[ch] = (int16_t)(grid->rgb[b][ch] - grid->rgb[a][ch]);
    cell->a = (uint8_t)a, cell->b = (uint8_t)b;
    return true;
}

const uint8_t *cell_list(const NEAREST_LIST &list, const NEAREST_CELL &cell)
{
    return list.at + ((uint16_t)cell.step[1] | (uint32_t)(uint16_t)cell.step[2] << 16);
}

int scan_list(NEAREST_GRID *grid, const NEAREST_LIST &in, const NEAREST_CELL &cell, int r, int g, int b)
{
    const uint8_t *list = cell_list(in, cell);
    int n = cell.a + 1;
    grid->visited += n;
    // Distance and index in one key: the least is the nearest, lowest index
    // on ties.
    uint32_t best = 0xFFFFFFFFu;
    for (int k = 0; k < n; k++) {
        const int32_t *c = grid->rgb[list[k]];
        uint32_t key = (uint32_t)(sq(c[0] - r) + sq(c[1] - g) + sq(c[2] - b)) << 8 | list[k];
        best = key < best ? key : best;
    }
    return (int)(best & 0xFF);
}

// Cuts a cell of several candidates into eight halves of its side, each a
// cell of its own. The place of the eight, or -1 when out of memory.
int32_t split_cell(NEAREST_GRID *grid, int at)
{
    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS, AXIS = 256 / CELL, HALF = CELL / 2;
    if (grid->subs_used + 8 > grid->subs_allocated) {
        int32_t size = grid->subs_allocated ? grid->subs_allocated * 2 : 1 << 12;
        void *subs = grid->subs ? qnl_realloc(grid->subs, size * sizeof(NEAREST_CELL))
                                : qnl_malloc(size * sizeof(NEAREST_CELL));
        if (!subs) return -1;
        grid->subs = (NEAREST_CELL *)subs;
        grid->subs_allocated = size;
    }
    const NEAREST_CELL &cell = grid->cells[at];
    int n = cell.a + 1;
    uint8_t kept[8][256];
    int k[8];
    int lo[3] = {at / (AXIS * AXIS) * CELL, at / AXIS % AXIS * CELL, at % AXIS * CELL};
    int32_t first = grid->subs_used;
    nearest_prune(grid, lo, HALF, cell_list(grid->list, cell), n, kept, k);
    for (int octant = 0; octant < 8; octant++)
        if (!make_cell(grid, &grid->sub_list, kept[octant], k[octant], &grid->subs[first + octant]))
            return -1;
    grid->visited += 8 * n;
    grid->subs_used += 8;
    grid->sub_at[at] = first;
    return first;
}

// Who files a part of the grid: its list, and thread t of the work, which
// it counts a few thousand units at a time.
struct FILER {
    NEAREST_GRID *grid;
    NEAREST_LIST *list;
    SHARED_WORK *work;
    int t;
    int32_t pending;
};

// True when the work must stop.
bool filer_count(FILER *to, int32_t units)
{
    constexpr int32_t BATCH = 1 << 11;
    to->pending += units;
    if (to->pending < BATCH) return false;
    units = to->pending;
    to->pending = 0;
    return shared_work_count(to->work, to->t, units);
}

// Files the n candidates of a cube of side side as one cell over it.
bool file_cell(FILER *to, const CUBE &cube, int side, const uint8_t *cand, int n)
{
    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS, AXIS = 256 / CELL;
    // Made in place: a copy of a cell just written field by field would
    // wait for the writes.
    NEAREST_CELL *first = to->grid->cells + nearest_grid_cell(cube.lo[0], cube.lo[1], cube.lo[2]);
    if (!make_cell(to->grid, to->list, cand, n, first)) return false;
    int cells = side / CELL;
    if (cells == 1) return !filer_count(to, 1);
    NEAREST_CELL cell = *first;
    for (int x = 0; x < cells; x++)
        for (int y = 0; y < cells; y++)
            for (int z = 0; z < cells; z++)
                first[(x * AXIS + y) * AXIS + z] = cell;
    return !filer_count(to, cells * cells * cells);
}

// Files the candidates of a cube of side side (from 256 down to one cell),
// halving it while several remain. False when stopped or out of memory.
bool file_cube(FILER *to, const CUBE &cube, int side, const uint8_t *cand, int n)
{
    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS;
    if (n == 1 || side == CELL) return file_cell(to, cube, side, cand, n);
    int half = side / 2;
    uint8_t kept[8][256];
    int k[8];
    nearest_prune(to->grid, cube.lo, half, cand, n, kept, k);
    if (half == CELL) {
        // Each half one cell.
        constexpr int AXIS = 256 / CELL;
        NEAREST_CELL *first = to->grid->cells + nearest_grid_cell(cube.lo[0], cube.lo[1], cube.lo[2]);
        for (int octant = 0; octant < 8; octant++) {
            NEAREST_CELL *cell = first + (octant >> 2) * AXIS * AXIS + (octant >> 1 & 1) * AXIS + (octant & 1);
            if (!make_cell(to->grid, to->list, kept[octant], k[octant], cell)) return false;
        }
        return !filer_count(to, 8 * n + 8);
    }
    for (int octant = 0; octant < 8; octant++) {
        CUBE sub = octant_cube(cube.lo, half, octant);
        if (filer_count(to, n)) return false;
        if (!(k[octant] == 1 ? file_cell(to, sub, half, kept[octant], k[octant])
                             : file_cube(to, sub, half, kept[octant], k[octant])))
            return false;
    }
    return true;
}

// The grid in 64 parts, the cubes of side 64, each filed on a list of its
// own so that threads file them at once; their lists joined after, in the
// order one thread would have filed them.
constexpr int PARTS = 64, PART_SIDE = 64;
struct GRID_PARTS {
    NEAREST_GRID *grid;
    CUBE cube[PARTS];
    uint8_t cand[PARTS][256];
    int n[PARTS];
    NEAREST_LIST list[PARTS];
};

bool file_part(SHARED_WORK *work, int t, int32_t part)
{
    GRID_PARTS *parts = (GRID_PARTS *)work->ctx;
    FILER to = {parts->grid, &parts->list[part], work, t, 0};
    return file_cube(&to, parts->cube[part], PART_SIDE, parts->cand[part], parts->n[part]) &&
           !shared_work_count(work, t, to.pending);
}

// Halves cube twice over, as file_cube does, into the parts from first.
bool cut_parts(GRID_PARTS *parts, SHARED_WORK *work, const CUBE &cube, int side, const uint8_t *cand, int n,
               int first)
{
    int half = side / 2;
    uint8_t kept[8][256];
    int k[8];
    nearest_prune(parts->grid, cube.lo, half, cand, n, kept, k);
    for (int octant = 0; octant < 8; octant++) {
        CUBE sub = octant_cube(cube.lo, half, octant);
        int part = first + octant * (half / PART_SIDE) * (half / PART_SIDE) * (half / PART_SIDE);
        if (shared_work_count(work, 0, n)) return false;
        if (half == PART_SIDE) {
            parts->cube[part] = sub, parts->n[part] = k[octant];
            memcpy(parts->cand[part], kept[octant], (size_t)k[octant]);
        } else if (!cut_parts(parts, work, sub, half, kept[octant], k[octant], part)) {
            return false;
        }
    }
    return true;
}

// Joins the parts' lists into the grid's, moving the places their cells
// hold. False when out of memory.
bool join_parts(GRID_PARTS *parts)
{
    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS, AXIS = 256 / CELL, SIDE = PART_SIDE / CELL;
    NEAREST_GRID *grid = parts->grid;
    int32_t total = 0;
    for (int p = 0; p < PARTS; p++)
        total += parts->list[p].used;
    if (!total || !list_room(&grid->list, total)) return !total;
    for (int p = 0; p < PARTS; p++) {
        const NEAREST_LIST &list = parts->list[p];
        int32_t at = grid->list.used;
        if (list.used) memcpy(grid->list.at + at, list.at, (size_t)list.used);
        grid->list.used += list.used;
        // The cells of a part without a list, or of the first, stay.
        if (!list.used || !at) continue;
        const CUBE &cube = parts->cube[p];
        int x0 = cube.lo[0] / CELL, y0 = cube.lo[1] / CELL, z0 = cube.lo[2] / CELL;
        for (int x = x0; x < x0 + SIDE; x++)
            for (int y = y0; y < y0 + SIDE; y++)
                for (int z = z0; z < z0 + SIDE; z++) {
                    // Every cell written, a pair's as it was (no branch).
                    NEAREST_CELL &cell = grid->cells[(x * AXIS + y) * AXIS + z];
                    uint32_t place = ((uint16_t)cell.step[1] | (uint32_t)(uint16_t)cell.step[2] << 16) +
                                     (cell.step[0] == NEAREST_MANY ? (uint32_t)at : 0u);
                    cell.step[1] = (int16_t)(place & 0xFFFF);
                    cell.step[2] = (int16_t)(place >> 16);
                }
    }
    return true;
}

} // namespace

bool nearest_grid_make(NEAREST_GRID *grid, const uint8_t *rgb)
{
    memset(grid, 0, sizeof *grid);
    constexpr int CELLS = 1 << (3 * (8 - NEAREST_GRID_CELL_BITS));
    grid->cells = (NEAREST_CELL *)qnl_malloc(sizeof(NEAREST_CELL) * CELLS);
    grid->sub_at = (int32_t *)qnl_malloc(sizeof(int32_t) * CELLS);
    if (!grid->cells || !grid->sub_at) {
        nearest_grid_free(grid);
        return false;
    }
    memset(grid->sub_at, 0xFF, sizeof(int32_t) * CELLS);
    // An entry whose colour an earlier entry has is never the nearest.
    // The colours seen, one more than each, in a table open by hash.
    uint8_t cand[256];
    uint32_t seen[512] = {};
    int n = 0;
    for (int i = 0; i < 256; i++) {
        const uint8_t *c = rgb + i * 3;
        for (int ch = 0; ch < 3; ch++)
            grid->rgb[i][ch] = c[ch];
        grid->norm[i] = sq(c[0]) + sq(c[1]) + sq(c[2]);
        uint32_t packed = (((uint32_t)c[0] << 16) | ((uint32_t)c[1] << 8) | c[2]) + 1;
        uint32_t at = (packed * 2654435761u) >> 23;
        while (seen[at] && seen[at] != packed)
            at = (at + 1) & 511;
        if (!seen[at]) seen[at] = packed, cand[n++] = (uint8_t)i;
    }
    if (work_done(n * 16)) {
        nearest_grid_free(grid);
        return false;
    }
    CUBE all = {{0, 0, 0}, {255, 255, 255}};
    SHARED_WORK work;
    work.items = PARTS;
    work.run = file_part;
    work.start = nullptr, work.end = nullptr;
    work.next = 0, work.units = 0, work.stop = false;
    // One entry fills the whole space with one cell.
    if (n == 1) {
        FILER to = {grid, &grid->list, &work, 0, 0};
        if (!file_cube(&to, all, 256, cand, n) || shared_work_count(&work, 0, to.pending)) {
            nearest_grid_free(grid);
            return false;
        }
        return true;
    }
    GRID_PARTS *parts = (GRID_PARTS *)qnl_calloc(1, sizeof(GRID_PARTS));
    bool ok = parts != nullptr;
    if (ok) {
        parts->grid = grid;
        work.ctx = parts;
        ok = cut_parts(parts, &work, all, 256, cand, n, 0) && shared_work_run(&work, shared_work_threads()) &&
             join_parts(parts);
        for (int p = 0; p < PARTS; p++)
            qnl_free(parts->list[p].at);
        qnl_free(parts);
    }
    if (!ok) nearest_grid_free(grid);
    return ok;
}

bool nearest_grid_fork(NEAREST_GRID *fork, const NEAREST_GRID *base)
{
    constexpr int CELLS = 1 << (3 * (8 - NEAREST_GRID_CELL_BITS));
    memset(fork, 0, sizeof *fork);
    memcpy(fork->rgb, base->rgb, sizeof fork->rgb);
    memcpy(fork->norm, base->norm, sizeof fork->norm);
    fork->sub_at = (int32_t *)qnl_malloc(sizeof(int32_t) * CELLS);
    if (!fork->sub_at) return false;
    memset(fork->sub_at, 0xFF, sizeof(int32_t) * CELLS);
    fork->cells = base->cells;
    fork->list = base->list;
    fork->borrowed = true;
    return true;
}

void nearest_grid_free(NEAREST_GRID *grid)
{
    if (!grid->borrowed) {
        qnl_free(grid->cells);
        qnl_free(grid->list.at);
    }
    qnl_free(grid->sub_at);
    qnl_free(grid->subs);
    qnl_free(grid->sub_list.at);
    grid->cells = nullptr;
    grid->list = {};
    grid->sub_at = nullptr;
    grid->subs = nullptr;
    grid->sub_list = {};
    grid->subs_used = grid->subs_allocated = 0;
    grid->borrowed = false;
}

int nearest_grid_many(NEAREST_GRID *grid, int at, int r, int g, int b)
{
    // A cell of several is cut once it has been looked in a few times: one
    // looked in only once or twice is cheaper scanned. An uncut cell's
    // sub_at counts the looks down from -1.
    constexpr int HALF_BITS = NEAREST_GRID_CELL_BITS - 1, LOOKS = 8;
    int32_t sub = grid->sub_at[at];
    if (sub < 0) {
        if (sub > -1 - LOOKS) {
            grid->sub_at[at]--;
            return scan_list(grid, grid->list, grid->cells[at], r, g, b);
        }
        if ((sub = split_cell(grid, at)) < 0) return scan_list(grid, grid->list, grid->cells[at], r, g, b);
    }
    const NEAREST_CELL &cell =
        grid->subs[sub + (((r >> HALF_BITS) & 1) << 2 | ((g >> HALF_BITS) & 1) << 1 | ((b >> HALF_BITS) & 1))];
    return cell.step[0] == NEAREST_MANY ? scan_list(grid, grid->sub_list, cell, r, g, b)
                                        : nearest_pair(grid, cell, r, g, b);
}

void nearest_grid_row(NEAREST_GRID *grid, const int *r, const int *g, const int *b, uint8_t *out, int n)
{
    // The cells of one or two entries at once; those of more (cut or not)
    // after, so that the first loop takes no branch that the colours decide
    // and reads only the cells and the norms.
    uint8_t many[256];
    int n_many = 0;
    // Out may alias anything: what the loop reads is held in locals.
    const NEAREST_CELL *cells = grid->cells;
    // The cells first, in a loop of whole words that the compiler makes
    // several at a time (given a fixed count).
    int cell_of[256];
    if (n == 256)
        for (int k = 0; k < 256; k++)
            cell_of[k] = nearest_grid_cell(r[k], g[k], b[k]);
    else
        for (int k = 0; k < n; k++)
            cell_of[k] = nearest_grid_cell(r[k], g[k], b[k]);
    // The cells a row meets lie all over the grid: each loop asks for the
    // cell a few colours ahead while it works on this one.
    for (int k = 0; k < n; k++) {
        if (k + 12 < n) __builtin_prefetch(&cells[cell_of[k + 12]]);
        const NEAREST_CELL &cell = cells[cell_of[k]];
        out[k] = (uint8_t)nearest_pair(grid, cell, r[k], g[k], b[k]);
        many[n_many] = (uint8_t)k;
        n_many += cell.step[0] == NEAREST_MANY;
    }
    for (int i = 0; i < n_many; i++) {
        if (i + 4 < n_many) __builtin_prefetch(&grid->sub_at[cell_of[many[i + 4]]]);
        int k = many[i];
        out[k] = (uint8_t)nearest_grid_many(grid, cell_of[k], r[k], g[k], b[k]);
    }
}
