// Feeds arbitrary bytes to the typed-data loader over a structure array
// with numbers, strings and nested arrays. Every string slot must hold one
// use after the load, and what loaded whole must save and load back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/chartables.h"
#include "runtime/files.h"
#include "runtime/string_table.h"
#include "runtime/typed_data.h"
#include "tests/fuzz/fuzz_support.h"

namespace
{

DCB_TYPEDEF type_of(uint8_t a, uint8_t b = 0, uint8_t c = 0, uint32_t n0 = 0, uint32_t n1 = 0)
{
    DCB_TYPEDEF t{};
    t.BaseType[0] = a, t.BaseType[1] = b, t.BaseType[2] = c;
    t.Count[0] = n0, t.Count[1] = n1;
    return t;
}

// struct { INT; STRING; SHORT[3]; STRING[2][2]; BYTE } x 3, then a STRING.
constexpr int MEMBERS = 5;
constexpr uint32_t RECORD = 4 + 4 + 6 + 16 + 1;
DCB_VARSPACE space = {MEMBERS, 0};
DCB_VAR members[MEMBERS];
DCB_VAR *member_rows[1] = {members};
uint32_t sizes[1] = {RECORD};
DCB_TYPEDEF types[2];

void start()
{
    init_c_type();
    quenlo_internal_string_init();
    // Id 0 is the program's first static string, as in every program.
    const uint8_t offset[4] = {0, 0, 0, 0};
    string_load_static(offset, 1, "", 1);
    members[0].Type = type_of(TYPE_INT);
    members[1].Type = type_of(TYPE_STRING);
    members[2].Type = type_of(TYPE_ARRAY, TYPE_SHORT, 0, 3);
    members[3].Type = type_of(TYPE_ARRAY, TYPE_ARRAY, TYPE_STRING, 2, 2);
    members[4].Type = type_of(TYPE_BYTE);
    dcb.data.NVarSpaces = 1;
    dcb.varspace = &space;
    dcb.varspace_vars = member_rows;
    dcb.varspace_size = sizes;
    types[0] = type_of(TYPE_ARRAY, TYPE_STRUCT, 0, 3);
    types[1] = type_of(TYPE_STRING);
}

constexpr uint32_t SIZE = 3 * RECORD + 4;
// Byte offsets of the string slots.
const uint32_t string_slots[] = {4,  14, 18, 22, 26, RECORD + 4, RECORD + 14, RECORD + 18, RECORD + 22,
                                 RECORD + 26, 2 * RECORD + 4, 2 * RECORD + 14, 2 * RECORD + 18,
                                 2 * RECORD + 22, 2 * RECORD + 26, 3 * RECORD};

int32_t slot(const uint8_t *data, uint32_t at)
{
    int32_t id;
    memcpy(&id, data + at, 4);
    return id;
}

int32_t load(const char *name, uint8_t *data)
{
    FILE_HANDLE *f = file_open(name, "rb0");
    if (!f) abort();
    int32_t got = loadtypes(f, data, types, 2);
    file_close(f);
    return got;
}

void release(uint8_t *data)
{
    for (uint32_t at : string_slots) {
        string_discard(slot(data, at));
        memset(data + at, 0, 4);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (fuzz_start()) start();
    fuzz_write("fuzz.sav", input, size);
    static uint8_t data[SIZE], back[SIZE];
    memset(data, 0, sizeof data);
    int32_t got = load("fuzz.sav", data);
    if (got < 0 || (uint32_t)got > SIZE) abort();
    for (uint32_t at : string_slots) {
        int32_t id = slot(data, at);
        if (id && string_uct[id] != 1) abort();
    }
    if ((uint32_t)got == SIZE) {
        FILE_HANDLE *f = file_open("again.sav", "wb0");
        if (!f || savetypes(f, data, types, 2) != (int32_t)SIZE) abort();
        file_close(f);
        memset(back, 0, sizeof back);
        if (load("again.sav", back) != (int32_t)SIZE) abort();
        for (uint32_t i = 0; i < SIZE; i++) {
            bool is_slot = false;
            for (uint32_t at : string_slots)
                if (i >= at && i < at + 4) is_slot = true;
            if (!is_slot && data[i] != back[i]) abort();
        }
        for (uint32_t at : string_slots)
            if (strcmp(string_get(slot(data, at)), string_get(slot(back, at)))) abort();
        release(back);
    }
    release(data);
    return 0;
}
