// Byte layout of programs made with the builder.
#include "tests/support/dcb_builder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DcbBuilder, HeaderMagicVersionAndCounts)
{
    dcbb_program p;
    dcbb_import(p, "mod_say");
    uint32_t say = dcbb_sysfunc(p, "SAY", 0, "S");
    dcbb_proc &m = dcbb_proc_add(p, "MAIN");
    dcbb_op(m, QNL_MOD_STRING, QNL_OP_PUSH, dcbb_string(p, "hello"));
    dcbb_op(m, QNL_OP_SYSPROC, say);
    dcbb_op(m, QNL_OP_END);
    std::string err;
    std::vector<uint8_t> b = dcbb_build(p, &err);
    ASSERT_FALSE(b.empty()) << err;
    EXPECT_EQ(0, memcmp(b.data(), "dcb\x0D\x0A\x1F\x00\x00", 8));
    EXPECT_EQ(dcbb_get32(b, DCBB_H_VERSION), DCBB_DEFAULT_VERSION);
    EXPECT_EQ(dcbb_get32(b, DCBB_H_NPROCS), 1u);
    EXPECT_EQ(dcbb_get32(b, DCBB_H_NSTRINGS), 2u);
    EXPECT_EQ(dcbb_get32(b, DCBB_H_NIMPORTS), 1u);
    EXPECT_EQ(dcbb_get32(b, DCBB_H_NSYSPROCSCODES), 1u);
    uint32_t rec = dcbb_get32(b, DCBB_H_OPROCSTAB);
    uint32_t ocode = dcbb_get32(b, rec + DCBB_P_OCODE);
    EXPECT_EQ(dcbb_get32(b, rec + DCBB_P_SCODE), 20u);
    EXPECT_EQ(dcbb_get32(b, ocode), 0x384u);
    EXPECT_EQ(dcbb_get32(b, ocode + 4), 1u);
    EXPECT_EQ(dcbb_get32(b, ocode + 8), 0x8Cu);
    EXPECT_EQ(dcbb_get32(b, ocode + 12), say);
}

} // namespace
