// Memory functions: blocks from the runtime allocator given to scripts, and
// fills, compares, copies and moves over script pointers.
//
// Every area is checked whole against the script range before it is touched;
// a count of 0 or less touches nothing. Each block the module hands out is
// entered in a registry (outside the script range): MEM_FREE and MEM_REALLOC
// act only on its entries, so a script cannot make the allocator free a
// pointer it invented.
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "runtime/alloc.h"
#include "runtime/sysfunc.h"
#include "runtime/work.h"
#include "runtime/work_bytes.h"

namespace
{

std::unordered_set<uint32_t> blocks;

qnl::Ptr<> hand_out(void *block)
{
    if (!block) return {};
    uint32_t sp = qnl_ptr_to_sp(block);
    blocks.insert(sp);
    return {sp};
}

// The address of count elements of size bytes at p, whole in the script
// range; null for a count of 0 or less or an area outside the range.
uint8_t *area(qnl::Ptr<> p, int32_t count, size_t size)
{
    if (count <= 0) return nullptr;
    return (uint8_t *)qnl::Ptr<uint8_t>{p.sp}.get((size_t)count * size);
}

qnl::Ptr<> modmem_calloc(int32_t count, int32_t size)
{
    if (count < 0 || size < 0) return {};
    return hand_out(qnl_calloc((size_t)count, (size_t)size));
}

qnl::Ptr<> modmem_alloc(int32_t size)
{
    if (size < 0) return {};
    return hand_out(qnl_malloc((size_t)size));
}

int32_t modmem_free(qnl::Ptr<> block)
{
    if (blocks.erase(block.sp)) qnl_free(qnl_sp_to_ptr(block.sp));
    return 1;
}

// A new block for 0; the old block stays valid when the new size cannot be
// had; a pointer the module did not hand out gives 0 and is left alone.
qnl::Ptr<> modmem_realloc(qnl::Ptr<> block, int32_t size)
{
    if (size < 0) return {};
    if (block.null()) return hand_out(qnl_malloc((size_t)size));
    if (!blocks.count(block.sp)) return {};
    void *moved = qnl_realloc(qnl_sp_to_ptr(block.sp), (size_t)size);
    if (!moved) return {};
    blocks.erase(block.sp);
    return hand_out(moved);
}

int32_t modmem_memcmp(qnl::Ptr<> a, qnl::Ptr<> b, int32_t length)
{
    const uint8_t *pa = area(a, length, 1), *pb = area(b, length, 1);
    if (!pa || !pb) return 0;
    int result;
    return work_memcmp(pa, pb, (size_t)length, &result) ? result : 0;
}

// Fills count values of size bytes with the value's bytes in host order;
// 0 also when the call is stopped.
template <class T> int32_t fill(qnl::Ptr<> block, T value, int32_t count)
{
    if (count <= 0) return 1;
    uint8_t *p = area(block, count, sizeof(T));
    if (!p) return 0;
    if constexpr (sizeof(T) == 1) {
        return work_memset(p, value, (size_t)count) ? 1 : 0;
    } else {
        constexpr int32_t PER_PIECE = (int32_t)(WORK_PIECE / sizeof(T));
        for (int32_t done = 0; done < count;) {
            int32_t k = count - done < PER_PIECE ? count - done : PER_PIECE;
            for (int32_t i = done; i < done + k; i++)
                memcpy(p + (size_t)i * sizeof(T), &value, sizeof(T));
            done += k;
            if (!work_bytes((size_t)k * sizeof(T))) return 0;
        }
        return 1;
    }
}

int32_t modmem_memset(qnl::Ptr<> block, uint8_t value, int32_t count)
{
    return fill(block, value, count);
}

int32_t modmem_memsetw(qnl::Ptr<> block, uint16_t value, int32_t count)
{
    return fill(block, value, count);
}

int32_t modmem_memseti(qnl::Ptr<> block, int32_t value, int32_t count)
{
    return fill(block, value, count);
}

// MEM_COPY and MEM_MOVE both move: overlapping areas give the moved bytes
// rather than an undefined mix. 0 also when the call is stopped.
int32_t modmem_memmove(qnl::Ptr<> dst, qnl::Ptr<> src, int32_t length)
{
    if (length <= 0) return 1;
    uint8_t *d = area(dst, length, 1);
    const uint8_t *s = area(src, length, 1);
    if (!d || !s) return 0;
    return work_memmove(d, s, (size_t)length) ? 1 : 0;
}

int32_t modmem_memory_free()
{
    return 0;
}

int32_t modmem_memory_total()
{
    return 0;
}

void mod_mem_module_initialize(void)
{
    // Entries of a game that ended without the finaliser name blocks of the
    // old allocator.
    blocks.clear();
}

// Blocks do not outlive the game.
void mod_mem_module_finalize(void)
{
    for (uint32_t sp : blocks)
        qnl_free(qnl_sp_to_ptr(sp));
    blocks.clear();
    blocks.rehash(0);
}

FUNCTION_EXPORT mod_mem_functions_exports[] = {
    qnl::fn<&modmem_calloc>("MEM_CALLOC"),
    qnl::fn<&modmem_alloc>("MEM_ALLOC"),
    qnl::fn<&modmem_free>("MEM_FREE"),
    qnl::fn<&modmem_realloc>("MEM_REALLOC"),
    qnl::fn<&modmem_memcmp>("MEM_CMP"),
    qnl::fn<&modmem_memset>("MEM_SET"),
    qnl::fn<&modmem_memsetw>("MEM_SETW"),
    qnl::fn<&modmem_memseti>("MEM_SETI"),
    qnl::fn<&modmem_memmove>("MEM_COPY"),
    qnl::fn<&modmem_memmove>("MEM_MOVE"),
    qnl::fn<&modmem_memory_free>("MEM_AVAILABLE"),
    qnl::fn<&modmem_memory_total>("MEM_TOTAL"),
    qnl::fn<&modmem_calloc>("CALLOC"),
    qnl::fn<&modmem_alloc>("ALLOC"),
    qnl::fn<&modmem_free>("FREE"),
    qnl::fn<&modmem_realloc>("REALLOC"),
    qnl::fn<&modmem_memcmp>("MEMCMP"),
    qnl::fn<&modmem_memset>("MEMSET"),
    qnl::fn<&modmem_memsetw>("MEMSETW"),
    qnl::fn<&modmem_memseti>("MEMSETI"),
    qnl::fn<&modmem_memmove>("MEMCOPY"),
    qnl::fn<&modmem_memmove>("MEMMOVE"),
    qnl::fn<&modmem_memory_free>("MEMORY_FREE"),
    qnl::fn<&modmem_memory_total>("MEMORY_TOTAL"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_mem_module = {
    .name = "mod_mem",
    .functions_exports = mod_mem_functions_exports,
    .module_initialize = mod_mem_module_initialize,
    .module_finalize = mod_mem_module_finalize,
};
