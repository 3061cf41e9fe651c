// The loader's consistency checks of types, variables and code.
#include "runtime/dcb.h"

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/alloc.h"
#include "runtime/opcodes.h"

namespace
{

// Held in 64 bits so that products and sums can be compared with it before they are narrowed to 32
// bits.
constexpr uint64_t SIZE_MAX32 = INT32_MAX;

// Formats into err, which must hold DCB_ERROR_MAX bytes; longer text is cut. The result is false
// in all cases, so a check can report and return in one statement. err must not also be an
// argument, which is why callers copy an earlier message out first.
bool fail(char *err, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, DCB_ERROR_MAX, fmt, ap);
    va_end(ap);
    return false;
}

// Walks the array levels of a type to the level that ends it. mult is the
// product of the array counts on the way.
bool type_end(const DCB_TYPEDEF &t, uint32_t nvs, uint64_t &mult, int &level, char *err)
{
    mult = 1;
    for (level = 0; level < DCB_TYPE_LEVELS; level++) {
        uint8_t code = t.BaseType[level];
        if (code == TYPE_ARRAY) {
            if (t.Count[level] == 0) return fail(err, "array of 0 elements");
            mult *= t.Count[level];
            // Testing at each level keeps mult at or below INT32_MAX before the next 32-bit count
            // multiplies it, so the 64-bit product cannot wrap. Counts 65536 and 65536 give
            // 4294967296 and are refused here.
            if (mult > SIZE_MAX32) return fail(err, "array too large");
            continue;
        }
        if (code == TYPE_STRUCT && t.Members >= nvs)
            return fail(err, "structure %" PRIu32 " does not exist", t.Members);
        if (code == TYPE_POINTER) {
            // The target is not walked for sizes; its structure must exist.
            for (int k = level + 1; k < DCB_TYPE_LEVELS; k++) {
                uint8_t c = t.BaseType[k];
                if (c == TYPE_STRUCT && t.Members >= nvs)
                    return fail(err, "structure %" PRIu32 " does not exist", t.Members);
                // The first level that is neither array nor pointer ends the target. A target that
                // fills the remaining levels without such an end is accepted.
                if (c != TYPE_ARRAY && c != TYPE_POINTER) break;
            }
        }
        // An unknown code also ends the walk without an error; dcb_scalar_size then gives it 0
        // bytes.
        return true;
    }
    return fail(err, "type runs past its eighth level");
}

} // namespace

// The size is the product of the array counts times the size of the closing level: arrays of 10
// and 5 over TYPE_INT give 50 * 4 = 200 bytes. vs_sizes is indexed only after type_end has found
// Members below nvs, and must already hold final sizes.
bool dcb_check_type(const DCB_TYPEDEF &type, const uint32_t *vs_sizes, uint32_t nvs, uint32_t *size,
                    char *err)
{
    uint64_t mult;
    int level;
    if (!type_end(type, nvs, mult, level, err)) return false;
    uint8_t code = type.BaseType[level];
    uint64_t elem = code == TYPE_STRUCT ? vs_sizes[type.Members] : dcb_scalar_size(code);
    uint64_t total = mult * elem;
    if (total > SIZE_MAX32) return fail(err, "type too large");
    *size = (uint32_t)total;
    return true;
}

// Works in two passes: the first adds up the sizes, the second tests member offsets, which needs
// the finished sizes. While a structure is being walked, its entry in sizes is the running sum.
bool dcb_check_varspaces(const DCB_VARSPACE *vs, DCB_VAR *const *vars, uint32_t n, uint32_t *sizes, char *err)
{
    if (!n) return true;
    // OPEN marks the structures on the current path, DONE those whose size is final. Meeting an
    // OPEN one again means a cycle.
    enum : uint8_t { NEW, OPEN, DONE };
    uint8_t *state = (uint8_t *)calloc(n, 1);
    if (!state) return fail(err, "out of memory");

    struct frame {
        uint32_t vs, member;
    };
    // One slot more than the limit, because depth itself may reach DCB_STRUCT_DEPTH_MAX.
    frame stack[DCB_STRUCT_DEPTH_MAX + 1];
    bool ok = true;

    // Depth-first over the structures inside structures, without recursion.
    for (uint32_t root = 0; root < n && ok; root++) {
        if (state[root] != NEW) continue;
        int depth = 0;
        stack[0] = {root, 0};
        state[root] = OPEN;
        sizes[root] = 0;
        while (depth >= 0 && ok) {
            frame &f = stack[depth];
            // An empty structure ends here at once with size 0, so its null member array is never
            // read.
            if (f.member == vs[f.vs].NVars) {
                state[f.vs] = DONE;
                depth--;
                continue;
            }
            const DCB_VAR &m = vars[f.vs][f.member];
            uint64_t mult;
            int level;
            if (!type_end(m.Type, n, mult, level, err)) {
                // The message is copied because snprintf may not read from the buffer it writes.
                char why[DCB_ERROR_MAX];
                snprintf(why, sizeof why, "%s", err);
                ok = fail(err, "member %" PRIu32 " of structure %" PRIu32 ": %s", f.member, f.vs, why);
                break;
            }
            uint8_t code = m.Type.BaseType[level];
            uint64_t elem = dcb_scalar_size(code);
            if (code == TYPE_STRUCT) {
                uint32_t w = m.Type.Members;
                // Only structures held by value get here. type_end stops at a pointer, so a
                // structure may hold a pointer to itself.
                if (state[w] == OPEN) {
                    ok = fail(err, "structure %" PRIu32 " contains itself", w);
                    break;
                }
                if (state[w] == NEW) {
                    if (depth >= DCB_STRUCT_DEPTH_MAX) {
                        ok = fail(err, "structures nested too deep");
                        break;
                    }
                    state[w] = OPEN;
                    sizes[w] = 0;
                    stack[++depth] = {w, 0};
                    // The member index is not advanced: once the inner structure is DONE, the same
                    // member is looked at again and takes its size.
                    continue;
                }
                elem = sizes[w];
            }
            uint64_t total = (uint64_t)sizes[f.vs] + mult * elem;
            // Both factors are at most INT32_MAX, so their product fits in 64 bits and the test
            // sees the true value.
            if (mult * elem > SIZE_MAX32 || total > SIZE_MAX32) {
                ok = fail(err, "structure %" PRIu32 " too large", f.vs);
                break;
            }
            sizes[f.vs] = (uint32_t)total;
            f.member++;
        }
    }
    free(state);
    if (!ok) return false;

    // With a 4-byte and a 2-byte member the structure has 6 bytes: the short passes at offset 4
    // and fails at 5. Only the bounds are tested, not overlap.
    for (uint32_t v = 0; v < n; v++)
        for (uint32_t i = 0; i < vs[v].NVars; i++) {
            const DCB_VAR &m = vars[v][i];
            uint32_t size = 0;
            if (!dcb_check_type(m.Type, sizes, n, &size, err)) return false;
            if ((uint64_t)m.Offset + size > sizes[v])
                return fail(err, "member %" PRIu32 " of structure %" PRIu32 " lies outside it", i, v);
        }
    return true;
}

bool dcb_check_vars(const DCB_VAR *vars, uint32_t n, uint32_t area_size, const uint32_t *vs_sizes,
                    uint32_t nvs, char *err)
{
    for (uint32_t i = 0; i < n; i++) {
        uint32_t size = 0;
        if (!dcb_check_type(vars[i].Type, vs_sizes, nvs, &size, err)) {
            char why[DCB_ERROR_MAX];
            snprintf(why, sizeof why, "%s", err);
            return fail(err, "variable %" PRIu32 ": %s", i, why);
        }
        // Added in 64 bits, so an offset near the 32-bit limit cannot wrap round to a small end.
        if ((uint64_t)vars[i].Offset + size > area_size)
            return fail(err, "variable %" PRIu32 " lies outside its area", i);
    }
    return true;
}

namespace
{

// Bytes a direct load reads, by its modifier; those not listed count as a full word.
uint32_t load_width(uint8_t mod)
{
    switch (mod) {
    case QNL_MOD_SHORT:
    case QNL_MOD_WORD: return 2;
    case QNL_MOD_CHAR:
    case QNL_MOD_BYTE: return 1;
    default: return 4;
    }
}

// Area size reached by a direct load, or -1 for other instructions.
int64_t load_area(uint8_t base, const DCB_CODE_LIMITS &l)
{
    switch (base) {
    case QNL_OP_GET_PRIVATE: return l.private_size;
    case QNL_OP_GET_PUBLIC: return l.public_size;
    case QNL_OP_GET_LOCAL:
    case QNL_OP_GET_REMOTE: return l.local_size;
    case QNL_OP_GET_GLOBAL: return l.global_size;
    default: return -1;
    }
}

} // namespace

namespace
{

// The header in front of each block; the block follows it, aligned.
struct alignas(alignof(std::max_align_t)) host_block {
    host_block *prev, *next;
};
host_block *host_blocks;

} // namespace

void *dcb_host_alloc(size_t size)
{
    // Refuses a size whose sum with the header would wrap into a small allocation.
    if (size > SIZE_MAX - sizeof(host_block)) return nullptr;
    // The zeroed header leaves prev null, by which dcb_host_free knows the first block of the
    // list.
    host_block *b = (host_block *)calloc(1, sizeof(host_block) + size);
    if (!b) return nullptr;
    b->next = host_blocks;
    if (host_blocks) host_blocks->prev = b;
    host_blocks = b;
    return b + 1;
}

void dcb_host_free(void *block)
{
    if (!block) return;
    // Steps back to the header, so block must be a pointer that dcb_host_alloc returned.
    host_block *b = (host_block *)block - 1;
    if (b->prev)
        b->prev->next = b->next;
    else
        host_blocks = b->next;
    if (b->next) b->next->prev = b->prev;
    free(b);
}

void dcb_starts_free(uint8_t *starts)
{
    dcb_host_free(starts);
}

// The first pass marks where instructions start and the second tests jump targets, since a forward
// target is known only after the whole code has been walked.
bool dcb_check_code(const uint32_t *code, uint32_t words, uint32_t exitcode, uint32_t errorcode,
                    const DCB_CODE_LIMITS &limits, uint8_t **starts_out, char *err)
{
    *starts_out = nullptr;
    // Outside the script range: no script can mark a position as a start.
    uint8_t *starts = (uint8_t *)dcb_host_alloc((size_t)words / 8 + 1);
    if (!starts) return fail(err, "out of memory");
    auto is_start = [&](uint32_t pos) { return pos < words && (starts[pos >> 3] >> (pos & 7) & 1); };
    bool ok = true;

    for (uint32_t i = 0; i < words && ok;) {
        starts[i >> 3] |= uint8_t(1u << (i & 7));
        uint32_t word = code[i];
        uint32_t len = qnl_code_words(word);
        // i is below words here, so the subtraction cannot wrap. Past this test the instruction's
        // operand words lie inside the code.
        if (len > words - i) {
            ok = fail(err, "instruction at %" PRIu32 " runs past the end of the code", i);
            break;
        }
        if (qnl_code_executed(word)) {
            int64_t area = load_area(qnl_code_base(word), limits);
            // The 4 is for the spare bytes behind an area. With 8 private bytes, a word load
            // passes at offset 8 and fails at 9, and a byte load still passes at 11.
            if (area >= 0 && (uint64_t)code[i + 1] + load_width(qnl_code_mod(word)) > (uint64_t)area + 4)
                ok = fail(err, "load at %" PRIu32 " reads outside its area", i);
        }
        i += len;
    }
    for (uint32_t i = 0; i < words && ok;) {
        uint32_t word = code[i];
        if (qnl_code_executed(word) && qnl_opcode_shapes[qnl_code_base(word)].kind == QNL_OPND_JUMP &&
            !is_start(code[i + 1]))
            ok = fail(err, "jump at %" PRIu32 " to %" PRIu32 " is not an instruction of the procedure", i,
                      code[i + 1]);
        i += qnl_code_words(word);
    }
    // Position 0 means no handler and needs no test.
    if (ok && exitcode && !is_start(exitcode))
        ok = fail(err, "exit handler is not an instruction of the procedure");
    if (ok && errorcode && !is_start(errorcode))
        ok = fail(err, "error handler is not an instruction of the procedure");
    if (!ok) {
        dcb_host_free(starts);
        return false;
    }
    // Set only now, so the checks above refuse the closing END as a target. With 8 words this is
    // bit 0 of the second byte, the reason for the extra byte in the allocation.
    starts[words >> 3] |= uint8_t(1u << (words & 7));
    *starts_out = starts;
    return true;
}
