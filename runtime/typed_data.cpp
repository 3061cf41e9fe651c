// The descriptor walk and the deep copy of typed data.
#include "runtime/typed_data.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/runtime_globals.h"
#include "runtime/string_table.h"
#include "runtime/typed_data_walk.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

// Reduces a descriptor to one step: a kind, an element count and the size of one element. ARRAY 10
// of STRING gives count 10, size 4 and bytes 40. The kind is set only after every check has
// passed, so callers must look at it before using the other fields, which a refused structure may
// have partly filled.
TYPED_STEP typed_step(const DCB_TYPEDEF *type)
{
    TYPED_STEP s{};
    if (!type) return s;
    uint64_t count = 1;
    for (int level = 0; level < DCB_TYPE_LEVELS; level++) {
        uint8_t code = type->BaseType[level];
        if (code == TYPE_ARRAY) {
            count *= type->Count[level];
            // With count kept within INT32_MAX, neither the next level's product nor count * size
            // below can wrap in 64 bits.
            if (count > INT32_MAX) return s;
            continue;
        }
        uint64_t size;
        int kind = TYPED_NUMBER;
        if (code == TYPE_STRING) {
            kind = TYPED_STRING;
            size = 4;
        } else if (code == TYPE_STRUCT) {
            uint32_t vs = type->Members;
            if (vs >= dcb.data.NVarSpaces || !dcb.varspace || !dcb.varspace_size) return s;
            kind = TYPED_STRUCT;
            size = dcb.varspace_size[vs];
            s.nvars = dcb.varspace[vs].NVars;
            s.vars = dcb.varspace_vars ? dcb.varspace_vars[vs] : nullptr;
            // A structure with members but no table of them cannot be walked, so it is refused
            // here and the walkers can index vars without a test.
            if (s.nvars && !s.vars) return s;
        } else {
            size = dcb_scalar_size(code);
            if (!size) return s;
        }
        if (count * size > INT32_MAX) return s;
        s.kind = kind;
        s.count = (uint32_t)count;
        s.size = (uint32_t)size;
        s.bytes = (uint32_t)(count * size);
        return s;
    }
    return s;
}

// Sums one round of the descriptors, then multiplies by c: an INT and an ARRAY 3 of SHORT take 4 +
// 6 = 10 bytes, and with c = 5 the result is 50.
int32_t typed_size(const DCB_TYPEDEF *types, int n, int c)
{
    if (!types || n <= 0 || c <= 0) return 0;
    uint64_t one = 0;
    for (int i = 0; i < n; i++) {
        TYPED_STEP s = typed_step(&types[i]);
        if (s.kind == TYPED_BAD) return -1;
        one += s.bytes;
        if (one > INT32_MAX) return -1;
    }
    uint64_t total = one * (uint64_t)c;
    return total > INT32_MAX ? -1 : (int32_t)total;
}

void *typed_data_checked(uint32_t sp, const DCB_TYPEDEF *types, int n, int c, int32_t *bytes)
{
    int32_t size = typed_size(types, n, c);
    // A refused type also reports 0 bytes, so only the returned pointer tells it from data that is
    // really empty.
    if (bytes) *bytes = size < 0 ? 0 : size;
    if (size < 0) return nullptr;
    // Even for data of 0 bytes, one byte at sp must lie in the range, or the result is null.
    if (size == 0) return qnl_sp_to_ptr_checked(sp, 1) ? qnl_sp_to_ptr(sp) : nullptr;
    return qnl_sp_to_ptr_checked(sp, (size_t)size);
}

namespace
{

constexpr int32_t COPY_STOPPED = -1;

// Structures nest at most DCB_STRUCT_DEPTH_MAX deep in a loaded program; a
// deeper walk means tables the loader did not check, and stops.
int32_t copy_at(uint8_t *dst, const uint8_t *src, const DCB_TYPEDEF *type, int depth);

// Copies element by element, placing each member right after the one before it. With an INT and a
// SHORT in a structure of 6 bytes, the SHORT of element 1 lies at 6 + 4 = 10.
int32_t copy_members(uint8_t *dst, const uint8_t *src, const TYPED_STEP &s, int depth)
{
    int32_t total = 0;
    for (uint32_t e = 0; e < s.count; e++) {
        uint32_t at = 0;
        for (uint32_t m = 0; m < s.nvars; m++) {
            int32_t n = copy_at(dst + (size_t)e * s.size + at, src + (size_t)e * s.size + at, &s.vars[m].Type,
                                depth + 1);
            if (n < 0) return COPY_STOPPED;
            // A copy that was not stopped covers the whole member, so the bytes it reports also
            // give the next member's place.
            at += (uint32_t)n;
        }
        total += (int32_t)at;
        if (work_done()) return COPY_STOPPED;
    }
    return total;
}

// Copies one descriptor's data; structures come back here through copy_members with depth one
// higher. A stop leaves what was already copied in place.
int32_t copy_at(uint8_t *dst, const uint8_t *src, const DCB_TYPEDEF *type, int depth)
{
    TYPED_STEP s = typed_step(type);
    if (s.kind == TYPED_BAD || depth > DCB_STRUCT_DEPTH_MAX)
        qnl_fatal(1, stderr, "ERROR: Runtime error - Could not copy datatype\n");
    switch (s.kind) {
    case TYPED_NUMBER:
        if (!work_memmove(dst, src, s.bytes)) return COPY_STOPPED;
        break;
    case TYPED_STRING:
        // Each slot is whole before the call can stop.
        for (uint32_t i = 0; i < s.count; i++) {
            // The ids go through memcpy because packed members may put a string slot at an address
            // that is not a multiple of 4.
            int32_t id, old;
            memcpy(&id, src + (size_t)i * 4, 4);
            memcpy(&old, dst + (size_t)i * 4, 4);
            // The new use comes first: if both slots hold the same id, discarding first could drop
            // its last use and free the string that is being copied.
            string_use(id);
            string_discard(old);
            memcpy(dst + (size_t)i * 4, &id, 4);
            if (work_done()) return COPY_STOPPED;
        }
        break;
    case TYPED_STRUCT: return copy_members(dst, src, s, depth);
    }
    return (int32_t)s.bytes;
}

} // namespace

int32_t copytype(void *dst, const void *src, const DCB_TYPEDEF *type)
{
    return copy_at((uint8_t *)dst, (const uint8_t *)src, type, 0);
}

int32_t copytypes(void *dst, const void *src, const DCB_TYPEDEF *types, int n, int c)
{
    if (n <= 0 || c <= 0) return 0;
    uint8_t *d = (uint8_t *)dst;
    const uint8_t *s = (const uint8_t *)src;
    int64_t total = 0;
    for (int k = 0; k < c; k++)
        for (int i = 0; i < n; i++) {
            // The data is packed on both sides, so one running total serves as the offset into
            // each.
            int32_t got = copytype(d + total, s + total, &types[i]);
            if (got < 0) return COPY_STOPPED;
            total += got;
        }
    return (int32_t)total;
}

int32_t copyvars(void *dst, const void *src, const DCB_VAR *vars, int n)
{
    uint8_t *d = (uint8_t *)dst;
    const uint8_t *s = (const uint8_t *)src;
    int64_t total = 0;
    for (int i = 0; i < n; i++) {
        // Places come from the running total; the variables' Offset fields are not used.
        int32_t got = copytype(d + total, s + total, &vars[i].Type);
        if (got < 0) return COPY_STOPPED;
        total += got;
    }
    return (int32_t)total;
}

// ---- the built-in rows ----

int32_t qnl_copy_struct(qnl::Ptr<> dst, qnl::Var src, int32_t count)
{
    if (src.count <= 0 || count <= 0) return 0;
    const DCB_TYPEDEF *types = src.types();
    if (!types) return 0;
    int32_t bytes;
    void *from = typed_data_checked(src.data, types, src.count, count, &bytes);
    // Both areas are resolved before copying starts, so a bad destination or source leaves the
    // data and the string use counts unchanged.
    void *to = typed_data_checked(dst.sp, types, src.count, count, &bytes);
    if (!from || !to) return 0;
    int32_t copied = copytypes(to, from, types, src.count, count);
    // A stopped copy reports 0 although some elements may already have been replaced.
    return copied < 0 ? 0 : copied;
}

int32_t qnl_internal_memcopy(qnl::Ptr<> dst, qnl::Ptr<> src, int32_t len)
{
    if (len <= 0) return 1;
    void *to = dst.get((size_t)len);
    const void *from = src.get((size_t)len);
    if (!to || !from) return 0;
    return work_memmove(to, from, (size_t)len) ? 1 : 0;
}

int32_t qnl_internal_copy_string_array(qnl::Ptr<int32_t> dst, qnl::Ptr<int32_t> src, int32_t n)
{
    if (n <= 0) return 1;
    int32_t *to = dst.get((size_t)n);
    const int32_t *from = src.get((size_t)n);
    if (!to || !from) return 0;
    // Going down lets an array move up over itself: copying slots 0 to 2 onto 1 to 3 reads slot 2
    // before it is overwritten.
    for (int32_t i = n - 1; i >= 0; i--) {
        int32_t id = from[i], old = to[i];
        string_use(id);
        string_discard(old);
        to[i] = id;
        if (work_done()) return 0;
    }
    return 1;
}
