// Runtime set-up of the tests.
#include "tests/support/runtime_fixture.h"

#include "platform/log.h"
#include "runtime/alloc.h"
#include "runtime/chartables.h"
#include "runtime/dcb.h"
#include "runtime/files.h"
#include "runtime/string_table.h"

void qnl_quiet_log(int, const char *, ...) {}

void qnl_runtime_environment::SetUp()
{
    log_cb = qnl_quiet_log; // the host layer logs every open on standard error
    ASSERT_EQ(qnl_malloc_initialize(), 1);
    init_c_type();
}

std::vector<uint8_t> qnl_build_ok(const dcbb_program &p)
{
    std::string err;
    std::vector<uint8_t> b = dcbb_build(p, &err);
    EXPECT_FALSE(b.empty()) << err;
    return b;
}

void qnl_program_test::SetUp()
{
    ASSERT_FALSE(dir.path.empty());
    dir.mount();
    xfile_init(0);
}

void qnl_program_test::TearDown()
{
    dcb_unload();
    file_close(dcb_file);
    // Cleared so that the next test does not start with the closed handle.
    dcb_file = nullptr;
    xfile_init(0);
}

int qnl_program_test::load(const std::vector<uint8_t> &bytes, const char *name)
{
    // The file has to be in the mounted directory before dcb_load opens it by name. A failed write
    // is recorded as a test failure but does not stop the load, whose result the caller still
    // gets.
    EXPECT_TRUE(dir.write(name, std::string(bytes.begin(), bytes.end())));
    quenlo_internal_string_init();
    return dcb_load(name);
}
