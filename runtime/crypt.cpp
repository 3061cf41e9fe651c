/*
 * Encrypts or decrypts one block per call with single DES or three-key triple DES. crypt_create
 * expands the key into schedules kept in a handle, and crypt_data runs the block through them in
 * an order set by type and direction. Nothing carries over from one block to the next, so equal
 * blocks under one key give equal results.
 */
#include "runtime/crypt.h"

#include <cstring>
#include <new>

// The DES primitive is libcrypto's low-level interface, deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

struct CRYPT_HANDLE {
    int32_t type;
    DES_key_schedule k1, k2, k3;
};

int crypt_key_size(int type)
{
    // 0 marks an unknown type, which crypt_create relies on to refuse it.
    return type == CRYPT_DES ? 8 : type == CRYPT_3DES ? 24 : 0;
}

// One ECB block through DES_encrypt1: the block as two little-endian words,
// as libcrypto's own ECB call packs it. DES_ecb_encrypt itself would pull in
// most of libcrypto's archive for its option strings.
static void des_block(const uint8_t *in, uint8_t *out, DES_key_schedule *ks, int mode)
{
    DES_LONG w[2];
    // Bytes 01 02 03 04 become 0x04030201. Casting before the shift keeps a high byte out of an
    // int's sign bit.
    for (int i = 0; i < 2; i++)
        w[i] = (DES_LONG)in[4 * i] | (DES_LONG)in[4 * i + 1] << 8 | (DES_LONG)in[4 * i + 2] << 16 |
               (DES_LONG)in[4 * i + 3] << 24;
    DES_encrypt1(w, ks, mode);
    for (int i = 0; i < 2; i++)
        for (int b = 0; b < 4; b++)
            out[4 * i + b] = (uint8_t)(w[i] >> (8 * b));
}

static bool schedule(const uint8_t *key, DES_key_schedule *out)
{
    DES_cblock block;
    memcpy(block, key, sizeof block);
    return DES_key_sched(&block, out) == 0;
}

CRYPT_HANDLE *crypt_create(int type, const uint8_t *key)
{
    if (!crypt_key_size(type) || !key) return nullptr;
    CRYPT_HANDLE *h = new (std::nothrow) CRYPT_HANDLE{};
    if (!h) return nullptr;
    h->type = type;
    bool ok = schedule(key, &h->k1);
    // The 24 key bytes are three 8-byte keys in a row; single DES leaves k2 and k3 zeroed and
    // unused.
    if (ok && type == CRYPT_3DES) ok = schedule(key + 8, &h->k2) && schedule(key + 16, &h->k3);
    if (!ok) {
        crypt_destroy(h);
        return nullptr;
    }
    return h;
}

void crypt_destroy(CRYPT_HANDLE *handle)
{
    if (!handle) return;
    memset(handle, 0, sizeof *handle); // no key schedule left behind
    delete handle;
}

int crypt_data(CRYPT_HANDLE *handle, const uint8_t *input, uint8_t *output, int length, bool encrypt)
{
    if (!handle || length < 1 || length > CRYPT_BLOCK) return -1;
    // The zeroed copy pads a short input with zero bytes.
    uint8_t in[CRYPT_BLOCK] = {}, tmp[CRYPT_BLOCK], out[CRYPT_BLOCK];
    memcpy(in, input, (size_t)length);
    int mode = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    if (handle->type == CRYPT_DES) {
        des_block(in, out, &handle->k1, mode);
    } else if (encrypt) {
        des_block(in, out, &handle->k1, DES_ENCRYPT);
        des_block(out, tmp, &handle->k2, DES_DECRYPT);
        des_block(tmp, out, &handle->k3, DES_ENCRYPT);
    } else {
        // Undoes the encryption: the keys in reverse order, each step in the opposite mode.
        des_block(in, out, &handle->k3, DES_DECRYPT);
        des_block(out, tmp, &handle->k2, DES_ENCRYPT);
        des_block(tmp, out, &handle->k1, DES_DECRYPT);
    }
    // A whole block is written whatever length is, so output needs room for CRYPT_BLOCK bytes even
    // when a shorter length is returned.
    memcpy(output, out, sizeof out);
    return encrypt ? CRYPT_BLOCK : length;
}
