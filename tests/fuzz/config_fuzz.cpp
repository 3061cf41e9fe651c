// Feeds arbitrary bytes as a configuration file to the reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/config.h"
#include "tests/fuzz/fuzz_support.h"

namespace
{

// ctx holds the last line number seen, so the entries' line numbers must rise strictly, starting
// from 1 or more.
void check_entry(void *ctx, int line, const char *section, const char *key, const char *value)
{
    int *last_line = (int *)ctx;
    if (line <= *last_line || !key || !*key || !value) abort();
    size_t n = strlen(key);
    // An empty key has aborted above, so n - 1 cannot wrap.
    if (key[n - 1] == ' ' || key[n - 1] == '\t') abort();
    if (strlen(key) + strlen(value) >= 2048) abort();
    if (section && strlen(section) >= 2048) abort();
    *last_line = line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start();
    fuzz_write("fuzz.ini", data, size);

    int last_line = 0;
    // Malformed text is no excuse: any result but 0 for the file just written aborts.
    if (config_read_file("fuzz.ini", check_entry, &last_line) != 0) abort();
    return 0;
}
