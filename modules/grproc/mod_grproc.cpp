// The module record of mod_grproc, its locals, ADVANCE, XADVANCE, GET_ANGLE,
// GET_DIST and GET_REAL_POINT.
#include <cmath>
#include <cstring>

#include "engine/blit/blit.h"
#include "engine/render/render.h"
#include "modules/grproc/grproc.h"
#include "runtime/fixed.h"
#include "runtime/sysfunc.h"

// Rows follow the GRL_ order, since grproc_local indexes the table directly with a row constant,
// and unresolve walks it up to the first row without a name.
QNL_VAR_FIXUP_TABLE(grproc_locals_fixup, MOD_GRPROC_LOCALS, GRL_COUNT);
QNL_VAR_FIXUP_TABLE(grproc_globals_fixup, MOD_GRPROC_GLOBALS, GRG_COUNT);

// By instance slot: the process may have scan state to clear.
static uint8_t scan_marks[INSTANCE_SLOTS];

// Code that stores scan state in a process's locals has to mark the process here: reset_scans
// leaves an unmarked slot alone, so the state would outlive the frame.
void grproc_scan_mark(INSTANCE *i)
{
    scan_marks[i->slot] = 1;
}

// For a local, f.data holds an offset into the process's local data, not an address. The result is
// null for no process, an unresolved name, a variable under 4 bytes or an offset off a 4-byte
// boundary, so callers must test it. The row itself is not range checked.
int32_t *grproc_local(INSTANCE *i, int row)
{
    const VAR_FIXUP &f = grproc_locals_fixup[row];
    if (!i || !fixup_resolved(f) || f.size < 4 || (uintptr_t)f.data % 4) return nullptr;
    return (int32_t *)fixup_local(f, instance_locdata(i));
}

// A missing local reads as 0, which callers cannot tell from a stored 0.
int32_t grproc_get(INSTANCE *i, int row)
{
    int32_t *v = grproc_local(i, row);
    return v ? *v : 0;
}

// A store to a missing local is dropped silently.
void grproc_set(INSTANCE *i, int row, int32_t v)
{
    if (int32_t *p = grproc_local(i, row)) *p = v;
}

int32_t grproc_screen(int32_t v, int32_t resolution)
{
    // Division rounds down, not toward zero: -7 at resolution 2 gives -3 with a remainder, then
    // -4. Plain truncation would map both -1 and 1 to 0 and make movement stall around the origin.
    if (resolution > 0) {
        int64_t q = (int64_t)v / resolution;
        if ((int64_t)v % resolution != 0 && v < 0) q--;
        return (int32_t)q;
    }
    // A negative resolution multiplies: 5 at -2 gives 10. Negating in 64 bits keeps the lowest
    // int32 from overflowing.
    if (resolution < 0) return (int32_t)((int64_t)v * -(int64_t)resolution);
    return v;
}

// On false only d->graph has been written; the other fields must not be read.
bool grproc_draw_params(INSTANCE *i, GRPROC_DRAW *d)
{
    d->graph = instance_graph(i);
    if (!d->graph) return false;
    int32_t res = grproc_get(i, GRL_RESOLUTION);
    d->x = grproc_screen(grproc_get(i, GRL_X), res);
    d->y = grproc_screen(grproc_get(i, GRL_Y), res);
    d->flags = grproc_get(i, GRL_FLAGS) & (BLIT_HMIRROR | BLIT_VMIRROR);
    bool xgraph = grproc_get(i, GRL_XGRAPH) != 0;
    d->angle = xgraph ? 0 : grproc_get(i, GRL_ANGLE);
    d->size_x = grproc_get(i, GRL_SIZE_X);
    d->size_y = grproc_get(i, GRL_SIZE_Y);
    // The general size counts only while both axis sizes are 100: size 50 with 100 and 100 draws
    // at 50 by 50, but with 200 and 100 it is ignored. The plain test has to follow, as it looks
    // at the final sizes.
    if (d->size_x == 100 && d->size_y == 100) d->size_x = d->size_y = grproc_get(i, GRL_SIZE);
    d->plain = d->size_x == 100 && d->size_y == 100 && d->angle == 0;
    return true;
}

void grproc_draw(const GRPROC_DRAW &d, BITMAP *dest, REGION *clip, int x, int y)
{
    if (d.plain)
        gr_blit(dest, clip, x, y, d.flags, d.graph);
    else
        gr_rotated_blit(dest, clip, x, y, d.flags, d.angle, d.size_x, d.size_y, d.graph);
}

namespace
{

// Angles are in thousandths of a degree and y grows downward, hence the minus: angle 90000 with
// distance 10 lowers y by 10. The distance is in the units of the x and y locals, with no
// resolution applied.
void move(INSTANCE *my, int32_t angle, int32_t distance)
{
    fixed d = itofix(distance);
    grproc_set(my, GRL_X, grproc_get(my, GRL_X) + fixtoi(fixmul(fixcos(angle), d)));
    grproc_set(my, GRL_Y, grproc_get(my, GRL_Y) - fixtoi(fixmul(fixsin(angle), d)));
}

int32_t advance(INSTANCE *my, int32_t distance)
{
    if (!my) return 1;
    move(my, grproc_get(my, GRL_ANGLE), distance);
    return 1;
}

int32_t xadvance(INSTANCE *my, int32_t angle, int32_t distance)
{
    if (!my) return 1;
    move(my, angle, distance);
    return 1;
}

// Works on the raw coordinates without either resolution. A target up and to the right, dx 10 and
// dy -10, gives c near -45000 and a result near 45000; down and to the left gives about 225000.
// Down and to the right comes out negative, so the result is not brought into 0 to 360000, and -1
// also stands for a missing process.
int32_t get_angle(INSTANCE *my, int32_t id)
{
    INSTANCE *b = instance_get(id);
    if (!my || !b) return -1;
    double dx = (double)grproc_get(b, GRL_X) - grproc_get(my, GRL_X);
    double dy = (double)grproc_get(b, GRL_Y) - grproc_get(my, GRL_Y);
    // A vertical line has no slope to divide out. Two processes at the same point get 90000.
    if (dx == 0) return dy > 0 ? 270000 : 90000;
    int32_t c = (int32_t)(std::atan(dy / dx) * 180000.0 / M_PI);
    return dx > 0 ? -c : 180000 - c;
}

int32_t get_dist(INSTANCE *my, int32_t id)
{
    INSTANCE *b = instance_get(id);
    if (!my || !b) return -1;
    int32_t res = grproc_get(my, GRL_RESOLUTION);
    // Each process is brought to screen pixels by its own resolution, so that two processes with
    // different resolutions can be compared.
    int64_t dx = (int64_t)grproc_screen(grproc_get(b, GRL_X), grproc_get(b, GRL_RESOLUTION)) -
                 grproc_screen(grproc_get(my, GRL_X), res);
    int64_t dy = (int64_t)grproc_screen(grproc_get(b, GRL_Y), grproc_get(b, GRL_RESOLUTION)) -
                 grproc_screen(grproc_get(my, GRL_Y), res);
    int64_t d = (int64_t)std::sqrt((double)(dx * dx + dy * dy));
    // The whole pixel distance goes back into the caller's units: 5 pixels give 50 at resolution
    // 10, and 2 at resolution -2.
    if (res > 0) d *= res;
    if (res < 0) d /= -(int64_t)res;
    return (int32_t)d;
}

// A component scaled by a percentage, in single precision as drawn.
int32_t scaled(int32_t v, int32_t percent)
{
    return (int32_t)((float)v * ((float)percent / 100.0f));
}

// Takes control point n relative to point 0, then mirrors, scales and rotates it in that order and
// adds the process's position. A return of 0 leaves both outputs unwritten.
int32_t get_real_point(INSTANCE *my, int32_t n, qnl::Ptr<int32_t> px, qnl::Ptr<int32_t> py)
{
    if (!my) return 0;
    BITMAP *map = instance_graph(my);
    if (!map) return 0;
    if (n != 0 && (n < 0 || (uint32_t)n >= map->ncpoints || !map->cpoints)) return 0;
    int32_t w2 = (int32_t)(map->width / 2), h2 = (int32_t)(map->height / 2);
    // Asking for point 0 of a graph that has none stores the middle of the graph as its point 0,
    // which changes the graph itself and not just this answer.
    if (n == 0) {
        if (!map->ncpoints || !map->cpoints) {
            if (bitmap_add_cpoint(map, w2, h2) == 0 || !map->cpoints) return 0;
        } else if (map->cpoints[0].x == CPOINT_UNDEFINED) {
            map->cpoints[0].x = (int16_t)w2;
            map->cpoints[0].y = (int16_t)h2;
        }
    }
    CPOINT p = map->cpoints[n];
    if (p.x == CPOINT_UNDEFINED && p.y == CPOINT_UNDEFINED) return 0;
    CPOINT c0 = map->cpoints[0];
    int32_t cx = c0.x, cy = c0.y;
    // For the other points a missing centre is replaced by the middle for this call only.
    if (c0.x == CPOINT_UNDEFINED || c0.y == CPOINT_UNDEFINED) cx = w2, cy = h2;

    int32_t a = grproc_get(my, GRL_XGRAPH) ? 0 : grproc_get(my, GRL_ANGLE);
    int32_t dx = 0, dy = 0, r = a;
    if (n != 0) {
        int32_t mirror = grproc_get(my, GRL_FLAGS) & 3;
        int32_t ox = p.x - cx, oy = p.y - cy;
        // Without an angle a mirror just flips signs and r stays 0, which skips the rotation and
        // its rounding. With an angle, a single mirror is expressed as the opposite flip plus half
        // a turn, and the angle then counts the other way: mirror 1 at 30000 gives r 150000.
        switch (mirror) {
        case 0: dx = ox, dy = oy, r = a; break;
        case 1: dx = a ? ox : -ox, dy = a ? -oy : oy, r = a ? 180000 - a : 0; break;
        case 2: dx = a ? -ox : ox, dy = a ? oy : -oy, r = a ? 540000 - a : 0; break;
        default: dx = -ox, dy = -oy, r = a ? 360000 + a : 0; break;
        }
    }
    int32_t size = grproc_get(my, GRL_SIZE), sx = grproc_get(my, GRL_SIZE_X), sy = grproc_get(my, GRL_SIZE_Y);
    // The same choice between size and axis sizes as in grproc_draw_params. A percentage of 0 or
    // less leaves the offset unscaled.
    if (sx == 100 && sy == 100) {
        if (size > 0) dx = scaled(dx, size), dy = scaled(dy, size);
    } else {
        if (sx > 0) dx = scaled(dx, sx);
        if (sy > 0) dy = scaled(dy, sy);
    }
    if (r != 0) {
        // The negative divisor turns counter-clockwise on a y-down screen: offset (10, 0) at 90000
        // becomes (0, -10).
        double rad = (double)r * M_PI / -180000.0;
        double s = (float)std::sin(rad), k = (float)std::cos(rad);
        double rx = k * dx - s * dy, ry = k * dy + s * dx;
        dx = (int32_t)rx;
        dy = (int32_t)ry;
    }
    int64_t x = grproc_get(my, GRL_X), y = grproc_get(my, GRL_Y), res = grproc_get(my, GRL_RESOLUTION);
    int64_t ox, oy;
    // The offset is in pixels, so it is added at pixel scale and converted back. At resolution 10
    // an x of 57 is pixel 5, and point 0 therefore returns 50, not 57.
    if (res > 0) {
        ox = (grproc_screen((int32_t)x, (int32_t)res) + (int64_t)dx) * res;
        oy = (grproc_screen((int32_t)y, (int32_t)res) + (int64_t)dy) * res;
    } else if (res == 0) {
        ox = x + dx, oy = y + dy;
    } else {
        // Here a pixel is finer than a unit: x 5 at -2 with offset 3 gives (10 + 3) / 2, cut to 6.
        ox = (x * -res + dx) / -res, oy = (y * -res + dy) / -res;
    }
    // Either output may be null when the script wants only the other one.
    if (!px.null()) px.store((int32_t)ox);
    if (!py.null()) py.store((int32_t)oy);
    return 1;
}

int32_t collision(INSTANCE *my, int32_t target)
{
    return grproc_collision(my, target, COLLIDE_PIXEL);
}
int32_t collision_box(INSTANCE *my, int32_t target)
{
    return grproc_collision(my, target, COLLIDE_BOX);
}
int32_t collision_circle(INSTANCE *my, int32_t target)
{
    return grproc_collision(my, target, COLLIDE_CIRCLE);
}

// A collision scan lasts until the process's next frame; only processes
// marked since their last reset have anything to clear.
void reset_scans(INSTANCE *i)
{
    // The scheduler calls it before each run: most often without the record.
    const uint32_t s = instance_slot_of(i);
    // The mark is tested by slot first, so an unmarked process costs one byte read and its locals
    // stay untouched.
    if (!scan_marks[s]) return;
    scan_marks[s] = 0;
    for (int row : {GRL_TYPE_SCAN, GRL_ID_SCAN, GRL_CONTEXT})
        grproc_set(i, row, 0);
}

// Only the name survives. The size of -1 also fails the size test in grproc_local, so no offset of
// the ended program can be used.
void unresolve(VAR_FIXUP *table)
{
    for (VAR_FIXUP *f = table; f->var; f++)
        *f = VAR_FIXUP{f->var, nullptr, -1, -1};
}

// A game after a game: unresolved fixups, no mouse scratch graph.
void grproc_finalize(void)
{
    unresolve(grproc_locals_fixup);
    unresolve(grproc_globals_fixup);
    grproc_mouse_reset();
    grproc_type_members_reset();
    grproc_collision_reset();
    // Slots are reused, and a mark left here would pass to an unrelated process of the next game.
    memset(scan_marks, 0, sizeof scan_marks);
}

FUNCTION_EXPORT exports[] = {
    qnl::fn<&advance>("ADVANCE"),
    qnl::fn<&xadvance>("XADVANCE"),
    qnl::fn<&get_angle>("GET_ANGLE"),
    qnl::fn<&get_dist>("GET_DIST"),
    qnl::fn<&collision>("COLLISION"),
    qnl::fn<&collision_box>("COLLISION_BOX"),
    qnl::fn<&collision_circle>("COLLISION_CIRCLE"),
    qnl::fn<&get_real_point>("GET_REAL_POINT"),
    qnl::end_of_exports(),
};

const char *dependency[] = {"libmouse", "libgrbase", "libvideo", "librender", "libblit", nullptr};

} // namespace

// A const object at namespace scope is private to its file by default; extern gives the record
// external linkage.
extern const DL_MODULE mod_grproc_module = {
    .name = "mod_grproc",
    .globals_fixup = grproc_globals_fixup,
    .locals_fixup = grproc_locals_fixup,
    .functions_exports = exports,
    .module_finalize = grproc_finalize,
    .process_exec_hook = reset_scans,
    .modules_dependency = dependency,
};
