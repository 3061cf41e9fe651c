// Feeds arbitrary bytes as a configuration file to the reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/libretro/log.h"
#include "runtime/alloc.h"
#include "runtime/config.h"
#include "tests/support/content_dir.h"

namespace
{

void quiet_log(int, const char *, ...) {}

qnl_content_dir *dir;

void check_entry(void *ctx, int line, const char *section, const char *key, const char *value)
{
    int *last_line = (int *)ctx;
    if (line <= *last_line || !key || !*key || !value) abort();
    size_t n = strlen(key);
    if (key[n - 1] == ' ' || key[n - 1] == '\t') abort();
    if (strlen(key) + strlen(value) >= 2048) abort();
    if (section && strlen(section) >= 2048) abort();
    *last_line = line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!dir) {
        log_cb = quiet_log;
        if (!qnl_malloc_initialize()) abort();
        dir = new qnl_content_dir;
        dir->mount();
    }
    FILE *out = fopen(dir->file("fuzz.ini").c_str(), "wb");
    if (!out) abort();
    fwrite(data, 1, size, out);
    fclose(out);

    int last_line = 0;
    if (config_read_file("fuzz.ini", check_entry, &last_line) != 0) abort();
    return 0;
}
