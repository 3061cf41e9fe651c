/*
 * Checks DES and triple DES twice: through the C functions, then through the script functions in
 * the module's export table. The script tests find a function by name and parameter signature and
 * call it with 32-bit arguments, giving buffers as script addresses within a block from the
 * runtime's allocator. Contexts are made, used and deleted through handles, and a refused call is
 * expected to leave the output as it was.
 */
#include "runtime/crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/sysprocs.h"
#include "tests/support/runtime_fixture.h"

extern const DL_MODULE mod_crypt_module;

namespace
{

const auto *const env = ::testing::AddGlobalTestEnvironment(new qnl_runtime_environment);

std::vector<uint8_t> hex(const char *h)
{
    // Takes two digits at a time, so "0123" gives 0x01 and 0x23; a lone last digit is dropped.
    std::vector<uint8_t> v;
    for (; h[0] && h[1]; h += 2)
        v.push_back((uint8_t)std::stoi(std::string(h, 2), nullptr, 16));
    return v;
}

const uint8_t key1[] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

TEST(Crypt, KnownAnswerAndRoundTrip)
{
    CRYPT_HANDLE *h = crypt_create(CRYPT_DES, key1);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> plain = hex("0123456789ABCDEF"), out(8), back(8);
    EXPECT_EQ(crypt_data(h, plain.data(), out.data(), 8, true), 8);
    EXPECT_EQ(out, hex("85E813540F0AB405"));
    EXPECT_EQ(crypt_data(h, out.data(), back.data(), 8, false), 8);
    EXPECT_EQ(back, plain);
    crypt_destroy(h);
}

TEST(Crypt, TripleWithEqualKeysIsSingle)
{
    uint8_t key3[24];
    for (int i = 0; i < 3; i++)
        memcpy(key3 + 8 * i, key1, 8);
    // Triple DES encrypts, decrypts and encrypts again, so with one key in all three places the
    // first two steps cancel and single DES is left.
    CRYPT_HANDLE *one = crypt_create(CRYPT_DES, key1), *three = crypt_create(CRYPT_3DES, key3);
    ASSERT_TRUE(one && three);
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, a[8], b[8];
    crypt_data(one, in, a, 8, true);
    crypt_data(three, in, b, 8, true);
    EXPECT_EQ(0, memcmp(a, b, 8));
    // Three different keys give another cipher, and it inverts.
    key3[9] ^= 0x30; // two bits: the byte keeps its odd parity
    // Only the middle key has changed, its second byte from 0x34 to 0x04, so the first two steps
    // no longer cancel.
    CRYPT_HANDLE *other = crypt_create(CRYPT_3DES, key3);
    uint8_t c[8], d[8];
    crypt_data(other, in, c, 8, true);
    EXPECT_NE(0, memcmp(a, c, 8));
    crypt_data(other, c, d, 8, false);
    EXPECT_EQ(0, memcmp(in, d, 8));
    crypt_destroy(one);
    crypt_destroy(three);
    crypt_destroy(other);
}

TEST(Crypt, ShortBlocksAndBadArguments)
{
    CRYPT_HANDLE *h = crypt_create(CRYPT_DES, key1);
    // Five bytes: padded in a copy (the input keeps its bytes), eight written.
    uint8_t in[8] = {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}, out[8], padded[8] = {1, 2, 3, 4, 5, 0, 0, 0}, want[8];
    EXPECT_EQ(crypt_data(h, in, out, 5, true), 8);
    EXPECT_EQ(in[5], 0xEE);
    crypt_data(h, padded, want, 8, true);
    EXPECT_EQ(0, memcmp(out, want, 8));
    // Encrypting five bytes gave back 8, the padded length; decrypting gives back the 5 that were
    // asked for.
    EXPECT_EQ(crypt_data(h, want, out, 5, false), 5);

    uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    for (int len : {0, 9, -1}) {
        EXPECT_EQ(crypt_data(h, in, untouched, len, true), -1) << len;
        EXPECT_EQ(untouched[0], 9);
    }
    EXPECT_EQ(crypt_data(nullptr, in, out, 8, true), -1);
    EXPECT_EQ(crypt_create(3, key1), nullptr);
    // The second byte is 0x24 where key1 has 0x34: two set bits in place of three, and a DES key
    // byte needs an odd number.
    const uint8_t bad_parity[8] = {0x13, 0x24, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    EXPECT_EQ(crypt_create(CRYPT_DES, bad_parity), nullptr) << "libcrypto refuses the key";
    EXPECT_EQ(crypt_create(0, key1), nullptr);
    crypt_destroy(h);
    crypt_destroy(nullptr);
}

// ---- script functions ----

struct script_memory {
    uint8_t *p;
    explicit script_memory(size_t n) : p((uint8_t *)qnl_calloc(1, n)) {}
    // The object owns the block: addresses from sp() go stale with it, and a copy would free the
    // block twice.
    ~script_memory() { qnl_free(p); }
    int32_t sp(size_t off = 0) const { return (int32_t)qnl_ptr_to_sp(p + off); }
};

SYSFUNC row(const char *name, const char *sig)
{
    // The table ends at an entry with a null name. Name and signature must both match, as
    // CRYPT_ENCRYPT and CRYPT_DECRYPT each exist in two forms.
    for (const FUNCTION_EXPORT *f = mod_crypt_module.functions_exports; f->name; f++)
        if (!strcmp(f->name, name) && !strcmp(f->paramtypes, sig)) return f->func;
    ADD_FAILURE() << name << " " << sig;
    return nullptr;
}

int32_t call(const char *name, const char *sig, std::vector<int32_t> args)
{
    return row(name, sig)(nullptr, args.data());
}

TEST(ModCrypt, ContextAndOneCallFormsAgree)
{
    script_memory m(128);
    // The key is at 0, the text at 32 and the two results at 64 and 96. The text has 25
    // characters, of which 24 are used: three blocks of 8.
    memcpy(m.p, key1, 8);
    const char *text = "three blocks of text here";
    memcpy(m.p + 32, text, 24);
    int32_t ctx = call("CRYPT_NEW", "IP", {1, m.sp()});
    ASSERT_NE(ctx, 0);
    EXPECT_EQ(call("CRYPT_ENCRYPT", "PPPI", {ctx, m.sp(32), m.sp(64), 3}), 0);
    EXPECT_EQ(call("CRYPT_ENCRYPT", "IPPPI", {1, m.sp(), m.sp(32), m.sp(96), 3}), 0);
    EXPECT_EQ(0, memcmp(m.p + 64, m.p + 96, 24));
    // Decrypted in place, the text comes back.
    EXPECT_EQ(call("CRYPT_DECRYPT", "PPPI", {ctx, m.sp(64), m.sp(64), 3}), 0);
    EXPECT_EQ(0, memcmp(m.p + 64, text, 24));
    EXPECT_EQ(call("CRYPT_DECRYPT", "IPPPI", {1, m.sp(), m.sp(96), m.sp(96), 3}), 0);
    EXPECT_EQ(0, memcmp(m.p + 96, text, 24));
    EXPECT_EQ(call("CRYPT_DEL", "P", {ctx}), 1);
}

TEST(ModCrypt, BadContextsAndRangesAreRefused)
{
    script_memory m(64);
    memcpy(m.p, key1, 8);
    int32_t ctx = call("CRYPT_NEW", "IP", {1, m.sp()});
    ASSERT_NE(ctx, 0);
    memset(m.p + 32, 0x5A, 32);
    // Each row spoils one argument of an otherwise good call. From 0xFFFFFFFC only 4 bytes are
    // left below the 32-bit limit, less than a block of 8; 0x7FFFFFFF blocks are 0x3FFFFFFF8
    // bytes, which no longer fits in 32 bits.
    struct {
        const char *what;
        std::vector<int32_t> args;
    } cases[] = {
        {"zero blocks", {ctx, m.sp(8), m.sp(32), 0}},
        {"negative blocks", {ctx, m.sp(8), m.sp(32), -4}},
        {"made-up context", {ctx ^ 0x40000, m.sp(8), m.sp(32), 1}},
        {"context 0", {0, m.sp(8), m.sp(32), 1}},
        {"source 0", {ctx, 0, m.sp(32), 1}},
        {"destination past the range", {ctx, m.sp(8), (int32_t)0xFFFFFFFCu, 1}},
        {"block count overflowing the range", {ctx, m.sp(8), m.sp(32), 0x7FFFFFFF}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(call("CRYPT_ENCRYPT", "PPPI", c.args), -1) << c.what;
        EXPECT_EQ(m.p[32], 0x5A) << c.what;
    }
    EXPECT_EQ(call("CRYPT_NEW", "IP", {3, m.sp()}), 0);
    EXPECT_EQ(call("CRYPT_NEW", "IP", {1, 0}), 0);
    EXPECT_EQ(call("CRYPT_NEW", "IP", {2, (int32_t)0xFFFFFFF0u}), 0) << "a 24-byte key past the range";
    EXPECT_EQ(call("CRYPT_ENCRYPT", "IPPPI", {2, (int32_t)0xFFFFFFF0u, m.sp(8), m.sp(32), 1}), -1);

    // Deleting twice frees once; the deleted context is refused, and a new
    // context in the same slot does not answer to the old handle.
    EXPECT_EQ(call("CRYPT_DEL", "P", {ctx}), 1);
    EXPECT_EQ(call("CRYPT_DEL", "P", {ctx}), 1);
    EXPECT_EQ(call("CRYPT_ENCRYPT", "PPPI", {ctx, m.sp(8), m.sp(32), 1}), -1);
    int32_t again = call("CRYPT_NEW", "IP", {1, m.sp()});
    EXPECT_NE(again, ctx);
    EXPECT_EQ(call("CRYPT_ENCRYPT", "PPPI", {ctx, m.sp(8), m.sp(32), 1}), -1);
    EXPECT_EQ(call("CRYPT_ENCRYPT", "PPPI", {again, m.sp(8), m.sp(32), 1}), 0);
    // The context is still alive here: finalizing the module has to drop it, so its handle is
    // refused afterwards.
    mod_crypt_module.module_finalize();
    EXPECT_EQ(call("CRYPT_ENCRYPT", "PPPI", {again, m.sp(8), m.sp(32), 1}), -1);
}

} // namespace
