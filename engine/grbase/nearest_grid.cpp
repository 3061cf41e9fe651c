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

// True when entry e is nowhere farther than entry k over the cube (nowhere
// as far, when k comes first), so that k is never the nearest there. The
// squared distance to e less that to k is affine in the colour: it is
// largest at a corner.
inline bool beats(const NEAREST_GRID *grid, const CUBE &cube, int e, int k)
{
    const int32_t *ce = grid->rgb[e], *ck = grid->rgb[k];
    int most = grid->norm[e] - grid->norm[k];
    for (int ch = 0; ch < 3; ch++) {
        int d = ce[ch] - ck[ch];
        most -= 2 * d * (d > 0 ? cube.lo[ch] : cube.hi[ch]);
    }
    return e < k ? most <= 0 : most < 0;
}

// Keeps of the n entries (in index order) those that can be nearest to some
// colour of the cube: those that the entry whose farthest corner is nearest
// does not beat.
int keep_candidates(const NEAREST_GRID *grid, const CUBE &cube, const uint8_t *in, int n, uint8_t *out)
{
    int e = in[0];
    int e_far = 0x7FFFFFFF;
    for (int k = 0; k < n; k++) {
        const int32_t *c = grid->rgb[in[k]];
        int far = 0;
        for (int ch = 0; ch < 3; ch++) {
            int a = c[ch] - cube.lo[ch], b = cube.hi[ch] - c[ch];
            far += a > b ? sq(a) : sq(b);
        }
        if (far < e_far) e_far = far, e = in[k];
    }
    int kept = 0;
    for (int k = 0; k < n; k++)
        if (in[k] == e || !beats(grid, cube, e, in[k])) out[kept++] = in[k];
    return kept;
}

bool list_room(NEAREST_GRID *grid, int n)
{
    if (grid->used + n <= grid->allocated) return true;
    int32_t size = grid->allocated ? grid->allocated * 2 : 1 << 16;
    while (size < grid->used + n)
        size *= 2;
    uint8_t *list = (uint8_t *)(grid->list ? qnl_realloc(grid->list, (size_t)size) : qnl_malloc((size_t)size));
    if (!list) return false;
    grid->list = list;
    grid->allocated = size;
    return true;
}

// Files the candidates of a cube of side side (from 256 down to one cell),
// halving it while several remain. False when stopped or out of memory.
bool file_cube(NEAREST_GRID *grid, const CUBE &cube, int side, const uint8_t *cand, int n)
{
    constexpr int CELL = 1 << NEAREST_GRID_CELL_BITS, AXIS = 256 / CELL;
    if (n == 1 || side == CELL) {
        NEAREST_CELL cell;
        if (n <= 2) {
            // Of two, the second is nearer where 2 p.(b - a) > |b|^2 - |a|^2.
            int a = cand[0], b = cand[n - 1];
            for (int ch = 0; ch < 3; ch++)
                cell.step[ch] = (int16_t)(grid->rgb[b][ch] - grid->rgb[a][ch]);
            cell.a = (uint8_t)a, cell.b = (uint8_t)b;
        } else {
            if (!list_room(grid, n)) return false;
            cell.step[0] = NEAREST_MANY;
            cell.step[1] = (int16_t)(grid->used & 0xFFFF);
            cell.step[2] = (int16_t)(grid->used >> 16);
            cell.a = (uint8_t)(n - 1), cell.b = 0;
            memcpy(grid->list + grid->used, cand, (size_t)n);
            grid->used += n;
        }
        int x0 = cube.lo[0] / CELL, y0 = cube.lo[1] / CELL, z0 = cube.lo[2] / CELL, cells = side / CELL;
        for (int x = x0; x < x0 + cells; x++)
            for (int y = y0; y < y0 + cells; y++)
                for (int z = z0; z < z0 + cells; z++)
                    grid->cells[(x * AXIS + y) * AXIS + z] = cell;
        return !work_done(cells * cells * cells);
    }
    int half = side / 2;
    uint8_t kept[256];
    for (int octant = 0; octant < 8; octant++) {
        CUBE sub;
        for (int ch = 0; ch < 3; ch++) {
            sub.lo[ch] = cube.lo[ch] + ((octant >> ch) & 1) * half;
            sub.hi[ch] = sub.lo[ch] + half - 1;
        }
        int k = keep_candidates(grid, sub, cand, n, kept);
        if (work_done(n) || !file_cube(grid, sub, half, kept, k)) return false;
    }
    return true;
}

} // namespace

bool nearest_grid_make(NEAREST_GRID *grid, const uint8_t *rgb)
{
    memset(grid, 0, sizeof *grid);
    grid->cells = (NEAREST_CELL *)qnl_malloc(sizeof(NEAREST_CELL) << (3 * (8 - NEAREST_GRID_CELL_BITS)));
    if (!grid->cells) return false;
    // An entry whose colour an earlier entry has is never the nearest.
    uint8_t cand[256];
    uint32_t seen[256];
    int n = 0;
    for (int i = 0; i < 256; i++) {
        const uint8_t *c = rgb + i * 3;
        for (int ch = 0; ch < 3; ch++)
            grid->rgb[i][ch] = c[ch];
        grid->norm[i] = sq(c[0]) + sq(c[1]) + sq(c[2]);
        uint32_t packed = ((uint32_t)c[0] << 16) | ((uint32_t)c[1] << 8) | c[2];
        int k = 0;
        while (k < n && seen[k] != packed)
            k++;
        if (k == n) seen[n] = packed, cand[n++] = (uint8_t)i;
    }
    CUBE all = {{0, 0, 0}, {255, 255, 255}};
    if (work_done(n * 16) || !file_cube(grid, all, 256, cand, n)) {
        nearest_grid_free(grid);
        return false;
    }
    return true;
}

void nearest_grid_free(NEAREST_GRID *grid)
{
    qnl_free(grid->cells);
    qnl_free(grid->list);
    grid->cells = nullptr;
    grid->list = nullptr;
    grid->used = grid->allocated = 0;
}

int nearest_grid_many(NEAREST_GRID *grid, const NEAREST_CELL &cell, int r, int g, int b)
{
    uint32_t at = (uint16_t)cell.step[1] | (uint32_t)(uint16_t)cell.step[2] << 16;
    const uint8_t *list = grid->list + at;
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

void nearest_grid_row(NEAREST_GRID *grid, const int *r, const int *g, const int *b, uint8_t *out, int n)
{
    // The cells of one or two entries at once; those of more after, so that
    // the first loop takes no branch that the colours decide.
    uint8_t many[256];
    int n_many = 0;
    for (int k = 0; k < n; k++) {
        const NEAREST_CELL &cell = grid->cells[nearest_grid_cell(r[k], g[k], b[k])];
        int s = 2 * (cell.step[0] * r[k] + cell.step[1] * g[k] + cell.step[2] * b[k]) - grid->norm[cell.b] +
                grid->norm[cell.a];
        out[k] = s > 0 ? cell.b : cell.a;
        many[n_many] = (uint8_t)k;
        n_many += cell.step[0] == NEAREST_MANY;
    }
    for (int i = 0; i < n_many; i++) {
        int k = many[i];
        out[k] = (uint8_t)nearest_grid_many(grid, grid->cells[nearest_grid_cell(r[k], g[k], b[k])], r[k], g[k], b[k]);
    }
}
