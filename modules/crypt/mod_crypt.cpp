// Script encryption: DES and triple DES over script memory in 8-byte blocks,
// through a context the script keeps or in one call.
//
// A context reaches the script as a handle in a pointer parameter, never an
// address, looked up among the live contexts on every call.
#include <cstdint>
#include <cstring>

#include "runtime/crypt.h"
#include "runtime/handles.h"
#include "runtime/sysfunc.h"
#include "runtime/work.h"

namespace
{

// Live contexts at once.
HANDLE_TABLE<CRYPT_HANDLE, 16, 4096> contexts;

// Work units of one block: a DES pass costs some dozens of cheap steps.
constexpr int32_t BLOCK_UNITS = 16;

// Runs the blocks through the context; source and destination may overlap,
// each block being read whole before its result is written. A stopped call
// gives -1 with part of the blocks done.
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
        if (work_done(BLOCK_UNITS)) return -1;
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
    int32_t handle = contexts.add(h);
    if (!handle) crypt_destroy(h);
    return handle;
}

// CRYPT_DEL(context): 1; an unknown context is ignored.
int32_t modcrypt_del(qnl::Ptr<> handle)
{
    crypt_destroy(contexts.remove((int32_t)handle.sp));
    return 1;
}

CRYPT_HANDLE *live(int32_t handle)
{
    return contexts.get(handle);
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
    contexts.clear(crypt_destroy);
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
