// Script encryption: DES and triple DES over script memory in 8-byte blocks,
// through a context the script keeps or in one call.
//
// A context reaches the script as a handle in a pointer parameter: a slot
// number and that slot's generation, never an address, looked up among the live contexts on every call, so a made-up,
// deleted or reused handle is refused.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/crypt.h"
#include "runtime/sysfunc.h"

namespace
{

struct crypt_slot {
    CRYPT_HANDLE *handle;
    uint32_t generation;
};

std::vector<crypt_slot> slots;

constexpr uint32_t SLOT_BITS = 12; // 4095 contexts at once
constexpr uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;

int32_t handle_add(CRYPT_HANDLE *h)
{
    size_t i = 0;
    while (i < slots.size() && slots[i].handle)
        i++;
    if (i >= SLOT_MASK) return 0;
    if (i == slots.size()) slots.push_back({nullptr, 0});
    crypt_slot &s = slots[i];
    s.handle = h;
    s.generation = (s.generation + 1) & (0x7FFFFFFFu >> SLOT_BITS);
    if (!s.generation) s.generation = 1;
    return (int32_t)((s.generation << SLOT_BITS) | (uint32_t)(i + 1));
}

crypt_slot *handle_slot(int32_t handle)
{
    uint32_t v = (uint32_t)handle, i = v & SLOT_MASK;
    if (!i || i > slots.size()) return nullptr;
    crypt_slot &s = slots[i - 1];
    return s.handle && s.generation == v >> SLOT_BITS ? &s : nullptr;
}

// Runs the blocks through the context; source and destination may overlap,
// each block being read whole before its result is written.
int32_t run_blocks(CRYPT_HANDLE *h, qnl::Ptr<uint8_t> src, qnl::Ptr<uint8_t> dst, int32_t blocks, bool encrypt)
{
    if (blocks <= 0 || !h || src.null() || dst.null()) return -1;
    size_t bytes = (size_t)blocks * CRYPT_BLOCK;
    const uint8_t *in = src.get(bytes);
    uint8_t *out = dst.get(bytes);
    if (!in || !out) return -1;
    for (int32_t b = 0; b < blocks; b++) {
        uint8_t block[CRYPT_BLOCK], result[CRYPT_BLOCK];
        memcpy(block, in + (size_t)b * CRYPT_BLOCK, CRYPT_BLOCK);
        if (crypt_data(h, block, result, CRYPT_BLOCK, encrypt) < 0) return -1;
        memcpy(out + (size_t)b * CRYPT_BLOCK, result, CRYPT_BLOCK);
    }
    return 0;
}

CRYPT_HANDLE *context_for(int32_t method, qnl::Ptr<uint8_t> key)
{
    int size = crypt_key_size(method);
    const uint8_t *k = size ? key.get((size_t)size) : nullptr;
    return k ? crypt_create(method, k) : nullptr;
}

// CRYPT_NEW(method, key): a new context, or 0.
int32_t modcrypt_new(int32_t method, qnl::Ptr<uint8_t> key)
{
    CRYPT_HANDLE *h = context_for(method, key);
    if (!h) return 0;
    int32_t handle = handle_add(h);
    if (!handle) crypt_destroy(h);
    return handle;
}

// CRYPT_DEL(context): 1; an unknown context is ignored.
int32_t modcrypt_del(qnl::Ptr<> handle)
{
    if (crypt_slot *s = handle_slot((int32_t)handle.sp)) {
        crypt_destroy(s->handle);
        s->handle = nullptr;
    }
    return 1;
}

CRYPT_HANDLE *live(int32_t handle)
{
    crypt_slot *s = handle_slot(handle);
    return s ? s->handle : nullptr;
}

int32_t modcrypt_encrypt(qnl::Ptr<> handle, qnl::Ptr<uint8_t> src, qnl::Ptr<uint8_t> dst, int32_t blocks)
{
    return run_blocks(live((int32_t)handle.sp), src, dst, blocks, true);
}

int32_t modcrypt_decrypt(qnl::Ptr<> handle, qnl::Ptr<uint8_t> src, qnl::Ptr<uint8_t> dst, int32_t blocks)
{
    return run_blocks(live((int32_t)handle.sp), src, dst, blocks, false);
}

int32_t one_call(int32_t method, qnl::Ptr<uint8_t> key, qnl::Ptr<uint8_t> src, qnl::Ptr<uint8_t> dst, int32_t blocks,
                 bool encrypt)
{
    CRYPT_HANDLE *h = context_for(method, key);
    int32_t r = run_blocks(h, src, dst, blocks, encrypt);
    crypt_destroy(h);
    return r;
}

int32_t modcrypt_encrypt2(int32_t method, qnl::Ptr<uint8_t> key, qnl::Ptr<uint8_t> src, qnl::Ptr<uint8_t> dst,
                          int32_t blocks)
{
    return one_call(method, key, src, dst, blocks, true);
}

int32_t modcrypt_decrypt2(int32_t method, qnl::Ptr<uint8_t> key, qnl::Ptr<uint8_t> src, qnl::Ptr<uint8_t> dst,
                          int32_t blocks)
{
    return one_call(method, key, src, dst, blocks, false);
}

// Contexts do not outlive the game.
void mod_crypt_module_finalize(void)
{
    for (crypt_slot &s : slots)
        crypt_destroy(s.handle);
    slots.clear();
    slots.shrink_to_fit();
}

FUNCTION_EXPORT mod_crypt_functions_exports[] = {
    qnl::fn<&modcrypt_new>("CRYPT_NEW", TYPE_POINTER),
    qnl::fn<&modcrypt_del>("CRYPT_DEL"),
    qnl::fn<&modcrypt_encrypt>("CRYPT_ENCRYPT"),
    qnl::fn<&modcrypt_decrypt>("CRYPT_DECRYPT"),
    qnl::fn<&modcrypt_encrypt2>("CRYPT_ENCRYPT"),
    qnl::fn<&modcrypt_decrypt2>("CRYPT_DECRYPT"),
    qnl::end_of_exports(),
};

} // namespace

extern const DL_MODULE mod_crypt_module = {
    .name = "mod_crypt",
    .functions_exports = mod_crypt_functions_exports,
    .module_finalize = mod_crypt_module_finalize,
};
