// DES and triple DES (encrypt-decrypt-encrypt, three keys) contexts, one
// 8-byte block at a time in ECB mode.
#pragma once

#include <cstdint>

// The context: key schedules on the host heap, never in the script range.
struct CRYPT_HANDLE;

enum { CRYPT_DES = 1, CRYPT_3DES = 2 };
constexpr int CRYPT_BLOCK = 8;

// Key length of a type: 8 for DES, 24 for triple DES, 0 for anything else.
int crypt_key_size(int type);
// A new context for type over key (crypt_key_size(type) bytes), or null when
// the type is unknown or a key schedule is refused.
CRYPT_HANDLE *crypt_create(int type, const uint8_t *key);
// Null is ignored.
void crypt_destroy(CRYPT_HANDLE *handle);
// Encrypts or decrypts one block of length bytes (1 to 8) from input into
// the 8 bytes of output; a short input is zero-filled in a copy, never in
// place, and only length bytes of it are read. -1 for a null handle or a bad
// length; otherwise 8 when encrypting and length when decrypting.
int crypt_data(CRYPT_HANDLE *handle, const uint8_t *input, uint8_t *output, int length, bool encrypt);
