// Reads arbitrary bytes with file_qgets and file_gets, as a plain or
// gzip-compressed file or as a packed entry, into exactly sized buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/files.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_start();
    if (size < 4) return 0;
    // Header: buffer length, kind, packed entry offset and size.
    int len = data[0] % 255 + 2;
    int kind = data[1] % 3;
    size_t body = size - 4;
    fuzz_write("fuzz.bin", data + 4, body);

    FILE_HANDLE *f;
    xfile_init(0);
    if (kind == 2) {
        FILE_HANDLE *program = file_open("fuzz.bin", "rb0");
        if (!program) abort();
        int32_t offset = (int32_t)(data[2] % (body + 1));
        int32_t entry_size = (int32_t)data[3] % 64;
        xfile_init(1);
        if (!file_add_xfile(program, "fuzz.bin", offset, "entry", entry_size)) abort();
        file_close(program);
        f = file_open("entry", "rb");
    } else {
        f = file_open("fuzz.bin", kind == 0 ? "rb0" : "rb");
    }
    if (!f) abort();

    // Every call consumes a byte (compressed data expands at most ~1032:1).
    size_t max_calls = (kind == 1 ? 1100 * size : size) + 16;
    char *buffer = (char *)malloc((size_t)len);
    for (size_t i = 0;; i++) {
        int n = (i & 3) == 3 ? file_gets(f, buffer, len) : file_qgets(f, buffer, len);
        if (n < 0 || n >= len || (size_t)n != strlen(buffer)) abort();
        if (n == 0 && file_eof(f)) break;
        if (i > max_calls) abort();
    }
    free(buffer);
    file_close(f);
    return 0;
}
