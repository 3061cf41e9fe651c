// The table of span drawers: one instance of the walks per pair of depths,
// mode and 16-bit layout, found once per blit.
// The drawers' row loops are worth vectorising even with an epilogue; GCC's
// default cost model at -O2 would leave them scalar.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif
#include "engine/blit/span_walk.h"

#include <type_traits>

namespace
{

using namespace span;

// Turns runtime depths, mode, operation and 16-bit layout into a pointer to a static SPAN_DRAWER,
// so the choice is made once per blit and not per pixel. span_drawer_find fixes the depths as
// template arguments, find_fmt the layout, find_mode the mode and operation, and drawer
// instantiates both walks. An unsupported pair gives nullptr, as does an unknown mode unless the
// source is 1-bit.
#define SPAN_NAMES(p)                                                                                        \
    {                                                                                                        \
        p, p "_nocolorkey", p "_translucent", p "_ablend", p "_tablend", p                                   \
    }

// By pair (see pair_index) and mode.
constexpr const char *span_names[9][6] = {
    SPAN_NAMES("1to8"),  SPAN_NAMES("8to8"),   SPAN_NAMES("1to16"),
    SPAN_NAMES("8to16"), SPAN_NAMES("16to16"), SPAN_NAMES("1to32"),
    SPAN_NAMES("8to32"), SPAN_NAMES("16to32"), SPAN_NAMES("32to32"),
};

// The result is both the row of span_names and the case number in span_drawer_find, so all three
// must change together. Pairs that lower the depth, such as 16 to 8, give -1.
constexpr int pair_index(int sd, int dd)
{
    switch (dd) {
    case 8: return sd == 1 ? 0 : sd == 8 ? 1 : -1;
    case 16: return sd == 1 ? 2 : sd == 8 ? 3 : sd == 16 ? 4 : -1;
    case 32: return sd == 1 ? 5 : sd == 8 ? 6 : sd == 16 ? 7 : sd == 32 ? 8 : -1;
    default: return -1;
    }
}

template <int SD, int DD, int MODE, int OP, class F, bool HALF> const SPAN_DRAWER *drawer()
{
    // Parameters a drawer does not read collapse, so each distinct drawer
    // is instantiated once.
    constexpr bool uses_f =
        (DD == 16 && (MODE == SPAN_ABLEND || MODE == SPAN_TABLEND || HALF)) || (SD == 16 && DD == 32);
    using P = pix<SD, DD, MODE, OP, std::conditional_t<uses_f, F, fmt565>, HALF>;
    // MODE indexes the SPAN_NAMES entries, so their order must follow the values of the mode
    // constants.
    static constexpr SPAN_DRAWER d = {span_names[pair_index(SD, DD)][MODE], MODE, &draw_hspan<P>,
                                      &draw_span<P>};
    // The drawer has static storage, so the pointer stays valid and is not to be freed.
    return &d;
}

template <int SD, int DD, class F> const SPAN_DRAWER *find_mode(int mode, int op, bool half)
{
    constexpr int ADD = SPAN_OP_ADD, SUB = SPAN_OP_SUB;
    // A 1-bit source ignores mode, op and half.
    if constexpr (SD == 1) {
        return drawer<1, DD, SPAN_MONO, SPAN_OP_NONE, F, false>();
    } else {
        // Only 16-bit destinations have a computed 50 % mix.
        constexpr bool H = DD == 16;
        switch (mode) {
        case SPAN_PLAIN: return drawer<SD, DD, SPAN_PLAIN, SPAN_OP_NONE, F, false>();
        case SPAN_NOCOLORKEY: return drawer<SD, DD, SPAN_NOCOLORKEY, SPAN_OP_NONE, F, false>();
        case SPAN_TRANSLUCENT:
            // For 8- and 32-bit destinations H is false, so both arms name the same drawer.
            return half ? drawer<SD, DD, SPAN_TRANSLUCENT, SPAN_OP_NONE, F, H>()
                        : drawer<SD, DD, SPAN_TRANSLUCENT, SPAN_OP_NONE, F, false>();
        // The blended colour is stored without a further mix, so half plays no part. An op other
        // than SPAN_OP_SUB adds.
        case SPAN_ABLEND:
            return op == SPAN_OP_SUB ? drawer<SD, DD, SPAN_ABLEND, SUB, F, false>()
                                     : drawer<SD, DD, SPAN_ABLEND, ADD, F, false>();
        case SPAN_TABLEND:
            if (op == SPAN_OP_SUB)
                return half ? drawer<SD, DD, SPAN_TABLEND, SUB, F, H>()
                            : drawer<SD, DD, SPAN_TABLEND, SUB, F, false>();
            return half ? drawer<SD, DD, SPAN_TABLEND, ADD, F, H>()
                        : drawer<SD, DD, SPAN_TABLEND, ADD, F, false>();
        default: return nullptr;
        }
    }
}

template <int SD, int DD> const SPAN_DRAWER *find_fmt(int mode, int op, bool half, bool f555)
{
    return f555 ? find_mode<SD, DD, fmt555>(mode, op, half) : find_mode<SD, DD, fmt565>(mode, op, half);
}

} // namespace

// For example, depths 8 and 16 with SPAN_TRANSLUCENT, half16 and f555 set take case 3, then fmt555
// with HALF true, which mixes under the mask 0x3DEF and not through the ghost tables.
const SPAN_DRAWER *span_drawer_find(int src_depth, int dst_depth, int mode, int op, bool half16, bool f555)
{
    switch (pair_index(src_depth, dst_depth)) {
    case 0: return find_fmt<1, 8>(mode, op, half16, f555);
    case 1: return find_fmt<8, 8>(mode, op, half16, f555);
    case 2: return find_fmt<1, 16>(mode, op, half16, f555);
    case 3: return find_fmt<8, 16>(mode, op, half16, f555);
    case 4: return find_fmt<16, 16>(mode, op, half16, f555);
    case 5: return find_fmt<1, 32>(mode, op, half16, f555);
    case 6: return find_fmt<8, 32>(mode, op, half16, f555);
    case 7: return find_fmt<16, 32>(mode, op, half16, f555);
    case 8: return find_fmt<32, 32>(mode, op, half16, f555);
    default: return nullptr;
    }
}
