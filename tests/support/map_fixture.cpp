// Graphic file format test set-up.
#include "tests/support/map_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "platform/log.h"
#include "tests/support/runtime_fixture.h"

void qnl_le16(std::string &s, uint32_t v)
{
    // Low byte first: 0x1234 appends 34 and then 12.
    s += (char)(v & 255), s += (char)(v >> 8 & 255);
}

void qnl_le32(std::string &s, uint32_t v)
{
    qnl_le16(s, v & 0xFFFF), qnl_le16(s, v >> 16);
}

std::string qnl_graphic_header(const char *magic, int version)
{
    // The explicit length 4 keeps the zero byte, which would otherwise end the literal; 3 + 4 + 1
    // gives the 8 bytes.
    return std::string(magic, 3) + std::string("\x1A\x0D\x0A\x00", 4) + (char)version;
}

bool qnl_run_command(const std::string &cmd, std::string *out)
{
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return false;
    out->clear();
    char piece[65536];
    size_t got;
    // Output is read to its end before pclose, so the command is not cut off by a closed pipe.
    while ((got = fread(piece, 1, sizeof piece, p)) > 0)
        out->append(piece, got);
    // The exit status is that of the shell, so output may have been collected even when this is
    // false.
    return pclose(p) == 0;
}

bool qnl_have_tool(const char *name)
{
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void qnl_map_test::SetUp()
{
    log_cb = qnl_quiet_log;
    libgrbase_module_initialize();
    dir.mount();
}

void qnl_map_test::TearDown()
{
    // The directory is unmounted later, by the destructor of dir.
    libgrbase_reset();
}
