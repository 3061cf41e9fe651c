// The pruning of the nearest grid's build: of a cube's candidates, those
// that can be nearest somewhere in each of its eight halves, the eight at
// once. The halves are lanes: eight for the dominators, sixteen (each half
// with its two dominators) for the test of every candidate, in loops of a
// fixed width that the compiler makes vectors of. The same code is built
// for AVX2 beside the plain one and chosen at start-up.
#include "engine/grbase/nearest/nearest.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QNL_PRUNE_X86 1
#endif

namespace
{

constexpr int OCTANTS = 8, TESTS = 2 * OCTANTS;

// A bit for each half that keeps an entry: beaten by neither of its two
// (tests t and t + 8 all ones where beaten, else zero).
[[gnu::always_inline]] inline uint8_t keep_bits_plain(const int32_t *beaten)
{
    uint32_t keep = 0;
    for (int o = 0; o < OCTANTS; o++)
        keep |= (uint32_t) !(beaten[o] | beaten[o + OCTANTS]) << o;
    return (uint8_t)keep;
}

#ifdef QNL_PRUNE_X86
__attribute__((target("avx2"))) inline uint8_t keep_bits_avx2(const int32_t *beaten)
{
    __m256i both = _mm256_or_si256(_mm256_loadu_si256((const __m256i *)beaten),
                                   _mm256_loadu_si256((const __m256i *)(beaten + OCTANTS)));
    return (uint8_t)~_mm256_movemask_ps(_mm256_castsi256_ps(both));
}
#endif

// Of the n entries in, those whose bit o in keeps is set go to out[o] in
// order, kept[o] of them. Keeps holds zeros for 16 past the last.
void compact_plain(const uint8_t *in, uint8_t *keeps, int n, uint8_t (*out)[256], int *kept)
{
    for (int o = 0; o < OCTANTS; o++) {
        int count = 0;
        for (int k = 0; k < n; k++) {
            out[o][count] = in[k];
            count += keeps[k] >> o & 1;
        }
        kept[o] = count;
    }
}

#ifdef QNL_PRUNE_X86
// Eight entries at a time: each half's entries of the eight moved to the
// front of a vector by a shuffle that a table gives per mask. Each store
// reaches at most 8 past the entries seen.
struct PACKS {
    uint8_t at[256][8];
};
constexpr PACKS make_packs()
{
    PACKS p{};
    for (int m = 0; m < 256; m++) {
        int j = 0;
        for (int bit = 0; bit < 8; bit++)
            if (m >> bit & 1) p.at[m][j++] = (uint8_t)bit;
        while (j < 8)
            p.at[m][j++] = 0x80;
    }
    return p;
}
constexpr PACKS packs = make_packs();

__attribute__((target("avx2,popcnt"))) void compact_avx2(const uint8_t *in, uint8_t *keeps, int n,
                                                         uint8_t (*out)[256], int *kept)
{
    uint8_t index[256 + 8];
    memcpy(index, in, (size_t)n);
    memset(index + n, 0, 8);
    int count[OCTANTS] = {};
    for (int k = 0; k < n; k += 8) {
        __m128i at = _mm_loadl_epi64((const __m128i *)(index + k));
        __m128i keep = _mm_loadl_epi64((const __m128i *)(keeps + k));
        for (int o = 0; o < OCTANTS; o++) {
            // Bit o of each byte to its top.
            int m = _mm_movemask_epi8(_mm_sll_epi16(keep, _mm_cvtsi32_si128(7 - o)));
            __m128i pack = _mm_loadl_epi64((const __m128i *)packs.at[m]);
            _mm_storel_epi64((__m128i *)(out[o] + count[o]), _mm_shuffle_epi8(at, pack));
            count[o] += __builtin_popcount((unsigned)m);
        }
    }
    for (int o = 0; o < OCTANTS; o++)
        kept[o] = count[o];
}
#endif

// For each half of side half of the cube from lo (octant o upper in channel
// ch where bit 2 - ch of o is set): the two of the n entries whose farthest
// corners there are nearest, first the nearer (the farthest corner's
// distance and the index in one key, so the lower index wins a tie); then
// of the entries (in index order) those that neither of the two beats. An
// entry e beats k over a cube when it is nowhere farther (nowhere as far,
// when k comes first): the squared distance to e less that to k is affine
// in the colour, largest at a corner.
template <uint8_t (*keep_bits)(const int32_t *),
          void (*compact)(const uint8_t *, uint8_t *, int, uint8_t (*)[256], int *)>
[[gnu::always_inline]] inline void prune_body(const NEAREST_GRID *grid, const int *lo, int half,
                                              const uint8_t *in, int n, uint8_t (*out)[256], int *kept)
{
    int32_t low[3][OCTANTS];
    for (int ch = 0; ch < 3; ch++)
        for (int o = 0; o < OCTANTS; o++)
            low[ch][o] = lo[ch] + ((o >> (2 - ch)) & 1) * half;
    uint32_t least[OCTANTS], next[OCTANTS];
    for (int o = 0; o < OCTANTS; o++)
        least[o] = next[o] = 0xFFFFFFFFu;
    // Of two, each is kept unless the other beats it, whichever is the
    // nearer (the nearer is never beaten); one is its own two.
    if (n <= 2)
        for (int o = 0; o < OCTANTS; o++)
            least[o] = in[n - 1], next[o] = in[0];
    for (int k = 0; n > 2 && k < n; k++) {
        const int32_t *c = grid->rgb[in[k]];
        int32_t r = c[0], g = c[1], b = c[2];
        uint32_t index = in[k];
        for (int o = 0; o < OCTANTS; o++) {
            int32_t ar = r - low[0][o], br = low[0][o] + half - 1 - r;
            int32_t ag = g - low[1][o], bg = low[1][o] + half - 1 - g;
            int32_t ab = b - low[2][o], bb = low[2][o] + half - 1 - b;
            int32_t fr = ar > br ? ar : br, fg = ag > bg ? ag : bg, fb = ab > bb ? ab : bb;
            uint32_t key = (uint32_t)(fr * fr + fg * fg + fb * fb) << 8 | index;
            uint32_t high = key > least[o] ? key : least[o];
            least[o] = key < least[o] ? key : least[o];
            next[o] = high < next[o] ? high : next[o];
        }
    }
    // Test t: octant t % 8, its first dominator below 8, its second from 8.
    int32_t de[TESTS];
    for (int o = 0; o < OCTANTS; o++)
        de[o] = (int32_t)(least[o] & 0xFF), de[o + OCTANTS] = (int32_t)(next[o] & 0xFF);
    int32_t dr[TESTS], dg[TESTS], db[TESTS], dn[TESTS];
    if (n <= 2) {
        const int32_t *a = grid->rgb[in[n - 1]], *b = grid->rgb[in[0]];
        int32_t na = grid->norm[in[n - 1]], nb = grid->norm[in[0]];
        for (int t = 0; t < TESTS; t++) {
            bool first = t < OCTANTS;
            dr[t] = first ? a[0] : b[0], dg[t] = first ? a[1] : b[1], db[t] = first ? a[2] : b[2];
            dn[t] = first ? na : nb;
        }
    } else {
        for (int t = 0; t < TESTS; t++) {
            const int32_t *c = grid->rgb[de[t]];
            dr[t] = c[0], dg[t] = c[1], db[t] = c[2], dn[t] = grid->norm[de[t]];
        }
    }
    // The high corner of each test's half.
    int32_t hr[TESTS], hg[TESTS], hb[TESTS];
    for (int t = 0; t < TESTS; t++) {
        hr[t] = lo[0] + (t >> 2 & 1) * half + half - 1, hg[t] = lo[1] + (t >> 1 & 1) * half + half - 1;
        hb[t] = lo[2] + (t & 1) * half + half - 1;
    }
    // Per entry a bit for each half that keeps it (none past the last).
    uint8_t keeps[256 + 16];
    const int32_t span = half - 1;
    for (int k = 0; k < n; k++) {
        int x = in[k];
        const int32_t *c = grid->rgb[x];
        int32_t r = c[0], g = c[1], b = c[2], norm = grid->norm[x];
        int32_t beaten[TESTS];
        for (int t = 0; t < TESTS; t++) {
            // The low corner where the dominator is above, else the high one
            // (no branch, no table).
            int32_t d0 = dr[t] - r, d1 = dg[t] - g, d2 = db[t] - b;
            int32_t c0 = hr[t] - (span & -(int32_t)(d0 > 0)), c1 = hg[t] - (span & -(int32_t)(d1 > 0)),
                    c2 = hb[t] - (span & -(int32_t)(d2 > 0));
            int32_t most = dn[t] - norm - 2 * (d0 * c0 + d1 * c1 + d2 * c2);
            beaten[t] = -(int32_t)(most < (int32_t)(de[t] < x));
        }
        keeps[k] = keep_bits(beaten);
    }
    memset(keeps + n, 0, 16);
    compact(in, keeps, n, out, kept);
}

void prune_plain(const NEAREST_GRID *grid, const int *lo, int half, const uint8_t *in, int n,
                 uint8_t (*out)[256], int *kept)
{
    prune_body<keep_bits_plain, compact_plain>(grid, lo, half, in, n, out, kept);
}

#ifdef QNL_PRUNE_X86
__attribute__((target("avx2,popcnt"))) void prune_avx2(const NEAREST_GRID *grid, const int *lo, int half,
                                                       const uint8_t *in, int n, uint8_t (*out)[256],
                                                       int *kept)
{
    prune_body<keep_bits_avx2, compact_avx2>(grid, lo, half, in, n, out, kept);
}
#endif

int prune_detect()
{
#ifdef QNL_PRUNE_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? 1 : 0;
#else
    return 0;
#endif
}

} // namespace

int nearest_prune_level = prune_detect();
const int nearest_prune_levels = prune_detect() + 1;

void nearest_prune(const NEAREST_GRID *grid, const int *lo, int half, const uint8_t *in, int n,
                   uint8_t (*out)[256], int *kept)
{
#ifdef QNL_PRUNE_X86
    if (nearest_prune_level >= 1) return prune_avx2(grid, lo, half, in, n, out, kept);
#endif
    prune_plain(grid, lo, half, in, n, out, kept);
}
