// Drawing of a mode 7 view: the projection of every row onto the floor, the
// floor rows, then the processes on the floor, farthest first.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "engine/render/render.h"
#include "engine/video/video.h"
#include "modules/m7/mod_m7.h"
#include "runtime/fixed.h"
#include "runtime/instances.h"

namespace
{

// Kept between frames.
std::vector<INSTANCE *> gathered;

// A float as an int, saturating; NaN gives 0.
int32_t float_to_int(float v)
{
    // NaN is the only value unequal to itself. The limits matter because converting a float
    // outside the int32 range is undefined in C++; 2147483520 is the largest float below 2^31.
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return (int32_t)v;
}

// Saturates, where a plain cast would wrap a far coordinate round to the opposite side.
int32_t cut32(int64_t v)
{
    return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// A fixed-point position after the process's resolution.
fixed resolved_fixed(int32_t v, int32_t resolution)
{
    // Converting to fixed point before dividing keeps the fraction: 5 at resolution 2 is 2.5, so
    // the camera glides between whole units. The division rounds down for negative positions as
    // well.
    fixed f = itofix(v);
    if (resolution > 0) {
        fixed q = f / resolution;
        return (f % resolution != 0 && f < 0) ? q - 1 : q;
    }
    if (resolution < 0) return f * -(fixed)resolution;
    return f;
}

// The largest power of two strictly below size, minus 1; 0 for a size of 1.
uint32_t repeat_mask(uint32_t size)
{
    // The result is meant for a bitwise and with a coordinate: size 100 gives 63, so columns 0 to
    // 63 repeat. A size that is itself a power of two uses half: 64 gives 31.
    uint32_t p = 1;
    while (p * 2 < size)
        p *= 2;
    return p < size ? p - 1 : 0;
}

// No bounds check: the caller must have tested or masked x and y.
uint32_t get_pixel(const BITMAP *g, uint32_t x, uint32_t y)
{
    const uint8_t *row = g->data + (size_t)y * g->pitch;
    switch (g->format->bytes_per_pixel) {
    case 1: return row[x];
    case 2: return ((const uint16_t *)row)[x];
    default: return ((const uint32_t *)row)[x];
    }
}

// 15- and 16-bit pixels are alike here: two bytes, halved through colorghost.
int depth_kind(int depth)
{
    return depth == 15 ? 16 : depth;
}

// A floor pixel over a 32-bit destination pixel, weighed by its alpha.
uint32_t blend32(const PIXEL_FORMAT *f, uint32_t src, uint32_t dst)
{
    uint32_t amask = f->Amask;
    // Alpha is widened to 0 to 255; a format without alpha counts as opaque.
    uint32_t a = amask ? ((src & amask) >> f->Ashift) << f->Aloss : 255;
    // The result keeps the larger of the two alphas.
    uint32_t alpha = std::max(src & amask, dst & amask);
    uint32_t out = 0;
    for (uint32_t mask : {f->Rmask, f->Gmask, f->Bmask}) {
        // Counting the trailing zeros of 0 is undefined, so an empty mask has to be skipped.
        if (!mask) continue;
        int shift = __builtin_ctz(mask);
        uint32_t s = (src & mask) >> shift, d = (dst & mask) >> shift, v;
        if (a == 255) {
            // Even an opaque pixel is mixed evenly: 200 over 100 gives 150. Lower alphas weigh
            // less than half: alpha 128 gives w 64, and 200 over 100 becomes 124.
            v = (s + d) >> 1;
        } else {
            uint32_t w = a * 128 / 255;
            v = std::min<uint32_t>((s * w + d * (255 - w)) / 256, mask >> shift);
        }
        out |= v << shift;
    }
    return out | alpha;
}

// Writes one floor pixel: transparent 0 without flag 4, blended with it.
void put_floor(BITMAP *dest, uint8_t *row, int64_t x, uint32_t v, bool translucent)
{
    switch (depth_kind(dest->format->depth)) {
    case 8: {
        uint8_t *p = row + x;
        if (translucent)
            *p = trans_table[v & 0xFF][*p];
        else if (v & 0xFF)
            *p = (uint8_t)v;
        break;
    }
    case 16: {
        uint16_t *p = (uint16_t *)row + x;
        if (translucent)
            *p = (uint16_t)(colorghost[*p] + colorghost[v & 0xFFFF]);
        else if (v & 0xFFFF)
            *p = (uint16_t)v;
        break;
    }
    case 32: {
        uint32_t *p = (uint32_t *)row + x;
        if (translucent)
            *p = blend32(dest->format, v, *p);
        else if (v)
            *p = v;
        break;
    }
    }
}

void gather(int32_t n)
{
    // Clearing keeps the storage, so later frames seldom allocate.
    gathered.clear();
    for (INSTANCE *i = first_instance; i; i = instance_next(i)) {
        if (m7_local(i, M7L_CTYPE) != 2) continue;
        // The waiting bits are masked off, so a waiting process is still drawn.
        int32_t status = m7_local(i, M7L_STATUS) & ~STATUS_WAITING_MASK;
        if (status != STATUS_RUNNING && status != STATUS_FROZEN) continue;
        int32_t cnumber = m7_local(i, M7L_CNUMBER);
        // cnumber is a bit mask of views, with 0 meaning all of them: 5 shows the process in views
        // 0 and 2.
        if (cnumber && !(cnumber & (1 << n))) continue;
        try {
            if (gathered.size() == gathered.capacity()) gathered.reserve(gathered.size() + 16);
            gathered.push_back(i);
        } catch (const std::bad_alloc &) {
            // Out of memory, the frame goes on with the processes gathered so far.
            break;
        }
    }
}

} // namespace

void mode7_draw(int32_t n)
{
    if (n < 0 || n >= MAX_MODE7) return;
    const MODE7_INFO &v = mode7_inf[n];
    const int32_t *rec = m7_record(n);
    if (!rec) return;
    BITMAP *dest = v.destgraph ? bitmap_get(v.destfile, v.destgraph) : scrbitmap;
    if (!dest || !dest->data || !dest->format) return;
    BITMAP *floor = v.floor ? bitmap_get(v.file, v.floor) : nullptr;
    BITMAP *outside = v.outside ? bitmap_get(v.file, v.outside) : nullptr;
    int depth = depth_kind(dest->format->depth);
    // Pixel values are copied without conversion, so graphs of another depth than the destination
    // cannot be drawn. The processes are skipped too.
    if ((floor && depth_kind(floor->format->depth) != depth) ||
        (outside && depth_kind(outside->format->depth) != depth))
        return;
    INSTANCE *camera = instance_get(rec[M7_CAMERA]);
    if (!camera) return;

    int32_t flags = rec[M7_FLAGS];
    // The angle is negated because y grows downward: a camera at 90000 looks toward smaller y.
    fixed cosv = fixcos(-m7_local(camera, M7L_ANGLE)), sinv = fixsin(-m7_local(camera, M7L_ANGLE));
    int32_t res = m7_local(camera, M7L_RESOLUTION);
    fixed camx = resolved_fixed(m7_local(camera, M7L_X), res),
          camy = resolved_fixed(m7_local(camera, M7L_Y), res);
    fixed h = itofix(rec[M7_HEIGHT]);
    // A ceiling is a floor at negative height; the sign of h later selects the rows above the
    // horizon.
    if (flags & M7_CEILING) h = -h;

    const REGION &region = regions[v.region];
    int64_t w = (int64_t)region.x2 - region.x + 1, k = (int64_t)region.y2 - region.y + 1;
    // The row table bounds the height of a view.
    if (w <= 0 || k <= 0 || k >= MODE7_LINES) return;

    // The eye sits behind the camera process by the record's distance. That is a whole number, so
    // a plain product is already fixed point.
    camx -= cosv * rec[M7_DISTANCE];
    camy -= sinv * rec[M7_DISTANCE];

    uint32_t focus = (uint32_t)rec[M7_FOCUS];
    fixed a = itofix((int32_t)focus), b = itofix((int32_t)(focus / 2));
    int64_t horizon = -1;
    // The divisor falls from half the focus at the top row and passes 0 at the horizon, where no
    // floor point exists. With focus 256 and 200 rows that is row 100. The loop includes row k,
    // which is why k itself must be a valid index of mode7_lines.
    for (int64_t row = k; row >= 0; row--) {
        fixed den = b - itofix((int32_t)((uint32_t)(focus * (uint32_t)row) / (uint32_t)k));
        if (den == 0) {
            horizon = row;
            continue;
        }
        MODE7_LINE &l = mode7_lines[row];
        // Each row end is a ray of a ahead and b to one side, turned by the camera's heading and
        // stretched by -h / den. With focus 256, height 32, 200 rows and heading 0, row 150 has
        // den -64: the points lie 128 ahead, 64 to either side.
        l.x1 = camx + fixdiv(fixmul(fixmul(a, cosv) - fixmul(-b, sinv), -h), den);
        l.y1 = camy + fixdiv(fixmul(fixmul(-b, cosv) + fixmul(a, sinv), -h), den);
        l.x2 = camx + fixdiv(fixmul(fixmul(a, cosv) - fixmul(b, sinv), -h), den);
        l.y2 = camy + fixdiv(fixmul(fixmul(a, sinv) + fixmul(b, cosv), -h), den);
        // Dividing by w makes x2 the point one step past the last column.
        l.dx = (l.x2 - l.x1) / w;
        l.dy = (l.y2 - l.y1) / w;
    }
    if (horizon < 0) return;

    // Floor rows, clipped to the destination.
    uint32_t colour = (uint32_t)rec[M7_COLOR];
    bool translucent = flags & M7_TRANSLUCENT;
    uint32_t mw = outside ? repeat_mask(outside->width) : 0, mh = outside ? repeat_mask(outside->height) : 0;
    // A floor fills the rows from below the horizon to the bottom, a ceiling those from above it
    // to the top.
    int64_t first = h >= 0 ? horizon + 1 : horizon - 1, last = h >= 0 ? k - 1 : 0, dir = h >= 0 ? 1 : -1;
    // Columns are limited once per row range, so the inner loop needs no test against the
    // destination's width.
    int64_t i0 = std::max<int64_t>(0, -(int64_t)region.x);
    int64_t i1 = std::min<int64_t>(w - 1, (int64_t)dest->width - 1 - region.x);
    for (int64_t r = first; dir > 0 ? r <= last : r >= last; r += dir) {
        int64_t y = (int64_t)region.y + r;
        if (y < 0 || y >= (int64_t)dest->height) continue;
        const MODE7_LINE &l = mode7_lines[r];
        uint8_t *row = dest->data + (size_t)y * dest->pitch;
        for (int64_t i = i0; i <= i1; i++) {
            // Mirroring walks the same line from its right end backwards.
            fixed fx = flags & M7_MIRROR ? l.x2 - i * l.dx : l.x1 + i * l.dx;
            fixed fy = flags & M7_MIRROR ? l.y2 - i * l.dy : l.y1 + i * l.dy;
            int32_t sx = fixtoi(fx), sy = fixtoi(fy);
            uint32_t value;
            if (floor && sx >= 0 && sy >= 0 && (uint32_t)sx < floor->width && (uint32_t)sy < floor->height)
                value = get_pixel(floor, (uint32_t)sx, (uint32_t)sy);
            else if (outside)
                value = get_pixel(outside, (uint32_t)sx & mw, (uint32_t)sy & mh);
            else
                value = colour;
            put_floor(dest, row, region.x + i, value, translucent);
        }
    }

    // Processes on the floor, farthest first.
    gather(n);
    // Distances are measured from the drawn-back eye, not from the camera process, and stored in
    // the process's own local, which the sort and the size below read again.
    int32_t eye_x = fixtoi(camx), eye_y = fixtoi(camy);
    for (INSTANCE *i : gathered) {
        int32_t pres = m7_local(i, M7L_RESOLUTION);
        int64_t ex = resolve_position(m7_local(i, M7L_X), pres) - eye_x;
        int64_t ey = resolve_position(m7_local(i, M7L_Y), pres) - eye_y;
        double d = std::sqrt((double)ex * (double)ex + (double)ey * (double)ey);
        m7_local(i, M7L_DISTANCE1) = cut32(ftofix((float)d));
    }
    // A stable sort keeps processes at equal distance in list order, so overlapping ones do not
    // swap between frames.
    std::stable_sort(gathered.begin(), gathered.end(), [](INSTANCE *p, INSTANCE *q) {
        return m7_local(p, M7L_DISTANCE1) > m7_local(q, M7L_DISTANCE1);
    });
    REGION clip = region;
    float f = (float)focus;
    for (INSTANCE *i : gathered) {
        int32_t distance = m7_local(i, M7L_DISTANCE1);
        // Distance and focus are both divisors below.
        if (distance <= 0 || !instance_graph(i) || focus == 0) continue;
        int32_t pres = m7_local(i, M7L_RESOLUTION);
        fixed px = resolved_fixed(m7_local(i, M7L_X), pres), py = resolved_fixed(m7_local(i, M7L_Y), pres);
        fixed ph = resolved_fixed(m7_local(i, M7L_HEIGHT), pres);
        fixed ddx = (int32_t)(px - camx), ddy = (int32_t)(py - camy);
        // The offset is turned into camera axes: how far ahead, and how far to the side. A process
        // level with the eye or behind it has no projection and is skipped.
        fixed depth_ahead = fixmul(ddx, cosv) + fixmul(ddy, sinv);
        if (depth_ahead <= 0) continue;
        fixed lat = fixmul(ddx, sinv) - fixmul(ddy, cosv);
        fixed hrel = ph + k - h;
        // An offset of half the depth lands on the edge of the view, matching the b to a ratio of
        // the floor rays: 50 aside at depth 100 in a view 320 wide is 160 from the middle.
        int32_t sx = float_to_int(-fixtof(lat) * f / fixtof(depth_ahead) * (float)w / f);
        int32_t sy = float_to_int(-fixtof(hrel) * f / fixtof(depth_ahead) * (float)k / f);
        // The size local is borrowed to pass the perspective scale to draw_instance_at and must be
        // put back, or the script's own value would be lost. Focus 256 at distance 64 gives size
        // 32.
        int32_t saved_size = m7_local(i, M7L_SIZE);
        m7_local(i, M7L_SIZE) = float_to_int((float)(f * 8) / fixtof(distance));
        draw_instance_at(i, &clip, cut32((int64_t)sx + w / 2 + region.x),
                         cut32((int64_t)sy + k / 2 + region.y), dest);
        m7_local(i, M7L_SIZE) = saved_size;
    }
}

void mode7_draw_reset(void)
{
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<INSTANCE *>().swap(gathered);
}
